#!/usr/bin/env bash
# The server's systemd unit as installed under /usr and /usr/local: it names
# the installed binary (systemd-analyze verify against a root holding the
# system's own units), runs as its own user with its state folder, and its
# sandbox rates at most 3.0 in systemd-analyze security.
set -u
bin=$1
build=$(dirname "$bin")
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
fail() { echo "FAIL: $*"; exit 1; }
command -v systemd-analyze >/dev/null || { echo "skipped: no systemd-analyze"; exit 0; }
[ -d /usr/lib/systemd/system ] || { echo "skipped: no system units to verify against"; exit 0; }

root="$tmp/root"
mkdir -p "$root/usr/lib/systemd" "$root/etc"
cp -r /usr/lib/systemd/system "$root/usr/lib/systemd/"
ln -s usr/lib "$root/lib"
ln -s usr/bin "$root/bin"
for prefix in /usr /usr/local; do
  DESTDIR="$root" cmake --install "$build" --prefix "$prefix" >"$tmp/install.log" 2>&1 ||
    fail "install to $prefix: $(tail -5 "$tmp/install.log")"
  unit="$root$prefix/lib/systemd/system/korvane-rtxd.service"
  [ -f "$unit" ] || fail "no unit under $prefix"
  grep -qx "ExecStart=$prefix/bin/korvane-rtxd --listen 127.0.0.1 .*" "$unit" ||
    fail "ExecStart under $prefix: $(grep ExecStart= "$unit")"
  systemd-analyze verify --man=no --root="$root" "$unit" >"$tmp/verify" 2>&1 ||
    fail "verify under $prefix: $(cat "$tmp/verify")"
  [ ! -s "$tmp/verify" ] || fail "verify under $prefix complains: $(cat "$tmp/verify")"
done
[ -f "$root/usr/lib/sysusers.d/korvane-rtxd.conf" ] || fail "no sysusers.d entry for the user"
unit="$root/usr/lib/systemd/system/korvane-rtxd.service"
for line in User=korvane-rtxd StateDirectory=korvane-rtxd NoNewPrivileges=yes ProtectSystem=strict \
  PrivateTmp=yes 'RestrictAddressFamilies=AF_INET AF_INET6 AF_UNIX'; do
  grep -qx "$line" "$unit" || fail "the unit lacks $line"
done
grep -q '^DynamicUser=' "$unit" && fail "the unit asks for a dynamic user"

systemd-analyze security --offline=true --root="$root" /usr/lib/systemd/system/korvane-rtxd.service \
  >"$tmp/security" 2>&1 || fail "security exited $?: $(tail -5 "$tmp/security")"
score=$(sed -n 's/.*Overall exposure level for korvane-rtxd.service: \([0-9.]*\).*/\1/p' "$tmp/security")
[ -n "$score" ] || fail "no score: $(tail -5 "$tmp/security")"
awk -v s="$score" 'BEGIN { exit !(s <= 3.0) }' || fail "exposure $score above 3.0"
echo "rtxd unit: ok (exposure $score)"
