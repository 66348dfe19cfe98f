#!/usr/bin/env bash
# korvane-cli predict --method rtx|random against a scripted loopback server:
# a loss grid (outputs, work folder, message id), an impulse response exported
# as XML copy and as binary file, a FAILED status, a corrupted grid and no
# server at all (exit 3 with the console line and the user's message); then
# korvane-cli request and import (round trip of a stored project).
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

# The server: one connection, one script. It stores the uploaded document and
# the header's id, and answers from the grid size the document asks for.
cat >"$tmp/server.py" <<'EOF'
import re, socket, struct, sys
mode, port_file, folder = sys.argv[1], sys.argv[2], sys.argv[3]
srv = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
srv.bind(("127.0.0.1", 0))
srv.listen(1)
srv.settimeout(60)
with open(port_file + ".tmp", "w") as f:
    f.write(str(srv.getsockname()[1]))
import os
os.rename(port_file + ".tmp", port_file)
conn, _ = srv.accept()
conn.settimeout(30)

def read_exact(n):
    data = b""
    while len(data) < n:
        chunk = conn.recv(n - len(data))
        if not chunk:
            raise SystemExit("client closed early")
        data += chunk
    return data

def header(kind, value, rid):
    return struct.pack("<II", kind, value) + rid

kind, value = struct.unpack("<II", read_exact(8))
rid = read_exact(16)
doc = read_exact(value)
open(folder + "/received.xml", "wb").write(doc)
open(folder + "/id.txt", "w").write(rid.hex() + "\n" + str(kind) + "\n")
text = doc.decode()
request_id = int(re.search(r"<request_id> (\d+) </request_id>", text).group(1))
dx, dy = map(float, re.search(r"<dimension> (\S+) (\S+) </dimension>", text).groups())
ppm = float(re.search(r"<ppm> (\S+) </ppm>", text).group(1))
nx, ny = (1, 1) if ppm == 0 else (int(dx * ppm + 0.5), int(dy * ppm + 0.5))

if mode == "failed":
    conn.sendall(header(2, 3, rid))
elif mode in ("grid", "corrupt"):
    rows = []
    for i in range(ny):
        xs = "".join("\t\t\t\t<x> %.2f </x>\n" % (40 + (i * nx + j) % 50) for j in range(nx))
        if mode == "corrupt" and i == ny - 1:
            xs += "\t\t\t\t<x> 1 </x>\n"
        rows.append("\t\t\t<y>\n" + xs + "\t\t\t</y>\n")
    out = ("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<signal>\n"
           "\t<request_id> %u </request_id>\n\t<ray_time> 2.5 </ray_time>\n"
           "\t<surfaces> 321 </surfaces>\n\t<interactions> 654 </interactions>\n"
           "\t<loss_db>\n\t\t<num_x> %d </num_x>\n\t\t<num_y> %d </num_y>\n\t\t<rx>\n%s"
           "\t\t</rx>\n\t</loss_db>\n</signal>\n") % (request_id, nx, ny, "".join(rows))
    body = out.encode()
    conn.sendall(header(1, 30, rid) + header(1, 100, rid))
    conn.sendall(header(3, len(body), rid) + body)
elif mode == "cir":
    taps = "".join("\t\t<tap>\n\t\t\t<delay> %de-9 </delay>\n\t\t\t<Re> 0.5 </Re>\n"
                   "\t\t\t<Im> -0.25 </Im>\n\t\t\t<refl> %d </refl>\n\t\t\t<refr> 0 </refr>\n"
                   "\t\t\t<diff> 0 </diff>\n\t\t\t<air> 1 </air>\n\t\t\t<mat> 2 </mat>\n"
                   "\t\t\t<L> 3 </L>\n\t\t</tap>\n" % (k + 1, k) for k in range(2))
    out = ("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<cir>\n\t<request_id> %u </request_id>\n"
           "\t<taps>\n\t\t<num> 2 </num>\n%s\t</taps>\n</cir>\n") % (request_id, taps)
    body = out.encode()
    open(folder + "/sent.xml", "wb").write(body)
    conn.sendall(header(3, len(body), rid) + body)
try:
    while conn.recv(4096):
        pass
except OSError:
    pass
EOF

