#!/usr/bin/env bash
# Runs the kit's main job: scripts/run.sh [FILE]
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
cd "$here"

scripts/setup-deps.sh
if [ ! -f build/CMakeCache.txt ]; then
  cmake --preset default >/dev/null
fi
cmake --build --preset default -j "$(nproc)" >/dev/null

exec build/bin/mediaprobe "$@"
