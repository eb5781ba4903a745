#!/usr/bin/env bash
# Whole-process times with hyperfine, warm cache, side by side: `mediaprobe --version`;
# `mediaprobe info` on one MP4 and on one MKV against `mediainfo` and `ffprobe` on the same
# files; the whole benchmark corpus in one process against `mediainfo`. Prints hyperfine's
# tables, then the goals: one file in under half of mediainfo's time, --version under 10 ms,
# the corpus at least 8 times faster than mediainfo; then the size of the library and how many
# shared libraries the tool loads at start.
#   bench/startup.sh [CORPUS_DIR]
# Every row has the same tool with the layers and FFmpeg in the program itself ("self-contained",
# as it was before the library held the commands); BASELINE=path/to/another/mediaprobe names
# another (for instance one configured with -DMEDIAPROBE_SYSTEM_FFMPEG=ON, to see what the
# kit's own FFmpeg saves). At the end: the sizes of the Debian packages (scripts/lib/debs.sh).
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
corpus="${1:-$root/bench/corpus}"
cd "$root"

scripts/setup-deps.sh
[ -f build/CMakeCache.txt ] || cmake --preset default >/dev/null
cmake --build --preset default -j "$(nproc)" --target mediaprobe_tool mediaprobe \
  mediaprobe_selfcontained >/dev/null
[ -d "$corpus" ] && [ "$(ls "$corpus" | wc -l)" -ge 200 ] || bench/make_corpus.sh "$corpus" >&2

ours="$root/build/bin/mediaprobe"
baseline="${BASELINE:-$root/build/bin/mediaprobe_selfcontained}"
mapfile -t files < <(find "$corpus" -maxdepth 1 -type f ! -name '.*' | sort)
mp4="$(printf '%s\n' "${files[@]}" | grep -m1 '\.mp4$')"
mkv="$(printf '%s\n' "${files[@]}" | grep -m1 '\.mkv$')"
for f in "$mp4" "$mkv" "${files[@]}"; do
  case "$f" in *" "* | *"'"*) echo "startup: file names with blanks or quotes: $f" >&2; exit 2 ;; esac
done
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

# bench TITLE NAME COMMAND [NAME COMMAND...]: one hyperfine comparison. -N runs each command
# without a shell, so that a shell's own start does not hide a difference of a millisecond.
n=0
bench() {
  local title="$1" names=() commands=()
  shift
  while [ $# -gt 0 ]; do
    names+=(-n "$1")
    commands+=("$2")
    shift 2
  done
  n=$((n + 1))
  echo "== $title" >&2
  hyperfine -N --warmup 5 --min-runs "${RUNS:-30}" --style basic "${names[@]}" \
    --export-markdown "$work/$n.md" --export-csv "$work/$n.csv" "${commands[@]}" >&2
  { echo "### $title"; echo; cat "$work/$n.md"; echo; } >>"$work/all.md"
}

# The same mediaprobe command with BASELINE's program, when one is given.
baseline_row() { [ -z "$baseline" ] || printf '%s\n' "self-contained $1" "$baseline $2"; }

mapfile -t extra < <(baseline_row --version --version)
# /bin/true is the floor: what starting any program costs on this machine at this moment.
bench "start-up" "mediaprobe --version" "$ours --version" "${extra[@]}" \
  mediainfo "mediainfo --version" true /bin/true
for f in "$mp4" "$mkv"; do
  mapfile -t extra < <(baseline_row info "info $f")
  bench "one file: $(basename "$f")" "mediaprobe info" "$ours info $f" "${extra[@]}" \
    mediainfo "mediainfo $f" ffprobe "ffprobe $f"
done
mapfile -t extra < <(baseline_row info "info ${files[*]}")
RUNS=5 bench "the corpus: ${#files[@]} files in one process" "mediaprobe info" \
  "$ours info ${files[*]}" "${extra[@]}" mediainfo "mediainfo ${files[*]}"
cat "$work/all.md"

# The mean in milliseconds of the command named NAME in comparison N.
mean() { awk -F, -v name="$2" 'NR > 1 && $1 == name { printf "%.2f", $2 * 1000 }' "$work/$1.csv"; }
# goal TEXT A B: met when A < B.
goal() { awk -v a="$2" -v b="$3" -v t="$1" 'BEGIN { printf "  %-52s %s\n", t, a < b ? "met" : "NOT met" }'; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.1f", a / b }'; }

echo "Goals:"
v="$(mean 1 "mediaprobe --version")"
goal "--version under 10 ms: $v ms" "$v" 10
for i in 2 3; do
  m="$(mean $i "mediaprobe info")" mi="$(mean $i mediainfo)"
  goal "file $((i - 1)): under half of mediainfo: $m vs $mi ms" "$m" "$(ratio "$mi" 2)"
  goal "file $((i - 1)): at most 0.3 times mediainfo: $(ratio "$m" "$mi")" "$m" "$(awk -v a="$mi" 'BEGIN { print a * 0.3 }')"
done
m="$(mean 4 "mediaprobe info")" mi="$(mean 4 mediainfo)"
goal "corpus: 8 times faster than mediainfo: $(ratio "$mi" "$m") times" "$(ratio "$m" 0.125)" "$mi"

# What start-up costs in files: the stripped size of what ships, and the loader's work.
echo "Sizes:"
for f in build/lib/libmediaprobe.so build/bin/mediaprobe; do
  printf '  %-28s %s MB stripped (%s MB as built), %s shared libraries at start\n' "$f" \
    "$(strip -o "$work/stripped" "$f" && stat -c %s "$work/stripped" | awk '{ printf "%.1f", $1 / 1048576 }')" \
    "$(stat -L -c %s "$f" | awk '{ printf "%.1f", $1 / 1048576 }')" \
    "$(ldd "$f" | grep -vc -e linux-vdso -e ld-linux)"
done

# The packages: the whole set and the tool's, as downloaded.
scripts/lib/debs.sh build "$work/debs" >/dev/null
echo "Packages:"
for f in "$work"/debs/*.deb; do
  printf '  %-40s %6s kB\n' "$(basename "$f")" "$(( $(stat -c %s "$f") / 1024 ))"
done
total=$(cat "$work"/debs/*.deb | wc -c)
tool=$(stat -c %s "$work"/debs/mediaprobe_*.deb)
goal "the whole set under 10 MB: $(( total / 1024 )) kB" "$total" 10485760
goal "the tool's package under 1 MB: $(( tool / 1024 )) kB" "$tool" 1048576