# Starts the server in a mode and sets $port.
start_server() {
  rm -f "$tmp/port" "$tmp/received.xml" "$tmp/id.txt"
  python3 "$tmp/server.py" "$1" "$tmp/port" "$tmp" &
  server_pid=$!
  for _ in $(seq 200); do [ -s "$tmp/port" ] && break; sleep 0.05; done
  [ -s "$tmp/port" ] || fail "the test server did not start"
  port=$(cat "$tmp/port")
}
stop_server() {
  wait "$server_pid" 2>/dev/null
  server_pid=
}

# --- a loss grid ---
start_server grid
"$cli" predict --scene "$sample" --method rtx --rtx "127.0.0.1:$port" --ppm 1 \
  --work-dir "$tmp/work" --csv "$tmp/grid.csv" --map "$tmp/grid.bin" --png "$tmp/grid.png" \
  >"$tmp/out" 2>"$tmp/err" || fail "grid run exited $?: $(cat "$tmp/out" "$tmp/err")"
stop_server
out=$(cat "$tmp/out")
grep -qx 'Client starting...' <<<"$out" || fail "no client start: $out"
grep -qx 'Connecting to AF_INET (IPv4) address 127.0.0.1:'"$port" <<<"$out" || fail "no connect line: $out"
grep -qx 'Client stopped' <<<"$out" || fail "no client stop: $out"
grep -qx 'surfaces: 321' <<<"$out" || fail "statistics: $out"
grep -qx 'grid: 26 x 26' <<<"$out" || fail "grid line: $out"
grep -q '100% completed' "$tmp/err" || fail "no progress on stderr: $(cat "$tmp/err")"
# The uploaded document is the work folder's "in.xml"; the id is its digest.
cmp -s "$tmp/received.xml" "$tmp/work/in.xml" || fail "uploaded document differs from in.xml"
[ "$(sed -n 1p "$tmp/id.txt")" = "$(md5sum <"$tmp/work/in.xml" | cut -d' ' -f1)" ] ||
  fail "message id is not the MD5 of in.xml"
[ "$(sed -n 2p "$tmp/id.txt")" = 0 ] || fail "first message is not TASK"
grep -q '<method> 0 </method>' "$tmp/work/in.xml" || fail "method 0 not requested"
grep -q '<cir_entries> 1 </cir_entries>' "$tmp/work/in.xml" || fail "cir_entries for a grid"
[ -s "$tmp/work/out.xml" ] || fail "no out.xml in the work folder"
# The table holds the server's values in grid order.
[ "$(wc -l <"$tmp/grid.csv")" -eq 677 ] || fail "table rows: $(wc -l <"$tmp/grid.csv")"
want=$(awk 'BEGIN { for (k = 0; k < 676; k++) printf "%.6f\n", 40 + k % 50 }')
[ "$(tail -n +2 "$tmp/grid.csv" | cut -d, -f4)" = "$want" ] || fail "table values differ"
[ "$(stat -c %s "$tmp/grid.bin")" -eq $((8 + 4 * 676)) ] || fail "map file size"
[ -s "$tmp/grid.png" ] || fail "no picture"

# --- an impulse response: XML copy by the name's ending, else binary ---
for name in ncir.XML ncir.bin; do
  start_server cir
  "$cli" predict --scene "$sample" --method random --rtx "127.0.0.1:$port" --ppm 0 \
    --work-dir "$tmp/work" --ncir "$tmp/$name" >"$tmp/out" 2>"$tmp/err" ||
    fail "impulse response run ($name) exited $?: $(cat "$tmp/out" "$tmp/err")"
  stop_server
  grep -q '<cir_entries> 40000 </cir_entries>' "$tmp/received.xml" || fail "cir_entries for one point"
  grep -q '<method> 1 </method>' "$tmp/received.xml" || fail "method 1 not requested"
done
cmp -s "$tmp/ncir.XML" "$tmp/sent.xml" || fail "XML export is not the document"
[ "$(stat -c %s "$tmp/ncir.bin")" -eq $((4 + 36 * 2)) ] || fail "binary export size"
[ "$(head -c 4 "$tmp/ncir.bin" | od -An -tu4 | tr -d ' ')" = 2 ] || fail "binary tap count"

