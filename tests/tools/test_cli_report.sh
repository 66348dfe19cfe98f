#!/usr/bin/env bash
# korvane-cli report on the sample project: the PDF holds every section (title
# page with the settings and the band, a map and the requirement figures per
# floor, materials, antennas) and one map image per floor (pdftotext,
# pdfimages); each floor's figures equal predict --summary --json with the
# receiver at that floor's height; the SVG and HTML forms; bad outputs.
set -u
bin=$1
cli="$bin/korvane-cli"
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
fail() { echo "FAIL: $*"; exit 1; }
for tool in pdftotext pdfimages; do
  command -v $tool >/dev/null || { echo "skipped: no $tool (poppler-utils)"; exit 0; }
done
u="$tmp/user"
report() {  # out, extra options
  local out=$1
  shift
  "$cli" report --project 0 --user-folder "$u" --ppm 2 --out "$out" "$@" >"$tmp/report.out" 2>&1 ||
    fail "report $out exited $?: $(tail -5 "$tmp/report.out")"
  grep -qx "report: $out" "$tmp/report.out" || fail "no report line: $(tail -3 "$tmp/report.out")"
}
report "$tmp/r.pdf"
pdftotext -layout "$tmp/r.pdf" "$tmp/r.txt" || fail "pdftotext"
for text in 'Coverage report' 'Sample office' 'Settings' 'Method +multi-wall model' \
  'Carrier +2.4[0-9]* GHz \(2.4 GHz band\)' 'Transmitter power +[0-9.]+ dBm' \
  'Floor 1: receiver plane at [0-9.]+ m' 'Floor 2: receiver plane at [0-9.]+ m' 'Requirements' \
  'at or above -67 dBm' 'at or above -80 dBm' 'without signal' 'Worst points' 'Materials' \
  'Concrete' 'Permittivity' 'Antennas' 'Transmitter +\(' 'Receiver +\('; do
  grep -Eq "$text" "$tmp/r.txt" || fail "the PDF lacks '$text'"
done
floors=$(grep -c 'receiver plane at' "$tmp/r.txt")
[ "$floors" -eq 2 ] || fail "$floors floor maps in the sample's report, not 2"
pdfimages -list "$tmp/r.pdf" | awk 'NR > 2 && $3 == "image" && $4 >= 400 && $5 >= 400' >"$tmp/images"
[ "$(wc -l <"$tmp/images")" -eq "$floors" ] || fail "map images: $(pdfimages -list "$tmp/r.pdf")"

# Each floor's figures against predict's summary with the receiver at that height.
rx=$(sed -n 's/^ *Receiver  *(\([-0-9.]*\), \([-0-9.]*\), [-0-9.]*).*/\1,\2/p' "$tmp/r.txt")
[ -n "$rx" ] || fail "no receiver position in the report"
python3 - "$tmp/r.txt" >"$tmp/floors" <<'PY' || fail "cannot read the figures"
import re, sys
text = open(sys.argv[1]).read()
for part in re.split(r"\n\f?(?=Floor \d+: receiver plane)", text)[1:]:
    z = re.match(r"Floor (\d+): receiver plane at ([-0-9.]+) m", part).group(2)
    shares = [re.search(r"at or above %d dBm +([0-9.]+) %%" % level, part).group(1)
              for level in (-67, -70, -75, -80)]
    none = re.search(r"without signal +([0-9.]+) %", part).group(1)
    worst = re.search(r"\n *1 +\([^)]*\) +(-?[0-9.]+) dBm", part).group(1)
    print(z, *shares, none, worst)
PY
[ "$(wc -l <"$tmp/floors")" -eq 2 ] || fail "figures of $(wc -l <"$tmp/floors") floors"
while read -r z s67 s70 s75 s80 none worst; do
  "$cli" predict --method mwm --project 0 --user-folder "$u" --ppm 2 --rx "$rx,$z" --summary --json \
    >"$tmp/summary.json" 2>"$tmp/summary.err" || fail "predict at $z: $(tail -3 "$tmp/summary.err")"
  python3 - "$tmp/summary.json" "$s67" "$s70" "$s75" "$s80" "$none" "$worst" <<'PY' ||
import json, sys
j = json.load(open(sys.argv[1]))
shares = [float(v) for v in sys.argv[2:6]]
for level, share in zip(("-67", "-70", "-75", "-80"), shares):
    assert abs(100 * j["coverage"][level] - share) <= 0.05 + 1e-9, (level, j["coverage"][level], share)
