#!/usr/bin/env bash
# korvane-cli projects, create, copy, delete, move and snapshots on a scratch user folder.
set -u
bin=$1
cli="$bin/korvane-cli"
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
u="$dir/user"
fail() { echo "FAIL: $*"; exit 1; }

# A fresh folder: the missing configuration is said on standard error, and the folder is filled
# as at the window's first start: the catalogues, and the sample building as the open project.
out=$("$cli" projects --user-folder "$u" 2>"$dir/err"); rc=$?
[ $rc -eq 0 ] || fail "projects on a fresh folder exit $rc"
[ "$out" = "$(printf '0\tSample office\tscene_1.xml\t0\t*')" ] || fail "fresh folder lists: $out"
grep -q "Error! Configuration file not found: ($u/config.xml)" "$dir/err" || fail "no not-found message"
[ "$(stat -c %a "$u")" = 700 ] || fail "user folder mode $(stat -c %a "$u")"
for f in materials.xml textures.xml help.xml project_add.png snapshot_add.png; do
  [ -f "$u/$f" ] || fail "fresh folder lacks $f"
done

# Three new projects: newest first, numbered files, the sample stays marked open.
for i in 1 2 3; do "$cli" create --user-folder "$u" >/dev/null 2>&1 || fail "create $i"; done
out=$("$cli" projects --user-folder "$u")
expected=$(printf '0\t<unnamed> (2)\tscene_4.xml\t0\t-\n1\t<unnamed> (1)\tscene_3.xml\t0\t-\n2\t<unnamed>\tscene_2.xml\t0\t-\n3\tSample office\tscene_1.xml\t0\t*')
[ "$out" = "$expected" ] || fail "after create: $out"
for f in scene_1.xml scene_2.xml scene_3.xml scene_4.xml config.xml; do [ -f "$u/$f" ] || fail "missing $f"; done

# Copy of project 2 goes right after it, with the next number.
out=$("$cli" copy 2 --user-folder "$u") || fail "copy exit"
[ "$out" = "$(printf '3\t<unnamed> (3)\tscene_5.xml')" ] || fail "copy printed: $out"
cmp -s "$u/scene_2.xml" "$u/scene_5.xml" || fail "copied scene differs"

# Move the open project to the top: the marker follows it.
"$cli" move 4 0 --user-folder "$u" || fail "move exit"
out=$("$cli" projects --user-folder "$u" | cut -f1,2,5)
expected=$(printf '0\tSample office\t*\n1\t<unnamed> (2)\t-\n2\t<unnamed> (1)\t-\n3\t<unnamed>\t-\n4\t<unnamed> (3)\t-')
[ "$out" = "$expected" ] || fail "after move: $out"

# Delete the open project: its files go, nothing is open.
"$cli" delete 0 --user-folder "$u" || fail "delete exit"
[ -f "$u/scene_1.xml" ] && fail "scene_1.xml not deleted"
out=$("$cli" projects --user-folder "$u")
[ "$(wc -l <<<"$out")" -eq 4 ] || fail "after delete: $out"
grep -q '\*' <<<"$out" && fail "still an open marker: $out"

# Bad arguments exit 2.
for args in "copy" "copy 9" "copy x" "delete -1" "move 0" "move 0 7" "snapshots" "projects 3" \
            "projects --user-folder" "create --bogus"; do
  # shellcheck disable=SC2086
  "$cli" $args --user-folder "$u" >/dev/null 2>&1; rc=$?
  [ $rc -eq 2 ] || fail "'$args' exit $rc, expected 2"
done

# Snapshots of a project, newest first.
mkdir -p "$dir/s"
cat >"$dir/s/config.xml" <<'XML'
<?xml version="1.0" encoding="UTF-8"?>
<config><settings><history_ind> 0 </history_ind></settings><projects><project>
<description> <![CDATA[Büro 3 – Süd]]> </description><architecture> scene_1.xml </architecture>
<snapshots>
<snapshot><description> <![CDATA[a]]]]><![CDATA[>b]]> </description><date> <![CDATA[05 Mar 2026 02:15 PM]]> </date>
<method> 1 </method><rx_area_numx> 30 </rx_area_numx><rx_area_numy> 20 </rx_area_numy>
<min_db_loss> 40.5 </min_db_loss><max_db_loss> 131.25 </max_db_loss></snapshot>
<snapshot><description> <![CDATA[<unnamed>]]> </description><date> <![CDATA[04 Mar 2026 09:00 AM]]> </date>
<method> 2 </method><rx_area_numx> 3 </rx_area_numx><rx_area_numy> 4 </rx_area_numy>
<min_db_loss> 50 </min_db_loss><max_db_loss> 1000 </max_db_loss></snapshot>
</snapshots></project></projects></config>
XML
out=$("$cli" projects --user-folder "$dir/s")
[ "$out" = "$(printf '0\tBüro 3 – Süd\tscene_1.xml\t2\t*')" ] || fail "projects of snapshot config: $out"
out=$("$cli" snapshots 0 --user-folder "$dir/s")
expected=$(printf '0\ta]]>b\t05 Mar 2026 02:15 PM\trandom\t30x20\t40.50\t131.25\n1\t<unnamed>\t04 Mar 2026 09:00 AM\tlocal\t3x4\t50.00\t1000.00')
[ "$out" = "$expected" ] || fail "snapshots: $out"

# Unreadable configurations exit 1 with their messages.
mkdir -p "$dir/bad"
printf '<config>\n<settings><width>wide</width></settings></config>\n' >"$dir/bad/config.xml"
"$cli" projects --user-folder "$dir/bad" >"$dir/out" 2>"$dir/err"; rc=$?
[ $rc -eq 1 ] || fail "malformed config exit $rc"
grep -q "Config parsing aborted at line 2" "$dir/err" || fail "malformed message: $(cat "$dir/err")"
printf '<config><projects><project><raytracing><depth>31</depth></raytracing></project></projects></config>' >"$dir/bad/config.xml"
"$cli" create --user-folder "$dir/bad" >"$dir/out" 2>"$dir/err"; rc=$?
[ $rc -eq 1 ] || fail "depth 31 exit $rc"
grep -q "MAX_DEPTH exceeded..." "$dir/out" || fail "depth message not on stdout"
grep -q "depth>31" "$dir/bad/config.xml" || fail "unreadable config was rewritten"

# Default folder: $XDG_DATA_HOME/Korvane/, else $HOME/.local/share/Korvane/.
XDG_DATA_HOME="$dir/xdg" "$cli" create >/dev/null 2>&1 || fail "create in XDG folder"
[ -f "$dir/xdg/Korvane/config.xml" ] || fail "no config in XDG_DATA_HOME/Korvane"
env -u XDG_DATA_HOME HOME="$dir/home" "$cli" create >/dev/null 2>&1 || fail "create in HOME folder"
[ -f "$dir/home/.local/share/Korvane/scene_1.xml" ] || fail "no scene in HOME/.local/share/Korvane"
exit 0
