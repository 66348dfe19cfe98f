#!/usr/bin/env bash
# korvane-cli predict with the image method (alone and beside the multi-wall
# model, as the local prediction), in an off-screen context: free space
# against the formula, the sample building's report lines, a project result
# stored as a snapshot, bad arguments (exit 2).
set -u
bin=$1
src=$2
cli="$bin/korvane-cli"
sample="$src/resources/defaults/sample_office.xml"
materials="$src/resources/defaults/materials.xml"
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
fail() { echo "FAIL: $*"; exit 1; }

# --- free space: line of sight only, two isotropic antennas: 20 log10(4 pi d / lambda) ---
printf '<?xml version="1.0"?>\n<architecture>\n\t<scene>\n\t</scene>\n</architecture>\n' >"$tmp/empty.xml"
"$cli" predict --scene "$tmp/empty.xml" --materials "$materials" --method image --accumulate 1 \
  --tx 0.5,0.4,2 --rx 3,3,1 --tx-isotropic --rx-isotropic --ppm 2 --resolution 256 \
  --csv "$tmp/free.csv" >"$tmp/out" 2>"$tmp/err" || fail "free-space run exited $?: $(cat "$tmp/err")"
awk -F, 'NR > 1 { d = sqrt(($1 - 0.5)^2 + ($2 - 0.4)^2 + ($3 - 2)^2)
  l0 = 20 * log(4 * 3.14159265358979 * d / 0.1225) / log(10)
  if (($4 - l0)^2 > 1e-5^2) { print "row " NR ": " $0 " expected " l0; bad = 1 } n++ }
  END { if (bad || n < 4) exit 1 }' "$tmp/free.csv" || fail "free-space losses"
grep -qx '[0-9]* rays, 0 reflections and 0 refractions in [0-9.e-]* s' "$tmp/out" ||
  fail "rays line: $(cat "$tmp/out")"
# --csv - through a pipe: standard output holds the table alone, the same bytes; the
# report, the image method's own lines included, goes to standard error.
"$cli" predict --scene "$tmp/empty.xml" --materials "$materials" --method image --accumulate 1 \
  --tx 0.5,0.4,2 --rx 3,3,1 --tx-isotropic --rx-isotropic --ppm 2 --resolution 256 \
  --csv - 2>"$tmp/err" | cat >"$tmp/piped.csv"
[ "${PIPESTATUS[0]}" -eq 0 ] || fail "--csv - run exited ${PIPESTATUS[0]}: $(cat "$tmp/err")"
cmp -s "$tmp/free.csv" "$tmp/piped.csv" || fail "--csv - differs: $(head -3 "$tmp/piped.csv")"
grep -qx '[0-9]* rays, 0 reflections and 0 refractions in [0-9.e-]* s' "$tmp/err" ||
  fail "rays line not on standard error: $(cat "$tmp/err")"
grep -qx 'grid: [0-9]* x [0-9]*' "$tmp/err" || fail "grid line not on standard error"

# --- the sample building, image method alone, depth 1 ---
"$cli" predict --scene "$sample" --method image --depth 1 --resolution 256 --ppm 1 \
  --tx 8.2,6.3,1.4 --map "$tmp/img.bin" >"$tmp/out" 2>"$tmp/err" ||
  fail "image run exited $?: $(cat "$tmp/err")"
out=$(cat "$tmp/out")
grep -qx '[0-9]* rays, [1-9][0-9]* reflections and [1-9][0-9]* refractions in [0-9.e-]* s' <<<"$out" ||
  fail "rays line: $out"
grep -qx 'Number of surfaces: 1024 (854 actual)' <<<"$out" || fail "surfaces line: $out"
grep -qx 'Min signal loss: [0-9.e+-]* dB' <<<"$out" || fail "min line: $out"
grep -qx 'Max signal loss: [0-9.e+-]* dB' <<<"$out" || fail "max line: $out"
grep -qx 'grid: 26 x 26' <<<"$out" || fail "grid line: $out"
grep -q '100% completed' "$tmp/err" || fail "no progress on stderr: $(cat "$tmp/err")"
[ "$(stat -c %s "$tmp/img.bin")" -eq $((8 + 4 * 26 * 26)) ] || fail "map file size"

# --- the local prediction: both engines, filtered map, the settings printouts ---
"$cli" predict --scene "$sample" --method local --depth 1 --resolution 256 --pixels 8 --all-sides \
  --ppm 1 --tx 8.2,6.3,1.4 --csv "$tmp/local.csv" >"$tmp/out" 2>"$tmp/err" ||
  fail "local run exited $?: $(cat "$tmp/err")"
