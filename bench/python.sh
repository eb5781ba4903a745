#!/usr/bin/env bash
# The Python package against the program, Dask with 2 workers against 1, and the kit on Dask
# against ffprobe per file (bench/python_bench.py), over COUNT files (default 2000: hard links
# to the generated corpus, bench/make_corpus.sh). Prints one table.
# Usage: bench/python.sh [COUNT]
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
count="${1:-2000}"
cd "$root"

scripts/setup-deps.sh
[ -f build/CMakeCache.txt ] || cmake --preset default >/dev/null
cmake --build --preset default -j "$(nproc)" --target mediaprobe_tool mp_python >/dev/null
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
bench/link_corpus.sh "$count" "$work"
# Shuffled the same way on every run, so that the first 200 span the corpus.
find "$work/files" -type f -print0 | shuf -z --random-source=<(yes) >"$work/list"

# The system's interpreter, which sees Debian's Dask (a pyenv shim on PATH may not).
PYTHONPATH="$root/build/python" /usr/bin/python3 bench/python_bench.py "$work/list" \
  "$root/build/bin/mediaprobe"
