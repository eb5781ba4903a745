#!/usr/bin/env bash
# Runs the kit's main job: probes FILE (or a sample clip made with ffmpeg) with `mediaprobe info`,
# or starts the demo window.
#   scripts/run.sh [FILE...]
#   scripts/run.sh --gui
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
cd "$root"

scripts/setup-deps.sh
[ -f build/CMakeCache.txt ] || cmake --preset default >/dev/null

if [ "${1:-}" = "--gui" ]; then
  cmake --build --preset default -j "$(nproc)" --target probeview >/dev/null
  if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
    echo "run.sh: no desktop here (neither DISPLAY nor WAYLAND_DISPLAY is set);" \
      "scripts/probeview-screenshot.sh draws the window under Xvfb" >&2
    exit 1
  fi
  exec build/bin/probeview
fi
cmake --build --preset default -j "$(nproc)" --target mediaprobe_tool >/dev/null

if [ $# -eq 0 ]; then
  # Three seconds of MPEG-4 video under the XVID code and PCM stereo sound, in AVI.
  sample="build/sample.avi"
  if [ ! -s "$sample" ]; then
    ffmpeg -nostdin -hide_banner -loglevel error -y \
      -f lavfi -i testsrc=size=640x480:rate=25:duration=3 \
      -f lavfi -i sine=frequency=440:sample_rate=44100:duration=3 \
      -c:v mpeg4 -vtag XVID -q:v 4 -c:a pcm_s16le -ac 2 "$sample"
  fi
  set -- "$sample"
fi
exec build/bin/mediaprobe info -- "$@"
