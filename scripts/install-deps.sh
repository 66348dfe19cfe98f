#!/usr/bin/env bash
# Installs every Debian package Korvane needs to build, test, benchmark and fuzz.
# Idempotent: when everything is present it only runs dpkg-query and returns.
set -euo pipefail

packages=(
  build-essential cmake ninja-build pkg-config git
  libexpat1-dev libpng-dev zlib1g-dev
  freeglut3-dev libglew-dev libglu1-mesa-dev libegl-dev libegl1 libegl-mesa0 libgl1-mesa-dri libgles-dev
  libx11-dev
  libpango1.0-dev libcairo2-dev
  libjpeg-dev libpoppler-glib-dev
  libssl-dev
  libembree-dev libcli11-dev nlohmann-json3-dev haproxy
  libgtest-dev libgmock-dev libbenchmark-dev
  clang libclang-rt-14-dev clang-format
  fonts-liberation2 fonts-urw-base35 fontconfig
  xvfb xdotool x11-apps imagemagick librsvg2-bin fonts-dejavu-core
  python3
  debhelper dpkg-dev fakeroot lintian appstream desktop-file-utils help2man bash-completion zsh
  poppler-utils systemd
)

missing=()
for p in "${packages[@]}"; do
  status=$(dpkg-query -W -f='${Status}' "$p" 2>/dev/null || true)
  [[ "$status" == "install ok installed" ]] || missing+=("$p")
done

if ((${#missing[@]} == 0)); then
  exit 0
fi

echo "install-deps: installing ${missing[*]}"
SUDO=""
if [[ $(id -u) -ne 0 ]]; then SUDO="sudo"; fi
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -qq
$SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
