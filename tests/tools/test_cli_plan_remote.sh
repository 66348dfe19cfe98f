#!/usr/bin/env bash
# korvane-cli plan --method rtx against a real korvane-rtxd on loopback: every
# access point is its own request (its own connection and work folder), and
# each access point's column is predict's loss of it alone from the server.
set -u
bin=$1
src=$2
source "$src/tests/tools/rtxd_common.sh"
start_rtxd server --threads 2 --client-timeout 5000

"$cli" plan --scene "$sample" --method rtx --rtx "127.0.0.1:$port" --subdivision 5 --depth 2 \
  --ppm 1 --ap a:8.2,6.3,1.4:20:2.4/1 --ap b:18,10,1.4:17:2.4/6 --work-dir "$tmp/work" \
  --csv "$tmp/plan.csv" >"$tmp/plan.out" 2>"$tmp/plan.err" ||
  fail "plan exited $?: $(cat "$tmp/plan.out" "$tmp/plan.err")"
grep -qx 'Busy... (2 requests)' "$tmp/plan.out" || fail "requests: $(cat "$tmp/plan.out")"
[ -f "$tmp/work/1/in.xml" ] && [ -f "$tmp/work/2/in.xml" ] || fail "one work folder per access point"
[ "$(grep -c 'TASK COMPLETED method 0, 676 points' "$tmp/server.log")" -eq 2 ] ||
  fail "the server did not compute both"
i=4
for spec in "8.2,6.3,1.4 2.412 20" "18,10,1.4 2.437 17"; do
  read -r pos freq dbm <<<"$spec"
  "$cli" predict --scene "$sample" --method rtx --rtx "127.0.0.1:$port" --subdivision 5 \
    --depth 2 --ppm 1 --tx "$pos" --freq "$freq" --csv "$tmp/p$i.csv" >/dev/null 2>&1 ||
    fail "predict $pos exited $?"
  paste -d, "$tmp/plan.csv" "$tmp/p$i.csv" | awk -F, -v c="$i" -v p="$dbm" '
    NR == 1 { next }
    { if ($15 >= 1000) { if ($c != "") exit 1; next }
      d = $c - (p - $15); if (d * d > 1e-10) { print NR ": " $c " vs " p - $15; exit 1 } }' ||
    fail "column $i differs from predict at $pos"
  i=$((i + 1))
done
echo ok
