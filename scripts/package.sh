#!/usr/bin/env bash
# Makes the kit's Debian packages in build/package/ from the normal build: libmediaprobe0,
# libmediaprobe-dev, mediaprobe, probeview, pkgsetup and python3-mediaprobe (scripts/lib/debs.sh
# says what each holds), then checks them with lintian.
#   scripts/package.sh
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/setup-deps.sh
cmake --preset default >/dev/null
cmake --build --preset default -j "$(nproc)"
scripts/lib/debs.sh build build/package
lintian --fail-on error build/package/*.deb
