#!/usr/bin/env bash
# korvane-cli predict: the sample building with all three outputs, free space
# against the formula, a project of a user folder, bad arguments (exit 2) and
# unreadable inputs (exit 1).
set -u
bin=$1
src=$2
cli="$bin/korvane-cli"
sample="$src/resources/defaults/sample_office.xml"
materials="$src/resources/defaults/materials.xml"
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
fail() { echo "FAIL: $*"; exit 1; }

# --- the sample building, ppm 3: report, grid, fingerprints, outputs ---
"$cli" predict --method mwm --scene "$sample" --ppm 3 --tx 8.2,6.3,1.4 --map "$tmp/a.bin" --csv "$tmp/a.csv" \
  --png "$tmp/a.png" >"$tmp/out" 2>"$tmp/err" || fail "sample run exited $?: $(cat "$tmp/err")"
out=$(cat "$tmp/out")
[ "$(sed -n 1p <<<"$out" | sed 's/[0-9.e-]* s$/T s/')" = "mwm in T s" ] || fail "first line: $out"
grep -qx 'Min signal loss: [0-9.]* dB' <<<"$out" || fail "min line: $out"
grep -qx 'Max signal loss: [0-9.]* dB' <<<"$out" || fail "max line: $out"
[ "$(sed -n 4p <<<"$out")" = "grid: 79 x 79" ] || fail "grid line: $out"
grep -qx 'scene fingerprint: [0-9]*' <<<"$out" || fail "scene fingerprint: $out"
grep -qx 'settings fingerprint: [0-9]*' <<<"$out" || fail "settings fingerprint: $out"
[ "$(wc -l <<<"$out")" -eq 6 ] || fail "stdout has other lines: $out"
grep -q '100% completed' "$tmp/err" || fail "no progress on stderr: $(cat "$tmp/err")"
# The scene fingerprint is the one the scene command reports.
want=$("$cli" scene "$sample" | sed -n 's/^fingerprint: //p')
grep -qx "scene fingerprint: $want" <<<"$out" || fail "scene fingerprint differs from scene's $want"
# Map file: counts and 79 x 79 float32 values.
[ "$(stat -c %s "$tmp/a.bin")" -eq $((8 + 4 * 79 * 79)) ] || fail "map file size $(stat -c %s "$tmp/a.bin")"
[ "$(od -An -tu4 -N8 "$tmp/a.bin" | tr -s ' ')" = " 79 79" ] || fail "map header $(od -An -tu4 -N8 "$tmp/a.bin")"
# CSV: header, one row per point in grid index order (x fastest).
[ "$(head -1 "$tmp/a.csv")" = "x,y,z,loss_db" ] || fail "csv header"
[ "$(wc -l <"$tmp/a.csv")" -eq $((79 * 79 + 1)) ] || fail "csv rows $(wc -l <"$tmp/a.csv")"
awk -F, 'NR == 2 { x0 = $1; y0 = $2 } NR == 3 { if (!($1 > x0 && $2 == y0)) exit 1 }
         NR == 81 { if (!($2 > y0)) exit 1 } NR > 1 && $3 != "1.000000" { exit 1 }' "$tmp/a.csv" ||
  fail "csv order or plane height: $(sed -n 2,3p "$tmp/a.csv")"
# Every number is written with six decimals, as "%.6f" writes it.
awk -F, 'NR > 1 { for (k = 1; k <= 4; ++k) if (sprintf("%.6f", $k) != $k) { print NR ": " $k; exit 1 } }' \
  "$tmp/a.csv" || fail "csv number format"
# Min and max of the report are those of the table (values below 1000).
min=$(sed -n 's/^Min signal loss: \(.*\) dB$/\1/p' <<<"$out")
max=$(sed -n 's/^Max signal loss: \(.*\) dB$/\1/p' <<<"$out")
awk -F, -v min="$min" -v max="$max" 'NR > 1 && $4 < 1000 { if (lo == "" || $4 < lo) lo = $4; if ($4 > hi) hi = $4 }
  END { d1 = lo - min; d2 = hi - max; if (d1 * d1 > 1e-6 || d2 * d2 > 1e-6) exit 1 }' "$tmp/a.csv" ||
  fail "table range differs from the report $min .. $max"
