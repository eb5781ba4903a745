#!/usr/bin/env bash
# Makes the benchmark corpus in OUTDIR (default bench/corpus): at least 200 small files over the
# containers and codecs the kit reads, with varied sizes, rates and lengths. Every file comes
# from an ffmpeg command below; a file that already exists is kept.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
out="${1:-$here/corpus}"
mkdir -p "$out"

jobs=()
add() { jobs+=("$*"); }

sizes=(160x120 320x240 640x360 352x288 720x576)
rates=(24 25 30)
lengths=(1 2 3)
n=0
for size in "${sizes[@]}"; do
  for rate in "${rates[@]}"; do
    for len in "${lengths[@]}"; do
      n=$((n + 1))
      v="-f lavfi -i testsrc=size=$size:rate=$rate:duration=$len"
      a="-f lavfi -i sine=frequency=$((300 + n)):sample_rate=44100:duration=$len"
      a48="-f lavfi -i sine=frequency=$((500 + n)):sample_rate=48000:duration=$len"
      add "avi_$n.avi" "$v $a -c:v mpeg4 -vtag XVID -q:v 8 -c:a pcm_s16le -ac 2 -f avi"
      add "mp4_$n.mp4" "$v $a -c:v libx264 -preset ultrafast -pix_fmt yuv420p -c:a aac -ac 2 -f mp4"
      add "mkv_$n.mkv" "$v $a48 -c:v libx264 -preset ultrafast -pix_fmt yuv420p -c:a libvorbis -ac 2 -f matroska"
      add "mpg_$n.mpg" "$v $a -c:v mpeg2video -b:v 1M -c:a mp2 -ac 2 -f vob"
      add "mov_$n.mov" "$v $a48 -c:v libx264 -preset ultrafast -pix_fmt yuv420p -c:a aac -ac 2 -f mov"
    done
  done
done
for i in $(seq 1 15); do
  rate=$((8000 * (i % 3 + 1) * 2))
  ch=$((i % 2 + 1))
  add "wav_$i.wav" "-f lavfi -i sine=frequency=$((200 + i)):sample_rate=$rate:duration=$((i % 3 + 1)) -ac $ch -c:a pcm_s16le -f wav"
  add "m1v_$i.mpg" "-f lavfi -i testsrc=size=352x240:rate=30:duration=$((i % 3 + 1)) -c:v mpeg1video -b:v 800k -f mpeg"
done

make_one() {
  local out="$1" name="$2"
  shift 2
  [ -s "$out/$name" ] && return 0
  # shellcheck disable=SC2086
  ffmpeg -nostdin -hide_banner -loglevel error -y $* "$out/.tmp.$name" && mv -f "$out/.tmp.$name" "$out/$name"
}
export -f make_one

for job in "${jobs[@]}"; do
  printf '%s\0' "$out $job"
done | xargs -0 -P "$(nproc)" -n 1 bash -c 'make_one $0'

echo "corpus: $(find "$out" -maxdepth 1 -type f ! -name '.*' | wc -l) files in $out"
