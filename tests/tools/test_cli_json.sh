#!/usr/bin/env bash
# korvane-cli's JSON listings carry the same fields and values as its text
# (projects, snapshots, scene), and --scene - reads the building from standard
# input exactly as from the file.
set -u
bin=$1
src=$2
cli="$bin/korvane-cli"
sample="$src/resources/defaults/sample_office.xml"
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
fail() { echo "FAIL: $*"; exit 1; }
u="$tmp/user"

# A project with two snapshots: the sample, two quick predictions stored.
"$cli" create --user-folder "$u" >/dev/null 2>&1 || fail "create"
for ppm in 1 2; do
  "$cli" predict --method mwm --project 1 --user-folder "$u" --ppm "$ppm" --snapshot >"$tmp/snap.out" 2>&1 ||
    fail "snapshot: $(cat "$tmp/snap.out")"
done

# Each JSON listing against its text, field by field (python reads both).
"$cli" projects --user-folder "$u" >"$tmp/projects.txt" 2>/dev/null || fail "projects"
"$cli" projects --user-folder "$u" --json >"$tmp/projects.json" 2>/dev/null || fail "projects --json"
"$cli" snapshots 1 --user-folder "$u" >"$tmp/snapshots.txt" 2>/dev/null || fail "snapshots"
"$cli" snapshots 1 --user-folder "$u" --json >"$tmp/snapshots.json" 2>/dev/null || fail "snapshots --json"
"$cli" scene "$sample" >"$tmp/scene.txt" || fail "scene"
"$cli" scene "$sample" --json >"$tmp/scene.json" || fail "scene --json"
python3 - "$tmp" <<'PY' || fail "JSON and text differ"
import json, sys
t = sys.argv[1]
def rows(name):
    return [line.split("\t") for line in open(f"{t}/{name}.txt").read().splitlines()]
projects = json.load(open(f"{t}/projects.json"))["projects"]
assert len(projects) == 2, projects
for p, r in zip(projects, rows("projects"), strict=True):
    assert [str(p["position"]), p["name"], p["scene"], str(p["snapshots"]), "*" if p["open"] else "-"] == r, (p, r)
assert projects[1]["snapshots"] == 2, projects
doc = json.load(open(f"{t}/snapshots.json"))
assert doc["project"] == 1, doc
assert len(doc["snapshots"]) == 2, doc
for s, r in zip(doc["snapshots"], rows("snapshots"), strict=True):
    got = [str(s["position"]), s["name"], s["date"], s["method"], f'{s["numx"]}x{s["numy"]}',
           f'{s["min_loss_db"]:.2f}', f'{s["max_loss_db"]:.2f}']
    assert got == r, (got, r)
scene = json.load(open(f"{t}/scene.json"))
text = dict(line.split(": ", 1) for line in open(f"{t}/scene.txt").read().splitlines())
assert list(scene) == list(text), (list(scene), list(text))
for key, value in text.items():
    if key.startswith("bounds_"):
        assert [f"{v:.6f}" for v in scene[key]] == value.split(), (key, scene[key], value)
    else:
        assert str(scene[key]) == value, (key, scene[key], value)
PY

# --scene - (and scene -): the same building as the file, a pipe and a redirect alike.
"$cli" scene - <"$sample" >"$tmp/stdin-scene.txt" || fail "scene - exited $?"
cmp -s "$tmp/scene.txt" "$tmp/stdin-scene.txt" || fail "scene - differs from the file"
"$cli" predict --method mwm --scene "$sample" --tx 8.2,6.3,1.4 --ppm 2 --csv "$tmp/file.csv" >/dev/null 2>&1 ||
  fail "predict from the file"
cat "$sample" | "$cli" predict --method mwm --scene - --tx 8.2,6.3,1.4 --ppm 2 --csv "$tmp/pipe.csv" \
  >"$tmp/pipe.out" 2>&1 || fail "predict --scene - exited $?: $(cat "$tmp/pipe.out")"
cmp -s "$tmp/file.csv" "$tmp/pipe.csv" || fail "predict --scene - computes another grid"
# A broken document on standard input: the reader's message, exit code 1.
head -c 2000 "$sample" | "$cli" scene - >"$tmp/bad.out" 2>"$tmp/bad.err"
rc=$?
[ "$rc" -eq 1 ] || fail "a cut scene on standard input exits $rc"
grep -q '^Architecture ' "$tmp/bad.err" || fail "no reader message: $(cat "$tmp/bad.err")"
echo "cli json: ok"
