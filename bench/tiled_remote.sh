#!/usr/bin/env bash
# One large remote prediction over a pool against one server, timed side by side in one call
# (pairs A B A B ..., ratio A/B per pair): A is korvane-cli predict --tiles 2 through HAProxy (the
# shipped configuration) in front of two korvane-rtxd servers with --threads 7 each, B the same
# prediction untiled on one server with --threads 7. The grid is the sample office at ppm 38
# (1007 x 1007 = 1,014,049 points) with the project's launch settings.
# Each pair moves the transmitter by a centimetre, so that no server answers from a result it
# keeps; A and B of one pair compute the same prediction.
#   bench/tiled_remote.sh [BUILD_BIN] [RUNS] [PPM]
set -eu
bin=${1:-build/bin}
runs=${2:-3}
ppm=${3:-38}
here=$(cd "$(dirname "$0")/.." && pwd)
sample="$here/resources/defaults/sample_office.xml"
tmp=$(mktemp -d)
pids=()
cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  for p in "${pids[@]}"; do wait "$p" 2>/dev/null || true; done
  rm -rf "$tmp"
}
trap cleanup EXIT

server() {  # name: a server on a free loopback port, its port in $port
  "$bin/korvane-rtxd" --listen 127.0.0.1 --port 0 --threads 7 --memory-mb 0 >"$tmp/$1.log" 2>&1 &
  pids+=($!)
  for _ in $(seq 100); do grep -qs listening "$tmp/$1.log" && break; sleep 0.05; done
  port=$(sed -n 's/^korvane-rtxd listening on .* port \([0-9]*\)$/\1/p' "$tmp/$1.log")
  [ -n "$port" ] || { echo "server $1 did not start" >&2; exit 1; }
}
server solo
solo=$port
server pool1
pool1=$port
server pool2
pool2=$port
proxy=$(python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
KORVANE_RTX_BIND="127.0.0.1:$proxy" KORVANE_RTXD_1="127.0.0.1:$pool1" \
  KORVANE_RTXD_2="127.0.0.1:$pool2" haproxy -db -f "$here/tools/korvane-rtxd/haproxy.cfg" \
  >"$tmp/haproxy.log" 2>&1 &
pids+=($!)
for _ in $(seq 100); do
  (exec 3<>"/dev/tcp/127.0.0.1/$proxy") 2>/dev/null && break
  sleep 0.05
done

# run.sh NAME PORT TILES: the next prediction of that command's series.
cat >"$tmp/run.sh" <<EOF
#!/usr/bin/env bash
set -e
n=\$(cat "$tmp/\$1.count" 2>/dev/null || echo 0)
echo \$((n + 1)) >"$tmp/\$1.count"
x=\$(python3 -c "print(8.2 + 0.01 * \$n)")
exec "$bin/korvane-cli" predict --scene "$sample" --method rtx --rtx "127.0.0.1:\$2" \
  --tiles "\$3" --ppm $ppm --tx "\$x,6.3,1.4" --csv "$tmp/\$1.csv" >"$tmp/\$1.out" 2>&1
EOF
chmod +x "$tmp/run.sh"

farm-bench -n "$runs" --warmup 0 --timeout 3600 --vs "$tmp/run.sh solo $solo 1" -- \
  "$tmp/run.sh" pool "$proxy" 2
grep -h 'TASK COMPLETED' "$tmp"/*.log | sed 's/^[^ ]* [^ ]* [^ ]* //'
# The last pair computed the same prediction: the maps must agree (to the threads' order).
paste -d, "$tmp/pool.csv" "$tmp/solo.csv" | tail -n +2 |
  awk -F, '{ d = $4 - $8; if (d < 0) d = -d; if (d > m) m = d } END { printf "largest difference %.4f dB\n", m }'
