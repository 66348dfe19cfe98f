#!/usr/bin/env bash
# The Debian packages: dpkg-buildpackage -us -uc -b builds korvane and
# korvane-rtxd (lintian finds no error), both unpack into a throwaway root
# with dpkg -x, and the installed korvane-cli predicts the sample building and
# korvane-rtxd tells its version from there. Costs one Release build of the
# programs with four compilers (one to two minutes on a loaded 15-core machine);
# skipped without dpkg-buildpackage.
set -u
bin=$1
src=$2
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
fail() { echo "FAIL: $*"; exit 1; }
command -v dpkg-buildpackage >/dev/null || { echo "skipped: no dpkg-buildpackage"; exit 0; }
version=$(sed -n 's/^project(Korvane VERSION \([0-9.]*\).*/\1/p' "$src/CMakeLists.txt")
head -1 "$src/debian/changelog" | grep -q "^korvane ($version)" ||
  fail "debian/changelog is not at version $version: $(head -1 "$src/debian/changelog")"

# Four compilers at most: the rest of the suite runs beside it.
DEB_BUILD_OPTIONS=${DEB_BUILD_OPTIONS:-parallel=4} "$src/scripts/build-deb.sh" "$tmp/out" "$src" \
  >"$tmp/built" 2>&1 || fail "build: $(tail -30 "$tmp/built")"
arch=$(dpkg --print-architecture)
for p in korvane korvane-rtxd; do
  [ -f "$tmp/out/${p}_${version}_$arch.deb" ] || fail "no package $p: $(cat "$tmp/built")"
done
if command -v lintian >/dev/null; then
  lintian --tag-display-limit 0 "$tmp/out/korvane_${version}_$arch.changes" >"$tmp/lintian" 2>&1
  ! grep -q '^E: ' "$tmp/lintian" || fail "lintian errors: $(grep '^E: ' "$tmp/lintian")"
fi

root="$tmp/root"
for p in korvane korvane-rtxd; do dpkg -x "$tmp/out/${p}_${version}_$arch.deb" "$root"; done
# Where each file belongs, in the package that must hold it.
contents() { dpkg -c "$tmp/out/${1}_${version}_$arch.deb" | awk '{ print $6 }' | sed 's|^\./|/|'; }
contents korvane >"$tmp/korvane.list"
contents korvane-rtxd >"$tmp/rtxd.list"
for f in /usr/bin/korvane /usr/bin/korvane-cli /usr/share/korvane/shaders/core/flat_clip.vp \
  /usr/share/korvane/resources/defaults/sample_office.xml /usr/share/applications/korvane.desktop \
  /usr/share/metainfo/org.korvane.Korvane.metainfo.xml /usr/share/icons/hicolor/scalable/apps/korvane.svg \
  /usr/share/man/man1/korvane.1.gz /usr/share/man/man1/korvane-cli.1.gz \
  /usr/share/bash-completion/completions/korvane-cli /usr/share/zsh/vendor-completions/_korvane-cli; do
  grep -qx "$f" "$tmp/korvane.list" || fail "korvane lacks $f"
done
for size in 16 24 32 48 64 128 256; do
  grep -qx "/usr/share/icons/hicolor/${size}x$size/apps/korvane.png" "$tmp/korvane.list" ||
    fail "no ${size}px icon"
done
for f in /usr/bin/korvane-rtxd /lib/systemd/system/korvane-rtxd.service /usr/share/korvane-rtxd/materials.xml \
  /usr/share/man/man1/korvane-rtxd.1.gz /usr/share/bash-completion/completions/korvane-rtxd; do
  grep -qx "$f" "$tmp/rtxd.list" || fail "korvane-rtxd lacks $f"
done
grep -q 'korvane-rtxd' "$tmp/korvane.list" && fail "korvane holds the server's files"
grep -qx 'ExecStart=/usr/bin/korvane-rtxd --listen 127.0.0.1 .*' "$root/lib/systemd/system/korvane-rtxd.service" ||
  fail "the packaged unit's ExecStart"
# The maintainer scripts make the user and enable the service.
dpkg-deb -e "$tmp/out/korvane-rtxd_${version}_$arch.deb" "$tmp/control"
grep -q 'adduser --system' "$tmp/control/postinst" || fail "postinst makes no system user"
grep -q 'deb-systemd-helper' "$tmp/control/postinst" || fail "postinst does not enable the service"

# The installed programs, from an unrelated folder.
mkdir -p "$tmp/elsewhere"
cd "$tmp/elsewhere" || fail "cd"
XDG_DATA_HOME="$tmp/data" "$root/usr/bin/korvane-cli" predict --method mwm \
  --scene "$root/usr/share/korvane/resources/defaults/sample_office.xml" --tx 8.2,6.3,1.4 --ppm 2 \
  --summary --png map.png >"$tmp/predict.out" 2>&1 || fail "installed korvane-cli: $(tail -5 "$tmp/predict.out")"
grep -q '^grid: ' "$tmp/predict.out" || fail "no grid line: $(cat "$tmp/predict.out")"
grep -q 'at or above -67 dBm' "$tmp/predict.out" || fail "no summary: $(cat "$tmp/predict.out")"
[ -s map.png ] || fail "no picture"
[ "$("$root/usr/bin/korvane-rtxd" --version)" = "korvane-rtxd $version" ] || fail "korvane-rtxd --version"
# The server alone: its own copy of the catalogue, without the window's package.
rm -rf "$root/usr/share/korvane"
"$root/usr/bin/korvane-rtxd" --listen 127.0.0.1 --port 0 >"$tmp/rtxd.log" 2>&1 &
pid=$!
for _ in $(seq 100); do grep -q listening "$tmp/rtxd.log" && break; sleep 0.05; done
kill "$pid" 2>/dev/null
wait "$pid"
grep -q 'listening' "$tmp/rtxd.log" || fail "the packaged server alone did not start: $(cat "$tmp/rtxd.log")"
echo "deb: ok"