# PNG: signature; the map (79 cells of 12 pixels) with a margin on either side, the
# caption above it and the scale bar and legend below it.
[ "$(head -c 8 "$tmp/a.png" | od -An -tx1 | tr -d ' \n')" = "89504e470d0a1a0a" ] || fail "not a PNG"
w=$(od -An -tu1 -j16 -N4 "$tmp/a.png" | awk '{ print $1 * 16777216 + $2 * 65536 + $3 * 256 + $4 }')
h=$(od -An -tu1 -j20 -N4 "$tmp/a.png" | awk '{ print $1 * 16777216 + $2 * 65536 + $3 * 256 + $4 }')
[ "$w" -eq 980 ] && [ "$h" -gt 1040 ] || fail "picture size ${w}x${h}"
# Colours: the map is mostly entries of the "hot" ramp; the points behind the metal walls
# have the no-signal colour, which is no ramp entry; the walls are drawn dark over the map.
python3 - "$tmp/a.png" <<'PY' || fail "picture colours"
import struct, sys, zlib
data = open(sys.argv[1], "rb").read()
pos, idat, w = 8, b"", 0
while pos < len(data):
    n, kind = struct.unpack(">I4s", data[pos:pos + 8])
    body = data[pos + 8:pos + 8 + n]
    if kind == b"IHDR":
        w, h, depth, colour = struct.unpack(">IIBB", body[:10])
        assert depth == 8 and colour == 6, (depth, colour)
    elif kind == b"IDAT":
        idat += body
    pos += 12 + n
