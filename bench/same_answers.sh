#!/usr/bin/env bash
# Whether two builds of the tool give the same answers: `info --json`, `info --full`,
# `graph --json` and `playable` of every made test file (build/tests/media), every real file
# (tests/media/real_corpus.sh), the benchmark corpus (bench/corpus) and the long benchmark files
# (~/.cache/mediaprobe/bench-cost), compared byte for byte with the bytes-read figures set aside.
# Prints one line per file that differs (and the first lines of its difference) and a count.
#   bench/same_answers.sh OLD_TOOL NEW_TOOL [FILE | FOLDER...]
set -uo pipefail
[ $# -ge 2 ] || { echo "usage: bench/same_answers.sh OLD_TOOL NEW_TOOL [FILE | FOLDER...]" >&2; exit 2; }
root="$(cd "$(dirname "$0")/.." && pwd)"
old="$(readlink -f "$1")" new="$(readlink -f "$2")"
shift 2
home="${HOME:-$(getent passwd "$(id -u)" | cut -d: -f6)}"
if [ $# -eq 0 ]; then
  set -- "$root/build/tests/media" "$("$root/tests/media/real_corpus.sh" 2>/dev/null)" \
    "$root/bench/corpus" "${XDG_CACHE_HOME:-$home/.cache}/mediaprobe/bench-cost"
fi
mapfile -d '' files < <(find "$@" -type f ! -name '.*' -print0 2>/dev/null | sort -z)
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
answers() { # TOOL FILE OUT
  {
    timeout 120 "$1" info --json "$2" 2>&1
    timeout 120 "$1" info --full "$2" 2>&1
    timeout 120 "$1" graph --json "$2" 2>&1
    timeout 120 "$1" playable "$2" 2>&1
  } | sed -E 's/"(Read|BytesRead|bytes_read)": *[0-9]+/"\1": N/g; s/"Read": *\{"Bytes": *[0-9]+, *"Requests": *[0-9]+\}/"Read": N/g; s/^( *(Read|Bytes read)[^:]*:).*/\1 N/' >"$3"
}
differ=0
for f in "${files[@]}"; do
  answers "$old" "$f" "$work/a"
  answers "$new" "$f" "$work/b"
  if ! cmp -s "$work/a" "$work/b"; then
    differ=$((differ + 1))
    echo "DIFFERS: $f"
    diff "$work/a" "$work/b" | head -8
  fi
done
echo "same_answers: ${#files[@]} files, $differ differ"
[ "$differ" -eq 0 ]
