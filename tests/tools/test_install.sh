#!/usr/bin/env bash
# The installation: everything lands under a staging DESTDIR with the prefix,
# and the installed korvane-cli finds its resources and shaders there when run
# from another working directory.
set -u
bin=$1
build=$(dirname "$bin")
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
fail() { echo "FAIL: $*"; exit 1; }

DESTDIR="$tmp/stage" cmake --install "$build" --prefix /opt/korvane >"$tmp/install.log" 2>&1 ||
  fail "cmake --install exited $?: $(tail -5 "$tmp/install.log")"
root="$tmp/stage/opt/korvane"
for f in bin/korvane-cli share/korvane/shaders/flat.vp share/korvane/shaders/core/flat_clip.vp \
  share/korvane/resources/defaults/sample_office.xml share/korvane/resources/organize.png \
  share/applications/korvane.desktop share/icons/hicolor/128x128/apps/korvane.png; do
  [ -f "$root/$f" ] || fail "not installed: $f"
done
if [ -f "$bin/korvane" ]; then
  [ -x "$root/bin/korvane" ] || fail "korvane not installed"
fi
grep -qx 'Exec=korvane' "$root/share/applications/korvane.desktop" || fail "desktop entry"
# Nothing leaks outside the staging folder's prefix.
[ "$(find "$tmp/stage" -mindepth 1 -maxdepth 1)" = "$tmp/stage/opt" ] || fail "files outside the prefix"

# The installed tool, from an unrelated folder with no shaders/ of its own; the
# image method runs its GPU passes and needs the shaders.
mkdir -p "$tmp/elsewhere"
cd "$tmp/elsewhere" || fail "cd"
XDG_DATA_HOME="$tmp/data" "$root/bin/korvane-cli" predict --method image --depth 1 --resolution 128 \
  --scene "$root/share/korvane/resources/defaults/sample_office.xml" --ppm 1 --tx 8.2,6.3,1.4 \
  --png "$tmp/elsewhere/map.png" >"$tmp/out" 2>"$tmp/err" ||
  fail "installed korvane-cli exited $?: $(tail -5 "$tmp/err")"
grep -q '^Min signal loss: ' "$tmp/out" || fail "no result: $(cat "$tmp/out")"
[ -s "$tmp/elsewhere/map.png" ] || fail "no picture written"
[ "$(head -c 8 "$tmp/elsewhere/map.png" | od -An -tx1 | tr -d ' \n')" = "89504e470d0a1a0a" ] ||
  fail "not a PNG"
echo "install: ok"
