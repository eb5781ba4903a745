#!/usr/bin/env bash
# Builds the kit's own FFmpeg once per machine and prints its install prefix on stdout.
#
# The source is Debian's FFmpeg package of the very version installed here (same upstream
# release, same Debian patches), fetched with apt-get through the machine's own apt sources.
# It is configured for what the kit does (demux, parse, decode, read files), static and
# position-independent with hidden symbols, so that a program or libmediaprobe.so starts without
# loading the hundred-odd libraries of the system's FFmpeg and exports none of FFmpeg's names.
# The result lands in a cache outside any clone, keyed by version and configuration, so that a
# second clone, a CI run on the same machine or the ASan build reuse it.
#
#   scripts/build-ffmpeg.sh             build when missing; print the prefix
#   scripts/build-ffmpeg.sh --prefix    print the prefix it would use; build nothing
#   scripts/build-ffmpeg.sh --config    print the configure options
#
# MEDIAPROBE_CACHE moves the cache (default ${XDG_CACHE_HOME:-~/.cache}/mediaprobe).
# Progress goes to stderr, one line per stage and a line at least every ten seconds while a stage
# runs; a full log is kept when a stage fails.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
. "$root/scripts/lib/talk.sh"

mode=build
case "${1:-}" in
  "") ;;
  --prefix) mode=prefix ;;
  --config) mode=config ;;
  *) echo "usage: scripts/build-ffmpeg.sh [--prefix | --config]" >&2; exit 2 ;;
esac

say() { echo "build-ffmpeg: $*" >&2; }
die() { say "$*"; exit 1; }

# --- The configuration -------------------------------------------------------------------------
# Everything that the probe, the play check and the filter graph can reach stays: every native
# demuxer, parser, decoder and bitstream filter (decoders select the filters they need), and the
# file protocol, and the resampler (the Opus decoder converts with it). What they never reach
# goes: encoders, muxers, the filter library, the scaler, devices, the network, hardware
# decoders, the programs.
# --disable-autodetect drops every library that configure would pick up on its own; the ones
# named after it are linked on purpose:
#   zlib      decoders of PNG and of the screen codecs (zmbv, flashsv, tscc, ...), compressed
#             headers in MOV and Matroska; libz is loaded by nearly every process anyway.
#   libdav1d  AV1: the only software AV1 decoder that Debian's FFmpeg has besides libaom, and the
#             one that it picks first.
#   libzvbi   DVB teletext, carried in many TV recordings (MPEG-TS).
# Neither has a native decoder in this FFmpeg release, so without them the play check would
# answer differently for such files than with the system's FFmpeg. (Its other external decoders
# are left out: backends/ffmpeg/ffmpeg_build_test.cpp lists each with the reason.) The kit's
# programs open libdav1d and libzvbi when such a decoder is opened, not at start
# (backends/ffmpeg/codec_libs_on_demand.cpp).
# --enable-hardcoded-tables computes the decoders' tables (AAC windows and cube roots, H.264
# and parametric-stereo code tables, ...) when FFmpeg is built instead of in every process
# that opens such a decoder: the play check of one file paid milliseconds for them.
config=(
  --disable-programs --disable-doc --disable-debug --disable-network --disable-autodetect
  --disable-avdevice --disable-avfilter --disable-swscale --disable-postproc
  --disable-encoders --disable-muxers --disable-hwaccels --disable-devices --disable-filters
  --disable-protocols --enable-protocol=file
  --enable-static --disable-shared --enable-pic --enable-hardcoded-tables
  --extra-cflags=-fvisibility=hidden
  --enable-zlib --enable-libdav1d --enable-libzvbi
)
# Bumped when the way this script builds changes in a way that the options do not show.
recipe=1
# The Debian packages whose libraries and headers the build takes; part of the cache key.
deps=(libdav1d-dev libzvbi-dev zlib1g-dev)

if [ "$mode" = config ]; then
  printf '%s\n' "${config[@]}"
  exit 0
fi