out=$(cat "$tmp/out")
grep -q '^mwm in ' <<<"$out" || fail "no multi-wall report: $out"
grep -q ' reflections and ' <<<"$out" || fail "no image-method report: $out"
[ "$(grep -c '100% completed' <<<"$out")" -eq 1 ] || fail "completion lines: $out"
for line in 'Raytracing depth: 1' 'Renderbuffer resolution: 256' 'Required surface pixels: 8' \
  'Reflection on all surfaces: 1' 'Accumulation flags: LOS REFLECTION REFRACTION ' \
  'Tx type: dipole' 'Rx area num: 676'; do
  grep -qxF "$line" <<<"$out" || fail "missing '$line': $out"
done
# The filter chain fills the image method's gaps with the multi-wall model: a point is left
# without signal only where the multi-wall model has none either (behind metal).
"$cli" predict --method mwm --scene "$sample" --ppm 1 --tx 8.2,6.3,1.4 --csv "$tmp/mwm.csv" >/dev/null 2>&1 ||
  fail "multi-wall run"
paste -d, "$tmp/local.csv" "$tmp/mwm.csv" | awk -F, 'NR > 1 { if ($4 < 0 || ($4 >= 1000 && $8 < 1000)) bad = 1
  if ($4 < 1000) lit++ } END { exit bad || lit < 400 }' || fail "local map has points without signal"
# Without --method the prediction is the local one (the multi-wall model's map is another).
"$cli" predict --scene "$sample" --depth 1 --resolution 256 --pixels 8 --all-sides --ppm 1 \
  --tx 8.2,6.3,1.4 --csv "$tmp/default.csv" >"$tmp/default.out" 2>&1 ||
  fail "run without --method exited $?: $(cat "$tmp/default.out")"
cmp -s "$tmp/local.csv" "$tmp/default.csv" || fail "the default method is not the local one"
cmp -s "$tmp/local.csv" "$tmp/mwm.csv" && fail "the local and the multi-wall maps are the same"
grep -q ' reflections and ' "$tmp/default.out" || fail "no image-method report by default"

# --- a project's result stored as a snapshot ---
mkdir -p "$tmp/user"
cp "$sample" "$tmp/user/scene_3.xml"
cp "$materials" "$tmp/user/materials.xml"
cat >"$tmp/user/config.xml" <<'XML'
<?xml version="1.0" encoding="UTF-8"?>
<config>
	<projects>
		<project>
			<description> <![CDATA[first]]> </description>
			<architecture> scene_3.xml </architecture>
			<transmitter><position> 8.2 6.3 1.4 </position></transmitter>
			<receivers><ppm> 1 </ppm><position> 12 8 1 </position></receivers>
		</project>
	</projects>
</config>
XML
"$cli" predict --project 0 --user-folder "$tmp/user" --method local --depth 1 --resolution 256 \
  --snapshot >"$tmp/out" 2>"$tmp/err" || fail "snapshot run exited $?: $(cat "$tmp/err")"
name=$(sed -n 's/^snapshot: //p' "$tmp/out")
[ -n "$name" ] || fail "no snapshot line: $(cat "$tmp/out")"
[ -s "$tmp/user/$name" ] || fail "no snapshot picture $name"
cmp -s "$tmp/user/$name" "$src/resources/defaults/snapshot_add.png" && fail "picture is the placeholder"
# A 108 x 108 PNG (the size in its header).
[ "$(od -An -tx1 -j12 -N12 "$tmp/user/$name" | tr -d ' \n')" = 494844520000006c0000006c ] ||
  fail "picture is not a 108 x 108 PNG"
[ "$(stat -c %s "$tmp/user/${name%.png}.bin")" -eq $((8 + 4 * 26 * 26)) ] || fail "snapshot map file"
grep -q "<file_name> $name </file_name>" "$tmp/user/config.xml" || fail "no snapshot record"
grep -q '<resolution> 256 </resolution>' "$tmp/user/config.xml" || fail "no resolution in the record"
grep -q '<interactions> [1-9][0-9]* </interactions>' "$tmp/user/config.xml" ||
  fail "no interactions in the record"

# --- bad arguments: usage, exit 2 ---
for args in "--scene $sample --method ray" "--scene $sample --resolution 0" \
  "--scene $sample --pixels 0" "--scene $sample --pixels 256" "--scene $sample --snapshot" \
  "--scene $sample --resolution x"; do
  # shellcheck disable=SC2086
  err=$("$cli" predict $args 2>&1 >/dev/null); rc=$?
  [ $rc -eq 2 ] || fail "'$args' exit code $rc, expected 2"
  grep -q 'usage: korvane-cli predict' <<<"$err" || fail "'$args' printed no usage: $err"
done
exit 0
