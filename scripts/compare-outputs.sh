#!/usr/bin/env bash
# Compares the window-independent outputs of two builds byte for byte:
#   scripts/compare-outputs.sh OLD_BIN NEW_BIN [--quick]
# OLD_BIN and NEW_BIN are bin/ folders (korvane-cli, korvane-rtxd, resources/,
# shaders/ beside them). On the sample office and on two small test scenes
# (a wall stored standing on its end, a door, a glass pane and a ceiling; two
# floors with a separating slab) it runs
#   korvane-cli predict --method mwm|image|local (map, table, picture for mwm),
#   korvane-cli predict --method rtx|random against each build's own
#     korvane-rtxd on a free loopback port (map, table, the uploaded in.xml),
#   korvane-cli request on the scene as a stored project (document and ids),
# with each build, and cmp's every file. The test scenes are written from
# bare walls by OLD_BIN's `korvane-cli scene --tessellate --write`, so both
# builds read the same bytes. --quick leaves out the image and local runs.
# Prints one line per output and "all N outputs identical" or the differing
# ones; exit 0 only when everything matches.
set -u
old=$(cd "$1" && pwd)
new=$(cd "$2" && pwd)
quick=${3:-}
src=$(cd "$(dirname "$0")/.." && pwd)
sample="$src/resources/defaults/sample_office.xml"
# Each build reads its own installed catalogue (the format may differ between builds).
tmp=$(mktemp -d)
pids=()
cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null; done
  for p in "${pids[@]}"; do wait "$p" 2>/dev/null; done
  rm -rf "$tmp"
}
trap cleanup EXIT

# --- the test scenes ---
wall() {  # material group, dimension, rotation, translation, floor, separating, extra
  printf '\t\t<wall>\n\t\t\t<material> %s 0 </material>\n\t\t\t<dimension> %s </dimension>\n' "$1" "$2"
  printf '\t\t\t<rotation> %s </rotation>\n\t\t\t<translation> %s </translation>\n' "$3" "$4"
  printf '\t\t\t<floor> %s </floor>\n\t\t\t<separating_floors> %s </separating_floors>\n%s\t\t</wall>\n' \
    "$5" "$6" "${7:-}"
}
door='			<hole><dimension> 1 2.1 </dimension><translation> 1.5 0 </translation></hole>
'
{
  printf '<?xml version="1.0"?>\n<architecture>\n\t<scene>\n'
  wall 2 "8 0.3 0.25" "0 0 0" "0 0 -0.25" 0 1
  wall 0 "8 0.24 2.8" "0 0 0" "0 0 0" 0 0
  wall 0 "8 0.24 2.8" "0 0 0" "0 5.76 0" 0 0
  wall 0 "5 0.24 2.8" "0 0 1.57079633" "0.24 0 0" 0 0
  # Stored standing on its end: the preparation turns it.
  wall 1 "0.12 5 2.8" "0 0 0" "4 0 0" 0 0 "$door"
  wall 3 "2 0.02 1.2" "0 0 0" "5.5 3 0.9" 0 0
  wall 2 "8 6 0.2" "0 0 0" "0 0 2.8" 0 1
  printf '\t</scene>\n</architecture>\n'
} >"$tmp/rooms.xml"
{
  printf '<?xml version="1.0"?>\n<architecture>\n\t<scene>\n'
  wall 2 "10 0.3 6" "1.57079633 0 0" "0 6 -0.3" 0 1
  wall 0 "10 0.2 3" "0 0 0" "0 0 0" 0 0 "$door"
  wall 0 "6 0.2 3" "0 0 1.57079633" "10 0 0" 0 0
  wall 2 "10 0.3 6" "1.57079633 0 0" "0 6 2.9" 1 1
  wall 1 "10 0.2 3" "0 0 0" "0 3 3.2" 1 0 "$door"
  wall 3 "3 0.02 1.5" "0 0 0.5" "2 1 4" 1 0
  printf '\t</scene>\n</architecture>\n'
} >"$tmp/floors.xml"
for s in rooms floors; do
  "$old/korvane-cli" scene "$tmp/$s.xml" --tessellate --write "$tmp/scene_$s.xml" >/dev/null ||
    { echo "cannot write the test scene $s"; exit 2; }
done
cp "$sample" "$tmp/scene_office.xml"
scenes=(office rooms floors)
declare -A tx=([office]=8.2,6.3,1.4 [rooms]=2,2,1.5 [floors]=3,2,4.5)

