#!/usr/bin/env bash
# korvane-cli scene: counts on the sample building, round trip through --write,
# the reader's message and exit 1 on a malformed file, exit 2 on bad arguments.
set -u
bin=$1
src=$2
cli="$bin/korvane-cli"
sample="$src/resources/defaults/sample_office.xml"
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
fail() { echo "FAIL: $*"; exit 1; }

out=$("$cli" scene "$sample") || fail "scene on the sample building exited $?"
expected="objects: 103
walls: 39
windows: 43
doors: 19
floorplans: 0
holes: 62
surfaces: 854
triangles: 2376
edges: 476"
[ "$(head -9 <<<"$out")" = "$expected" ] || fail "sample counts differ:
$out"
grep -qx 'fingerprint: [0-9]*' <<<"$out" || fail "no unsigned fingerprint line: $out"
grep -qx 'bounds_min: 0\.000000 0\.000000 -0\.300000' <<<"$out" || fail "bounds_min: $out"
grep -qx 'bounds_max: 24\.000000 16\.000000 6\.000000' <<<"$out" || fail "bounds_max: $out"

# Re-tessellating gives the surfaces the file already holds.
out2=$("$cli" scene "$sample" --tessellate) || fail "--tessellate exited $?"
[ "$out" = "$out2" ] || fail "re-tessellation changed the sample:
$out2"

# Writing back and reading again reproduces the scene.
"$cli" scene "$sample" --write "$tmp/copy.xml" >/dev/null || fail "--write exited $?"
out3=$("$cli" scene "$tmp/copy.xml") || fail "reading the written copy exited $?"
[ "$out" = "$out3" ] || fail "written copy differs:
$out3"
cmp -s "$sample" "$tmp/copy.xml" || fail "written copy is not byte-identical to the sample"

# A file without surfaces gets them at read, with one line on standard error (it was read as
# free space), and --tessellate gives the same.
printf '<?xml version="1.0"?>\n<architecture>\n\t<scene>\n\t\t<wall>\n\t\t\t<dimension> 4 0.2 3 </dimension>\n\t\t\t<hole><dimension> 1 1 </dimension><translation> 1 1 </translation></hole>\n\t\t</wall>\n\t</scene>\n</architecture>\n' >"$tmp/bare.xml"
out=$("$cli" scene "$tmp/bare.xml" 2>"$tmp/bare.err") || fail "bare wall exited $?"
grep -qx 'triangles: 32' <<<"$out" || fail "the wall read without surfaces got none: $out"
[ "$(cat "$tmp/bare.err")" = "Architecture: 1 wall without surfaces, tessellated from its outline" ] ||
  fail "the tessellation line: $(cat "$tmp/bare.err")"
out=$("$cli" scene "$tmp/bare.xml" --tessellate 2>/dev/null) || fail "bare wall --tessellate exited $?"
grep -qx 'surfaces: 10' <<<"$out" || fail "tessellated surfaces: $out"
grep -qx 'triangles: 32' <<<"$out" || fail "tessellated triangles: $out"
grep -qx 'edges: 16' <<<"$out" || fail "tessellated edges: $out"

# Malformed file: the reader's message on stderr, exit 1, nothing on stdout.
printf '<?xml version="1.0"?>\n<architecture>\n\t<scene>\n\t\t<wall>\n\t\t\t<colour> 1 2 3 </colour>\n' >"$tmp/bad.xml"
err=$("$cli" scene "$tmp/bad.xml" 2>&1 >"$tmp/stdout"); rc=$?
[ $rc -eq 1 ] || fail "malformed file exit code $rc, expected 1"
[ "$err" = "Architecture parsing aborted at line 5 ($tmp/bad.xml)" ] || fail "malformed message: $err"
[ ! -s "$tmp/stdout" ] || fail "malformed file printed to stdout"

# Missing file: its message, exit 1.
err=$("$cli" scene "$tmp/none.xml" 2>&1 >/dev/null); rc=$?
[ $rc -eq 1 ] || fail "missing file exit code $rc, expected 1"
[ "$err" = "Error! Scene file not found: ($tmp/none.xml)" ] || fail "missing message: $err"

# Unwritable output: exit 1 with the writer's message.
err=$("$cli" scene "$sample" --write "$tmp/no/such/dir.xml" 2>&1 >/dev/null); rc=$?
[ $rc -eq 1 ] || fail "unwritable output exit code $rc, expected 1"
grep -q "Error! Scene file cannot be opened" <<<"$err" || fail "write message: $err"

# Bad arguments: usage, exit 2.
for args in "" "--tessellate" "a.xml b.xml" "a.xml --write" "a.xml --bogus"; do
  # shellcheck disable=SC2086
  err=$("$cli" scene $args 2>&1 >/dev/null); rc=$?
  [ $rc -eq 2 ] || fail "arguments '$args' exit code $rc, expected 2"
  grep -q "usage: korvane-cli scene FILE" <<<"$err" || fail "no usage for '$args': $err"
done
exit 0
