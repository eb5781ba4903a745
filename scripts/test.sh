#!/usr/bin/env bash
# Installs what is missing, builds with warnings as errors and runs every test under CTest.
#   scripts/test.sh          the normal build (build/)
#   scripts/test.sh --asan   the AddressSanitizer + UBSan build (build-asan/)
#   scripts/test.sh --system-ffmpeg   on the system's shared FFmpeg (build-system/)
# The first run on a machine builds the kit's FFmpeg (scripts/build-ffmpeg.sh) and says how
# long that takes; later runs and other clones reuse it.
set -euo pipefail
cd "$(dirname "$0")/.."

preset=default
case "${1:-}" in
  "") ;;
  --asan) preset=asan ;;
  --system-ffmpeg) preset=system-ffmpeg ;;
  *) echo "usage: scripts/test.sh [--asan | --system-ffmpeg]" >&2; exit 2 ;;
esac

scripts/setup-deps.sh
cmake --preset "$preset" >/dev/null
cmake --build --preset "$preset" -j "$(nproc)"
ctest --preset "$preset" -j "$(nproc)"