# --- one build's outputs into $tmp/out-<build>/ ---
run_failed() {
  echo "$*"
  echo "$*" >>"$tmp/failures"
}
run_build() {  # build name, bin folder
  local name=$1 bin=$2 out="$tmp/out-$1"
  local materials="$bin/resources/defaults/materials.xml"
  mkdir -p "$out"
  : >"$out/rtxd.log"
  "$bin/korvane-rtxd" --listen 127.0.0.1 --port 0 --threads 4 --work-dir "$out/rtxd" \
    >"$out/rtxd.log" 2>&1 &
  pids+=("$!")
  local port=
  for _ in $(seq 200); do
    port=$(sed -n 's/^korvane-rtxd listening on .* port \([0-9]*\)$/\1/p' "$out/rtxd.log")
    [ -n "$port" ] && break
    sleep 0.05
  done
  local server=$!
  [ -n "$port" ] || { echo "$name: korvane-rtxd did not start"; kill "$server"; return 1; }
  local s m
  for s in "${scenes[@]}"; do
    local common=(--scene "$tmp/scene_$s.xml" --materials "$materials" --tx "${tx[$s]}")
    "$bin/korvane-cli" predict "${common[@]}" --method mwm --ppm 3 --map "$out/$s-mwm.bin" \
      --csv "$out/$s-mwm.csv" --png "$out/$s-mwm.png" >"$out/$s-mwm.log" 2>&1 ||
      run_failed "$name: $s mwm exited $?"
    if [ "$quick" != --quick ]; then
      for m in image local; do
        "$bin/korvane-cli" predict "${common[@]}" --method $m --depth 2 --resolution 256 \
          --ppm 1 --map "$out/$s-$m.bin" --csv "$out/$s-$m.csv" >"$out/$s-$m.log" 2>&1 ||
          run_failed "$name: $s $m exited $?"
      done
    fi
    for m in rtx random; do
      "$bin/korvane-cli" predict "${common[@]}" --method $m --rtx "127.0.0.1:$port" \
        --subdivision 5 --random-steps 2 --depth 2 --ppm 1 --work-dir "$out/work-$s-$m" \
        --map "$out/$s-$m.bin" --csv "$out/$s-$m.csv" >"$out/$s-$m.log" 2>&1 ||
        run_failed "$name: $s $m exited $?"
      cp "$out/work-$s-$m/in.xml" "$out/$s-$m-in.xml" 2>/dev/null
    done
    # The scene as a stored project, the request document of a remote start.
    local uf="$out/user-$s"
    mkdir -p "$uf"
    cp "$tmp/scene_$s.xml" "$uf/scene_1.xml"
    cp "$materials" "$uf/materials.xml"
    cat >"$uf/config.xml" <<EOF
<?xml version="1.0" encoding="UTF-8"?>
<config>
	<projects>
		<project>
			<description> <![CDATA[$s]]> </description>
			<architecture> scene_1.xml </architecture>
			<transmitter><position> ${tx[$s]//,/ } </position></transmitter>
			<receivers><ppm> 2 </ppm><position> 3 3 1.2 </position></receivers>
			<raytracing><method> 0 </method><accumulate> 15 </accumulate></raytracing>
		</project>
	</projects>
</config>
EOF
    "$bin/korvane-cli" request --project 0 --user-folder "$uf" "$out/$s-request.xml" \
      >"$out/$s-request.txt" 2>&1 || run_failed "$name: $s request exited $?"
  done
  kill "$server" 2>/dev/null
  wait "$server" 2>/dev/null
}

run_build old "$old" &
old_job=$!
run_build new "$new" &
new_job=$!
wait $old_job
wait $new_job

total=0
bad=0
for f in "$tmp"/out-old/*.{bin,csv,png,xml,txt}; do
  [ -e "$f" ] || continue
  b=$(basename "$f")
  total=$((total + 1))
  if cmp -s "$f" "$tmp/out-new/$b"; then
    echo "same   $b"
  else
    echo "DIFFER $b"
    bad=$((bad + 1))
  fi
done
if [ -s "$tmp/failures" ]; then
  echo "some runs failed"
  exit 1
fi
if [ $bad -eq 0 ] && [ $total -gt 0 ]; then
  echo "all $total outputs identical"
  exit 0
fi
echo "$bad of $total outputs differ"
exit 1
