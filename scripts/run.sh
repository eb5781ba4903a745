#!/usr/bin/env bash
# Runs the kit's main job: probes FILE (or a sample clip made with ffmpeg) with `mediaprobe info`,
# or starts the demo window.
#   scripts/run.sh [FILE...]
#   scripts/run.sh --gui
# The first run says what it does as it goes (installing, FFmpeg, building); a second run prints
# the probe's answer only.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
cd "$root"
. scripts/lib/talk.sh
. scripts/lib/bare_env.sh

# build TARGET: builds TARGET, saying its progress when there is something to build.
build() {
  mkdir -p build
  if ! cmake --build --preset default -j "$(nproc)" --target "$1" 2>&1 |
    talk_build run build/build.log; then
    tail -n 40 build/build.log >&2
    talk run "the build failed (whole log: build/build.log)"
    exit 1
  fi
}

scripts/setup-deps.sh
if [ ! -f build/CMakeCache.txt ]; then
  talk run "configuring the build in build/"
  cmake --preset default >/dev/null
fi

if [ "${1:-}" = "--gui" ]; then
  build probeview
  if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
    echo "run.sh: no desktop here (neither DISPLAY nor WAYLAND_DISPLAY is set);" \
      "scripts/probeview-screenshot.sh draws the window under Xvfb" >&2
    exit 1
  fi
  exec build/bin/probeview
fi
build mediaprobe_tool

if [ $# -eq 0 ]; then
  # Three seconds of MPEG-4 video under the XVID code and PCM stereo sound, in AVI.
  sample="build/sample.avi"
  if [ ! -s "$sample" ]; then
    talk run "making a sample clip with ffmpeg: $sample"
    ffmpeg -nostdin -hide_banner -loglevel error -y \
      -f lavfi -i testsrc=size=640x480:rate=25:duration=3 \
      -f lavfi -i sine=frequency=440:sample_rate=44100:duration=3 \
      -c:v mpeg4 -vtag XVID -q:v 4 -c:a pcm_s16le -ac 2 "$sample"
  fi
  set -- "$sample"
fi
exec build/bin/mediaprobe info -- "$@"