raw, stride, rows, prev = zlib.decompress(idat), w * 4, [], bytearray(w * 4)
for y in range(h):
    f, line = raw[y * (stride + 1)], bytearray(raw[y * (stride + 1) + 1:(y + 1) * (stride + 1)])
    for i in range(stride):
        a = line[i - 4] if i >= 4 else 0
        b, c = prev[i], prev[i - 4] if i >= 4 else 0
        if f == 1: line[i] = (line[i] + a) & 255
        elif f == 2: line[i] = (line[i] + b) & 255
        elif f == 3: line[i] = (line[i] + (a + b) // 2) & 255
        elif f == 4:
            p = a + b - c
            pa, pb, pc = abs(p - a), abs(p - b), abs(p - c)
            line[i] = (line[i] + (a if pa <= pb and pa <= pc else b if pb <= pc else c)) & 255
    rows.append(line)
    prev = line
px = lambda x, y: tuple(rows[y][4 * x:4 * x + 3])
near = lambda v: int(v + 0.5)
ramp = set((near(min(i + 1, 96) * 255 / 96), near(min(max(i - 95, 0), 96) * 255 / 96),
            near(min(max(i - 191, 0), 64) * 255 / 64)) for i in range(256))
no_signal = (168, 180, 204)
assert no_signal not in ramp
counts = {"ramp": 0, "none": 0, "dark": 0, "other": 0}
for y in range(70, 70 + 940, 3):
    for x in range(20, 20 + 940, 3):
        c = px(x, y)
        kind = "none" if c == no_signal else "ramp" if c in ramp else "dark" if max(c) < 60 else "other"
        counts[kind] += 1
total = sum(counts.values())
assert counts["ramp"] + counts["none"] > 0.85 * total, counts
assert counts["none"] > 0.02 * total, counts
assert counts["dark"] > 0.005 * total, counts
PY
# --summary --json: one JSON line on standard output, the figures those of the table.
"$cli" predict --method mwm --scene "$sample" --ppm 3 --tx 8.2,6.3,1.4 --tx-power 17 --summary --json \
  --csv "$tmp/s.csv" >"$tmp/json" 2>"$tmp/err" || fail "summary run exited $?: $(cat "$tmp/err")"
grep -q '^mwm in ' "$tmp/err" || fail "the report did not go to standard error"
python3 - "$tmp/json" "$tmp/s.csv" <<'PY' || fail "summary figures: $(cat "$tmp/json")"
import csv, json, sys
lines = open(sys.argv[1]).read().splitlines()
assert len(lines) == 1, lines
s = json.loads(lines[0])
loss = [float(r["loss_db"]) for r in csv.DictReader(open(sys.argv[2]))]
assert s["points"] == len(loss) == 79 * 79 and s["tx_power_dbm"] == 17, s
assert s["frequency_ghz"] == 2.45 and s["band"] == "2.4 GHz", s
for level in (-67, -70, -75, -80):
    want = sum(1 for v in loss if v < 1000 and 17 - v >= level) / len(loss)
    assert abs(s["coverage"][str(level)] - want) < 1e-5, (level, s, want)
assert abs(s["worst_dbm"] - (17 - max(v for v in loss if v < 1000))) < 0.006, s
# The share without signal, the points the worst point leaves out (the sample has some).
none = sum(1 for v in loss if v >= 1000) / len(loss)
assert none > 0 and abs(s["no_signal"] - none) < 1e-5, (s, none)
PY
# --png - through a pipe: the same picture on standard output, the report and the
# summary on standard error.
"$cli" predict --method mwm --scene "$sample" --ppm 3 --tx 8.2,6.3,1.4 --png - --summary 2>"$tmp/err" |
  cat >"$tmp/piped.png"
[ "${PIPESTATUS[0]}" -eq 0 ] || fail "--png - run exited ${PIPESTATUS[0]}: $(cat "$tmp/err")"
cmp -s "$tmp/a.png" "$tmp/piped.png" || fail "--png - differs from the file"
grep -q '^mwm in ' "$tmp/err" && grep -qx 'grid: 79 x 79' "$tmp/err" &&
  grep -q '^worst point: ' "$tmp/err" || fail "report not on standard error: $(cat "$tmp/err")"
# The same run again gives the same map; another frequency another settings fingerprint.
"$cli" predict --method mwm --scene "$sample" --ppm 3 --tx 8.2,6.3,1.4 --map "$tmp/b.bin" >/dev/null 2>&1 || fail "second run"
cmp -s "$tmp/a.bin" "$tmp/b.bin" || fail "map differs between identical runs"
# Re-tessellating the walls gives the surfaces the file holds, so the same map.
"$cli" predict --method mwm --scene "$sample" --tessellate --ppm 3 --tx 8.2,6.3,1.4 --map "$tmp/c.bin" >/dev/null 2>&1 ||
  fail "--tessellate run"
cmp -s "$tmp/a.bin" "$tmp/c.bin" || fail "map differs after --tessellate"
out2=$("$cli" predict --method mwm --scene "$sample" --ppm 3 --tx 8.2,6.3,1.4 --freq 5.2 2>/dev/null) || fail "5.2 GHz run"
[ "$(grep fingerprint <<<"$out2" | head -1)" = "$(grep fingerprint <<<"$out" | head -1)" ] ||
  fail "scene fingerprint changed with the frequency"
[ "$(grep 'settings fingerprint' <<<"$out2")" != "$(grep 'settings fingerprint' <<<"$out")" ] ||
  fail "settings fingerprint did not change with the frequency"
grep -q 'constants of' <<<"$out2" && fail "a material said to be outside its range at 5.2 GHz: $out2"
# Below the measured range of concrete and plasterboard: said once each, the band nowhere.
out3=$("$cli" predict --method mwm --scene "$sample" --ppm 1 --tx 8.2,6.3,1.4 --freq 0.5 --summary 2>/dev/null) ||
  fail "0.5 GHz run"
[ "$(grep -cx 'Concrete: constants of 1 GHz' <<<"$out3")" = 1 ] &&
  [ "$(grep -cx 'Plasterboard: constants of 1 GHz' <<<"$out3")" = 1 ] ||
  fail "range notes at 0.5 GHz: $out3"
grep -q 'transmitter power, 0.50 GHz:$' <<<"$out3" || fail "summary frequency at 0.5 GHz: $out3"
# The top of the 6 GHz band is a valid carrier.
"$cli" predict --method mwm --scene "$sample" --ppm 1 --tx 8.2,6.3,1.4 --freq 7.125 --summary --json 2>/dev/null |
  grep -q '"band": "6 GHz"' || fail "7.125 GHz run"

# --- free space: two isotropic antennas and no walls give the free-space loss ---
printf '<?xml version="1.0"?>\n<architecture>\n\t<scene>\n\t</scene>\n</architecture>\n' >"$tmp/empty.xml"
"$cli" predict --method mwm --scene "$tmp/empty.xml" --materials "$materials" --tx 0.5,0.5,2 --rx 3,3,1 \
  --tx-isotropic --rx-isotropic --ppm 2 --csv "$tmp/free.csv" >/dev/null 2>&1 || fail "free-space run"
awk -F, 'NR > 1 { d = sqrt(($1 - 0.5)^2 + ($2 - 0.5)^2 + ($3 - 2)^2)
  l0 = 20 * log(d) / log(10) - 20 * log(0.1225) / log(10) + 21.98
  if (($4 - l0)^2 > 0.0025^2) { print "row " NR ": " $0 " expected " l0; bad = 1 } n++ }
  END { if (bad || n < 4) exit 1 }' "$tmp/free.csv" || fail "free-space losses"

