#!/usr/bin/env bash
# Soak: one real korvane-rtxd under an address-space limit (prlimit) and twenty
# clients at once for a minute (KORVANE_SOAK_SECONDS), mixing normal predictions,
# hostile connections (a flood of empty walls, garbage, a trickle, an announced
# 4 GiB, idle sockets) and predictions interrupted part way. At the end every
# normal result equals the one computed alone, the server is still serving, its
# resident size is back under a bound and it holds no connection open.
set -u
bin=$1
src=$2
source "$src/tests/tools/rtxd_common.sh"
seconds=${KORVANE_SOAK_SECONDS:-60}
command -v prlimit >/dev/null || fail "prlimit is not installed"

# The address-space limit stands in for a small machine. AddressSanitizer reserves terabytes of
# shadow address space, so under it the limit is left out and the resident bound still holds.
limit=()
[ -z "${ASAN_OPTIONS:-}" ] && limit=(prlimit --as=$((6 * 1024 * 1024 * 1024)) --)
"${limit[@]}" "$bin/korvane-rtxd" --listen 127.0.0.1 --port 0 --threads 1 --max-running 2 \
  --max-queue 24 --max-clients 40 --client-timeout 2000 --message-timeout 10000 \
  --memory-mb 1024 --keep-results 1 >"$tmp/rtxd.log" 2>&1 &
server_pid=$!
pids+=("$server_pid")
for _ in $(seq 400); do grep -q "listening" "$tmp/rtxd.log" && break; sleep 0.05; done
port=$(sed -n 's/^korvane-rtxd listening on .* port \([0-9]*\)$/\1/p' "$tmp/rtxd.log")
[ -n "$port" ] || fail "the server did not start"
fds_at_start=$(ls "/proc/$server_pid/fd" | wc -l)

txs=(8.2,6.3,1.4 4.0,4.0,1.2 15.5,10.0,1.6 20.0,3.0,1.1)
predict() {  # tx index, csv, [subdivision]
  "$cli" predict --scene "$sample" --method rtx --rtx "127.0.0.1:$port" --tx "${txs[$1]}" \
    --subdivision "${3:-5}" --depth 2 --ppm 1 --csv "$2"
}
# The results computed alone, before the crowd.
for k in 0 1 2 3; do
  predict "$k" "$tmp/ref$k.csv" >"$tmp/ref$k.out" 2>&1 || fail "reference $k: $(cat "$tmp/ref$k.out")"
done

cat >"$tmp/hostile.py" <<'PY'
import hashlib, random, socket, struct, sys, time
port, kind, doc_path = int(sys.argv[1]), sys.argv[2], sys.argv[3]
def connect():
    s = socket.create_connection(("127.0.0.1", port), 5)
    # Long enough for a flood to wait its turn behind the running requests.
    s.settimeout(120)
    return s
def header(kind_, value, rid):
    return struct.pack("<II", kind_, value) + rid
try:
    s = connect()
    if kind == "flood":
        doc = open(doc_path, "rb").read()
        at = doc.index(b"\t\t</scene>")
        doc = doc[:at] + b"<wall/>" * 300000 + doc[at:]
        s.sendall(header(0, len(doc), hashlib.md5(doc).digest()) + doc)
        s.recv(24)
    elif kind == "garbage":
        s.sendall(bytes(random.getrandbits(8) for _ in range(24)))
        s.recv(24)
    elif kind == "huge":
        s.sendall(header(0, 0xFFFFFFFF, b"\x07" * 16))
        s.recv(24)
    elif kind == "trickle":
        doc = open(doc_path, "rb").read()
        s.sendall(header(0, len(doc), hashlib.md5(doc).digest()))
        for i in range(0, 4000, 40):
            s.sendall(doc[i:i + 40])
            time.sleep(0.1)
    elif kind == "idle":
        time.sleep(3)
except OSError:
    pass
PY

end=$(($(date +%s) + seconds))
worker() {  # index
  local w=$1 n=0
  while [ "$(date +%s)" -lt "$end" ]; do
    n=$((n + 1))
    local k=$(((w + n) % 4))
    if [ "$w" -lt 10 ]; then
      # Normal: the result must be the one computed alone.
      predict "$k" "$tmp/w$w.csv" >"$tmp/w$w.out" 2>&1 || {
        echo "worker $w run $n failed: $(tail -3 "$tmp/w$w.out")" >>"$tmp/errors"
        continue
      }
      cmp -s "$tmp/w$w.csv" "$tmp/ref$k.csv" || echo "worker $w run $n: wrong result" >>"$tmp/errors"
      echo ok >>"$tmp/normal"
    elif [ "$w" -lt 15 ]; then
      local kinds=(flood garbage huge trickle idle)
      python3 "$tmp/hostile.py" "$port" "${kinds[$(((w + n) % 5))]}" "$tmp/request.xml"
    else
      # Interrupted part way: Ctrl+C sends ABORT and leaves.
      "$cli" predict --scene "$sample" --method rtx --rtx "127.0.0.1:$port" --tx "${txs[$k]}" \
        --subdivision 7 --depth 2 --ppm 1 >/dev/null 2>&1 &
      local p=$!
      sleep 0.$((RANDOM % 9 + 1))
      kill -INT "$p" 2>/dev/null
      wait "$p" 2>/dev/null
    fi
  done
}
# A request document for the hostile clients, as a client writes it.
"$cli" predict --scene "$sample" --method rtx --rtx "127.0.0.1:$port" --tx "${txs[0]}" \
  --subdivision 5 --depth 2 --ppm 1 --work-dir "$tmp/doc" >/dev/null 2>&1 ||
  fail "no request document"
cp "$tmp/doc/in.xml" "$tmp/request.xml"

wpids=()
for w in $(seq 0 19); do
  worker "$w" &
  wpids+=($!)
done
for p in "${wpids[@]}"; do wait "$p"; done

[ -s "$tmp/errors" ] && fail "normal clients: $(head -5 "$tmp/errors")"
normal=$(wc -l <"$tmp/normal")
[ "$normal" -ge 10 ] || fail "only $normal normal results in $seconds s"
kill -0 "$server_pid" 2>/dev/null || fail "the server died"
predict 0 "$tmp/after.csv" >"$tmp/after.out" 2>&1 || fail "served nothing after: $(cat "$tmp/after.out")"
cmp -s "$tmp/after.csv" "$tmp/ref0.csv" || fail "wrong result after the soak"
# Every connection closed, and the memory given back.
for _ in $(seq 100); do
  [ "$(ls "/proc/$server_pid/fd" | wc -l)" -le "$fds_at_start" ] && break
  sleep 0.1
done
fds=$(ls "/proc/$server_pid/fd" | wc -l)
[ "$fds" -le "$fds_at_start" ] || fail "descriptors left open: $fds, $fds_at_start at start"
rss_kib=$(sed -n 's/^VmRSS:[[:space:]]*\([0-9]*\) kB$/\1/p' "/proc/$server_pid/status")
hwm_kib=$(sed -n 's/^VmHWM:[[:space:]]*\([0-9]*\) kB$/\1/p' "/proc/$server_pid/status")
bound_kib=$((400 * 1024))
[ -n "${ASAN_OPTIONS:-}" ] && bound_kib=$((1200 * 1024))
[ "$rss_kib" -le "$bound_kib" ] || fail "resident size after the soak: $rss_kib KiB"
grep -q 'too many objects' "$tmp/rtxd.log" || fail "no flood was refused"
echo "soak: $normal normal results in $seconds s; resident $((rss_kib / 1024)) MiB after," \
  "peak $((hwm_kib / 1024)) MiB; $fds descriptors"
echo PASS
