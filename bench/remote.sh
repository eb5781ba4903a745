#!/usr/bin/env bash
# What probing over HTTP costs, side by side in one run over the same loopback nginx
# (tests/servers/servers.py), the figures taken from nginx's access log:
# 1. For four files of about 1 GB (Matroska, MP4 with its index at the end (no faststart),
#    MPEG-TS, AVI): the requests and the bytes sent (headers and bodies) for
#    `mediaprobe info URL`, `ffprobe URL` and `mediainfo URL`.
# 2. Wall times through a proxy of its own (bench/delay_proxy.py) that puts 50 ms (a round trip
#    of a real network) before each connection and each request: the 1 GB MP4, and COUNT
#    corpus files (bench/link_corpus.sh) on one host, `mediaprobe info -j 8` against one
#    ffprobe per file.
# The goals for the kit are printed beside the figures; nothing is asserted. Until the kit
# reads URLs, its columns say "n/a". The large files are made once by ffmpeg from a 20 s clip
# stream-copied over and over, and cached in ~/.cache/mediaprobe/bench-remote
# (MP_BENCH_REMOTE moves it). Everything listens on 127.0.0.1 only and is stopped at the end.
# Usage: bench/remote.sh [MEDIAPROBE] [COUNT]   (default build/bin/mediaprobe, 1000)
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
tool="$(readlink -f "${1:-$root/build/bin/mediaprobe}")"
count="${2:-1000}"
cache="${MP_BENCH_REMOTE:-${XDG_CACHE_HOME:-$HOME/.cache}/mediaprobe/bench-remote}"
python=/usr/bin/python3
[ -x "$python" ] || python=python3
for p in nginx ffmpeg ffprobe mediainfo curl; do
  command -v "$p" >/dev/null || [ -x "/usr/sbin/$p" ] || {
    echo "remote: $p is missing (scripts/setup-deps.sh installs it)" >&2
    exit 1
  }
done
mkdir -p "$cache"

# --- the large files -------------------------------------------------------------------------
(
  cd "$cache"
  # A 20 s 1280x720 H.264 clip at a high rate with 5.1 AC-3, the source of every large file.
  if [ ! -s clip.mkv ]; then
    echo "remote: making the large files in $cache (once)" >&2
    ffmpeg -nostdin -hide_banner -loglevel error -y \
      -f lavfi -i "testsrc2=size=1280x720:rate=25:duration=20" \
      -f lavfi -i "sine=frequency=440:sample_rate=48000:duration=20" \
      -c:v libx264 -preset ultrafast -qp 8 -pix_fmt yuv420p -c:a ac3 -ac 6 -b:a 448k \
      -metadata:s:a:0 language=eng -f matroska .tmp.clip.mkv
    mv -f .tmp.clip.mkv clip.mkv
  fi
  loops=$((1000000000 / $(stat -c %s clip.mkv)))
  large() {
    local name="$1" format="$2"
    shift 2
    [ -s "$name" ] && return 0
    ffmpeg -nostdin -hide_banner -loglevel error -y -stream_loop "$loops" -i clip.mkv \
      -map 0 -c copy "$@" -f "$format" ".tmp.$name"
    mv -f ".tmp.$name" "$name"
  }
  large large.mkv matroska
  large large.mp4 mp4 # moov written at the end: no -movflags faststart
  large large.ts mpegts
  # AVI from the transport stream, whose H.264 is already in start-code form.
  if [ ! -s large.avi ]; then
    ffmpeg -nostdin -hide_banner -loglevel error -y -i large.ts -map 0 -c copy -f avi .tmp.large.avi
    mv -f .tmp.large.avi large.avi
  fi
)

