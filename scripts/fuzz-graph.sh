#!/usr/bin/env bash
# Fuzzes the helper module's readers for SECONDS each (default 600) with libFuzzer, under
# AddressSanitizer and UBSan: fuzz_graph_file (compound files, the graph loader behind them, a
# transacted rewrite) and fuzz_media_type_data (the media type's "data" property and a form
# file's property list). Seeds: graph files that mediaprobe saves from the test media, an
# installer database that msitools makes, written-down property payloads, and the corpora kept
# in fuzz/corpus/graph_file/ and fuzz/corpus/media_type_data/, into which each run merges what
# it found. What crashes is copied to fuzz/graph_file_regressions/ or
# fuzz/media_type_regressions/; the tests replay the kept corpora and the regressions.
#   scripts/fuzz-graph.sh [SECONDS] [graph_file|media_type_data]
set -euo pipefail
cd "$(dirname "$0")/.."
seconds="${1:-600}"
only="${2:-}"
. scripts/fuzz-corpus.sh

scripts/setup-deps.sh
export CC=clang CXX=clang++
cmake -S . -B build-fuzz -DCMAKE_BUILD_TYPE=RelWithDebInfo -DMP_FUZZ=ON -DMP_SANITIZE=ON \
  -DMP_BUILD_TESTS=OFF -DMP_BUILD_BENCH=OFF -DMP_BUILD_GUI=OFF -DMP_WERROR=ON >/dev/null
cmake --build build-fuzz -j "$(nproc)" --target fuzz_graph_file fuzz_media_type_data mediaprobe_tool

media="build-fuzz/media"
tests/media/make_media.sh "$media" >/dev/null

seeds="build-fuzz/seeds-graph_file"
mkdir -p "$seeds"
for clip in avi_xvid_pcm.avi pcm16_stereo_44100.wav mkv_h264_2vorbis_sub.mkv; do
  [ -f "$seeds/$clip.grf" ] ||
    ASAN_OPTIONS=detect_leaks=0 build-fuzz/bin/mediaprobe graph --save "$seeds/$clip.grf" \
      "$media/$clip" >/dev/null
done
[ -f "$seeds/msibuild.msi" ] || msibuild "$seeds/msibuild.msi" -s "seed" "mediaprobe" 1252 \
  "{9C3E1F0A-5B7D-4E2C-8A61-3F0D2B4C6E18}" >/dev/null 2>&1 || true
cp -f fuzz/graph_file_regressions/* "$seeds/" 2>/dev/null || true

seeds_mt="build-fuzz/seeds-media_type_data"
mkdir -p "$seeds_mt"
# A video type with a 4-byte block, as the "data" payload and as a property list around it.
image='\x76\x69\x64\x73\x00\x00\x10\x00\x80\x00\x00\xaa\x00\x38\x9b\x71'
image+='\x59\x55\x59\x32\x00\x00\x10\x00\x80\x00\x00\xaa\x00\x38\x9b\x71'
image+='\xff\xff\xff\xff\x00\x00\x00\x00\x01\x00\x00\x00'
image+='\x80\x9f\x58\x05\x56\xc3\xce\x11\xbf\x01\x00\xaa\x00\x55\x59\x5a'
image+='\x00\x00\x00\x00\x04\x00\x00\x00\x00\x00\x00\x00wxyz'
printf "$image" >"$seeds_mt/video.bin"
{ printf '\x04data\x0a\x4c\x00\x00\x00'; printf "$image"; printf '\x00'; } >"$seeds_mt/list.bin"
cp -f fuzz/media_type_regressions/* "$seeds_mt/" 2>/dev/null || true

status=0
for target in graph_file media_type_data; do
  [ -n "$only" ] && [ "$only" != "$target" ] && continue
  corpus="build-fuzz/corpus-$target" artifacts="build-fuzz/artifacts-$target/"
  mkdir -p "$corpus" "$artifacts" "fuzz/corpus/$target"
  set +e
  ASAN_OPTIONS=detect_leaks=1:allocator_may_return_null=1 \
    "build-fuzz/bin/fuzz_$target" "$corpus" "build-fuzz/seeds-$target" "fuzz/corpus/$target" \
    -max_total_time="$seconds" -max_len=65536 -timeout=20 -rss_limit_mb=4096 \
    -artifact_prefix="$artifacts" -print_final_stats=1
  rc=$?
  set -e
  [ $rc -eq 0 ] || status=$rc
  keep_corpus "build-fuzz/bin/fuzz_$target" "fuzz/corpus/$target" "$corpus" -max_len=65536 \
    -timeout=20 -rss_limit_mb=4096
  regressions=fuzz/graph_file_regressions
  [ "$target" = media_type_data ] && regressions=fuzz/media_type_regressions
  for a in "$artifacts"*; do
    [ -f "$a" ] || continue
    cp -f "$a" "$regressions/"
    echo "fuzz: kept $(basename "$a") in $regressions/" >&2
  done
done
exit $status
