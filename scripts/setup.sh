#!/bin/sh
# Shared set-up for play.sh and test.sh: installs the Debian packages the
# build needs when they are missing, then configures and builds Dustline
# (which also generates the data release into build/bin/).
#
# DL_BUILD_DIR  build folder (default: build)
# DL_SANITIZE   1 for a build with AddressSanitizer and UBSan
set -e
cd "$(dirname "$0")/.."

. ./scripts/packages.sh
# shellcheck disable=SC2086
install_missing $packages

build="${DL_BUILD_DIR:-build}"
sanitize=OFF
[ "${DL_SANITIZE:-0}" = 1 ] && sanitize=ON
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DDL_SANITIZE=$sanitize
jobs=$(nproc 2>/dev/null || echo 2)
cmake --build "$build" -j"$jobs"
