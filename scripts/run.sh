#!/usr/bin/env bash
# Runs the kit's main job: probes FILE (or a sample clip made with ffmpeg) with `mediaprobe info`.
#   scripts/run.sh [FILE...]
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
cd "$root"

scripts/setup-deps.sh
[ -f build/CMakeCache.txt ] || cmake --preset default >/dev/null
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
