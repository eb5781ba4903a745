#!/usr/bin/env bash
# What a probe costs, side by side in one run on pinned cores (hyperfine medians, warm page
# cache): `mediaprobe info` against `mediainfo` and `ffprobe -show_format -show_streams` on one
# file per container (MP4, AVI, Matroska, MPEG-TS, MPEG-PS, FLAC, Ogg, MXF) at 10 MB, 100 MB,
# 1.2 GB and 4 GB (bench/make_long.sh); one small file; `mediaprobe --version` against the floor
# (a static C++ hello program built here); the benchmark corpus (bench/make_corpus.sh) in one
# process with -j 1 against one `mediainfo`; Python's in-process probe() against the tool's
# worker, per file. Prints each figure with its goal beside it.
#   bench/cost.sh [MEDIAPROBE]     (default build/bin/mediaprobe, built first)
# CPUS (default 10-14) names the cores, RUNS (default 11) the runs of each command or, for the
# small file and --version, which take turns, the rounds (LARGE_RUNS,
# default 3, for the peers on files above 1 GB; KIT_ROUNDS, default 11, rounds of 3 runs of each
# of the kit's sizes of one container, taking turns; CORPUS_RUNS, default 9, for the corpus, the
# kit and MediaInfo taking turns); SIZES (bytes)
# and MP_BENCH_COST as bench/make_long.sh takes them. PYTHONPATH_KIT names the folder of the
# Python package (default build/python); the Python row is left out when it cannot be imported.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
cd "$root"
cpus="${CPUS:-10-14}"
runs="${RUNS:-11}"
py=/usr/bin/python3