# Every point is at or above -80 dBm, or below it with signal, or without signal.
assert float(sys.argv[6]) <= 100 - shares[3] + 0.1, sys.argv[6]
assert j["worst_dbm"] is not None and f'{j["worst_dbm"]:.2f}' == sys.argv[7], (j["worst_dbm"], sys.argv[7])
PY
    fail "the figures at $z m differ from predict --summary --json: $(cat "$tmp/summary.json")"
done <"$tmp/floors"

# SVG: one page with the maps; HTML: the same sections, a map per floor as an embedded PNG.
report "$tmp/r.svg"
python3 - "$tmp/r.svg" <<'PY' || fail "the SVG"
import re, sys, xml.etree.ElementTree as ET
root = ET.parse(sys.argv[1]).getroot()
assert root.tag.endswith("svg"), root.tag
images = [e for e in root.iter() if e.tag.endswith("image")]
assert len(images) >= 2, len(images)
# Everything is placed on the page: the offsets of every transform lie within the view box.
width, height = (float(v) for v in root.get("viewBox").split()[2:])
placed = 0
for e in root.iter():
    m = re.fullmatch(r"matrix\(([^)]*)\)", e.get("transform", ""))
    if m:
        x, y = (float(v) for v in m.group(1).split(",")[4:6])
        assert -1 <= x <= width + 1 and -1 <= y <= height + 1, (x, y, width, height)
        placed += 1
assert placed >= 2, placed
PY
report "$tmp/r.html"
python3 - "$tmp/r.html" <<'PY' || fail "the HTML"
import base64, re, sys
from html.parser import HTMLParser
html = open(sys.argv[1]).read()
class Collect(HTMLParser):
    def __init__(self):
        super().__init__()
        self.text, self.images = [], []
    def handle_data(self, data):
        self.text.append(data)
    def handle_starttag(self, tag, attrs):
        if tag == "img":
            self.images.append(dict(attrs)["src"])
c = Collect()
c.feed(html)
text = " ".join(c.text)
for part in ("Coverage report", "Sample office", "Floor 1: receiver plane", "Floor 2: receiver plane",
             "at or above -67 dBm", "without signal", "Worst points", "Materials", "Antennas"):
    assert part in text, part
assert len(c.images) == 2, len(c.images)
for src in c.images:
    assert base64.b64decode(src.split(",", 1)[1])[:8] == b"\x89PNG\r\n\x1a\n"
PY

# A project with a network of access points: every network map and each access point's
# received power per floor, and the requirement shares of the floor plan computes.
n="$tmp/network"
"$cli" projects --user-folder "$n" >/dev/null 2>&1 || fail "seeding a user folder"
python3 - "$n/config.xml" <<'PY' || fail "adding a network to the project"
import sys
path = sys.argv[1]
text = open(path).read()
block = """\t\t\t<network>
\t\t\t\t<access_point> <name> lobby </name> <band> 2.4 </band> <channel> 1 </channel> <width> 20 </width> <enabled> 1 </enabled> </access_point>
\t\t\t\t<access_point> <name> lab </name> <band> 5 </band> <channel> 36 </channel> <width> 40 </width> <enabled> 1 </enabled>
\t\t\t\t\t<position> 18 10 2.5 </position> <orientation> 0 0 0 </orientation> <isotropic> 0 </isotropic> <power_dbm> 16 </power_dbm> </access_point>
\t\t\t\t<requirements> <primary_dbm> -70 </primary_dbm> </requirements>
\t\t\t</network>
"""
i = text.index("\t\t\t<snapshots>")
open(path, "w").write(text[:i] + block + text[i:])
PY
"$cli" report --project 0 --user-folder "$n" --ppm 2 --out "$tmp/n.pdf" >"$tmp/n.out" 2>&1 ||
  fail "network report exited $?: $(tail -5 "$tmp/n.out")"
pdftotext -layout "$tmp/n.pdf" "$tmp/n.txt" || fail "pdftotext"
for floor in 1 2; do
  for kind in 'best server' 'best server signal' 'second strongest signal' 'SINR' \
    '802.11ax data rate' 'access points above the primary level' 'received power of lobby' \
    'received power of lab'; do
    grep -q "^.\?Floor $floor, network: $kind\$" "$tmp/n.txt" ||
      fail "no map of $kind on floor $floor; the report's network headings: \
$(grep 'network:' "$tmp/n.txt" | head -20); its log: $(tail -5 "$tmp/n.out")"
  done
