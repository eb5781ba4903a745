#!/usr/bin/env bash
# Makes, once, four large files in DIR of about BYTES each: large.mkv, large.mp4 (its index at
# the end: no faststart), large.ts and large.avi, from a low-complexity source (a 20 s clip
# stream-copied over and over, kept as DIR/clip.mkv). A file that is already there is kept.
# Usage: bench/make_large.sh DIR BYTES
set -euo pipefail
dir="$1" bytes="$2"
mkdir -p "$dir"
cd "$dir"

# A 20 s 1280x720 H.264 clip at a high rate with 5.1 AC-3, the source of every large file.
if [ ! -s clip.mkv ]; then
  ffmpeg -nostdin -hide_banner -loglevel error -y \
    -f lavfi -i "testsrc2=size=1280x720:rate=25:duration=20" \
    -f lavfi -i "sine=frequency=440:sample_rate=48000:duration=20" \
    -c:v libx264 -preset ultrafast -qp 8 -pix_fmt yuv420p -c:a ac3 -ac 6 -b:a 448k \
    -metadata:s:a:0 language=eng -f matroska .tmp.clip.mkv
  mv -f .tmp.clip.mkv clip.mkv
fi
loops=$((bytes / $(stat -c %s clip.mkv)))
# large NAME FORMAT [ffmpeg output options...]: the clip copied loops+1 times into NAME.
large() {
  local name="$1" format="$2"
  shift 2
  [ -s "$name" ] && return 0
  ffmpeg -nostdin -hide_banner -loglevel error -y -stream_loop "$loops" -i clip.mkv \
    -map 0 -c copy "$@" -f "$format" ".tmp.$name"
  mv -f ".tmp.$name" "$name"
}
large large.mkv matroska
large large.mp4 mp4 # moov written at the end: no -movflags faststart
large large.ts mpegts
# AVI from the transport stream, whose H.264 is already in start-code form (looping through
# the bitstream filter fails in this ffmpeg).
if [ ! -s large.avi ]; then
  ffmpeg -nostdin -hide_banner -loglevel error -y -i large.ts -map 0 -c copy -f avi .tmp.large.avi
  mv -f .tmp.large.avi large.avi
fi