# --- a project of a user folder ---
mkdir -p "$tmp/user"
cp "$sample" "$tmp/user/scene_3.xml"
cp "$materials" "$tmp/user/materials.xml"
cat >"$tmp/user/config.xml" <<'EOF'
<?xml version="1.0" encoding="UTF-8"?>
<config>
	<projects>
		<project>
			<description> <![CDATA[first]]> </description>
			<architecture> scene_3.xml </architecture>
			<transmitter><position> 8.2 6.3 1.4 </position></transmitter>
			<receivers><ppm> 2 </ppm><position> 12 8 1 </position></receivers>
		</project>
	</projects>
</config>
EOF
out=$("$cli" predict --method mwm --project 0 --user-folder "$tmp/user" 2>/dev/null) || fail "project run exited $?"
grep -qx 'grid: 53 x 53' <<<"$out" || fail "project grid: $out"
out=$("$cli" predict --method mwm --project 0 --user-folder "$tmp/user" --ppm 1 2>/dev/null) || fail "project --ppm"
grep -qx 'grid: 26 x 26' <<<"$out" || fail "project with --ppm 1: $out"
err=$("$cli" predict --project 1 --user-folder "$tmp/user" 2>&1 >/dev/null); rc=$?
[ $rc -eq 1 ] || fail "missing project exit $rc"
grep -q 'no project 1' <<<"$err" || fail "missing project message: $err"
# A fresh user folder is filled as at the window's first start: the catalogues, and the sample
# building as project 0; a project made by create then predicts with the seeded catalogue.
out=$("$cli" predict --method mwm --project 0 --user-folder "$tmp/fresh" --ppm 1 2>"$tmp/err") ||
  fail "fresh folder exit $?: $(cat "$tmp/err")"
grep -qxF "Error! Configuration file not found: ($tmp/fresh/config.xml)" "$tmp/err" ||
  fail "config message: $(cat "$tmp/err")"
grep -qx 'grid: 26 x 26' <<<"$out" || fail "seeded sample grid: $out"
[ "$("$cli" projects --user-folder "$tmp/fresh" | cut -f2)" = "Sample office" ] || fail "no sample project"
"$cli" create --user-folder "$tmp/fresh2" >/dev/null 2>&1 || fail "create in a fresh folder"
"$cli" predict --method mwm --project 0 --user-folder "$tmp/fresh2" --ppm 1 >/dev/null 2>"$tmp/err" ||
  fail "create then predict: $(cat "$tmp/err")"
for f in materials.xml textures.xml snapshot_add.png; do
  [ -f "$tmp/fresh2/$f" ] || fail "fresh folder lacks $f"
done