done
# 2 floors x (the coverage map, six network maps, two access points)
maps=$(pdfimages -list "$tmp/n.pdf" | awk 'NR > 2 && $3 == "image" && $4 >= 400' | wc -l)
[ "$maps" -eq 18 ] || fail "$maps map images in the network report, not 18"
"$cli" plan --project 0 --user-folder "$n" --ppm 2 --summary --json >"$tmp/plan.json" 2>/dev/null ||
  fail "plan"
python3 - "$tmp/n.txt" "$tmp/plan.json" <<'PY' || fail "the network figures differ from plan's"
import json, re, sys
text = open(sys.argv[1]).read()
floor = json.load(open(sys.argv[2]))["floors"][0]
part = text[text.index("Floor 1, network: best server\n"):]
def share(what):
    return float(re.search(what + r" +([0-9.]+) %", part).group(1))
for key, what in (("primary", r"best server at or above -70 dBm"),
                  ("secondary", r"second strongest at or above -75 dBm"),
                  ("sinr", r"SINR at or above 25 dB")):
    assert abs(100 * floor[key] - share(what)) <= 0.05 + 1e-9, (key, floor[key], share(what))
PY

# Floor plans: each floor's maps lie over that floor's own picture, and a floor without one over
# the first floor's, as the plan view shows them; so does predict's picture of the receiver's
# floor with --floorplan. The map is drawn at 0.6 over the picture, so
# the picture under each map is (drawn - 0.6 * bare) / 0.4, the bare map being the same report
# without picture files.
f="$tmp/plans"
"$cli" projects --user-folder "$f" >/dev/null 2>&1 || fail "seeding a user folder"
python3 - "$f" <<'PY' || fail "adding floor plans"
import struct, sys, zlib
folder = sys.argv[1]
def floorplan(floor):
    tag = "" if floor == 0 else "\t\t\t<floor> %d </floor>\n" % floor
    return ("\t\t<floorplan>\n\t\t\t<visible> 1 </visible>\n" + tag +
            "\t\t\t<dimension> 24 0.01 16 </dimension>\n"
            "\t\t\t<rotation> 1.57079633 0 0 </rotation>\n"
            "\t\t\t<translation> 0 16 0 </translation>\n\t\t</floorplan>\n")
scene = folder + "/scene_1.xml"
text = open(scene).read()
i = text.index("\t</scene>")
open(folder + "/one.xml", "w").write(text[:i] + floorplan(0) + text[i:])
open(scene, "w").write(text[:i] + floorplan(0) + floorplan(1) + text[i:])
def png(path, rgb):
    w = h = 16
    chunk = lambda kind, body: (struct.pack(">I", len(body)) + kind + body +
                                struct.pack(">I", zlib.crc32(kind + body) & 0xffffffff))
    raw = b"".join(b"\0" + bytes(rgb) * w for _ in range(h))
    open(path, "wb").write(b"\x89PNG\r\n\x1a\n" +
                           chunk(b"IHDR", struct.pack(">IIBBBBB", w, h, 8, 2, 0, 0, 0)) +
                           chunk(b"IDAT", zlib.compress(raw)) + chunk(b"IEND", b""))
png(folder + "/red.png", (255, 0, 0))
png(folder + "/blue.png", (0, 0, 255))
PY
plans_report() {  # out
  "$cli" report --project 0 --user-folder "$f" --ppm 2 --out "$1" >"$tmp/plans.out" 2>&1 ||
    fail "floor-plan report exited $?: $(tail -5 "$tmp/plans.out")"
}
plans_report "$tmp/bare.html"
cp "$f/red.png" "$f/scene_1f.png"
cp "$f/blue.png" "$f/scene_1f2.png"
plans_report "$tmp/two.html"
z2=$(sed -n '2s/ .*//p' "$tmp/floors")
for picture in bare two; do
  "$cli" predict --method mwm --project 0 --user-folder "$f" --ppm 2 --rx "$rx,$z2" \
    --png "$tmp/predict-$picture.png" $([ $picture = two ] && echo --floorplan) >/dev/null \
    2>"$tmp/predict.err" || fail "predict --png on floor 2: $(tail -3 "$tmp/predict.err")"
