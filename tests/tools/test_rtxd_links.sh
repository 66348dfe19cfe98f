#!/usr/bin/env bash
# korvane-rtxd is a headless CPU server: it loads no GL, GLX, GLEW or EGL
# library (GLU, for the walls' tessellation, and the libOpenGL dispatch it
# pulls in are all it may have of that family), and the core libraries include
# no GL or EGL header except the model's tessellator.
set -u
bin=$1
src=$2
fail() { echo "FAIL: $*"; exit 1; }

libs=$(ldd "$bin/korvane-rtxd") || fail "ldd korvane-rtxd exited $?"
bad=$(grep -E '(^|[[:space:]/])lib(GL|GLX|GLEW|EGL)\.so' <<<"$libs")
[ -z "$bad" ] || fail "korvane-rtxd links a GL library:
$bad"
# The check itself sees the libraries the window needs.
if [ -x "$bin/korvane" ]; then
  grep -qE '(^|[[:space:]/])libGLEW\.so' <<<"$(ldd "$bin/korvane")" || fail "ldd lists no GLEW for korvane"
fi

includes=$(grep -rnE '^[[:space:]]*#[[:space:]]*include[[:space:]]*<(GL|EGL|GLES[0-9]*)/' \
  "$src"/src/{engine,model,persistence,remote,calculation} | grep -v '/src/model/tessellate[^/]*\.cpp:')
[ -z "$includes" ] || fail "a core library includes a GL header:
$includes"
echo "korvane-rtxd links no GL library"
