#!/usr/bin/env bash
# Times `mediaprobe info --json --files-from` over a list of COUNT files (default 10000: hard
# links to the generated corpus, bench/make_corpus.sh) with -j 1 and -j 2, and `mediainfo` over
# the same files (as many per call as the argument limit allows, through xargs). Prints the
# times, files per second, the speed-up of -j 2 and the peak memory of the largest process;
# then the same for a tenth of the list, to show that memory does not grow with the list.
# Usage: bench/batch.sh [COUNT]
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
count="${1:-10000}"
cd "$root"

scripts/setup-deps.sh
[ -f build/CMakeCache.txt ] || cmake --preset default >/dev/null
cmake --build --preset default -j "$(nproc)" --target mediaprobe_tool >/dev/null
timer=/usr/bin/time
[ -x "$timer" ] || { echo "batch: needs GNU time (apt-get install time)" >&2; exit 1; }
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
bench/link_corpus.sh "$count" "$work"
find "$work/files" -type f -print0 | sort -z >"$work/list"
head -z -n $((count / 10)) "$work/list" >"$work/list10"

# run NAME LIST command...: one timed run, its output in $work/out.NAME; prints "seconds
# peak-kB user sys" (the peak of the largest process: the batch or one of its workers; the
# processor time of all of them, which shows what the run costs on a machine that others share).
run() {
  local name="$1" list="$2"
  shift 2
  "$timer" -f '%e %M %U %S' -o "$work/time" "$@" <"$list" >"$work/out.$name" 2>/dev/null || true
  tail -n 1 "$work/time"  # after a "Command exited with non-zero status" line
}

ours=(build/bin/mediaprobe info --json --null --files-from -)
report() {
  local name="$1" files="$2" t="$3" kb="$4" user="$5" sys="$6"
  printf '%-24s %6d files %7.2f s %7.1f files/s  cpu %6.2f s  peak %6d kB\n' "$name" "$files" \
    "$t" "$(echo "$files / $t" | bc -l)" "$(echo "$user + $sys" | bc -l)" "$kb"
}

echo "batch: $count files ($(nproc) processors, load average $(cut -d' ' -f1 /proc/loadavg))"
"${ours[@]}" -j 1 <"$work/list10" >/dev/null 2>&1 || true  # warm-up
read -r t1 m1 u1 s1 < <(run j1 "$work/list" "${ours[@]}" -j 1)
read -r t2 m2 u2 s2 < <(run j2 "$work/list" "${ours[@]}" -j 2)
lines=$(wc -l <"$work/out.j1")
cmp -s "$work/out.j1" "$work/out.j2" || echo "batch: -j 1 and -j 2 wrote different output" >&2
report "mediaprobe -j 1" "$count" "$t1" "$m1" "$u1" "$s1"
report "mediaprobe -j 2" "$count" "$t2" "$m2" "$u2" "$s2"
echo "  JSON lines: $lines; -j 2 / -j 1 speed-up: $(printf '%.2f' "$(echo "$t1 / $t2" | bc -l)")x"
if command -v mediainfo >/dev/null; then
  read -r tm mm um sm < <(run mediainfo "$work/list" xargs -0 mediainfo)
  report "mediainfo (xargs)" "$count" "$tm" "$mm" "$um" "$sm"
  echo "  mediainfo / mediaprobe -j 2: $(printf '%.1f' "$(echo "$tm / $t2" | bc -l)")x the time"
else
  echo "batch: mediainfo is not installed (apt-get install mediainfo); its run is skipped"
fi
read -r t3 m3 u3 s3 < <(run tenth "$work/list10" "${ours[@]}" -j 2)
report "mediaprobe -j 2 (tenth)" "$((count / 10))" "$t3" "$m3" "$u3" "$s3"
echo "  peak memory, whole list / tenth: $m2 kB / $m3 kB"