done
cp "$f/one.xml" "$f/scene_1.xml"
rm "$f/scene_1f2.png"
plans_report "$tmp/one.html"
python3 - "$tmp"/{bare,two,one}.html "$tmp"/predict-{bare,two}.png <<'PY' ||
import base64, re, struct, sys, zlib
def pngs(path):
    return [base64.b64decode(s)
            for s in re.findall(r'src="data:image/png;base64,([^"]+)"', open(path).read())]
def pixels(data):
    pos, idat, w, h, depth, colour = 8, b"", 0, 0, 0, 0
    while pos < len(data):
        n, kind = struct.unpack(">I4s", data[pos:pos + 8])
        body = data[pos + 8:pos + 8 + n]
        if kind == b"IHDR":
            w, h, depth, colour = struct.unpack(">IIBB", body[:10])
        elif kind == b"IDAT":
            idat += body
        pos += 12 + n
    assert depth == 8 and colour in (2, 6), (depth, colour)
    bpp = 4 if colour == 6 else 3
    raw, stride, rows, prev = zlib.decompress(idat), w * bpp, [], bytearray(w * bpp)
    for y in range(h):
        f = raw[y * (stride + 1)]
        line = bytearray(raw[y * (stride + 1) + 1:(y + 1) * (stride + 1)])
        for i in range(stride):
            a = line[i - bpp] if i >= bpp else 0
            b, c = prev[i], prev[i - bpp] if i >= bpp else 0
            if f == 1: line[i] = (line[i] + a) & 255
            elif f == 2: line[i] = (line[i] + b) & 255
            elif f == 3: line[i] = (line[i] + (a + b) // 2) & 255
            elif f == 4:
                p = a + b - c
                pa, pb, pc = abs(p - a), abs(p - b), abs(p - c)
                line[i] = (line[i] + (a if pa <= pb and pa <= pc else b if pb <= pc else c)) & 255
        rows.append(line)
        prev = line
    return w, h, [tuple(r[bpp * x:bpp * x + 3]) for r in rows for x in range(w)]
def under(bare, drawn):
    (w, h, b), (w2, h2, d) = pixels(bare), pixels(drawn)
    assert (w, h) == (w2, h2), ((w, h), (w2, h2))
    changed = [(p, q) for p, q in zip(b, d) if p != q]
    assert len(changed) > 0.2 * len(b), (len(changed), len(b))
    median = lambda v: sorted(v)[len(v) // 2]
    return tuple(median([(q[k] - 0.6 * p[k]) / 0.4 for p, q in changed]) for k in range(3))
bare, two, one = (pngs(p) for p in sys.argv[1:4])
assert len(bare) == len(two) == len(one) == 2, (len(bare), len(two), len(one))
red, blue = (255, 0, 0), (0, 0, 255)
for name, drawn, wanted in (("two pictures", two, (red, blue)), ("one picture", one, (red, red))):
    for floor, (b, d, colour) in enumerate(zip(bare, drawn, wanted)):
        got = under(b, d)
        assert all(abs(g - c) <= 12 for g, c in zip(got, colour)), (name, floor + 1, got, colour)
got = under(*(open(p, "rb").read() for p in sys.argv[4:6]))
assert all(abs(g - c) <= 12 for g, c in zip(got, blue)), ("predict on floor 2", got)
PY
  fail "the pictures under the floors' maps"

# Bad outputs: a name without a report form is a usage error; an unwritable place is exit 1.
"$cli" report --project 0 --user-folder "$u" --out "$tmp/r.txt" >/dev/null 2>"$tmp/err"
[ $? -eq 2 ] || fail "--out r.txt: not exit 2"
grep -q 'pdf, .svg or .html' "$tmp/err" || fail "no reason: $(cat "$tmp/err")"
"$cli" report --project 0 --user-folder "$u" --ppm 1 --out "$tmp/none/r.pdf" >/dev/null 2>"$tmp/err"
[ $? -eq 1 ] || fail "unwritable report: not exit 1"
grep -q 'cannot write the report' "$tmp/err" || fail "no reason: $(cat "$tmp/err")"
"$cli" report --project 5 --user-folder "$u" --out "$tmp/r5.pdf" >/dev/null 2>&1
[ $? -eq 1 ] || fail "a missing project: not exit 1"
echo "cli report: ok"
