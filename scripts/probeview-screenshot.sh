#!/usr/bin/env bash
# Takes a picture of the demo window under Xvfb, once per tab with content: a probed sample
# clip, a test DVD with its first title chosen, the inventory of a made-up machine.
#   scripts/probeview-screenshot.sh [OUTDIR]     (default: build/probeview-screenshots)
set -euo pipefail
cd "$(dirname "$0")/.."
out="${1:-build/probeview-screenshots}"

scripts/setup-deps.sh
if [ ! -f build/CMakeCache.txt ]; then
  cmake --preset default >/dev/null
fi
cmake --build build --target probeview-screenshot -j2 >/dev/null
tests/media/make_media.sh build/tests/media
tests/media/make_dvd.sh build/tests/media/dvd
mkdir -p "$out"

export QT_QPA_PLATFORM=xcb
# Qt wants a private runtime folder and says so when there is none.
XDG_RUNTIME_DIR=$(mktemp -d "${TMPDIR:-/tmp}/probeview-runtime.XXXXXX")
export XDG_RUNTIME_DIR
trap 'rm -rf "$XDG_RUNTIME_DIR"' EXIT
# A window manager draws the title bar, so that the picture shows the whole window.
xvfb-run -a -s "-screen 0 800x700x24" bash -c '
  openbox >/dev/null 2>&1 &
  sleep 1
  build/bin/probeview-screenshot "$0" "$1" "$2"' \
  "$out" build/tests/media/mkv_h264_2vorbis_sub.mkv build/tests/media/dvd/threetitles/VIDEO_TS/VTS_01_0.IFO
ls "$out"/*.png
