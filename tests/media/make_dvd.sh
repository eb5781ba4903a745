#!/usr/bin/env bash
# Makes the test DVD-Video volumes in OUTDIR with ffmpeg (MPEG-2 program streams), spumux
# (subpictures) and dvdauthor, and an ISO image of one with genisoimage:
#   threetitles/      PAL, three title sets of one title each:
#                     1: 720x576 16:9, AC-3 2ch German + AC-3 6ch English, French subpictures,
#                        3 chapters, 3 s;  2: 720x576 4:3, MPEG-1 audio Italian, 1 chapter, 2 s;
#                     3: 352x288 4:3, LPCM Spanish, 2 chapters, 4 s
#   ntsc/             NTSC 720x480 4:3, one title set with two titles (LPCM Japanese):
#                     1: 2 chapters, 3 s;  2: 1 chapter, 2 s
#   threetitles.iso   an image of threetitles/
# A volume that is there and newer than this script is kept. Every byte comes from below.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/media_lib.sh"
media_start "$@"

work=".work"
mkdir -p "$work"
# encode FILE ffmpeg-arguments...: an MPEG-2 program stream for DVD, through a temporary name, on
# one thread (as make_media.sh does, for the same bytes on every machine).
encode() {
  local file="$work/$1"
  shift
  ffmpeg -nostdin -hide_banner -loglevel fatal -y "$@" -threads 1 -f dvd "$file.tmp"
  mv -f "$file.tmp" "$file"
}
# author NAME FORMAT: dvdauthor the XML on standard input into NAME/VIDEO_TS, through a
# temporary folder.
author() {
  local name="$1" format="$2"
  rm -rf "$name.tmp"
  (cd "$work" && VIDEO_FORMAT="$format" dvdauthor -o "../$name.tmp" -x /dev/stdin >dvdauthor.log 2>&1) ||
    { cat "$work/dvdauthor.log" >&2; exit 1; }
  rm -rf "$name"
  mv "$name.tmp" "$name"
}
pal() { echo "testsrc=size=$1:rate=25:duration=$2"; }
ntsc() { echo "testsrc=size=720x480:rate=30000/1001:duration=$1"; }
tone() { echo "sine=frequency=$1:sample_rate=48000:duration=$2"; }

if ! fresh threetitles/VIDEO_TS/VIDEO_TS.IFO; then
  encode t1.mpg -f lavfi -i "$(pal 720x576 3)" -f lavfi -i "$(tone 440 3)" -f lavfi -i "$(tone 660 3)" \
    -map 0:v -map 1:a -map 2:a -target pal-dvd -aspect 16:9 -b:v 1M -c:a ac3 -b:a 192k \
    -ac:a:0 2 -ac:a:1 6
  # One subpicture (a white bar) from 0.5 s to 2 s.
  ffmpeg -nostdin -hide_banner -loglevel fatal -y -f lavfi -i "color=c=white:s=200x40:d=1" \
    -frames:v 1 -pix_fmt rgb24 "$work/bar.png"
  cat >"$work/subs.xml" <<'XML'
<subpictures format="PAL"><stream>
  <spu start="00:00:00.50" end="00:00:02.00" image="bar.png"/>
</stream></subpictures>
XML
  (cd "$work" && spumux subs.xml <t1.mpg >t1s.mpg.tmp 2>spumux.log) || { cat "$work/spumux.log" >&2; exit 1; }
  mv -f "$work/t1s.mpg.tmp" "$work/t1s.mpg"
  encode t2.mpg -f lavfi -i "$(pal 720x576 2)" -f lavfi -i "$(tone 440 2)" \
    -target pal-dvd -aspect 4:3 -b:v 1M -c:a mp2 -b:a 192k
  encode t3.mpg -f lavfi -i "$(pal 352x288 4)" -f lavfi -i "$(tone 550 4)" \
    -target pal-dvd -s 352x288 -aspect 4:3 -b:v 800k -c:a pcm_s16be -ac 2
  author threetitles PAL <<'XML'
<dvdauthor>
  <vmgm/>
  <titleset><titles>
    <video format="pal" aspect="16:9" widescreen="nopanscan"/>
    <audio lang="de"/><audio lang="en"/>
    <subpicture lang="fr"/>
    <pgc><vob file="t1s.mpg" chapters="0,0:01,0:02"/></pgc>
  </titles></titleset>
  <titleset><titles>
    <video format="pal" aspect="4:3"/>
    <audio lang="it"/>
    <pgc><vob file="t2.mpg"/></pgc>
  </titles></titleset>
  <titleset><titles>
    <video format="pal" aspect="4:3" resolution="352xhalf"/>
    <audio lang="es"/>
    <pgc><vob file="t3.mpg" chapters="0,0:02"/></pgc>
  </titles></titleset>
</dvdauthor>
XML
fi

if ! fresh ntsc/VIDEO_TS/VIDEO_TS.IFO; then
  encode n1.mpg -f lavfi -i "$(ntsc 3)" -f lavfi -i "$(tone 440 3)" \
    -target ntsc-dvd -aspect 4:3 -b:v 1M -c:a pcm_s16be -ac 2
  encode n2.mpg -f lavfi -i "$(ntsc 2)" -f lavfi -i "$(tone 660 2)" \
    -target ntsc-dvd -aspect 4:3 -b:v 1M -c:a pcm_s16be -ac 2
  author ntsc NTSC <<'XML'
<dvdauthor>
  <vmgm/>
  <titleset><titles>
    <video format="ntsc" aspect="4:3"/>
    <audio lang="ja"/>
    <pgc><vob file="n1.mpg" chapters="0,0:01.5"/></pgc>
    <pgc><vob file="n2.mpg"/></pgc>
  </titles></titleset>
</dvdauthor>
XML
fi

if ! fresh threetitles.iso || [ threetitles.iso -ot threetitles/VIDEO_TS/VIDEO_TS.IFO ]; then
  genisoimage -quiet -dvd-video -V THREETITLES -o threetitles.iso.tmp threetitles
  mv -f threetitles.iso.tmp threetitles.iso
fi
rm -rf "$work"