# --- bad arguments: usage, exit 2 ---
for args in "" "--scene" "--scene $sample --project 0" "--scene $sample --freq 7.3" \
  "--scene $sample --ppm -1" "--scene $sample --method ray" "--scene $sample --tx 1,2" \
  "--scene $sample --tx 1,2,x" "--scene $sample --depth 31" "--scene $sample --power-limit 0" \
  "--scene $sample --frobnicate" "--project 0 --tessellate" "--scene $sample --user-folder /tmp" \
  "--scene $sample --ppm 101" "--scene $sample --png" "--scene $sample --csv - --png -" \
  "--scene $sample --png - --summary --json"; do
  # shellcheck disable=SC2086
  err=$("$cli" predict $args 2>&1 >/dev/null); rc=$?
  [ $rc -eq 2 ] || fail "'$args' exit code $rc, expected 2"
  grep -q 'usage: korvane-cli predict' <<<"$err" || fail "'$args' printed no usage: $err"
done

# --- unreadable inputs: the reader's message, exit 1 ---
err=$("$cli" predict --scene "$tmp/none.xml" 2>&1 >/dev/null); rc=$?
[ $rc -eq 1 ] || fail "missing scene exit $rc"
[ "$err" = "Error! Scene file not found: ($tmp/none.xml)" ] || fail "missing scene message: $err"
printf '<?xml version="1.0"?>\n<architecture>\n\t<scene>\n\t\t<wall>\n\t\t\t<colour> 1 </colour>\n' >"$tmp/bad.xml"
err=$("$cli" predict --scene "$tmp/bad.xml" 2>&1 >/dev/null); rc=$?
[ $rc -eq 1 ] || fail "malformed scene exit $rc"
# The message names the file it is about.
[ "$err" = "Architecture parsing aborted at line 5 ($tmp/bad.xml)" ] ||
  fail "malformed scene message: $err"
err=$("$cli" predict --scene "$sample" --materials "$tmp/none.xml" 2>&1 >/dev/null); rc=$?
[ $rc -eq 1 ] || fail "missing catalogue exit $rc"
[ "$err" = "Error! Materials file not found: ($tmp/none.xml)" ] || fail "catalogue message: $err"
printf '<materials><group name="x"></group></materials>\n' >"$tmp/badmat.xml"
err=$("$cli" predict --scene "$sample" --materials "$tmp/badmat.xml" 2>&1 >/dev/null); rc=$?
[ $rc -eq 1 ] || fail "malformed catalogue exit $rc"
grep -qx "Materials .* at line 1 ($tmp/badmat.xml)" <<<"$err" ||
  fail "malformed catalogue message: $err"
err=$("$cli" predict --method mwm --scene "$sample" --png "$tmp/no/dir/x.png" 2>&1 >/dev/null); rc=$?
[ $rc -eq 1 ] || fail "unwritable picture exit $rc"
[ ! -e "$tmp/no" ] || fail "folder created for the picture"
# --- --ppm 0: the single point is at --rx (it was the centre of the area over the building) ---
"$cli" predict --method mwm --scene "$sample" --ppm 0 --rx 3,4,1 --tx 8.2,6.3,1.4 --csv "$tmp/one.csv" \
  --map "$tmp/one.bin" >"$tmp/one.out" 2>"$tmp/one.err" || fail "single point exited $?: $(cat "$tmp/one.err")"
grep -qx 'receiver point: 3.000, 4.000, 1.000' "$tmp/one.out" || fail "receiver line: $(cat "$tmp/one.out")"
[ "$(sed -n 2p "$tmp/one.csv" | cut -d, -f1-3)" = "3.000000,4.000000,1.000000" ] ||
  fail "the point of the table: $(cat "$tmp/one.csv")"
[ "$(stat -c %s "$tmp/one.bin")" -eq 12 ] || fail "single point map size"
"$cli" predict --method mwm --scene "$sample" --ppm 0 --rx 20,12,1 --tx 8.2,6.3,1.4 --csv "$tmp/two.csv" \
  >/dev/null 2>&1 || fail "second single point"
[ "$(sed -n 2p "$tmp/one.csv" | cut -d, -f4)" != "$(sed -n 2p "$tmp/two.csv" | cut -d, -f4)" ] ||
  fail "two receiver points, one loss"