if [ $# -ge 1 ]; then
  tool="$(readlink -f "$1")"
else
  [ -f build/CMakeCache.txt ] || cmake --preset default >/dev/null
  cmake --build --preset default -j 6 --target mediaprobe_tool mp_python >/dev/null
  tool="$root/build/bin/mediaprobe"
fi
for t in hyperfine mediainfo ffprobe g++ taskset; do
  command -v "$t" >/dev/null || { echo "cost: needs $t" >&2; exit 1; }
done
long="$(bench/make_long.sh)"
corpus="$root/bench/corpus"
[ -d "$corpus" ] && [ "$(ls "$corpus" | wc -l)" -ge 200 ] || bench/make_corpus.sh "$corpus" >&2
mapfile -t files < <(find "$corpus" -maxdepth 1 -type f ! -name '.*' | sort)
small="$(printf '%s\n' "${files[@]}" | grep -m1 '\.mp4$')"

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
# The floor: what starting a C++ program costs here, linked statically.
printf '#include <iostream>\nint main() { std::cout << "hello\\n"; }\n' >"$work/hello.cpp"
g++ -O2 -static -o "$work/floor" "$work/hello.cpp"

# bench ID COMMAND...: hyperfine on the pinned cores, each command run RUNS times in turn;
# the medians (ms) go to $work/ID, one a line, in the order of the commands.
bench() {
  local id="$1"
  shift
  taskset -c "$cpus" hyperfine -N --warmup 1 --runs "$runs" --style none \
    --export-json "$work/$id.json" "$@" >/dev/null 2>&1 || true
  "$py" -c 'import json, sys
for r in json.load(open(sys.argv[1]))["results"]: print("%.2f" % (r["median"] * 1000))' \
    "$work/$id.json" >"$work/$id" 2>/dev/null || : >"$work/$id"
}
nth() { sed -n "$2p" "$work/$1"; }
# turns ID ROUNDS PER COMMAND...: the commands take turns, PER runs of each a round (hyperfine on
# the pinned cores, one warm-up run in the first round), so that the machine's load in any
# stretch of the run falls alike on all of them; the medians (ms) of all their runs go to
# $work/ID, one a line, in the order of the commands.
turns() {
  local id="$1" rounds="$2" per="$3" r c cmd
  shift 3
  : >"$work/$id.times"
  for ((r = 0; r < rounds; r++)); do
    c=0
    for cmd in "$@"; do
      c=$((c + 1))
      taskset -c "$cpus" hyperfine -N --warmup $((r == 0 ? 1 : 0)) --runs "$per" --style none \
        --export-json "$work/$id.one.json" "$cmd" >/dev/null 2>&1 || continue
      "$py" -c 'import json, sys
for t in json.load(open(sys.argv[1]))["results"][0]["times"]: print(sys.argv[2], t)' \
        "$work/$id.one.json" "$c" >>"$work/$id.times"
    done
  done
  "$py" -c 'import statistics, sys
by = {}
for line in open(sys.argv[1]):
    c, t = line.split()
    by.setdefault(int(c), []).append(float(t))
for c in range(1, int(sys.argv[2]) + 1):
    print("%.2f" % (statistics.median(by[c]) * 1000) if c in by else "")' \
    "$work/$id.times" "$#" >"$work/$id"
}
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { if (a == "" || b == "" || b == 0) print "-"; else printf "%.2f", a / b }'; }
# verdict VALUE OP LIMIT: "met" or "NOT met".
verdict() { awk -v a="$1" -v op="$2" -v b="$3" 'BEGIN {
  if (a == "-" || a == "") { print "?"; exit }
  ok = (op == "<=") ? a + 0 <= b + 0 : a + 0 >= b + 0; print ok ? "met" : "NOT met" }'; }

echo "cost: $tool on cores $cpus, $runs runs each (the kit's sizes of one container ${KIT_ROUNDS:-11} rounds of 3 in turns, peers above 1 GB ${LARGE_RUNS:-3}; the small file, --version and the floor in turns; the corpus ${CORPUS_RUNS:-9} in turns), load average $(cut -d' ' -f1 /proc/loadavg)"
echo
echo "One file per container, medians in ms (kit / MediaInfo / ffprobe):"
read -r -a sizes <<<"${SIZES:-10000000 100000000 1200000000 4000000000}"
labels=()
for s in "${sizes[@]}"; do labels+=("$(awk -v s="$s" 'BEGIN { if (s >= 1e9) printf "%.1fGB", s / 1e9; else printf "%dMB", s / 1e6 }')"); done
printf '%-6s' ""
for l in "${labels[@]}"; do printf ' %22s' "$l"; done
printf '   %-24s %s\n' "last/first (<= 1.5x)" "MediaInfo/kit at last"
goals=()
for ext in mp4 avi mkv ts mpg flac ogg mxf; do
  printf '%-6s' "$ext"
  first="" last="" mi_last="" worst_ts=0
  # The kit's sizes take turns: the ratio of the last to the first is the kit's against itself,
  # and a burst of load elsewhere on the machine falls alike on both.
  kit_cmds=()
  for l in "${labels[@]}"; do [ ! -s "$long/$l.$ext" ] || kit_cmds+=("$tool info $long/$l.$ext"); done
  runs_here="$runs"
  [ "${#kit_cmds[@]}" -eq 0 ] || turns "$ext-kit" "${KIT_ROUNDS:-11}" 3 "${kit_cmds[@]}"
  i=0
  for l in "${labels[@]}"; do
    f="$long/$l.$ext"
    if [ ! -s "$f" ]; then printf ' %22s' "-"; continue; fi
    i=$((i + 1))
    # MediaInfo reads a whole large AVI (a minute for 4 GB): fewer runs above 1 GB.
    [ "$(stat -c %s "$f")" -lt 1000000000 ] || runs="${LARGE_RUNS:-3}"
    bench "$ext-$l" "mediainfo $f" "ffprobe -v error -show_format -show_streams $f"
    runs="$runs_here"
    k="$(nth "$ext-kit" "$i")" m="$(nth "$ext-$l" 1)" p="$(nth "$ext-$l" 2)"
    printf ' %22s' "$k / $m / $p"
    [ -n "$first" ] || first="$k"
    last="$k" mi_last="$m"
    worst_ts="$(awk -v a="$worst_ts" -v b="$k" 'BEGIN { print (b + 0 > a + 0) ? b : a }')"
  done
  r="$(ratio "$last" "$first")" x="$(ratio "$mi_last" "$last")"
  printf '   %-24s %s\n' "${r}x $(verdict "$r" "<=" 1.5)" "${x}x"
  case "$ext" in
    mp4 | avi) goals+=("$ext at ${labels[-1]}: $x times faster than MediaInfo (>= 5x): $(verdict "$x" ">=" 5)") ;;
    ts) goals+=("MPEG-TS at most 10 ms at every size: worst $worst_ts ms: $(verdict "$worst_ts" "<=" 10)") ;;
  esac
