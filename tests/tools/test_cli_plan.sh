#!/usr/bin/env bash
# korvane-cli plan: three access points on the sample building. Each access
# point's column is predict's loss of that transmitter alone subtracted from
# its power; the combined columns match a reference computed here from those
# columns; the file form of the access points gives the same table; the
# channel plan separates the overlapping 2.4 GHz pair; the pictures are
# drawn; bad arguments exit 2, unreadable inputs 1.
set -u
bin=$1
src=$2
cli="$bin/korvane-cli"
sample="$src/resources/defaults/sample_office.xml"
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
fail() { echo "FAIL: $*"; exit 1; }

aps=(--ap hall:3,3,1.4:20:2.4/1 --ap east:12,3,2.6:17:5/36:80 --ap west:3,10,1.4:18:2.4/3)
"$cli" plan --scene "$sample" --ppm 2 "${aps[@]}" --csv "$tmp/plan.csv" --summary \
  >"$tmp/out" 2>"$tmp/err" || fail "plan exited $?: $(cat "$tmp/err")"
[ "$(head -1 "$tmp/plan.csv")" = \
  "x,y,z,hall_dbm,east_dbm,west_dbm,best_dbm,best_ap,second_dbm,sinr_db,rate_mbps,aps_above" ] ||
  fail "csv header: $(head -1 "$tmp/plan.csv")"
grep -q '^requirements over [0-9]* points inside the building (of [0-9]*):$' "$tmp/out" ||
  fail "summary: $(cat "$tmp/out")"

# Each column against predict of that access point alone on its channel's frequency.
i=4
for spec in "3,3,1.4 2.412 20" "12,3,2.6 5.21 17" "3,10,1.4 2.422 18"; do
  read -r pos freq dbm <<<"$spec"
  "$cli" predict --method mwm --scene "$sample" --ppm 2 --tx "$pos" --freq "$freq" --csv "$tmp/p$i.csv" \
    >/dev/null 2>"$tmp/err" || fail "predict $pos exited $?: $(cat "$tmp/err")"
  paste -d, "$tmp/plan.csv" "$tmp/p$i.csv" | awk -F, -v c="$i" -v p="$dbm" '
    NR == 1 { next }
    { if ($1 != $13 || $2 != $14 || $3 != $15) { print "grid point " NR; exit 1 }
      if ($16 >= 1000) { if ($c != "") { print "signal where predict has none " NR; exit 1 } next }
      d = $c - (p - $16); if (d * d > 1e-10) { print "row " NR ": " $c " vs " p - $16; exit 1 } }' ||
    fail "column $i differs from predict at $pos"
  i=$((i + 1))
done

# The combined columns from the three power columns: the strongest serves, the
# second strongest next, SINR over the other 2.4 GHz access point's power (channels
# 1 and 3 share half their spectra) and the noise over the width, the 802.11ax rate
# with two streams, the access points at or above -67 dBm.
python3 - "$tmp/plan.csv" <<'PY' || fail "combined columns"
import csv, math, sys
names = ["hall", "east", "west"]
width = {"hall": 20, "east": 80, "west": 20}
share = {("hall", "west"): 0.5, ("west", "hall"): 0.5}
need = [9, 12, 14, 17, 21, 25, 26, 27, 32, 34, 37, 39]
bits = [(1, 1/2), (2, 1/2), (2, 3/4), (4, 1/2), (4, 3/4), (6, 2/3), (6, 3/4), (6, 5/6), (8, 3/4), (8, 5/6), (10, 3/4), (10, 5/6)]
sub = {20: 234, 40: 468, 80: 980, 160: 1960}
rows = list(csv.DictReader(open(sys.argv[1])))
served = set()
for r in rows:
    p = {n: float(r[n + "_dbm"]) for n in names if r[n + "_dbm"] != ""}
    if not p:
        assert r["best_dbm"] == "" and r["sinr_db"] == "" and r["best_ap"] == "", r
        continue
    order = sorted(p, key=lambda n: -p[n])
    s = order[0]
    served.add(s)
    assert r["best_ap"] == s, (r, order)
    assert abs(float(r["best_dbm"]) - p[s]) < 1e-6
    if len(order) > 1:
        assert abs(float(r["second_dbm"]) - p[order[1]]) < 1e-6
    noise = 10 ** (-9.5) * width[s] / 20
    for n in p:
        noise += share.get((s, n), 0) * 10 ** (p[n] / 10)
    sinr = p[s] - 10 * math.log10(noise)
    assert abs(float(r["sinr_db"]) - sinr) < 1e-4, (r, sinr)
    mcs = max([m for m in range(12) if sinr >= need[m]], default=-1)
    rate = 0 if mcs < 0 else sub[width[s]] * bits[mcs][0] * bits[mcs][1] * 2 / 13.6
    assert abs(float(r["rate_mbps"]) - rate) < 1e-4, (r, rate)
    assert int(r["aps_above"]) == sum(1 for n in p if p[n] >= -67)
