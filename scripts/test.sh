#!/usr/bin/env bash
# Installs what is missing, builds with warnings as errors and runs every test under CTest.
#   scripts/test.sh          the normal build (build/)
#   scripts/test.sh --asan   the AddressSanitizer + UBSan build (build-asan/)
#   scripts/test.sh --system-ffmpeg   on the system's shared FFmpeg (build-system/)
# The first run on a machine builds the kit's FFmpeg (scripts/build-ffmpeg.sh) and says how
# long that takes; later runs and other clones reuse it.
# It says what it does as it goes (installing, FFmpeg, building, making test media); a second run
# prints the tests' lines only.
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/lib/talk.sh
. scripts/lib/bare_env.sh

preset=default
case "${1:-}" in
  "") ;;
  --asan) preset=asan ;;
  --system-ffmpeg) preset=system-ffmpeg ;;
  *) echo "usage: scripts/test.sh [--asan | --system-ffmpeg]" >&2; exit 2 ;;
esac

scripts/setup-deps.sh
case "$preset" in default) dir=build ;; asan) dir=build-asan ;; *) dir=build-system ;; esac
if [ ! -f "$dir/CMakeCache.txt" ]; then talk test "configuring the $preset build in $dir/"; fi
cmake --preset "$preset" >/dev/null
mkdir -p "$dir"
if ! cmake --build --preset "$preset" -j "$(nproc)" 2>&1 | talk_build test "$dir/build.log"; then
  tail -n 40 "$dir/build.log" >&2
  talk test "the build failed (whole log: $dir/build.log)"
  exit 1
fi
# CTest's errors ("Errors while running CTest") go through talk_tests too, to come before the
# count; the status is 1 when a test failed.
ctest --preset "$preset" -j "$(nproc)" 2>&1 | talk_tests test || exit 1