# With a remote method a single point gives an impulse response: a table, map, picture or
# summary cannot be written and is refused before any connection (it was skipped, exit 0);
# the isotropic options, which the server never uses, are named once.
for out in "--csv $tmp/r.csv" "--map $tmp/r.bin" "--png $tmp/r.png" "--summary"; do
  # shellcheck disable=SC2086
  "$cli" predict --scene "$sample" --method rtx --rtx 127.0.0.1:9 --ppm 0 --rx 3,4,1 \
    --ncir "$tmp/r.ncir" --tx-isotropic --rx-isotropic $out >/dev/null 2>"$tmp/r.err"
  rc=$?
  [ $rc -eq 2 ] || fail "remote single point with $out: exit $rc: $(cat "$tmp/r.err")"
  grep -q 'need a grid' "$tmp/r.err" || fail "remote single point message: $(cat "$tmp/r.err")"
  [ "$(grep -c 'isotropic are ignored' "$tmp/r.err")" -eq 1 ] || fail "isotropic note: $(cat "$tmp/r.err")"
  [ ! -e "$tmp/r.ncir" ] || fail "a run went ahead"
done

# --- walls without stored surfaces: tessellated at read, with one line; the same map ---
python3 - "$sample" "$tmp/bare.xml" <<'PY'
import re, sys
text = open(sys.argv[1]).read()
text = re.sub(r"\s*<surfaces>.*?</surfaces>", "", text, flags=re.S)
text = re.sub(r"\s*<edges>.*?</edges>", "", text, flags=re.S)
open(sys.argv[2], "w").write(text)
PY
grep -q '<surface' "$tmp/bare.xml" && fail "surfaces left in the bare scene"
"$cli" predict --method mwm --scene "$tmp/bare.xml" --ppm 3 --tx 8.2,6.3,1.4 --map "$tmp/bare.bin" \
  >/dev/null 2>"$tmp/bare.err" || fail "bare scene exited $?: $(cat "$tmp/bare.err")"
[ "$(grep -c 'walls without surfaces, tessellated from their outlines' "$tmp/bare.err")" -eq 1 ] ||
  fail "the tessellation line: $(cat "$tmp/bare.err")"
cmp -s "$tmp/a.bin" "$tmp/bare.bin" || fail "the bare scene's map differs (free space?)"
"$cli" predict --method mwm --scene "$sample" --ppm 1 --map /dev/null 2>&1 | grep -q 'without surfaces' &&
  fail "the line for a scene with surfaces"

# --- outputs to the process's own descriptors: written in place, never renamed over ---
"$cli" predict --method mwm --scene "$sample" --ppm 1 --tx 8.2,6.3,1.4 --csv /dev/stdout 2>"$tmp/so.err" |
  cat >"$tmp/so.csv"
[ "${PIPESTATUS[0]}" -eq 0 ] || fail "--csv /dev/stdout through a pipe exited ${PIPESTATUS[0]}: $(cat "$tmp/so.err")"
grep -qx 'x,y,z,loss_db' "$tmp/so.csv" || fail "no table through the pipe"
[ "$(grep -c '^[0-9-]' "$tmp/so.csv")" -eq 676 ] || fail "rows through the pipe"
# Standard output a file: the report lines and the table both stay in it.
"$cli" predict --method mwm --scene "$sample" --ppm 1 --tx 8.2,6.3,1.4 --csv /dev/stdout --png /dev/fd/3 \
  >"$tmp/so.txt" 3>"$tmp/fd3.png" 2>/dev/null || fail "--csv /dev/stdout into a file"
grep -qx 'grid: 26 x 26' "$tmp/so.txt" || fail "the report lines were lost: $(head -3 "$tmp/so.txt")"
grep -qx 'x,y,z,loss_db' "$tmp/so.txt" || fail "the table is missing"
[ "$(head -c 8 "$tmp/fd3.png" | od -An -tx1 | tr -d ' \n')" = "89504e470d0a1a0a" ] ||
  fail "no picture through /dev/fd/3"
exit 0
