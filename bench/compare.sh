#!/usr/bin/env bash
# Probes the benchmark corpus with `mediaprobe info` (one process), `mediainfo` (one process)
# and `ffprobe` (one process per file), prints the three times (for the first two the median
# of three runs after a warm-up) and the ratios. Then, for the generated corpus and for the
# real files that Debian packages ship (tests/media/real_corpus.sh), it prints an agreement
# table: for every file, whether our width, height, frame rate, sample rate, channel count and
# durations (to the millisecond) agree with ffprobe's stream values (its format duration where
# a stream has none), whether every file has a container name and every decodable stream a
# codec name, and whether a file that we call not playable has a stream that FFmpeg cannot
# decode.  Usage: bench/compare.sh [CORPUS_DIR]
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
corpus="${1:-$root/bench/corpus}"
cd "$root"

scripts/setup-deps.sh
for tool in mediainfo python3 bc; do
  if ! command -v "$tool" >/dev/null; then
    echo "compare: installing $tool" >&2
    DEBIAN_FRONTEND=noninteractive apt-get install -y -qq "$tool" >/dev/null 2>&1 ||
      { apt-get update -qq >/dev/null && DEBIAN_FRONTEND=noninteractive apt-get install -y -qq "$tool" >/dev/null; }
  fi
done
[ -f build/CMakeCache.txt ] || cmake --preset default >/dev/null
cmake --build --preset default -j "$(nproc)" --target mediaprobe_tool >/dev/null
[ -d "$corpus" ] && [ "$(ls "$corpus" | wc -l)" -ge 200 ] || bench/make_corpus.sh "$corpus"
real="$(tests/media/real_corpus.sh)"

mapfile -t files < <(find "$corpus" -maxdepth 1 -type f ! -name '.*' | sort)
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

now() { date +%s.%N; }
# Warm the page cache so that every tool reads from memory, and each program's own libraries.
cat "${files[@]}" >/dev/null
build/bin/mediaprobe info "${files[@]}" >/dev/null 2>&1 || true
mediainfo "${files[@]}" >/dev/null 2>&1 || true

# The median of three runs of one command over the whole corpus, in seconds.
median3() {
  local runs=()
  for _ in 1 2 3; do
    local a b
    a=$(now)
    "$@" >/dev/null 2>&1 || true
    b=$(now)
    runs+=("$(echo "$b - $a" | bc -l)")
  done
  printf '%s\n' "${runs[@]}" | sort -g | sed -n 2p
}

ours=$(median3 build/bin/mediaprobe info "${files[@]}")
mi=$(median3 mediainfo "${files[@]}")
t0=0
t1=$ours
t2=$(echo "$ours + $mi" | bc -l)
ff0=$(now)
for f in "${files[@]}"; do
  ffprobe -v error -show_entries \
    stream=codec_type,codec_name,width,height,avg_frame_rate,r_frame_rate,sample_rate,channels,duration:format=duration \
    -of json "$f" >"$work/ffprobe.$(basename "$f").json" || true
done
t3=$(echo "$t2 + $(now) - $ff0" | bc -l)
build/bin/mediaprobe info --json "${files[@]}" >"$work/generated.jsonl" || true

# The real files: what ffprobe and we say of each (no timing: they differ too much in size).
mapfile -t realfiles < <(find "$real" -mindepth 2 -maxdepth 2 -type f ! -name '.*' 2>/dev/null | sort)
for f in "${realfiles[@]}"; do
  ffprobe -v error -show_entries \
    stream=codec_type,codec_name,width,height,avg_frame_rate,r_frame_rate,sample_rate,channels,duration:stream_disposition=attached_pic:format=duration \
    -of json "$f" >"$work/ffprobe.$(basename "$f").json" || true