# --- failures: console line, the user's message, exit 3 ---
check_failure() {  # mode, console line, message
  local rc
  if [ "$1" = none ]; then
    # A port nothing listens on: bind one and let it go.
    port=$(python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
  else
    start_server "$1"
  fi
  "$cli" predict --scene "$sample" --method rtx --rtx "127.0.0.1:$port" --ppm 1 \
    --csv "$tmp/fail.csv" >"$tmp/out" 2>"$tmp/err"
  rc=$?
  [ "$1" = none ] || stop_server
  [ "$rc" -eq 3 ] || fail "$1: exit $rc, expected 3: $(cat "$tmp/out" "$tmp/err")"
  grep -qxF "$2" "$tmp/out" || fail "$1: no line '$2': $(cat "$tmp/out")"
  grep -qxF "$3" "$tmp/err" || fail "$1: no message '$3': $(cat "$tmp/err")"
  [ ! -e "$tmp/fail.csv" ] || fail "$1: an output was written"
}
check_failure failed "Gui: Signal prediction failed with error: NET_SERVER_FAILED with NET_STATUS_INV_XML" \
  "Server refused invalid request"
check_failure corrupt "Gui: Received data corrupted" "Received data corrupted"
check_failure none "Gui: Signal prediction failed with error: NET_ERR_CONNECT" \
  "Connection to server failed"
grep -qx 'Error: Unable to connect to server' "$tmp/err" || fail "no connect error line"
# Without --work-dir the temporary folder goes away again.
ls -d "${TMPDIR:-/tmp}"/korvane-rtx-* 2>/dev/null | while read -r d; do
  [ "$d" -nt "$tmp/server.py" ] && fail "temporary work folder left behind: $d"
done

# --- bad arguments ---
"$cli" predict --scene "$sample" --rtx 127.0.0.1 >/dev/null 2>&1
[ $? -eq 2 ] || fail "--rtx without a server method should exit 2"
"$cli" predict --scene "$sample" --method rtx --rtx "127.0.0.1:99999" >/dev/null 2>&1
[ $? -eq 2 ] || fail "a port above 65535 should exit 2"
"$cli" predict --scene "$sample" --method rtx --rtx 127.0.0.1 --ppm 0 >/dev/null 2>&1
[ $? -eq 2 ] || fail "one point without --ncir should exit 2"

# --- request and import: a stored project comes back as a new one ---
uf="$tmp/user"
# A fresh user folder gets the sample building as project 0 (scene_1.xml).
"$cli" projects --user-folder "$uf" >/dev/null 2>&1 || fail "projects exited $?"
cmp -s "$sample" "$uf/scene_1.xml" || fail "the seeded project is not the sample building"
"$cli" request --project 0 "$tmp/req.xml" --user-folder "$uf" >"$tmp/out" ||
  fail "request exited $?"
grep -qx "message id: $(md5sum <"$tmp/req.xml" | cut -d' ' -f1)" "$tmp/out" ||
  fail "request's message id: $(cat "$tmp/out")"
id=$(sed -n 's/^request_id: //p' "$tmp/out")
grep -q "<request_id> $id </request_id>" "$tmp/req.xml" || fail "request id not in the document"
# The import document: the request one tab deeper inside <request>.
{
  echo '<?xml version="1.0" encoding="UTF-8"?>'
  echo '<request>'
  printf '\t<type> rtx </type>\n'
  tail -n +2 "$tmp/req.xml" | sed 's/^/\t/'
  echo '</request>'
} >"$tmp/import.xml"
"$cli" import "$tmp/import.xml" --user-folder "$uf" >"$tmp/out" 2>"$tmp/err" ||
  fail "import exited $?: $(cat "$tmp/err")"
grep -qx 'version: 3.0' "$tmp/out" || fail "no version line: $(cat "$tmp/out")"
grep -qx 'name: Sample office' "$tmp/out" || fail "no name line: $(cat "$tmp/out")"
"$cli" scene "$uf/scene_2.xml" >"$tmp/a" || fail "imported scene does not read"
"$cli" scene "$sample" >"$tmp/b"
cmp -s "$tmp/a" "$tmp/b" || fail "imported building differs from the source"
[ "$("$cli" projects --user-folder "$uf" | wc -l)" -eq 2 ] || fail "history after import"
# A one-tab architecture block is not found; nothing is added.
sed 's/^\t\t\(<\/\?architecture>\)/\t\1/' "$tmp/import.xml" >"$tmp/bad.xml"
"$cli" import "$tmp/bad.xml" --user-folder "$uf" >/dev/null 2>&1
[ $? -eq 1 ] || fail "one-tab architecture should exit 1"
[ "$("$cli" projects --user-folder "$uf" | wc -l)" -eq 2 ] || fail "failed import added a project"
echo "ok"
