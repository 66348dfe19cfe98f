#!/usr/bin/env bash
# The server's ray launcher against the local image method on the sample
# building, depth 2, reflection and transmission, no diffraction: over the
# grid points where both have signal the two maps agree within 1 dB at the
# median and 3 dB at the 95th percentile, and points where only one of them
# has signal are fewer than 5 % of those where either has. Prints the figures.
set -u
bin=$1
src=$2
source "$src/tests/tools/rtxd_common.sh"
start_rtxd server --threads 2

common=(--scene "$sample" --tx 8.2,6.3,1.4 --depth 2 --accumulate 7 --ppm 1)
"$cli" predict "${common[@]}" --method image --csv "$tmp/image.csv" >"$tmp/image.out" 2>&1 ||
  fail "image method: $(cat "$tmp/image.out")"
"$cli" predict "${common[@]}" --method rtx --rtx "127.0.0.1:$port" --subdivision 7 \
  --csv "$tmp/rtx.csv" >"$tmp/rtx.out" 2>&1 || fail "ray launcher: $(cat "$tmp/rtx.out")"

paste -d, "$tmp/image.csv" "$tmp/rtx.csv" | tail -n +2 >"$tmp/both"
awk -F, '$4 < 1000 && $8 < 1000 { d = $4 - $8; print (d < 0 ? -d : d) }' "$tmp/both" |
  sort -g >"$tmp/diff"
n=$(wc -l <"$tmp/diff")
either=$(awk -F, '$4 < 1000 || $8 < 1000' "$tmp/both" | wc -l)
[ "$n" -ge 300 ] || fail "only $n points with signal"
median=$(sed -n "$(((n + 1) / 2))p" "$tmp/diff")
p95=$(sed -n "$(((95 * n + 99) / 100))p" "$tmp/diff")
echo "points: $n with signal in both maps, $((either - n)) in one only;" \
  "median difference: $median dB, 95th percentile: $p95 dB"
awk -v m="$median" -v p="$p95" 'BEGIN { exit !(m <= 1 && p <= 3) }' ||
  fail "the maps differ: median $median dB, 95th percentile $p95 dB"
[ $((20 * (either - n))) -lt "$either" ] || fail "$((either - n)) points have signal in one map only"
echo PASS
