#!/usr/bin/env bash
# korvane-cli predict against a server that goes silent and under Ctrl+C: the
# stall limit ends the run with exit 3, an interrupt with exit 130, and both
# leave no work folder behind; one left by a kill is swept at the next start;
# new outputs get the user's umask.
set -u
bin=$1
src=$2
cli="$bin/korvane-cli"
sample="$src/resources/defaults/sample_office.xml"
tmp=$(mktemp -d)
server_pid=
cleanup() {
  [ -n "$server_pid" ] && kill "$server_pid" 2>/dev/null
  rm -rf "$tmp"
}
trap cleanup EXIT
fail() { echo "FAIL: $*"; exit 1; }

# A server that accepts, takes what it is sent and never answers.
cat >"$tmp/silent.py" <<'PY'
import os, socket, sys
srv = socket.socket()
srv.bind(("127.0.0.1", 0))
srv.listen(4)
with open(sys.argv[1] + ".tmp", "w") as f:
    f.write(str(srv.getsockname()[1]))
os.rename(sys.argv[1] + ".tmp", sys.argv[1])
srv.settimeout(60)
conns = []
try:
    while True:
        c, _ = srv.accept()
        conns.append(c)
except OSError:
    pass
PY
python3 "$tmp/silent.py" "$tmp/port" &
server_pid=$!
for _ in $(seq 200); do [ -s "$tmp/port" ] && break; sleep 0.05; done
[ -s "$tmp/port" ] || fail "the test server did not start"
port=$(cat "$tmp/port")
mkdir "$tmp/t"

# The stall limit: exit 3 with a clear line, the temporary work folder gone.
TMPDIR="$tmp/t" "$cli" predict --scene "$sample" --method rtx --rtx "127.0.0.1:$port" --ppm 1 \
  --timeout 1 >"$tmp/out" 2>"$tmp/err"; rc=$?
[ $rc -eq 3 ] || fail "stalled server exit $rc: $(cat "$tmp/err")"
grep -q "Error: No data from the server for 1 s" "$tmp/err" || fail "no stall line: $(cat "$tmp/err")"
grep -q "Server stopped answering" "$tmp/err" || fail "no message: $(cat "$tmp/err")"
[ -z "$(ls -A "$tmp/t")" ] || fail "work folder left: $(ls "$tmp/t")"

# Ctrl+C while waiting: exit 130, ABORT sent, the work folder gone.
TMPDIR="$tmp/t" "$cli" predict --scene "$sample" --method rtx --rtx "127.0.0.1:$port" --ppm 1 \
  >"$tmp/out" 2>"$tmp/err" &
pid=$!
for _ in $(seq 100); do grep -q "Busy" "$tmp/out" 2>/dev/null && break; sleep 0.1; done
sleep 1.5
kill -INT "$pid"
wait "$pid"; rc=$?
[ $rc -eq 130 ] || fail "interrupted run exit $rc: $(cat "$tmp/out" "$tmp/err")"
grep -q "Sending ABORT message" "$tmp/out" || fail "no ABORT sent: $(cat "$tmp/out")"
grep -q "Client stopped" "$tmp/out" || fail "client not stopped: $(cat "$tmp/out")"
[ -z "$(ls -A "$tmp/t")" ] || fail "work folder left after Ctrl+C: $(ls "$tmp/t")"
kill "$server_pid" 2>/dev/null; wait "$server_pid" 2>/dev/null; server_pid=

# A work folder left by a run killed outright (SIGKILL) is swept at the next start once it is
# old; a young one may belong to a run going on, and a link is never followed or removed.
mkdir -p "$tmp/t/korvane-rtx-Old123" "$tmp/t/korvane-rtx-New123" "$tmp/elsewhere"
echo building >"$tmp/t/korvane-rtx-Old123/in.xml"
echo mine >"$tmp/elsewhere/in.xml"
ln -s "$tmp/elsewhere" "$tmp/t/korvane-rtx-Lnk123"
touch -h -d '-1 hour' "$tmp/t/korvane-rtx-Old123" "$tmp/t/korvane-rtx-Lnk123"
TMPDIR="$tmp/t" "$cli" projects --user-folder "$tmp/u" >/dev/null 2>&1 || fail "projects run"
[ ! -e "$tmp/t/korvane-rtx-Old123" ] || fail "stale work folder kept"
[ -d "$tmp/t/korvane-rtx-New123" ] || fail "young work folder removed"
[ -L "$tmp/t/korvane-rtx-Lnk123" ] && [ -f "$tmp/elsewhere/in.xml" ] || fail "link or its target touched"

# New outputs follow the umask; a position beyond the model is refused.
(umask 022; "$cli" predict --method mwm --scene "$sample" --tx 8.2,6.3,1.4 --ppm 1 --csv "$tmp/t.csv" \
  --png "$tmp/t.png" >/dev/null 2>&1) || fail "outputs exit $?"
[ "$(stat -c %a "$tmp/t.csv") $(stat -c %a "$tmp/t.png")" = "644 644" ] ||
  fail "output modes $(stat -c %a "$tmp/t.csv") $(stat -c %a "$tmp/t.png")"
"$cli" predict --scene "$sample" --tx 1e9,0,0 >/dev/null 2>"$tmp/err"; rc=$?
[ $rc -eq 2 ] || fail "--tx 1e9 exit $rc"
grep -q "outside the model's extent" "$tmp/err" || fail "no extent message: $(cat "$tmp/err")"
exit 0
