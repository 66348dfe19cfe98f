#!/usr/bin/env bash
# korvane-cli predict --method rtx|random against a real korvane-rtxd on
# loopback: a loss grid over the sample building, the same request answered
# from the kept result, random rays, a snapshot of the sample as a project, an
# impulse response for one receiver point, and a clean stop on SIGTERM.
set -u
bin=$1
src=$2
source "$src/tests/tools/rtxd_common.sh"
start_rtxd server --threads 2 --work-dir "$tmp/results" --client-timeout 5000

predict() {  # output name, extra arguments...
  local name=$1
  shift
  "$cli" predict --scene "$sample" --tx 8.2,6.3,1.4 --rtx "127.0.0.1:$port" \
    --work-dir "$tmp/work-$name" "$@" \
    >"$tmp/$name.out" 2>"$tmp/$name.err" || fail "$name exited $?: $(cat "$tmp/$name.out" "$tmp/$name.err")"
}
# Share of grid points with a loss below 1000 dB, in percent.
covered() { tail -n +2 "$1" | awk -F, '$4 < 1000 { n++ } END { printf "%d", 100 * n / NR }'; }

# --- a loss grid, depth 2, a coarse icosahedron ---
predict grid --method rtx --subdivision 5 --depth 2 --ppm 1 --csv "$tmp/grid.csv"
grep -qx 'grid: 26 x 26' "$tmp/grid.out" || fail "grid line: $(cat "$tmp/grid.out")"
[ "$(wc -l <"$tmp/grid.csv")" -eq 677 ] || fail "table rows"
[ "$(covered "$tmp/grid.csv")" -ge 50 ] || fail "only $(covered "$tmp/grid.csv")% of the grid has signal"
# Losses at 2.45 GHz: no grid point is within half a metre of the antenna (above 30 dB with
# both dipole gains), and below 200 dB where there is signal.
tail -n +2 "$tmp/grid.csv" | awk -F, '$4 < 1000 && ($4 < 30 || $4 > 200) { exit 1 }' ||
  fail "losses out of range"
grep -q 'TASK COMPLETED method 0, 676 points, 10242 rays' "$tmp/server.log" || fail "no request line"

# --- the same request again: the kept result, the same grid ---
predict again --method rtx --subdivision 5 --depth 2 --ppm 1 --csv "$tmp/again.csv"
cmp -s "$tmp/grid.csv" "$tmp/again.csv" || fail "the kept result differs"
grep -q 'TASK COMPLETED from a kept result' "$tmp/server.log" || fail "the result was not kept"
ls "$tmp/results"/*.xml >/dev/null 2>&1 || fail "no result in the work folder"

# --- random rays ---
predict random --method random --subdivision 4 --random-steps 3 --depth 2 --ppm 1 \
  --csv "$tmp/random.csv"
grep -qx 'grid: 26 x 26' "$tmp/random.out" || fail "random grid line"
[ "$(covered "$tmp/random.csv")" -ge 50 ] || fail "random rays cover $(covered "$tmp/random.csv")%"
grep -q 'TASK COMPLETED method 1, 676 points, 7686 rays' "$tmp/server.log" || fail "random request line"

# --- the sample as a project: the result becomes a snapshot ---
uf="$tmp/user"
# A fresh user folder gets the sample building as project 0.
"$cli" projects --user-folder "$uf" >/dev/null 2>&1 || fail "projects exited $?"
"$cli" predict --project 0 --user-folder "$uf" --materials "$src/resources/defaults/materials.xml" \
  --tx 8.2,6.3,1.4 --method rtx --rtx "127.0.0.1:$port" --subdivision 5 --depth 2 --ppm 1 \
  --snapshot >"$tmp/snap.out" 2>&1 || fail "snapshot run exited $?: $(cat "$tmp/snap.out")"
snap=$(sed -n 's/^snapshot: //p' "$tmp/snap.out")
[ -n "$snap" ] && [ -s "$uf/$snap" ] || fail "no snapshot picture: $(cat "$tmp/snap.out")"
[ "$(stat -c %s "$uf/${snap%.png}.bin")" -eq $((8 + 4 * 676)) ] || fail "snapshot map size"
grep -q "$snap" "$uf/config.xml" || fail "the snapshot is not in the project"

# --- one receiver point: the impulse response ---
predict ncir --method rtx --subdivision 6 --depth 2 --ppm 0 --ncir "$tmp/ncir.bin"
n=$(head -c 4 "$tmp/ncir.bin" | od -An -tu4 | tr -d ' ')
[ "$n" -ge 2 ] || fail "impulse response with $n taps"
[ "$(stat -c %s "$tmp/ncir.bin")" -eq $((4 + 36 * n)) ] || fail "impulse response file size"
grep -q '<cir>' "$tmp/work-ncir/out.xml" || fail "no impulse response document"

# --- SIGTERM stops the server cleanly ---
kill -TERM "$server_pid"
for _ in $(seq 100); do kill -0 "$server_pid" 2>/dev/null || break; sleep 0.05; done
kill -0 "$server_pid" 2>/dev/null && fail "the server did not stop on SIGTERM"
wait "$server_pid"
rc=$?
pids=()
[ "$rc" -eq 0 ] || fail "the server exited $rc"
grep -qx 'korvane-rtxd stopped' "$tmp/server.log" || fail "no stop line"
echo PASS
