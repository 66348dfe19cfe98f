#!/usr/bin/env bash
# korvane-rtxd's own command line: --help and --version, exit code 2 with the
# usage on a bad option, and --log-format json giving one JSON object per line.
set -u
bin=$1
src=$2
source "$src/tests/tools/rtxd_common.sh"
rtxd="$bin/korvane-rtxd"

"$rtxd" --help >"$tmp/help" 2>&1 || fail "--help exited $?"
for option in --listen --port --threads --work-dir --log-format --version; do
  grep -q -- "$option" "$tmp/help" || fail "--help does not name $option"
done
[ "$("$rtxd" --version)" = "korvane-rtxd $(sed -n 's/^project(Korvane VERSION \([0-9.]*\).*/\1/p' "$src/CMakeLists.txt")" ] ||
  fail "--version: $("$rtxd" --version 2>&1)"

# Bad options and values: exit 2, the reason and the usage on standard error, nothing on stdout.
while IFS='|' read -r what args; do
  # shellcheck disable=SC2086
  "$rtxd" $args >"$tmp/bad.out" 2>"$tmp/bad.err"
  rc=$?
  [ "$rc" -eq 2 ] || fail "$what: exit $rc, not 2"
  grep -q '^usage: korvane-rtxd .*\[--port ' "$tmp/bad.err" || fail "$what: no usage: $(cat "$tmp/bad.err")"
  [ ! -s "$tmp/bad.out" ] || fail "$what: wrote to standard output"
done <<'CASES'
unknown option|--no-such-option
stray argument|extra
threads out of range|--threads 5000
log format not offered|--log-format xml
value missing|--port
CASES

# JSON lines: start, a request, stop; every line one object the journal can index.
start_rtxd json --log-format json --threads 1
"$cli" predict --scene "$sample" --tx 8.2,6.3,1.4 --method rtx --rtx "127.0.0.1:$port" \
  --subdivision 2 --depth 1 --ppm 0.5 --work-dir "$tmp/work" >"$tmp/predict.out" 2>&1 ||
  fail "predict exited $?: $(cat "$tmp/predict.out")"
kill -TERM "$server_pid"
wait "$server_pid" || fail "the server exited $? on SIGTERM"
python3 - "$tmp/json.log" <<'PY' || fail "log lines"
import json, sys
lines = open(sys.argv[1]).read().splitlines()
records = [json.loads(line) for line in lines]
assert all(isinstance(r.get("time"), str) and isinstance(r.get("message"), str) for r in records), lines
assert records[0]["message"].startswith("korvane-rtxd listening on 127.0.0.1 port "), lines
assert records[-1]["message"] == "korvane-rtxd stopped", lines
tasks = [r for r in records if r["message"].startswith("TASK COMPLETED method 0")]
assert len(tasks) == 1, lines
assert tasks[0]["peer"].startswith("127.0.0.1:") and len(tasks[0]["request"]) == 32, tasks
PY
echo "rtxd options: ok"
