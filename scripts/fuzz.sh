#!/usr/bin/env bash
# Fuzzes the probe and the play check for SECONDS (default 600) with libFuzzer, under
# AddressSanitizer and UBSan, starting from a seed corpus made of the test media and of the
# real files that Debian packages ship (tests/media/real_corpus.sh), which reach paths that our
# own clips do not, and from the corpus kept in fuzz/corpus/probe/, into which the run merges
# what it found. A crashing input is copied to fuzz/regressions/; the test suite replays both.
#   scripts/fuzz.sh [SECONDS]
set -euo pipefail
cd "$(dirname "$0")/.."
seconds="${1:-600}"
. scripts/fuzz-corpus.sh

scripts/setup-deps.sh
export CC=clang CXX=clang++
cmake -S . -B build-fuzz -DCMAKE_BUILD_TYPE=RelWithDebInfo -DMP_FUZZ=ON -DMP_SANITIZE=ON \
  -DMP_BUILD_TESTS=OFF -DMP_BUILD_BENCH=OFF -DMP_BUILD_GUI=OFF -DMP_WERROR=ON >/dev/null
cmake --build build-fuzz -j "$(nproc)" --target fuzz_probe

media="build-fuzz/media"
tests/media/make_media.sh "$media" >/dev/null
seeds="build-fuzz/seeds"
mkdir -p "$seeds" build-fuzz/corpus build-fuzz/artifacts fuzz/corpus/probe
find "$media" -maxdepth 1 -type f -size -2M -readable -exec cp -f {} "$seeds/" \; 2>/dev/null || true
real="$(tests/media/real_corpus.sh)"
if [ -n "$real" ]; then
  find "$real" -mindepth 2 -maxdepth 2 -type f ! -name '.*' -size -2M -exec cp -f {} "$seeds/" \;
fi
cp -f fuzz/regressions/* "$seeds/" 2>/dev/null || true

set +e
ASAN_OPTIONS=detect_leaks=1:allocator_may_return_null=1 \
  build-fuzz/bin/fuzz_probe build-fuzz/corpus "$seeds" fuzz/corpus/probe -max_total_time="$seconds" \
  -max_len=262144 -timeout=20 -rss_limit_mb=4096 -artifact_prefix=build-fuzz/artifacts/ \
  -print_final_stats=1
rc=$?
set -e
keep_corpus build-fuzz/bin/fuzz_probe fuzz/corpus/probe build-fuzz/corpus -max_len=65536 \
  -timeout=20 -rss_limit_mb=4096
for a in build-fuzz/artifacts/*; do
  [ -f "$a" ] || continue
  cp -f "$a" fuzz/regressions/
  echo "fuzz: kept $(basename "$a") in fuzz/regressions/" >&2
done
exit $rc
