#!/usr/bin/env bash
# Times `mediaprobe dvd --json` against `lsdvd -x` on the test discs (whole processes, median
# of RUNS runs each, warm cache) and checks that both tools agree on every title's length,
# chapters, audio formats, channel counts and languages, and on the subpicture languages.
#   bench/dvd_compare.sh [RUNS]      (default 30; needs a built build/bin/mediaprobe)
set -euo pipefail
cd "$(dirname "$0")/.."
runs="${1:-30}"
tool="build/bin/mediaprobe"
[ -x "$tool" ] || { echo "dvd_compare: build $tool first (scripts/test.sh)" >&2; exit 2; }
command -v lsdvd >/dev/null || scripts/setup-deps.sh

discs="build/tests/media/dvd"
tests/media/make_dvd.sh "$discs" >/dev/null
tmp="$(mktemp -d)"
trap 'rm -rf "$tmp"' EXIT

# median_ms COMMAND...: the median wall time of RUNS runs, in milliseconds.
median_ms() {
  "$@" >/dev/null 2>&1 || true
  local i start end
  for ((i = 0; i < runs; i++)); do
    start=$(date +%s%N)
    "$@" >/dev/null 2>&1 || true
    end=$(date +%s%N)
    echo $(((end - start) / 1000))
  done | sort -n | awk '{a[NR]=$1} END {printf "%.2f", a[int((NR+1)/2)]/1000}'
}

printf '%-18s %14s %12s  %s\n' "disc" "mediaprobe ms" "lsdvd ms" "agreement"
status=0
for disc in threetitles ntsc threetitles.iso; do
  path="$discs/$disc"
  ours=$(median_ms "$tool" dvd --json "$path")
  theirs=$(median_ms lsdvd -x "$path")
  "$tool" dvd --json "$path" >"$tmp/ours.json"
  lsdvd -x -Oy "$path" 2>/dev/null | sed -n '/^lsdvd = /,$p' >"$tmp/lsdvd.py"
  verdict=$(python3 - "$tmp/ours.json" "$tmp/lsdvd.py" <<'PY'
import ast, json, sys
ours = json.load(open(sys.argv[1]))
text = open(sys.argv[2]).read()
theirs = ast.literal_eval(text[text.index("=") + 1:])
# lsdvd names formats in lower case; our MPEG audio names carry the DRC flag, which it drops.
fmt = {"ac3": "AC3", "mpeg1": "MPEG1", "mpeg2": "MPEG2", "lpcm": "LPCM", "dts": "DTS",
       "sdds": "SDDS"}
def mine(t):
    return {"length": t["seconds"] + t["frames"] / (25 if t["timeCodeFps"] == 25 else 30),
            "chapters": t["chapters"],
            "audio": [(a["format"].replace(" DRC", ""), a["channels"], a["languageCode"])
                      for a in t["audio"]],
            "subpictures": [s["languageCode"] for s in t["subpictures"]]}
def lsdvds(t):
    return {"length": t["length"], "chapters": len(t.get("chapter", [])),
            "audio": [(fmt.get(a["format"].strip(), a["format"]), a["channels"], a["langcode"])
                      for a in t.get("audio", [])],
            "subpictures": [s["langcode"] for s in t.get("subp", [])]}
a = [mine(t) for t in ours["titles"]]
b = [lsdvds(t) for t in theirs["track"]]
problems = []
if len(a) != len(b):
    problems.append(f"titles {len(a)} vs {len(b)}")
for i, (x, y) in enumerate(zip(a, b), 1):
    if abs(x["length"] - y["length"]) > 0.05:
        problems.append(f"title {i} length {x['length']:.3f} vs {y['length']:.3f}")
    for key in ("chapters", "audio", "subpictures"):
        if x[key] != y[key]:
            problems.append(f"title {i} {key} {x[key]} vs {y[key]}")
print("agree on %d titles" % len(a) if not problems else "DIFFER: " + "; ".join(problems))
PY
)
  [[ "$verdict" == agree* ]] || status=1
  printf '%-18s %14s %12s  %s\n' "$disc" "$ours" "$theirs" "$verdict"
done
exit $status