# --- Which FFmpeg: the source version of the installed libavcodec ------------------------------
pkg_version() { dpkg-query -W -f='${Version}' "$1" 2>/dev/null || true; }
srcpkg="$(dpkg-query -W -f='${source:Package}' libavcodec-dev 2>/dev/null || true)"
srcver="$(dpkg-query -W -f='${source:Version}' libavcodec-dev 2>/dev/null || true)"
[ -n "$srcpkg" ] && [ -n "$srcver" ] ||
  die "libavcodec-dev is not installed; run scripts/setup-deps.sh first"
upstream="${srcver#*:}"      # without the epoch
upstream="${upstream%%-*}"   # without the Debian revision

# FFmpeg is compiled with the system's C compiler, whatever CC says for the kit (clang for the
# fuzzers): archives of plain C link into either.
cc_id="$(cc --version 2>/dev/null | head -n1)"
dep_versions=""
for p in "${deps[@]}"; do dep_versions+="$p=$(pkg_version "$p") "; done
hash="$(printf '%s\n' "$recipe" "$cc_id" "$dep_versions" "${config[@]}" | sha256sum | cut -c1-12)"
[ -n "${MEDIAPROBE_CACHE:-}${XDG_CACHE_HOME:-}${HOME:-}" ] ||
  die "no cache folder: set MEDIAPROBE_CACHE, XDG_CACHE_HOME or HOME"
cache="${MEDIAPROBE_CACHE:-${XDG_CACHE_HOME:-${HOME:-}/.cache}/mediaprobe}/ffmpeg"
key="${srcver#*:}-$hash"
prefix="$cache/$key"

if [ "$mode" = prefix ] || [ -f "$prefix/.complete" ]; then
  echo "$prefix"
  exit 0
fi

mkdir -p "$cache"
# One build per key at a time: a second clone configuring at the same moment waits for the
# first and then takes its result.
exec 9>"$cache/$key.lock"
if ! flock -n 9; then
  say "another build of the same FFmpeg is running; waiting for it"
  waiting=$SECONDS
  until flock -w "$talk_beat" 9; do
    done_files="$(grep -c -E '^(CC|CXX|X86ASM|AS)'$'\t' "$cache/$key.work/log" 2>/dev/null || true)"
    say "    still waiting, $(talk_time $((SECONDS - waiting))) so far" \
      "(it has compiled ${done_files:-0} of about 1340 files)"
  done
fi
if [ -f "$prefix/.complete" ]; then
  echo "$prefix"
  exit 0
fi

jobs="$(nproc)"
# How long it takes: from the last whole build on this machine ("JOBS SECONDS" lines in $times),
# else from the measured build below whose job count is nearest (the slower of two with the same
# count), its processor time shared out among this machine's jobs. Whole builds, from the
# download to the install:
#   jobs  seconds  where
#      2      628  Debian 12 on 2 cores of its own
#      2      491  2 of 15 cores (AMD EPYC, taskset), load average 37 on the 15
#      6      122  6 of the same 15 cores, load average 17
times="$cache/build-times"
measured=("2 628" "2 491" "6 122")
if [[ "$(tail -n 1 "$times" 2>/dev/null)" =~ ^([0-9]+)\ ([0-9]+)$ ]]; then
  core_seconds=$((BASH_REMATCH[1] * BASH_REMATCH[2]))
else
  best=""
  for row in "${measured[@]}"; do
    read -r row_jobs row_seconds <<<"$row"
    d=$((row_jobs > jobs ? row_jobs - jobs : jobs - row_jobs))
    if [ -z "$best" ] || [ "$d" -lt "$best" ] ||
      { [ "$d" -eq "$best" ] && [ $((row_jobs * row_seconds)) -gt "$core_seconds" ]; }; then
      best=$d core_seconds=$((row_jobs * row_seconds))
    fi
  done
fi
say "building FFmpeg $upstream (Debian's $srcver) for the kit, once for this machine: about" \
  "$(( (core_seconds + 60 * jobs - 1) / (60 * jobs) )) minutes with $jobs idle cores, longer on a" \
  "busy machine; later builds and other clones reuse it from $cache"
started=$SECONDS
work="$cache/$key.work"
mkdir -p "$work"
log="$work/log"
: >"$log"

# Runs a command with its output in the log and says every $talk_beat seconds that it still runs;
# answers the command's status.
logged() {
  local pid status=0 t0=$SECONDS
  "$@" >>"$log" 2>&1 &
  pid=$!
  while ! wait_a_while "$pid"; do
    say "    still at it, $(talk_time $((SECONDS - t0))) so far"
  done
  wait "$pid" || status=$?
  return "$status"
}

