#!/usr/bin/env bash
# Makes the Debian packages of the kit (mediaprobe_<version>_<arch>.deb, and beside it
# python3-mediaprobe_<version>_<arch>.deb when the build has the Python package) in
# build/package/, from the normal build, with their dependencies found by dpkg-shlibdeps.
#   scripts/package.sh
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/setup-deps.sh
cmake --preset default >/dev/null
cmake --build --preset default -j "$(nproc)"
mkdir -p build/package
(cd build && cpack -G DEB -B package >/dev/null)
# The staging folders of cpack are not part of the result.
rm -rf build/package/_CPack_Packages
ls build/package/*.deb
