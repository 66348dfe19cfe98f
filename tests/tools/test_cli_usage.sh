#!/usr/bin/env bash
# korvane-cli without arguments or with an unknown command prints its usage and exits 2.
set -u
bin=$1
out=$("$bin/korvane-cli" 2>&1); rc=$?
[ $rc -eq 2 ] || { echo "no-argument exit code $rc, expected 2"; exit 1; }
grep -q "usage: korvane-cli" <<<"$out" || { echo "no usage text: $out"; exit 1; }
out=$("$bin/korvane-cli" frobnicate 2>&1); rc=$?
[ $rc -eq 2 ] || { echo "unknown command exit code $rc, expected 2"; exit 1; }
grep -q "unknown command 'frobnicate'" <<<"$out" || { echo "no unknown-command message: $out"; exit 1; }
exit 0
