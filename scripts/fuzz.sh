#!/usr/bin/env bash
# shellcheck disable=SC2317  # the seeds_TARGET functions below are called by name
# Fuzzes one target for SECONDS (default 600) with libFuzzer, under AddressSanitizer and UBSan,
# in a build of its own (build-fuzz/, or $MP_FUZZ_BUILD). Every run starts from the target's
# seeds (made here from the test media, discs and files below) and the corpus kept in
# fuzz/corpus/TARGET/, and merges what it found back into that corpus, minimised. A crashing or
# hanging input is copied to the target's regressions folder; the tests replay both.
#   scripts/fuzz.sh TARGET [SECONDS]
#   scripts/fuzz.sh [SECONDS]           the probe, as before
# Targets:
#   probe            the probe and the play check; each input is a media file
#   dvd              the DVD reader; each input is a VIDEO_TS.IFO and a VTS_01_0.IFO
#   graph_file       compound files, the graph loader behind them, a transacted rewrite
#   media_type_data  the "data" property of a media type and a form file's property list
#   registry         the installer's registry file (user.reg) and the IDE lookups over it
#   ini              the installer's configuration file (pkgsetup.ini)
set -euo pipefail
cd "$(dirname "$0")/.."

target=probe
if [ $# -gt 0 ] && ! [[ "$1" =~ ^[0-9]+$ ]]; then
  target="$1"
  shift
fi
seconds="${1:-600}"
build="${MP_FUZZ_BUILD:-build-fuzz}"

# Per target: its regressions folder, libFuzzer's limits (the run's, then the merge's input
# length), the other programs its seeds need, and the function that makes its seeds.
regressions="fuzz/regressions/$target"
max_len=65536 merge_len=65536 timeout=10 rss=2048 extra=""
case "$target" in
  probe) regressions=fuzz/regressions max_len=262144 timeout=20 rss=4096 ;;
  dvd) ;;
  graph_file) regressions=fuzz/graph_file_regressions timeout=20 rss=4096 extra=mediaprobe_tool ;;
  media_type_data) regressions=fuzz/media_type_regressions timeout=20 rss=4096 ;;
  registry) max_len=4096 merge_len=4096 ;;
  ini) max_len=8192 merge_len=8192 ;;
  *) echo "usage: scripts/fuzz.sh [probe|dvd|graph_file|media_type_data|registry|ini] [SECONDS]" >&2
    exit 2 ;;
esac

# The seeds of each target, written into the folder given.
seeds_probe() {
  local media="$build/media"
  tests/media/make_media.sh "$media" >/dev/null
  find "$media" -maxdepth 1 -type f -size -2M -readable -exec cp -f {} "$1/" \; 2>/dev/null || true
  # Real files that Debian packages ship reach paths that our own clips do not.
  local real
  real="$(tests/media/real_corpus.sh)"
  if [ -n "$real" ]; then
    find "$real" -mindepth 2 -maxdepth 2 -type f ! -name '.*' -size -2M -exec cp -f {} "$1/" \;
  fi
}

seeds_dvd() {
  local discs="$build/dvd" disc vts n
  tests/media/make_dvd.sh "$discs" >/dev/null
  # Each input pairs two IFO files: the first one's length, 4 bytes little-endian, then both.
  for disc in threetitles ntsc; do
    for vts in "$discs/$disc"/VIDEO_TS/VTS_*_0.IFO; do
      n=$(stat -c %s "$discs/$disc/VIDEO_TS/VIDEO_TS.IFO")
      printf "\\x$(printf %02x $((n & 255)))\\x$(printf %02x $(((n >> 8) & 255)))\\x$(printf %02x $(((n >> 16) & 255)))\\x00" \
        >"$1/$disc-$(basename "$vts" .IFO)"
      cat "$discs/$disc/VIDEO_TS/VIDEO_TS.IFO" "$vts" >>"$1/$disc-$(basename "$vts" .IFO)"
    done
  done
}

seeds_graph_file() {
  local media="$build/media" clip
  tests/media/make_media.sh "$media" >/dev/null
  for clip in avi_xvid_pcm.avi pcm16_stereo_44100.wav mkv_h264_2vorbis_sub.mkv; do
    [ -f "$1/$clip.grf" ] ||
      ASAN_OPTIONS=detect_leaks=0 "$build/bin/mediaprobe" graph --save "$1/$clip.grf" \
        "$media/$clip" >/dev/null
  done
  [ -f "$1/msibuild.msi" ] || msibuild "$1/msibuild.msi" -s "seed" "mediaprobe" 1252 \
    "{9C3E1F0A-5B7D-4E2C-8A61-3F0D2B4C6E18}" >/dev/null 2>&1 || true
}

