#!/usr/bin/env bash
# korvane-cli and the user folder under kills, full disks and odd files: nothing
# listed loses its files, nothing is reported done that was not, nothing hangs.
set -u
bin=$1
cli="$bin/korvane-cli"
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
u="$dir/user"
fail() { echo "FAIL: $*"; exit 1; }

for i in 1 2; do "$cli" create --user-folder "$u" >/dev/null 2>&1 || fail "create $i"; done

# Killed at the configuration's rename: the project is still listed whole.
listed=$("$cli" projects --user-folder "$u" | cut -f3)
if strace -o /dev/null true 2>/dev/null; then
  bash -c 'strace -f -o /dev/null -e inject=rename:signal=SIGKILL "$@"; exit 0' _ \
    "$cli" delete 1 --user-folder "$u" >/dev/null 2>&1
  out=$("$cli" projects --user-folder "$u" | cut -f3)
  [ "$out" = "$listed" ] || fail "after killed delete: $out"
  for f in $listed; do [ -f "$u/$f" ] || fail "killed delete removed $f"; done
fi

# A disk that fills up at the configuration: no success line, no stray files.
before=$(ls "$u" | grep -v '\.tmp-' | sort)
for args in "create" "copy 0" "delete 1"; do
  # shellcheck disable=SC2086
  out=$(trap '' XFSZ; ulimit -f 2; "$cli" $args --user-folder "$u" 2>"$dir/err"); rc=$?
  [ $rc -eq 1 ] || fail "'$args' on a full disk exit $rc"
  [ -z "$out" ] || fail "'$args' on a full disk printed: $out"
  grep -q "cannot be" "$dir/err" || fail "'$args': $(cat "$dir/err")"
  [ "$(ls "$u" | grep -v '\.tmp-' | sort)" = "$before" ] || fail "'$args' changed the folder"
done

# A symlinked configuration stays a link; its target gets the new history.
mkdir "$dir/real"
mv "$u/config.xml" "$dir/real/config.xml"
ln -s "$dir/real/config.xml" "$u/config.xml"
count=$("$cli" projects --user-folder "$u" | wc -l)
"$cli" create --user-folder "$u" >/dev/null 2>&1 || fail "create through a link"
[ -L "$u/config.xml" ] || fail "config.xml link replaced by a file"
[ "$("$cli" projects --user-folder "$u" | wc -l)" -eq $((count + 1)) ] || fail "link target not updated"

# The new project's picture is a device or a pipe: a warning, no crash, no hang.
mkfifo "$dir/pipe"
for picture in /dev/zero "$dir/pipe"; do
  ln -sf "$picture" "$u/project_add.png"
  out=$(timeout 20 "$cli" create --user-folder "$u" 2>"$dir/err"); rc=$?
  [ $rc -eq 0 ] || fail "create with project_add.png -> $picture exit $rc"
  grep -q "Warning: .*project_add.png cannot be copied" "$dir/err" || fail "no warning: $(cat "$dir/err")"
  scene=$(cut -f3 <<<"$out")
  [ -f "$u/$scene" ] || fail "no scene file for $out"
done
exit 0
