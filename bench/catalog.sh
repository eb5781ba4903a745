#!/usr/bin/env bash
# The catalogue against probing again, side by side in one run on 2 cores (taskset): COUNT
# files (default 100000: hard links to the generated corpus, bench/link_corpus.sh), probed by
# `mediaprobe info --json -j 2` and scanned into a catalogue by `mediaprobe scan -j 2`; then a
# rescan with nothing changed, and one after 1% of the files were replaced by fresh copies
# (another inode, the same bytes), beside `info -j 2` of just those files. Prints the time and
# the peak memory (of the largest process: the scan or one of its workers) of each, the files
# each scan probed, and the goals beside them. No run fails on a goal: it is a measurement.
# Usage: bench/catalog.sh [COUNT]
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
count="${1:-100000}"
cd "$root"

scripts/setup-deps.sh
[ -f build/CMakeCache.txt ] || cmake --preset default >/dev/null
cmake --build --preset default -j 6 --target mediaprobe_tool >/dev/null
timer=/usr/bin/time
[ -x "$timer" ] || { echo "catalog: needs GNU time (apt-get install time)" >&2; exit 1; }
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
bench/link_corpus.sh "$count" "$work"
lib="$work/files"
# A copy: a build meanwhile changes nothing in the runs.
tool="$root/build/bin/mediaprobe"  # in place: it finds its library by its own folder
# Two processors, the same two for every run.
cores=(taskset -c 0,1)

# run NAME command...: one timed run; its standard error in $work/err.NAME; sets t (seconds)
# and mb (peak MB of the largest process).
run() {
  local name="$1"
  shift
  "$timer" -f '%e %M' -o "$work/time" "${cores[@]}" "$@" >/dev/null 2>"$work/err.$name" || true
  read -r t kb < <(tail -n 1 "$work/time")
  mb=$(echo "$kb / 1024" | bc)
}
probed() { grep -oE '[0-9]+ probed' "$work/err.$1" | grep -oE '[0-9]+' || echo "?"; }
verdict() { if [ "$(echo "$1" | bc -l)" = 1 ]; then echo "met"; else echo "MISSED"; fi; }
row() { printf '%-30s %8s %9s %8s   %s\n' "$@"; }

run info "$tool" info --json -j 2 "$lib"
t_info=$t mb_info=$mb
run first "$tool" scan --catalog "$work/lib.db" -j 2 "$lib"
t_first=$t mb_first=$mb p_first=$(probed first)
run rescan "$tool" scan --catalog "$work/lib.db" -j 2 "$lib"
t_rescan=$t mb_rescan=$mb p_rescan=$(probed rescan)

# 1% of the files, spread over the library, become new files with the same bytes.
find "$lib" -type f | sort | awk 'NR % 100 == 0' >"$work/changed"
changed=$(wc -l <"$work/changed")
while read -r f; do
  cp --remove-destination "$f" "$f.new" && mv -f "$f.new" "$f"
done <"$work/changed"
run changed_info "$tool" info --json -j 2 --files-from "$work/changed"
t_probes=$t
run changed "$tool" scan --catalog "$work/lib.db" -j 2 "$lib"
t_changed=$t mb_changed=$mb p_changed=$(probed changed)
size_mb=$(du -m "$work/lib.db" | cut -f1)

echo "catalog: $count files on 2 cores (taskset -c 0,1); catalogue $size_mb MB"
row "run" "seconds" "peak MB" "probed" "goal"
row "info --json -j 2" "$t_info" "$mb_info" "$count" ""
row "scan, first" "$t_first" "$mb_first" "$p_first" \
  "<= 1.2 x info: $(echo "scale=2; $t_first / $t_info" | bc) x, $(verdict "$t_first <= 1.2 * $t_info")"
row "rescan, unchanged" "$t_rescan" "$mb_rescan" "$p_rescan" \
  "<= 2 s and >= 20x faster than info: $(echo "scale=0; $t_info / $t_rescan" | bc)x, $(verdict "$t_rescan <= 2 && $t_info >= 20 * $t_rescan")"
row "info -j 2 of the 1% changed" "$t_probes" "" "$changed" ""
row "rescan, 1% changed" "$t_changed" "$mb_changed" "$p_changed" \
  "probes $changed, <= 1.2 x (rescan + their probes): $(verdict "$p_changed == $changed && $t_changed <= 1.2 * ($t_rescan + $t_probes)")"
row "peak memory" "" "$(printf '%s\n' "$mb_first" "$mb_rescan" "$mb_changed" | sort -n | tail -1)" "" \
  "< 200 MB: $(verdict "$mb_first < 200 && $mb_rescan < 200 && $mb_changed < 200")"