assert served == set(names), served
PY

# The same access points from a file give the same table.
cat >"$tmp/aps.json" <<'JSON'
{"access_points": [
  {"name": "hall", "position": [3, 3, 1.4], "power_dbm": 20, "band": "2.4", "channel": 1},
  {"name": "east", "position": [12, 3, 2.6], "power_dbm": 17, "band": "5", "channel": 36, "width": 80},
  {"name": "west", "position": [3, 10, 1.4], "power_dbm": 18, "band": "2.4", "channel": 3},
  {"name": "spare", "position": [20, 10, 1.4], "power_dbm": 20, "band": "5", "channel": 52, "enabled": false}]}
JSON
"$cli" plan --scene "$sample" --ppm 2 --aps "$tmp/aps.json" --csv "$tmp/file.csv" >/dev/null 2>&1 ||
  fail "plan --aps exited $?"
cmp -s "$tmp/plan.csv" "$tmp/file.csv" || fail "--aps gives another table than --ap"

# The summary as JSON, and the channel plan: the 2.4 GHz pair overlaps above the
# secondary level; the plan moves it apart, and applied it raises the SINR.
"$cli" plan --scene "$sample" --ppm 2 "${aps[@]}" --summary --json >"$tmp/s.json" 2>/dev/null ||
  fail "summary json exited $?"
"$cli" plan --scene "$sample" --ppm 2 "${aps[@]}" --auto-channels --summary --json \
  --csv "$tmp/auto.csv" >"$tmp/a.json" 2>/dev/null || fail "auto channels exited $?"
python3 - "$tmp/s.json" "$tmp/a.json" "$tmp/plan.csv" "$tmp/auto.csv" <<'PY' || fail "summary or plan"
import csv, json, sys
s, a = json.load(open(sys.argv[1])), json.load(open(sys.argv[2]))
assert 0 < s["counted"] < s["points"], s
f = s["floors"][0]
for k in ("primary", "secondary", "sinr"):
    assert 0 <= f[k] <= 1, f
assert s["channel_plan"]["applied"] is False and s["channel_plan"]["overlap_before"] > 0
assert s["channel_plan"]["overlap_after"] == 0, s["channel_plan"]
plan = {c["name"]: c["channel"] for c in s["channel_plan"]["channels"]}
assert abs(plan["hall"] - plan["west"]) >= 4, plan
assert sum(ap["serves"] for ap in s["access_points"]) <= 1 + 1e-9
assert s["worst"]["signal"] is not None
got = {ap["name"]: ap["channel"] for ap in a["access_points"]}
assert got == plan and a["channel_plan"]["applied"] is True, (got, plan)
assert a["floors"][0]["sinr"] > f["sinr"], (a["floors"][0], f)
before = list(csv.DictReader(open(sys.argv[3])))
after = list(csv.DictReader(open(sys.argv[4])))
assert [r["east_dbm"] for r in before] == [r["east_dbm"] for r in after]
PY

# Every map kind as a picture; the serving map shows each access point's colour.
pngs=()
for kind in loss power best server second sinr rate count loss:west power:east; do
  pngs+=(--png "$kind=$tmp/${kind/:/_}.png")
done
"$cli" plan --scene "$sample" --ppm 2 "${aps[@]}" "${pngs[@]}" >/dev/null 2>"$tmp/err" ||
  fail "pictures exited $?: $(cat "$tmp/err")"
for kind in loss power best server second sinr rate count loss_west power_east; do
  [ "$(head -c 8 "$tmp/$kind.png" | od -An -tx1 | tr -d ' \n')" = "89504e470d0a1a0a" ] ||
    fail "$kind is not a PNG"
