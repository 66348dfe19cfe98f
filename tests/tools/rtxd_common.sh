# Shared by the korvane-rtxd tests: sourced after $bin and $src are set.
# Makes $tmp, removes it and stops every server started here on exit.
cli="$bin/korvane-cli"
sample="$src/resources/defaults/sample_office.xml"
tmp=$(mktemp -d)
pids=()
cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null; done
  for p in "${pids[@]}"; do wait "$p" 2>/dev/null; done
  rm -rf "$tmp"
}
trap cleanup EXIT
fail() {
  echo "FAIL: $*"
  for f in "$tmp"/*.log; do [ -f "$f" ] && sed "s|^|$(basename "$f"): |" "$f"; done
  exit 1
}

# start_rtxd NAME [options...]: a server on a free loopback port, its log in
# $tmp/NAME.log; sets $port and $server_pid.
start_rtxd() {
  local name=$1
  shift
  "$bin/korvane-rtxd" --listen 127.0.0.1 --port 0 "$@" >"$tmp/$name.log" 2>&1 &
  server_pid=$!
  pids+=("$server_pid")
  for _ in $(seq 100); do grep -q 'listening' "$tmp/$name.log" && break; sleep 0.05; done
  # The first line, plain or as a JSON object (--log-format json).
  port=$(sed -n 's/^\(.*"message": *"\)\?korvane-rtxd listening on .* port \([0-9]*\)\("}\)\?$/\2/p' "$tmp/$name.log")
  [ -n "$port" ] || fail "the server $name did not start"
}