# Runs a stage, its output into the log; shows the end of the log when it fails.
run_logged() {
  if ! logged "$@"; then
    tail -n 30 "$log" >&2
    die "failed: $*  (whole log: $log)"
  fi
}

# --- 1. The source, through a private apt state ------------------------------------------------
# The system's apt configuration stays untouched: the source entries, the package lists and the
# downloads live in the cache, and apt is pointed at them with -o options.
apt_dir="$cache/apt"
srcdir="$apt_dir/source"
dsc="$srcdir/${srcpkg}_${srcver#*:}.dsc"
apt_opts=(
  -o "Dir::Etc::SourceList=$apt_dir/sources.list"
  -o "Dir::Etc::SourceParts=$apt_dir/sources.list.d"
  -o "Dir::State=$apt_dir/state"
  -o "Dir::Cache=$apt_dir/cache"
  # The private folders belong to this user; apt's download sandbox user may not reach them.
  -o "APT::Sandbox::User=$(id -un)"
  -q
)

# The URIs that serve the installed version of the package: only those need source entries.
origin_uris() {
  apt-cache policy libavcodec-dev 2>/dev/null | awk '
    /^ \*\*\* / { mine = 1; next }
    /^     [^ ]/ { mine = 0 }
    mine && $2 ~ /:\/\// { u = $2; sub(/\/+$/, "", u); print u }'
}

# Repeats the machine's configured "deb" entries as "deb-src" entries in the private folder, in
# the same format (one-line or deb822) and with the same options (Signed-By, ...), keeping those
# whose URI serves the installed FFmpeg (all of them when apt names none).
write_sources() {
  local SL="" SP="" uris f base
  eval "$(apt-config shell SL Dir::Etc::sourcelist/f SP Dir::Etc::sourceparts/d)"
  uris="$(origin_uris | sort -u | tr '\n' ' ')"
  rm -rf "$apt_dir/sources.list.d"
  mkdir -p "$apt_dir/sources.list.d" "$apt_dir/state/lists/partial" \
    "$apt_dir/cache/archives/partial"
  : >"$apt_dir/sources.list"
  for f in "$SL" "$SP"*.list "$SP"*.sources; do
    [ -f "$f" ] || continue
    base="$(basename "$f")"
    case "$f" in
      *.sources)
        awk -v uris="$uris" '
          function flush(  i) {
            if (n && keep && deb && enabled) { for (i = 1; i <= n; i++) print lines[i]; print "" }
            n = 0; keep = 0; deb = 0; enabled = 1
          }
          BEGIN { enabled = 1; split(uris, u, " "); for (k in u) want[u[k]] = 1; all = (uris == "") }
          /^[ \t]*$/ { flush(); next }
          /^#/ { next }
          {
            line = $0; field = tolower($1)
            if (field == "types:") {
              for (i = 2; i <= NF; i++) if ($i == "deb") deb = 1
              line = "Types: deb-src"
            } else if (field == "uris:") {
              for (i = 2; i <= NF; i++) { x = $i; sub(/\/+$/, "", x); if (all || (x in want)) keep = 1 }
            } else if (field == "enabled:" && tolower($2) == "no") {
              enabled = 0
            }
            lines[++n] = line
          }
          END { flush() }' "$f" >"$apt_dir/sources.list.d/$base"
        ;;
      *)
        awk -v uris="$uris" '
          BEGIN { split(uris, u, " "); for (k in u) want[u[k]] = 1; all = (uris == "") }
          $1 == "deb" {
            rest = substr($0, index($0, "deb") + 3)
            opts = ""
            if (match(rest, /^[ \t]*\[[^]]*\]/)) { opts = substr(rest, 1, RLENGTH); rest = substr(rest, RLENGTH + 1) }
            split(rest, w, " "); x = w[1]; sub(/\/+$/, "", x)
            if (all || (x in want)) print "deb-src" opts rest
          }' "$f" >"$apt_dir/sources.list.d/${base%.list}.list"
        ;;
    esac
  done
}