done
echo

turns small "$runs" 1 "$tool info $small" "mediainfo $small" "ffprobe -v error -show_format -show_streams $small"
k="$(nth small 1)" m="$(nth small 2)" p="$(nth small 3)" r="$(ratio "$(nth small 1)" "$(nth small 2)")"
goals+=("one small file ($(basename "$small")): kit $k, MediaInfo $m, ffprobe $p ms: ${r}x MediaInfo (<= 0.15x): $(verdict "$r" "<=" 0.15)")

turns version "$runs" 3 "$tool --version" "$work/floor"
v="$(nth version 1)" fl="$(nth version 2)"
goals+=("--version $v ms, the floor (static C++ hello) $fl ms, $(ratio "$v" "$fl")x (<= 2.5 ms): $(verdict "$v" "<=" 2.5)")

# The corpus in one process, the kit and MediaInfo taking turns. hyperfine -N takes no more
# than a command line holds; the names have no blanks (bench/make_corpus.sh).
turns corpus "${CORPUS_RUNS:-9}" 1 "$tool info -j 1 ${files[*]}" "mediainfo ${files[*]}"
k="$(nth corpus 1)" m="$(nth corpus 2)" x="$(ratio "$(nth corpus 2)" "$(nth corpus 1)")"
goals+=("the corpus, ${#files[@]} files in one process (-j 1): kit $k, MediaInfo $m ms: ${x}x faster (>= 10x): $(verdict "$x" ">=" 10)")

# Python's probe() in this process against the tool's worker over the same files, per file.
pypath="${PYTHONPATH_KIT:-$root/build/python}"
printf '%s\n' "${files[@]}" >"$work/list"
if PYTHONPATH="$pypath" "$py" -c 'import mediaprobe' 2>/dev/null; then
  line="$(PYTHONPATH="$pypath" taskset -c "$cpus" "$py" - "$tool" "$work/list" "$runs" <<'EOF'
import statistics, subprocess, sys, time
import mediaprobe
tool, names, rounds = sys.argv[1], open(sys.argv[2]).read().split("\n")[:-1], int(sys.argv[3])
def worker():
    with open(sys.argv[2], "rb") as f:
        subprocess.run([tool, "info", "--json", "-j", "1", "--files-from", "-"], stdin=f,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
def probe():
    for n in names:
        try:
            mediaprobe.probe(n)
        except mediaprobe.ProbeError:
            pass
runs = {worker: [], probe: []}
worker(); probe()
for _ in range(rounds):
    for run, times in runs.items():
        start = time.perf_counter(); run(); times.append(time.perf_counter() - start)
w, p = (statistics.median(runs[r]) * 1000 / len(names) for r in (worker, probe))
print(f"{p:.3f} {w:.3f} {p / w:.2f}")
EOF
)"
  read -r p w r <<<"$line"
  goals+=("Python probe() $p ms a file, the tool's worker $w ms: ${r}x (<= 1.1x): $(verdict "$r" "<=" 1.1)")
else
  goals+=("Python probe(): the package in $pypath cannot be imported; left out")
fi

echo "Goals:"
printf '  %s\n' "${goals[@]}"
