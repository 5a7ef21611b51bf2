#!/bin/sh
# Installs every Debian package that building, testing and running Quillon needs, or only the
# packages named as arguments. Quiet when everything is already present.
set -e

PACKAGES="
build-essential
cmake
ninja-build
pkg-config
clang
libclang-rt-dev
libgtest-dev
libgmock-dev
libbenchmark-dev
qt6-base-dev
libsdl2-dev
libzip-dev
libpng-dev
libspectrum-dev
zlib1g-dev
opense-basic
pasmo
zmakebas
xvfb
xauth
libxtst-dev
openbox
xdotool
x11-utils
imagemagick
"
[ $# -gt 0 ] && PACKAGES="$*"

missing=""
for p in $PACKAGES; do
    if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
        missing="$missing $p"
    fi
done
[ -z "$missing" ] && exit 0

if [ "$(id -u)" -eq 0 ]; then
    SUDO=""
else
    SUDO="sudo"
fi
echo "Installing:$missing"
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -qq
# shellcheck disable=SC2086
$SUDO apt-get install -y -qq $missing
