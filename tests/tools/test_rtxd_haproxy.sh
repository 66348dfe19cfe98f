#!/usr/bin/env bash
# Scale-out: two korvane-rtxd servers behind HAProxy (the shipped
# configuration, TCP mode, sticking on the header's request id). Four
# korvane-cli predict --method rtx run at once through the proxy and each
# result equals the one a server gives directly; both servers take work; a
# RESUME of every id through the proxy reaches the server that holds it.
set -u
bin=$1
src=$2
source "$src/tests/tools/rtxd_common.sh"
command -v haproxy >/dev/null || fail "haproxy is not installed (scripts/install-deps.sh)"
start_rtxd rtxd1 --threads 1 --max-running 1
port1=$port
start_rtxd rtxd2 --threads 1 --max-running 1
port2=$port

# A free port for the proxy: bound and released by the kernel's choice.
proxy_port=$(python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
KORVANE_RTX_BIND="127.0.0.1:$proxy_port" KORVANE_RTXD_1="127.0.0.1:$port1" \
  KORVANE_RTXD_2="127.0.0.1:$port2" haproxy -db -f "$src/tools/korvane-rtxd/haproxy.cfg" \
  >"$tmp/haproxy.log" 2>&1 &
pids+=($!)
for _ in $(seq 100); do
  (exec 3<>"/dev/tcp/127.0.0.1/$proxy_port") 2>/dev/null && break
  sleep 0.05
done

predict() {  # name, port, transmitter
  "$cli" predict --scene "$sample" --method rtx --rtx "127.0.0.1:$2" --tx "$3" --subdivision 5 \
    --depth 2 --ppm 1 --work-dir "$tmp/work-$1" --csv "$tmp/$1.csv" >"$tmp/$1.out" 2>&1
}
txs=(8.2,6.3,1.4 4.0,4.0,1.2 15.5,10.0,1.6 20.0,3.0,1.1)
# Four at once through the proxy.
cpids=()
for k in 0 1 2 3; do
  predict "proxy$k" "$proxy_port" "${txs[$k]}" &
  cpids+=($!)
done
for k in 0 1 2 3; do
  wait "${cpids[$k]}" || fail "run $k through the proxy failed: $(cat "$tmp/proxy$k.out")"
done
# Both servers took work through the proxy (round robin over new ids).
n1=$(grep -c 'TASK COMPLETED method' "$tmp/rtxd1.log")
n2=$(grep -c 'TASK COMPLETED method' "$tmp/rtxd2.log")
[ "$n1" -ge 1 ] && [ "$n2" -ge 1 ] && [ $((n1 + n2)) -eq 4 ] || fail "work not spread: $n1 and $n2"
# The same requests to one server directly.
for k in 0 1 2 3; do
  predict "direct$k" "$port1" "${txs[$k]}" || fail "direct run $k failed: $(cat "$tmp/direct$k.out")"
  grep -qx 'grid: 26 x 26' "$tmp/proxy$k.out" || fail "run $k: no grid"
  paste -d, "$tmp/proxy$k.csv" "$tmp/direct$k.csv" | tail -n +2 |
    awk -F, '{ d = $4 - $8; if (d < -0.01 || d > 0.01) bad++ } END { exit bad > 0 }' ||
    fail "run $k through the proxy differs from the direct run"
done

# RESUME of each id through the proxy: twice each, always from the holder.
python3 - "$proxy_port" "$tmp"/work-proxy*/in.xml <<'PY' || fail "RESUME through the proxy failed"
import hashlib, socket, struct, sys
port = int(sys.argv[1])
for path in sys.argv[2:] * 2:
    rid = hashlib.md5(open(path, "rb").read()).digest()
    s = socket.create_connection(("127.0.0.1", port), 10)
    s.settimeout(10)
    s.sendall(struct.pack("<II", 5, 0) + rid)
    head = b""
    while len(head) < 24:
        chunk = s.recv(24 - len(head))
        if not chunk:
            sys.exit("%s: closed" % path)
        head += chunk
    kind, value = struct.unpack("<II", head[:8])
    if kind != 3 or head[8:] != rid or value == 0:
        sys.exit("%s: type %d value %d" % (path, kind, value))
    s.close()
PY
# A server killed mid-run: eight clients at once, each server running one request at a time;
# SIGKILL of the first while it works. The proxy's checks take it out, its clients' broken
# connections are sent once more (same id) and reach the live one: every client ends with the
# result a fresh server gives.
kpids=()
txs8=(2.0,2.0,1.2 3.0,9.0,1.2 6.0,4.0,1.3 9.0,8.0,1.4 12.0,3.0,1.2 14.0,9.0,1.5 17.0,5.0,1.1 21.0,8.0,1.3)
predict8() {  # name, port, transmitter
  "$cli" predict --scene "$sample" --method rtx --rtx "127.0.0.1:$2" --tx "$3" --subdivision 7 \
    --depth 3 --ppm 1 --work-dir "$tmp/work-$1" --csv "$tmp/$1.csv" >"$tmp/$1.out" 2>&1
}
done1=$(grep -c 'TASK COMPLETED method' "$tmp/rtxd1.log")
start=$(date +%s%N)
for k in 0 1 2 3 4 5 6 7; do
  predict8 "kill$k" "$proxy_port" "${txs8[$k]}" &
  kpids+=($!)
done
# Kill the first server once it has taken work (its log shows none before a request ends).
for _ in $(seq 100); do
  [ "$(grep -c 'TASK COMPLETED method' "$tmp/rtxd1.log")" -gt "$done1" ] && break
  sleep 0.05
done
kill -9 "${pids[0]}"
for k in 0 1 2 3 4 5 6 7; do
  wait "${kpids[$k]}" || fail "client $k did not survive the killed server: $(cat "$tmp/kill$k.out")"
done
elapsed=$(( ($(date +%s%N) - start) / 1000000 ))
grep -q 'sending the request once more' "$tmp"/kill*.out || fail "no client had to send again"
start_rtxd fresh --threads 1
for k in 0 1 2 3 4 5 6 7; do
  predict8 "fresh$k" "$port" "${txs8[$k]}" || fail "fresh run $k failed: $(cat "$tmp/fresh$k.out")"
  cmp -s "$tmp/kill$k.csv" "$tmp/fresh$k.csv" || fail "client $k: result differs from a fresh server's"
done
echo "eight clients with a killed server: ${elapsed} ms"
echo PASS