done
: >"$work/real.jsonl"
[ ${#realfiles[@]} -eq 0 ] || build/bin/mediaprobe info --json "${realfiles[@]}" >"$work/real.jsonl" || true
ffmpeg -hide_banner -decoders 2>/dev/null | awk 'NF >= 2 && $1 ~ /^[VAS]/ {print $2}' >"$work/decoders"

python3 - "$work" "${#files[@]}" "$t0" "$t1" "$t2" "$t3" <<'PY'
import json, os, sys
work, count = sys.argv[1], int(sys.argv[2])
t0, t1, t2, t3 = map(float, sys.argv[3:7])
ours, mi, ff = t1 - t0, t2 - t1, t3 - t2
print(f"files: {count}")
print(f"mediaprobe info: {ours:8.3f} s  ({1000 * ours / count:.2f} ms/file)")
print(f"mediainfo:       {mi:8.3f} s  ({1000 * mi / count:.2f} ms/file)")
print(f"ffprobe:         {ff:8.3f} s  ({1000 * ff / count:.2f} ms/file)")
print(f"mediainfo / mediaprobe: {mi / ours:6.1f}x")
print(f"ffprobe / mediaprobe:   {ff / ours:6.1f}x")

def ms(seconds):
    return None if seconds in (None, "N/A") else round(float(seconds) * 1000)

def rate(s):
    if not s or s in ("0/0", "N/A"):
        return None
    n, d = s.split("/")
    return float(n) / float(d) if float(d) else None

decoders = set(open(os.path.join(work, "decoders")).read().split())

def table(title, jsonl):
    agree = disagree = 0
    problems = []
    for line in open(os.path.join(work, jsonl)):
        o = json.loads(line)
        name = os.path.basename(o["file"])
        f = json.load(open(os.path.join(work, f"ffprobe.{name}.json")))
        fmt_ms = ms(f.get("format", {}).get("duration"))
        streams = f.get("streams", [])
        # A cover picture (an attached picture) is no video stream.
        vids = [s for s in streams if s.get("codec_type") == "video"
                and not s.get("disposition", {}).get("attached_pic")]
        auds = [s for s in streams if s.get("codec_type") == "audio"]
        diffs = []
        def check(what, mine, theirs):
            if theirs is None:
                return
            if isinstance(theirs, float):
                ok = mine is not None and abs(float(mine) - theirs) < 1e-3
            else:
                ok = str(mine) == str(theirs)
            if not ok:
                diffs.append(f"{what}: ours {mine} ffprobe {theirs}")
        if not o.get("ok"):
            diffs.append("not read: " + o.get("error", ""))
        else:
            if vids:
                s, v = vids[-1], o["Video"]
                check("width", v["Width"], s.get("width"))
                check("height", v["Height"], s.get("height"))
                check("frame rate", v["FrameRate"], rate(s.get("avg_frame_rate")) or rate(s.get("r_frame_rate")))
                check("video duration ms", v["DurationMS"], ms(s.get("duration")) if s.get("duration") else fmt_ms)
            if len(auds) != len(o["AudioStreams"]):
                diffs.append(f"audio streams: ours {len(o['AudioStreams'])} ffprobe {len(auds)}")
            for i, (s, a) in enumerate(zip(auds, o["AudioStreams"])):
                check(f"audio {i + 1} sample rate", a["SampleRate"], s.get("sample_rate"))
                check(f"audio {i + 1} channels", a["Channels"], s.get("channels"))
                check(f"audio {i + 1} duration ms", a["DurationMS"], ms(s.get("duration")) if s.get("duration") else fmt_ms)
            # Every file has a container name, and every stream that FFmpeg decodes a codec name.
            if not o["FileFormat"]:
                diffs.append("no container name")
            if vids and o["Video"]["Codec"] == "Unknown Codec" and vids[-1].get("codec_name") in decoders:
                diffs.append("video codec unnamed")
            for i, (s, a) in enumerate(zip(auds, o["AudioStreams"])):
                if a["Codec"] in ("Unknown", "Microsoft Unknown Wave Format") and s.get("codec_name") in decoders:
                    diffs.append(f"audio {i + 1} codec unnamed")
            # Not playable is right only where FFmpeg cannot decode an audio or video stream.
            media = vids + auds
            if not o["playable"]["ok"] and all(s.get("codec_name") in decoders for s in media):
                diffs.append(f"not playable ({o['playable']['code']}) though FFmpeg decodes every stream")
        if diffs:
            disagree += 1
            problems.append(f"  {name}: " + "; ".join(diffs))
        else:
            agree += 1
    print(f"{title}: fields agree with ffprobe: {agree} files; disagree: {disagree} files")
    for p in problems[:50]:
        print(p)

table("generated corpus", "generated.jsonl")
if os.path.getsize(os.path.join(work, "real.jsonl")):
    table("real corpus", "real.jsonl")
else:
    print("real corpus: not fetched (package registry out of reach?)")
sys.exit(0)
PY
