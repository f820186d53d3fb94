#!/bin/sh
# The Debian package end to end, as root on a clean machine (CI runs it):
# build it from the build folder, install it with apt-get, race the
# installed runner on the installed data, ask the installed game its
# version, then remove the package.
set -e
cd "$(dirname "$0")/.."
build="${DL_BUILD_DIR:-build}"
(cd "$build" && rm -f dustline_*.deb && cpack -G DEB)
deb=$(ls "$PWD/$build"/dustline_*.deb)
DEBIAN_FRONTEND=noninteractive apt-get install -y -q "$deb"
home=$(mktemp -d)
trap 'rm -rf "$home"' EXIT
env -u DL_HOME HOME="$home" XDG_DATA_HOME="$home/share" \
    /usr/games/dustline-sim --track rabbithill --riders 2 --frames 128 > "$home/race.json"
grep -q '"frames":128,' "$home/race.json"
env -u DL_HOME HOME="$home" /usr/games/dustline --version
DEBIAN_FRONTEND=noninteractive apt-get remove -y -q dustline
echo "package_check: $(basename "$deb") installed, raced and removed"