seeds_media_type_data() {
  # A video type with a 4-byte block, as the "data" payload and as a property list around it.
  local image='\x76\x69\x64\x73\x00\x00\x10\x00\x80\x00\x00\xaa\x00\x38\x9b\x71'
  image+='\x59\x55\x59\x32\x00\x00\x10\x00\x80\x00\x00\xaa\x00\x38\x9b\x71'
  image+='\xff\xff\xff\xff\x00\x00\x00\x00\x01\x00\x00\x00'
  image+='\x80\x9f\x58\x05\x56\xc3\xce\x11\xbf\x01\x00\xaa\x00\x55\x59\x5a'
  image+='\x00\x00\x00\x00\x04\x00\x00\x00\x00\x00\x00\x00wxyz'
  printf "$image" >"$1/video.bin"
  { printf '\x04data\x0a\x4c\x00\x00\x00'; printf "$image"; printf '\x00'; } >"$1/list.bin"
}

seeds_registry() {
  # A prefix's registry as Wine writes it: string, expandable, dword, hex and multi-string
  # values, escapes, a long hex value over several lines, CR LF line ends in a second copy.
  cat >"$1/user.reg" <<'REG'
WINE REGISTRY Version 2
;; All keys relative to \\User\\S-1-5-21-0-0-0-1000

#arch=win32

[Software\\Borland\\Delphi\\7.0] 1700000000
#time=1da1b2c3d4e5f60
"App"="C:\\Program Files\\Borland\\Delphi7\\Bin\\delphi32.exe"
"RootDir"="C:\\Program Files\\Borland\\Delphi7\\"

[Software\\Borland\\Delphi\\7.0\\Library] 1700000000
"Package DPL Output"="$(DELPHI)\\Projects\\Bpl"
"Package DCP Output"=str(2):"$(DELPHI)\\Projects\\Bpl"
"Search Path"="$(DELPHI)\\Lib;$(DELPHI)\\Bin;C:\\Comp \"q\"\t\\x263a"
"Count"=dword:0000002a
"Raw"=hex:00,01,02,ff,\
  10,20
"Multi"=hex(7):41,00,00,00,42,00,00,00,00,00
@="default"

[Software\\Codegear\\BDS\\6.0\\Environment Variables] 1700000000
"BDSCOMMONDIR"="C:\\Users\\Public\\Documents\\RAD Studio\\6.0"
"BDS"=hex(2):43,00,3a,00,5c,00,00,00
REG
  sed 's/$/\r/' "$1/user.reg" >"$1/user-crlf.reg"
}

seeds_ini() {
  cat >"$1/pkgsetup.ini" <<'INI'
; the kit's configuration
[main]
packages_count=4

[package_1]
type=dpk
delphi_version=7
filename=Source\kit7.dpk

[package_2]
type=sourcedir
delphi_version=2009
filename=Source\

[package_3]
type=bpl_dcp_copy
delphi_version=0x7D7
bpl=Bin\kit.bpl
dcp="C:\Lib\kit.dcp"

[package_4]
type=manual
delphi_version=$7D9
comment=  Restart the IDE.  
INI
  tr '\n' '\r' <"$1/pkgsetup.ini" >"$1/pkgsetup-cr.ini"
  { printf '\xff\xfe'; iconv -f UTF-8 -t UTF-16LE "$1/pkgsetup.ini"; } >"$1/pkgsetup-utf16le.ini"
  { printf '\xfe\xff'; iconv -f UTF-8 -t UTF-16BE "$1/pkgsetup.ini"; } >"$1/pkgsetup-utf16be.ini"
  { printf '\xef\xbb\xbf'; cat "$1/pkgsetup.ini"; } >"$1/pkgsetup-utf8bom.ini"
}

. scripts/fuzz-corpus.sh
scripts/setup-deps.sh
export CC=clang CXX=clang++
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DMP_FUZZ=ON -DMP_SANITIZE=ON \
  -DMP_BUILD_TESTS=OFF -DMP_BUILD_BENCH=OFF -DMP_BUILD_GUI=OFF -DMP_WERROR=ON >/dev/null
# shellcheck disable=SC2086
cmake --build "$build" -j "$(nproc)" --target "fuzz_$target" $extra

seeds="$build/seeds-$target" corpus="$build/corpus-$target" artifacts="$build/artifacts-$target/"
mkdir -p "$seeds" "$corpus" "$artifacts" "fuzz/corpus/$target" "$regressions"
"seeds_$target" "$seeds"
find "$regressions" -maxdepth 1 -type f ! -name .keep -exec cp -f {} "$seeds/" \;
dict=()
[ -f "fuzz/$target.dict" ] && dict=(-dict="fuzz/$target.dict")

set +e
ASAN_OPTIONS=detect_leaks=1:allocator_may_return_null=1 \
  "$build/bin/fuzz_$target" "$corpus" "$seeds" "fuzz/corpus/$target" "${dict[@]}" \
  -max_total_time="$seconds" -max_len="$max_len" -timeout="$timeout" -rss_limit_mb="$rss" \
  -artifact_prefix="$artifacts" -print_final_stats=1
rc=$?
set -e
keep_corpus "$build/bin/fuzz_$target" "fuzz/corpus/$target" "$corpus" -max_len="$merge_len" \
  -timeout="$timeout" -rss_limit_mb="$rss"
for a in "$artifacts"*; do
  [ -f "$a" ] || continue
  cp -f "$a" "$regressions/"
  echo "fuzz: kept $(basename "$a") in $regressions/" >&2
done
exit $rc