# --- the servers -----------------------------------------------------------------------------
work="$(mktemp -d "${TMPDIR:-/tmp}/mp-remote-bench-XXXXXX")"
servers_pid="" proxy_pid="" servers_in="" proxy_in=""
# stop PID FD: closing its input ends it; waits up to 20 s, then kills it.
stop() {
  local pid="$1" fd="$2"
  [ -n "$fd" ] && eval "exec $fd>&-"
  [ -n "$pid" ] || return 0
  for _ in $(seq 200); do kill -0 "$pid" 2>/dev/null || return 0; sleep 0.1; done
  kill -9 "$pid" 2>/dev/null || true
}
cleanup() {
  stop "$proxy_pid" "$proxy_in"
  stop "$servers_pid" "$servers_in"
  rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

"$root/bench/link_corpus.sh" "$count" "$work/corpus" >/dev/null
mkdir "$work/root"
ln -s "$cache" "$work/root/large"
ln -s "$work/corpus/files" "$work/root/corpus"

exec {servers_in}> >(exec "$python" "$root/tests/servers/servers.py" "$work/root" >"$work/servers.out")
servers_pid=$!
for _ in $(seq 600); do grep -qx ready "$work/servers.out" 2>/dev/null && break; sleep 0.1; done
grep -qx ready "$work/servers.out" || { echo "remote: the servers did not start" >&2; exit 1; }
value() { awk -v k="$1" '$1 == k { print $2 }' "$work/servers.out"; }
http="$(value http)"
log="$(value access_log)"

# measure COMMAND...: "REQUESTS BYTES STATUS" of what COMMAND asked of nginx.
measure() {
  local before status=0
  before=$(wc -l <"$log")
  "$@" >/dev/null 2>&1 || status=$?
  sleep 0.3 # nginx logs a request when it ends
  awk -F'\t' -v from="$before" -v s="$status" 'NR > from { n++; b += $6 } END { printf "%d %d %d\n", n, b, s }' "$log"
}
mb() { awk -v b="$1" 'BEGIN { printf "%.2f", b / 1e6 }'; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { if (b > 0) printf "%.1fx", a / b; else printf "-" }'; }

echo "Bytes sent and requests per probe over loopback nginx (from its access log)"
printf '%-10s %8s | %5s %8s | %5s %8s | %5s %8s | %8s %8s\n' \
  file "size MB" "kit" "kit MB" "ffp" "ffp MB" "MI" "MI MB" "ffp/kit" "MI/kit"
for f in large.mkv large.mp4 large.ts large.avi; do
  url="$http/plain/large/$f"
  size=$(stat -c %s "$cache/$f")
  read -r kn kb ks < <(measure "$tool" info "$url")
  read -r fn fb _ < <(measure ffprobe -v error -show_format -show_streams -show_chapters "$url")
  read -r mn mbytes _ < <(measure mediainfo "$url")
  if [ "$ks" != 0 ] && [ "$kn" = 0 ]; then
    kreq="n/a" kmb="n/a" rf="-" rm="-"
  else
    kreq="$kn" kmb="$(mb "$kb")" rf="$(ratio "$fb" "$kb")" rm="$(ratio "$mbytes" "$kb")"
  fi
  printf '%-10s %8s | %5s %8s | %5s %8s | %5s %8s | %8s %8s\n' "$f" "$(mb "$size")" \
    "$kreq" "$kmb" "$fn" "$(mb "$fb")" "$mn" "$(mb "$mbytes")" "$rf" "$rm"
done
echo "goals for the kit: at most 4 requests (3 round trips) per file; at most 2 MB beyond the"
echo "index the file stores and the report needs; at least 5x fewer bytes than ffprobe and"
echo "20x fewer than MediaInfo"

# --- 50 ms a request -------------------------------------------------------------------------
exec {proxy_in}> >(exec "$python" "$root/bench/delay_proxy.py" "${http##*:}" 50 >"$work/proxy.out")
proxy_pid=$!
for _ in $(seq 100); do [ -s "$work/proxy.out" ] && break; sleep 0.1; done
slow="http://127.0.0.1:$(head -1 "$work/proxy.out")"

now() { date +%s.%N; }
# seconds COMMAND...: its wall time, or "n/a" when it failed without asking anything.
seconds() {
  local a b before status=0
  before=$(wc -l <"$log")
  a=$(now)
  "$@" >/dev/null 2>&1 || status=$?
  b=$(now)
  sleep 0.3
  if [ "$status" != 0 ] && [ "$(wc -l <"$log")" = "$before" ]; then
    echo "n/a"
  else
    awk -v a="$a" -v b="$b" 'BEGIN { printf "%.2f\n", b - a }'
  fi
}
echo
echo "Wall time through a proxy that adds 50 ms to each request"
url="$slow/plain/large/large.mp4"
printf '%-34s %8s %8s %8s\n' "" "kit s" "ffprobe s" "MI s"
printf '%-34s %8s %8s %8s   goal: kit at most 0.35 s\n' "1 GB MP4, index at the end" \
  "$(seconds "$tool" info "$url")" \
  "$(seconds ffprobe -v error -show_format -show_streams -show_chapters "$url")" \
  "$(seconds mediainfo "$url")"

(cd "$work/corpus/files" && find . -type f | sort | sed "s|^\./|$slow/plain/corpus/|") >"$work/urls"
ffprobe_all() {
  local u
  while IFS= read -r u; do
    ffprobe -v error -show_format -show_streams "$u" >/dev/null 2>&1 || true
  done <"$work/urls"
}
kit=$(seconds "$tool" info -j 8 --files-from "$work/urls")
ffp=$(seconds ffprobe_all)
speed="-"
[ "$kit" != "n/a" ] && speed=$(ratio "$ffp" "$kit")
printf '%-34s %8s %8s %8s   goal: kit at least 20x faster (now %s)\n' \
  "$count corpus files, one host" "$kit" "$ffp" "-" "$speed"
