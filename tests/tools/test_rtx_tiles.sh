#!/usr/bin/env bash
# One prediction over a pool: korvane-cli predict --tiles 4 through HAProxy (the shipped
# configuration) in front of two korvane-rtxd servers. The four row tiles go out at once, both
# servers take some, and the map put back together equals the untiled one of a single server
# byte for byte (one launcher thread per server, so every point adds its paths in ray order);
# with diffraction on, and with a row count the tiles do not divide evenly. A tile whose server
# refuses it fails the whole prediction with that server's message.
set -u
bin=$1
src=$2
source "$src/tests/tools/rtxd_common.sh"
command -v haproxy >/dev/null || fail "haproxy is not installed (scripts/install-deps.sh)"
start_rtxd rtxd1 --threads 1
port1=$port
start_rtxd rtxd2 --threads 1
port2=$port

proxy_port=$(python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
KORVANE_RTX_BIND="127.0.0.1:$proxy_port" KORVANE_RTXD_1="127.0.0.1:$port1" \
  KORVANE_RTXD_2="127.0.0.1:$port2" haproxy -db -f "$src/tools/korvane-rtxd/haproxy.cfg" \
  >"$tmp/haproxy.log" 2>&1 &
pids+=($!)
for _ in $(seq 100); do
  (exec 3<>"/dev/tcp/127.0.0.1/$proxy_port") 2>/dev/null && break
  sleep 0.05
done

predict() {  # name, port, tiles, more options...
  local name=$1 p=$2 tiles=$3
  shift 3
  "$cli" predict --scene "$sample" --method rtx --rtx "127.0.0.1:$p" --tiles "$tiles" \
    --subdivision 6 --depth 3 --ppm 2 --work-dir "$tmp/work-$name" --csv "$tmp/$name.csv" "$@" \
    >"$tmp/$name.out" 2>&1
}

predict whole "$port1" 1 || fail "untiled run failed: $(cat "$tmp/whole.out")"
predict tiled "$proxy_port" 4 || fail "tiled run failed: $(cat "$tmp/tiled.out")"
grep -qx 'tiles: 4' "$tmp/tiled.out" || fail "no tiles line: $(cat "$tmp/tiled.out")"
grep -qx 'grid: 53 x 53' "$tmp/tiled.out" || fail "tiled run: not the whole grid"
cmp -s "$tmp/whole.csv" "$tmp/tiled.csv" || fail "the tiled map differs from the untiled one"
# Both servers computed tiles, and together exactly the four interleaved bands of the 53 rows.
bands=$(cat "$tmp/rtxd1.log" "$tmp/rtxd2.log" | sed -n 's/.* points (rows \([0-9]* to [0-9]* step 4\) of 53).*/\1/p' | sort -n)
[ "$bands" = "$(printf '0 to 52 step 4\n1 to 49 step 4\n2 to 50 step 4\n3 to 51 step 4')" ] || fail "bands: $bands"
grep -q 'rows' "$tmp/rtxd1.log" && grep -q 'rows' "$tmp/rtxd2.log" || fail "one server took every tile"

# Diffraction fans, three tiles.
predict whole_d "$port2" 1 --accumulate 15 || fail "untiled run failed: $(cat "$tmp/whole_d.out")"
predict tiled_d "$proxy_port" 3 --accumulate 15 || fail "tiled run failed: $(cat "$tmp/tiled_d.out")"
cmp -s "$tmp/whole_d.csv" "$tmp/tiled_d.csv" || fail "with diffraction the tiled map differs"

# A server that refuses its tile: the prediction fails with that server's answer.
start_rtxd small --threads 1 --max-points 1000
"$cli" predict --scene "$sample" --method rtx --rtx "127.0.0.1:$port" --tiles 2 --subdivision 4 \
  --depth 1 --ppm 2 >"$tmp/refused.out" 2>&1
rc=$?
[ "$rc" -eq 3 ] || fail "a refused tile gave exit $rc: $(cat "$tmp/refused.out")"
grep -qx 'Server limit: grid points (--max-points)' "$tmp/refused.out" ||
  fail "the refusal does not name the limit: $(cat "$tmp/refused.out")"
grep -q 'sending the request once more' "$tmp/refused.out" && fail "a refusal was sent again"
# Grids beyond a limit are refused before anything is sent (exit 2), the limit named: a request
# over the points the client takes back, and a grid over the largest the engines take (one
# 100 m wall: a receiver area 102 m a side).
printf '<?xml version="1.0"?>\n<architecture>\n\t<scene>\n\t\t<wall>\n\t\t\t<dimension> 100 0.2 3 </dimension>\n\t\t</wall>\n\t</scene>\n</architecture>\n' >"$tmp/long.xml"
"$cli" predict --scene "$tmp/long.xml" --method rtx --rtx 127.0.0.1:1 --tiles 1 --ppm 30 \
  >"$tmp/over.out" 2>&1
rc=$?
[ "$rc" -eq 2 ] || fail "a request over the point limit gave exit $rc: $(cat "$tmp/over.out")"
grep -q 'over the limit of 8388608 points a request: give --tiles 2 or more' "$tmp/over.out" ||
  fail "the point limit is not named: $(cat "$tmp/over.out")"
grep -q 'Connecting' "$tmp/over.out" && fail "a refused grid was sent"
"$cli" predict --scene "$tmp/long.xml" --method mwm --ppm 90 >"$tmp/huge.out" 2>&1
rc=$?
[ "$rc" -eq 2 ] || fail "a grid over the engines' limit gave exit $rc: $(cat "$tmp/huge.out")"
grep -q 'the limit is 67108864 points (8191 a side)' "$tmp/huge.out" ||
  fail "the grid limit is not named: $(cat "$tmp/huge.out")"
echo PASS
