#!/usr/bin/env bash
# Takes a picture of the installer window with a filled log, under Xvfb:
#   scripts/pkgsetup-screenshot.sh [OUT.png]     (default: build/pkgsetup-screenshot.png)
set -euo pipefail
cd "$(dirname "$0")/.."
out="${1:-build/pkgsetup-screenshot.png}"

scripts/setup-deps.sh
if [ ! -f build/CMakeCache.txt ]; then
  cmake --preset default >/dev/null
fi
cmake --build build --target pkgsetup-screenshot -j2 >/dev/null

export QT_QPA_PLATFORM=xcb
# A window manager (openbox) frames the window, so that the picture shows what it draws around
# it: a border and no title-bar button.
xvfb-run -a -s "-screen 0 800x600x24" bash -c '
  openbox >/dev/null 2>&1 &
  sleep 1
  build/bin/pkgsetup-screenshot "$0"' "$out"
echo "$out"