done
python3 - "$tmp/server.png" <<'PY' || fail "server picture colours"
import struct, sys, zlib
data = open(sys.argv[1], "rb").read()
pos, idat = 8, b""
while pos < len(data):
    n, t = struct.unpack(">I4s", data[pos:pos + 8])
    if t == b"IHDR":
        w, h, depth, ctype = struct.unpack(">IIBB", data[pos + 8:pos + 18])
    if t == b"IDAT":
        idat += data[pos + 8:pos + 8 + n]
    pos += 12 + n
raw, bpp = zlib.decompress(idat), 4 if ctype == 6 else 3
stride, prev, counts = w * bpp, bytearray(w * bpp), {}
colours = {(230, 25, 75): "hall", (60, 180, 75): "east", (0, 130, 200): "west"}
for y in range(h):
    f, line = raw[y * (stride + 1)], bytearray(raw[y * (stride + 1) + 1:(y + 1) * (stride + 1)])
    for i in range(stride):
        a = line[i - bpp] if i >= bpp else 0
        b, c = prev[i], prev[i - bpp] if i >= bpp else 0
        if f == 1: line[i] = (line[i] + a) & 255
        elif f == 2: line[i] = (line[i] + b) & 255
        elif f == 3: line[i] = (line[i] + (a + b) // 2) & 255
        elif f == 4:
            pa, pb, pc = abs(b - c), abs(a - c), abs(a + b - 2 * c)
            line[i] = (line[i] + (a if pa <= pb and pa <= pc else b if pb <= pc else c)) & 255
    for x in range(w):
        k = tuple(line[x * bpp:x * bpp + 3])
        if k in colours: counts[colours[k]] = counts.get(colours[k], 0) + 1
    prev = line
for name in colours.values():
    assert counts.get(name, 0) > 5000, counts
PY

# A project's own network: the transmitter is its first access point, the
# others and the requirements come from the record.
u="$tmp/user"
"$cli" projects --user-folder "$u" >/dev/null 2>&1 || fail "seeding a user folder"
python3 - "$u/config.xml" <<'PY' || fail "adding a network to the project"
import sys
path = sys.argv[1]
text = open(path).read()
block = """\t\t\t<network>
\t\t\t\t<access_point> <name> lobby </name> <band> 2.4 </band> <channel> 1 </channel> <width> 20 </width> <enabled> 1 </enabled> </access_point>
\t\t\t\t<access_point> <name> lab </name> <band> 5 </band> <channel> 36 </channel> <width> 40 </width> <enabled> 1 </enabled>
\t\t\t\t\t<position> 18 10 2.5 </position> <orientation> 0 0 0 </orientation> <isotropic> 0 </isotropic> <power_dbm> 16 </power_dbm> </access_point>
\t\t\t\t<access_point> <name> off </name> <band> 5 </band> <channel> 52 </channel> <width> 20 </width> <enabled> 0 </enabled>
\t\t\t\t\t<position> 5 5 2.5 </position> <power_dbm> 16 </power_dbm> </access_point>
\t\t\t\t<requirements> <primary_dbm> -70 </primary_dbm> </requirements>
\t\t\t</network>
"""
i = text.index("\t\t\t<snapshots>")
open(path, "w").write(text[:i] + block + text[i:])
PY
"$cli" plan --project 0 --user-folder "$u" --ppm 2 --summary --json >"$tmp/p.json" 2>"$tmp/err" ||
  fail "plan --project exited $?: $(cat "$tmp/err")"
python3 - "$tmp/p.json" <<'PY' || fail "project network: $(cat "$tmp/p.json")"
import json, sys
j = json.load(open(sys.argv[1]))
assert [a["name"] for a in j["access_points"]] == ["lobby", "lab"], j["access_points"]
assert j["access_points"][1]["width"] == 40 and j["access_points"][1]["power_dbm"] == 16
assert j["requirements"]["primary_dbm"] == -70
PY

# Snapshots per access point: kept under their names, not computed again while
# the building and their settings stay, computed again when one moves. The
# first access point's map file is byte for byte the one predict stores for the
# project's transmitter.
"$cli" plan --project 0 --user-folder "$u" --ppm 2 --snapshot >"$tmp/s1" 2>&1 ||
  fail "plan --snapshot exited $?: $(cat "$tmp/s1")"
[ "$(grep -c '^snapshot of ' "$tmp/s1")" -eq 2 ] || fail "snapshots stored: $(cat "$tmp/s1")"
grep -q '<description> <!\[CDATA\[lab (mwm)\]\]> </description>' "$u/config.xml" ||
  fail "no snapshot named after the access point"
"$cli" plan --project 0 --user-folder "$u" --ppm 2 --snapshot >"$tmp/s2" 2>&1 ||
  fail "second plan --snapshot exited $?"
[ "$(grep -c 'unchanged since snapshot' "$tmp/s2")" -eq 2 ] || fail "second run: $(cat "$tmp/s2")"
grep -q '^mwm in' "$tmp/s2" && fail "second run computed again: $(cat "$tmp/s2")"
[ "$(grep -c '<snapshot>' "$u/config.xml")" -eq 2 ] || fail "snapshots piled up"
sed -i "s|<position> 18.00000000 10.00000000 2.50000000 </position>|<position> 17 10 2.5 </position>|" "$u/config.xml"
"$cli" plan --project 0 --user-folder "$u" --ppm 2 --snapshot >"$tmp/s3" 2>&1 || fail "third run"
grep -q 'access point lobby: unchanged' "$tmp/s3" || fail "lobby computed again: $(cat "$tmp/s3")"
[ "$(grep -c '^mwm in' "$tmp/s3")" -eq 1 ] || fail "the moved access point: $(cat "$tmp/s3")"
[ "$(grep -c '<snapshot>' "$u/config.xml")" -eq 2 ] || fail "the moved one's old snapshot stayed"
lobby=$(sed -n 's|.*<file_name> \(snapshot_[0-9]*\).png </file_name>|\1|p' "$u/config.xml" | tail -1)
"$cli" predict --method mwm --project 0 --user-folder "$u" --ppm 2 --snapshot >"$tmp/s4" 2>&1 || fail "predict --snapshot"
single=$(sed -n 's/^snapshot: \(snapshot_[0-9]*\).png$/\1/p' "$tmp/s4")
cmp -s "$u/$lobby.bin" "$u/$single.bin" || fail "the first access point's map differs from predict's ($lobby, $single)"

# Bad arguments: exit 2 with the reason.
for bad in "--ap hall:3,3:20:2.4/1" "--ap hall:3,3,1.4:20:2.4/14" "--ap hall:3,3,1.4:20:5/38" \
  "--ap hall:3,3,1.4:20:5/165:40" "--ap :3,3,1.4:20:2.4/1" "--ap hall:3,3,1.4:99:2.4/1" \
  "--ap a:3,3,1.4:20:2.4/1 --ap a:4,4,1.4:20:2.4/6" "--png map=$tmp/x.png --ap a:3,3,1.4:20:2.4/1" \
  "" "--ap a:3,3,1.4:20:2.4/1 --aps $tmp/aps.json"; do
  # shellcheck disable=SC2086
  "$cli" plan --scene "$sample" $bad >/dev/null 2>"$tmp/err"
  rc=$?
  [ "$rc" -eq 2 ] || fail "'$bad' exited $rc: $(cat "$tmp/err")"
  grep -q 'korvane-cli plan\|--ap\|--png\|KIND' "$tmp/err" || fail "'$bad' says: $(cat "$tmp/err")"
done
# Unreadable or malformed access point files: exit 1 with the reason.
printf '{"access_points": [{"name": "a", "position": [1, 2], "power_dbm": 20, "band": "5", "channel": 36}]}' >"$tmp/bad1.json"
printf '{"access_points": [' >"$tmp/bad2.json"
printf '{"access_points": [{"name": "a", "position": [1, 2, 1], "power_dbm": 20, "band": "5", "channel": 37}]}' >"$tmp/bad3.json"
printf '[]' >"$tmp/bad4.json"
for f in bad1 bad2 bad3 bad4 missing; do
  "$cli" plan --scene "$sample" --aps "$tmp/$f.json" >/dev/null 2>"$tmp/err"
  rc=$?
  [ "$rc" -eq 1 ] || fail "$f.json exited $rc: $(cat "$tmp/err")"
  grep -q "^korvane-cli plan: .*$f" "$tmp/err" || fail "$f.json says: $(cat "$tmp/err")"
done
echo ok
