#!/usr/bin/env bash
# What the installation gives a desktop and a shell: the desktop entry with one
# main category, AppStream metadata that validates, icons in every hicolor size
# at that size, manual pages that format cleanly and name every korvane-cli
# command, and bash and zsh completion that offer the programs' options.
set -u
bin=$1
build=$(dirname "$bin")
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
fail() { echo "FAIL: $*"; exit 1; }
DESTDIR="$tmp/stage" cmake --install "$build" --prefix /usr >"$tmp/install.log" 2>&1 ||
  fail "install: $(tail -5 "$tmp/install.log")"
share="$tmp/stage/usr/share"

desktop="$share/applications/korvane.desktop"
if command -v desktop-file-validate >/dev/null; then
  desktop-file-validate "$desktop" >"$tmp/dfv" 2>&1 || fail "desktop entry: $(cat "$tmp/dfv")"
  [ ! -s "$tmp/dfv" ] || fail "desktop entry hints: $(cat "$tmp/dfv")"
fi
main=0
for c in $(sed -n 's/^Categories=//p' "$desktop" | tr ';' ' '); do
  case $c in AudioVideo | Audio | Video | Development | Education | Game | Graphics | Network | Office | \
    Science | Settings | System | Utility) main=$((main + 1)) ;; esac
done
[ "$main" -eq 1 ] || fail "$main main categories in the desktop entry"

metainfo="$share/metainfo/org.korvane.Korvane.metainfo.xml"
if command -v appstreamcli >/dev/null; then
  appstreamcli validate --no-net "$metainfo" >"$tmp/as" 2>&1 || fail "metainfo: $(cat "$tmp/as")"
fi
grep -q '<launchable type="desktop-id">korvane.desktop</launchable>' "$metainfo" || fail "launchable"
grep -q '<image type="source" width="1024" height="800">[^<]*/docs/window.png</image>' "$metainfo" ||
  fail "the screenshot is not the README's"

# PNG width and height from the header.
png_size() { od -An -tu1 -j16 -N8 "$1" | awk '{ printf "%dx%d", $1*16777216+$2*65536+$3*256+$4, $5*16777216+$6*65536+$7*256+$8 }'; }
for size in 16 24 32 48 64 128 256; do
  icon="$share/icons/hicolor/${size}x$size/apps/korvane.png"
  [ -f "$icon" ] || fail "no ${size}px icon"
  [ "$(png_size "$icon")" = "${size}x$size" ] || fail "the ${size}px icon is $(png_size "$icon")"
done
grep -q '<svg' "$share/icons/hicolor/scalable/apps/korvane.svg" || fail "no scalable icon"

for page in korvane korvane-cli korvane-rtxd; do
  f="$share/man/man1/$page.1"
  [ -f "$f" ] || fail "no manual page $page"
  LC_ALL=C.UTF-8 MANWIDTH=80 man --warnings -l "$f" >"$tmp/$page.txt" 2>"$tmp/$page.err" || fail "man $page"
  [ ! -s "$tmp/$page.err" ] || fail "man $page warns: $(cat "$tmp/$page.err")"
done
for command in $("$bin/korvane-cli" --help | sed -n '/^Subcommands:/,/^$/s/^  \([a-z][a-z-]*\) .*/\1/p'); do
  grep -q "^   $command\$" "$tmp/korvane-cli.txt" || fail "korvane-cli(1) has no section for $command"
done
grep -q -- '--log-format' "$tmp/korvane-rtxd.txt" || fail "korvane-rtxd(1) lacks --log-format"

# bash: what the completion offers for a command line (the words, the cursor on
# the last; "_" is an empty word).
complete_bash() {
  local file=$1
  shift
  bash -c 'source "$1"; shift; COMP_WORDS=("${@/#_/}"); COMP_CWORD=$(($# - 1)); f=$(complete -p "$1" | sed "s/.*-F \([^ ]*\) .*/\1/"); $f; printf "%s\n" "${COMPREPLY[@]}"' \
    _ "$file" "$@"
}
comp="$share/bash-completion/completions"
while IFS='|' read -r what file words expected; do
  # shellcheck disable=SC2086
  got=$(complete_bash "$comp/$file" $words | sort | tr '\n' ' ')
  [ "$got" = "$expected " ] || fail "bash completion, $what: '$got', not '$expected '"
done <<'CASES'
commands starting with pr|korvane-cli|korvane-cli pr|predict projects
the choices of --method|korvane-cli|korvane-cli predict --method _|image local mwm random rtx
options of scene|korvane-cli|korvane-cli scene --t|--tessellate
options after a value|korvane-cli|korvane-cli predict --method mwm --sum|--summary
the server's log formats|korvane-rtxd|korvane-rtxd --log-format _|json text
the server's options|korvane-rtxd|korvane-rtxd --l|--listen --log-format
CASES
if command -v zsh >/dev/null; then
  for f in "$share/zsh/site-functions/_korvane-cli" "$share/zsh/site-functions/_korvane-rtxd"; do
    zsh -n "$f" || fail "zsh cannot read $f"
  done
fi
for option in $("$bin/korvane-cli" predict --help | sed -n 's/^  \(--[a-z-]*\).*/\1/p'); do
  grep -q -- "'$option\[" "$share/zsh/site-functions/_korvane-cli" || fail "zsh completion lacks predict $option"
done
echo "desktop files: ok"
