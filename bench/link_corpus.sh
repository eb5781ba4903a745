#!/usr/bin/env bash
# Lays out COUNT names for the generated corpus (bench/make_corpus.sh, made when missing) in
# OUTDIR/files: hard links, one folder per round through the corpus, so that the same bytes
# stand under COUNT names as a library holds many files (copies where the corpus is on another
# file system). Reads every file once, so that the runs that follow read from the page cache.
# Usage: bench/link_corpus.sh COUNT OUTDIR
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
count="$1" out="$2"
corpus="$here/corpus"
[ -d "$corpus" ] && [ "$(ls "$corpus" | wc -l)" -ge 200 ] || "$here/make_corpus.sh" "$corpus"
mapfile -t originals < <(find "$corpus" -maxdepth 1 -type f ! -name '.*' | sort)
n=${#originals[@]}
for ((round = 0; round * n < count; round++)); do
  take=$((count - round * n < n ? count - round * n : n))
  mkdir -p "$out/files/$round"
  cp -l "${originals[@]:0:take}" "$out/files/$round/" 2>/dev/null ||
    cp "${originals[@]:0:take}" "$out/files/$round/"
done
find "$out/files" -type f -exec cat {} + >/dev/null
