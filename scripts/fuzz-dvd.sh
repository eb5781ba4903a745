#!/usr/bin/env bash
# Fuzzes the DVD reader for SECONDS (default 600) with libFuzzer, under AddressSanitizer and
# UBSan: each input is a VIDEO_TS.IFO and a VTS_01_0.IFO (fuzz/dvd_input.h), seeded with the
# IFO files of the test discs and the corpus kept in fuzz/corpus/dvd/, into which the run merges
# what it found. A crashing input is copied to fuzz/regressions/dvd/; the test suite replays both.
#   scripts/fuzz-dvd.sh [SECONDS]
set -euo pipefail
cd "$(dirname "$0")/.."
seconds="${1:-600}"
. scripts/fuzz-corpus.sh

scripts/setup-deps.sh
export CC=clang CXX=clang++
cmake -S . -B build-fuzz -DCMAKE_BUILD_TYPE=RelWithDebInfo -DMP_FUZZ=ON -DMP_SANITIZE=ON \
  -DMP_BUILD_TESTS=OFF -DMP_BUILD_BENCH=OFF -DMP_BUILD_GUI=OFF -DMP_WERROR=ON >/dev/null
cmake --build build-fuzz -j "$(nproc)" --target fuzz_dvd

discs="build-fuzz/dvd"
tests/media/make_dvd.sh "$discs" >/dev/null
seeds="build-fuzz/dvd-seeds"
mkdir -p "$seeds" build-fuzz/dvd-corpus build-fuzz/dvd-artifacts fuzz/corpus/dvd
# seed NAME VMG VTS: the input that pairs the two IFO files (the first one's length, 4 bytes
# little-endian, then both).
seed() {
  local n
  n=$(stat -c %s "$2")
  printf "\\x$(printf %02x $((n & 255)))\\x$(printf %02x $(((n >> 8) & 255)))\\x$(printf %02x $(((n >> 16) & 255)))\\x00" >"$seeds/$1"
  cat "$2" "$3" >>"$seeds/$1"
}
for disc in threetitles ntsc; do
  for vts in "$discs/$disc"/VIDEO_TS/VTS_*_0.IFO; do
    seed "$disc-$(basename "$vts" .IFO)" "$discs/$disc/VIDEO_TS/VIDEO_TS.IFO" "$vts"
  done
done
cp -f fuzz/regressions/dvd/* "$seeds/" 2>/dev/null || true

set +e
ASAN_OPTIONS=detect_leaks=1:allocator_may_return_null=1 \
  build-fuzz/bin/fuzz_dvd build-fuzz/dvd-corpus "$seeds" fuzz/corpus/dvd -max_total_time="$seconds" \
  -max_len=65536 -timeout=10 -rss_limit_mb=2048 -artifact_prefix=build-fuzz/dvd-artifacts/ \
  -print_final_stats=1
rc=$?
set -e
keep_corpus build-fuzz/bin/fuzz_dvd fuzz/corpus/dvd build-fuzz/dvd-corpus -max_len=65536 \
  -timeout=10 -rss_limit_mb=2048
for a in build-fuzz/dvd-artifacts/*; do
  [ -f "$a" ] || continue
  cp -f "$a" fuzz/regressions/dvd/
  echo "fuzz: kept $(basename "$a") in fuzz/regressions/dvd/" >&2
done
exit $rc