if [ ! -f "$dsc" ]; then
  say "1/4 fetching the source package $srcpkg $srcver through this machine's apt sources"
  write_sources
  # A source that serves no source packages fails its part of the update without harm; what
  # counts is whether the package can be fetched afterwards.
  logged apt-get "${apt_opts[@]}" update || true
  # Into a folder of its own first: the .dsc, which marks a complete download, comes last.
  download="$apt_dir/download"
  rm -rf "$download"
  mkdir -p "$download" "$srcdir"
  if ! (cd "$download" && logged apt-get "${apt_opts[@]}" source --download-only \
    "$srcpkg=$srcver"); then
    tail -n 15 "$log" >&2
    die "cannot fetch the source of $srcpkg $srcver (is the package registry reachable?)." \
      "Configure with -DMEDIAPROBE_SYSTEM_FFMPEG=ON to build on the system's FFmpeg instead."
  fi
  find "$download" -maxdepth 1 -type f ! -name '*.dsc' -exec mv -f {} "$srcdir/" \;
  mv -f "$download/$(basename "$dsc")" "$dsc"
  rm -rf "$download"
else
  say "1/4 source package $srcpkg $srcver already fetched"
fi

# --- 2. Unpack with Debian's patches ------------------------------------------------------------
src="$work/src"
if [ ! -f "$src/.unpacked" ]; then
  say "2/4 unpacking and applying Debian's patches"
  rm -rf "$src"
  # apt checked the files against the signed index when it fetched them; dpkg-source checks them
  # against the .dsc again here.
  run_logged dpkg-source -x "$dsc" "$src"
  touch "$src/.unpacked"
else
  say "2/4 source already unpacked"
fi

# --- 3. Configure -------------------------------------------------------------------------------
build="$work/build"
stamp="$(printf '%s\n' "$prefix" "${config[@]}" | sha256sum | cut -c1-16)"
if [ "$(cat "$build/.configured" 2>/dev/null)" != "$stamp" ]; then
  say "3/4 configuring (demuxers, parsers, decoders, bitstream filters, the file protocol)"
  rm -rf "$build"
  mkdir -p "$build"
  (cd "$build" && run_logged "$src/configure" --cc=cc --prefix="$prefix" "${config[@]}")
  echo "$stamp" >"$build/.configured"
  whole=1
else
  say "3/4 already configured; going on where the last build stopped"
fi

# --- 4. Compile and install ----------------------------------------------------------------------
# FFmpeg's quiet make prints one line per file that it makes ("CC", "X86ASM", ...); a dry run
# counts the files still to make, so that a resumed build counts right too.
left="$(make -C "$build" -n 2>/dev/null | grep -c -E '^printf "(CC|CXX|X86ASM|AS)' || true)"
say "4/4 compiling $left files with $jobs jobs"
# Reads make's lines as they come and says how far it is every $talk_beat seconds.
show_progress() {
  local line count=0 pct last=$SECONDS status
  while :; do
    if IFS= read -r -t "$(talk_left "$last")" line; then
      case "$line" in
        CC$'\t'* | CXX$'\t'* | X86ASM$'\t'* | AS$'\t'*) count=$((count + 1)) ;;
      esac
    else
      status=$?
      [ "$status" -gt 128 ] || break
    fi
    if [ $((SECONDS - last)) -ge "$talk_beat" ]; then
      pct=$((left > 0 ? 100 * count / left : 0))
      say "    $pct% ($count of $left files, $(talk_time $((SECONDS - started))) so far)"
      last=$SECONDS
    fi
  done
}
if ! make -C "$build" -j"$jobs" 2>&1 | tee -a "$log" | show_progress; then
  tail -n 30 "$log" >&2
  die "compiling failed (whole log: $log)"
fi
rm -rf "$prefix"
run_logged make -C "$build" install
touch "$prefix/.complete"
rm -rf "$work"
# A build that went on from where another stopped says nothing of how long a whole one takes.
[ -z "${whole:-}" ] || echo "$jobs $((SECONDS - started))" >>"$times"
minutes=$(( (SECONDS - started) / 60 )); seconds=$(( (SECONDS - started) % 60 ))
say "done in ${minutes}m${seconds}s: $prefix ($(du -sh "$prefix" | cut -f1))"
echo "$prefix"
