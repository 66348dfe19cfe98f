#!/usr/bin/env bash
# A ten-AP multi-wall plan of the sample office against the ten single
# predictions of the same access points run one after another, timed side by
# side in one call (pairs A B A B ..., ratio A/B per pair). Both write their
# tables, so both compute every point of every access point.
#   bench/plan_ten_aps.sh [BUILD_BIN] [RUNS]
set -eu
bin=${1:-build/bin}
runs=${2:-5}
here=$(cd "$(dirname "$0")/.." && pwd)
sample="$here/resources/defaults/sample_office.xml"
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT

aps=()
singles=""
k=0
for y in 3 8 13; do
  for x in 3 9 15 21; do
    [ $k -lt 10 ] || break
    k=$((k + 1))
    aps+=(--ap "ap$k:$x,$y,2.5:20:5/36")
    singles+="$bin/korvane-cli predict --method mwm --scene $sample --ppm 3 --tx $x,$y,2.5 --freq 5.18 --csv $out/p$k.csv >/dev/null 2>&1 && "
  done
done
singles+="true"

farm-bench -n "$runs" --timeout 600 --vs "sh -c '$singles'" -- \
  "$bin/korvane-cli" plan --scene "$sample" --ppm 3 "${aps[@]}" --csv "$out/plan.csv"
