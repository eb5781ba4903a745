#!/usr/bin/env bash
# Makes the files of bench/cost.sh: one file per container (MP4, AVI, Matroska, MPEG-TS,
# MPEG-PS, FLAC, Ogg, MXF) at each size of SIZES (bytes; default 10 MB, 100 MB, 1.2 GB and
# 4 GB), each a 20 s clip stream-copied over and over until the size is reached (ffmpeg -fs
# closes the file properly, with its index). The clips run at usual rates (H.264 720p at 7 Mb/s
# with 5.1 AC-3; MPEG-2 576i at 8 Mb/s; FLAC of noise at 96 kHz, 8 channels, 24 bits) so that a
# 4 GB file holds as many samples as a real one of that size. Files above 256 MB keep only
# their first and last 64 MiB on disk: the middle is punched out (fallocate), reads as zeros
# and costs no disk; no tool reads it to report the file. AVI and MXF are kept whole: an
# OpenDML file has index chunks all along its data, an MXF file partitions that the demuxer
# walks from the last one back. Made once, cached in
#   ${MP_BENCH_COST:-${XDG_CACHE_HOME:-$HOME/.cache}/mediaprobe/bench-cost}
# Prints the folder. Usage: bench/make_long.sh
set -euo pipefail
cache="${MP_BENCH_COST:-${XDG_CACHE_HOME:-$HOME/.cache}/mediaprobe/bench-cost}"
read -r -a sizes <<<"${SIZES:-10000000 100000000 1200000000 4000000000}"
mkdir -p "$cache"
cd "$cache"
exec 9>.lock
flock 9

ff() { ffmpeg -nostdin -hide_banner -loglevel error -y "$@"; }
# clip NAME ffmpeg-arguments...: made once.
clip() {
  local name="$1"
  shift
  [ -s "$name" ] && return 0
  ff "$@" ".tmp.$name"
  mv -f ".tmp.$name" "$name"
}
hd_v=(-f lavfi -i "testsrc2=size=1280x720:rate=25:duration=20")
sd_v=(-f lavfi -i "testsrc2=size=720x576:rate=25:duration=20")
tone=(-f lavfi -i "sine=frequency=440:sample_rate=48000:duration=20")
clip clip-hd.mkv "${hd_v[@]}" "${tone[@]}" -c:v libx264 -preset veryfast -b:v 7M -maxrate 7M \
  -bufsize 14M -g 50 -pix_fmt yuv420p -c:a ac3 -ac 6 -b:a 448k -f matroska
# The same in start-code form, which AVI takes by stream copy.
clip clip-hd.ts -i clip-hd.mkv -map 0 -c copy -f mpegts
clip clip-sd.mpg "${sd_v[@]}" "${tone[@]}" -c:v mpeg2video -b:v 8M -maxrate 8M -bufsize 1835k \
  -g 12 -c:a mp2 -b:a 384k -ac 2 -f vob
clip clip-sd.mxf "${sd_v[@]}" "${tone[@]}" -c:v mpeg2video -b:v 8M -maxrate 8M -minrate 8M \
  -bufsize 1835k -g 12 -c:a pcm_s16le -ac 2 -f mxf
clip clip.flac -f lavfi -i "anoisesrc=sample_rate=96000:amplitude=0.5:duration=20" -ac 8 \
  -c:a flac -sample_fmt s32 -f flac
clip clip.ogv "${hd_v[@]}" "${tone[@]}" -c:v libtheora -q:v 9 -g 50 -c:a libvorbis -q:a 6 -f ogg

# name SIZE EXT: the file of that size.
name() { awk -v s="$1" -v e="$2" 'BEGIN {
  if (s >= 1e9) printf "%.1fGB.%s", s / 1e9, e; else printf "%dMB.%s", s / 1e6, e }'; }

# long SOURCE FORMAT EXT: SOURCE looped into each size.
long() {
  local src="$1" format="$2" ext="$3" size out
  for size in "${sizes[@]}"; do
    out="$(name "$size" "$ext")"
    [ -s "$out" ] && continue
    ff -stream_loop -1 -i "$src" -map 0 -c copy -fs "$size" -f "$format" ".tmp.$out"
    local bytes keep=$((64 * 1048576))
    bytes=$(stat -c %s ".tmp.$out")
    if [ "$bytes" -gt $((4 * keep)) ] && [ "$ext" != avi ] && [ "$ext" != mxf ]; then
      fallocate --punch-hole --offset "$keep" --length $((bytes - 2 * keep)) ".tmp.$out"
    fi
    mv -f ".tmp.$out" "$out"
  done
}
long clip-hd.mkv mp4 mp4
long clip-hd.ts avi avi
long clip-hd.mkv matroska mkv
long clip-hd.mkv mpegts ts
long clip-sd.mpg vob mpg
long clip.flac flac flac
long clip.ogv ogg ogg
long clip-sd.mxf mxf mxf
echo "$cache"
