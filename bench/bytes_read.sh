#!/usr/bin/env bash
# How much of a large file each tool reads to report it: the kit (`mediaprobe info --json`,
# which now includes the stream details and the first-frame read), ffprobe (-show_format
# -show_streams -show_chapters) and MediaInfo (its default report), on files of 300 MB to 1 GB
# in Matroska, MP4 with its index at the end (no faststart), MPEG-TS and AVI. Bytes are summed
# from strace over every read(2), pread64(2), readv(2) and preadv(2) on the file's descriptors.
# The files are made once by ffmpeg from a low-complexity source (a 20 s clip stream-copied
# over and over) and cached in ~/.cache/mediaprobe/bench-large (MP_BENCH_LARGE moves it).
# Usage: bench/bytes_read.sh [MEDIAPROBE]   (default build/bin/mediaprobe)
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
tool="$(readlink -f "${1:-$root/build/bin/mediaprobe}")"
cache="${MP_BENCH_LARGE:-${XDG_CACHE_HOME:-$HOME/.cache}/mediaprobe/bench-large}"
mkdir -p "$cache"
cd "$cache"

"$root/bench/make_large.sh" "$cache" 600000000

# bytes FILE COMMAND...: the bytes that COMMAND reads from FILE.
bytes() {
  local file="$1"
  shift
  local log
  log="$(mktemp)"
  strace -f -qq -y -e trace=read,pread64,readv,preadv,preadv2 -o "$log" "$@" >/dev/null 2>&1 || true
  local real
  real="$(readlink -f "$file")"
  awk -v f="<$real>" 'index($0, f) && match($0, /= [0-9]+$/) { s += substr($0, RSTART + 2) }
    END { printf "%d\n", s }' "$log"
  rm -f "$log"
}
mb() { awk -v b="$1" 'BEGIN { printf "%.2f", b / 1e6 }'; }

have_mediainfo=0
command -v mediainfo >/dev/null && have_mediainfo=1
printf '%-10s %9s %12s %12s %12s\n' "file" "size MB" "kit MB" "ffprobe MB" "MediaInfo MB"
for f in large.mkv large.mp4 large.ts large.avi; do
  size=$(stat -c %s "$f")
  kit=$(bytes "$f" "$tool" info --json "$cache/$f")
  ffp=$(bytes "$f" ffprobe -v error -show_format -show_streams -show_chapters "$cache/$f")
  mi="-"
  [ "$have_mediainfo" = 1 ] && mi=$(mb "$(bytes "$f" mediainfo "$cache/$f")")
  printf '%-10s %9s %12s %12s %12s\n' "$f" "$(mb "$size")" "$(mb "$kit")" "$(mb "$ffp")" "$mi"
done
