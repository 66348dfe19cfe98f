#!/usr/bin/env bash
# Builds the Debian packages (dpkg-buildpackage -us -uc -b) from a copy of the
# source tree in OUT/korvane/, so that the .deb, .buildinfo and .changes files
# land in OUT/ and the tree itself stays clean. Prints the packages' paths.
# usage: scripts/build-deb.sh OUT [SOURCE]
set -euo pipefail
out=$(realpath -m "${1:?usage: build-deb.sh OUT [SOURCE]}")
src=$(realpath "${2:-$(dirname "$0")/..}")
rm -rf "$out"
mkdir -p "$out/korvane"
# The files git tracks and the new ones it does not ignore; never the build folders.
(cd "$src" && git ls-files -z --cached --others --exclude-standard |
  while IFS= read -r -d '' f; do [ -e "$f" ] && printf '%s\0' "$f"; done |
  xargs -0 cp --parents -t "$out/korvane")
cd "$out/korvane"
dpkg-buildpackage -us -uc -b >"$out/build.log" 2>&1 || {
  tail -40 "$out/build.log" >&2
  echo "build-deb: dpkg-buildpackage failed; the whole log is $out/build.log" >&2
  exit 1
}
ls "$out"/*.deb
