#!/usr/bin/env bash
# Makes the test media of the stream details in OUTDIR with the ffmpeg program: each file
# carries what the details report (languages, titles and flags, subtitle formats, chapters,
# tags, HDR10 and HLG, rotation, interlacing, 5.1 AC-3). A file that exists and is newer than
# this script is kept. Every byte comes from the commands below.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/media_lib.sh"
media_start "$@"

video="testsrc=size=320x240:rate=25:duration=2"
tone="sine=frequency=440:sample_rate=48000:duration=2"

# Subtitles and chapters as text.
printf '1\n00:00:00,000 --> 00:00:01,000\nOne\n\n2\n00:00:01,000 --> 00:00:02,000\nTwo\n' >subs.srt
cat >subs.ass <<'ASS'
[Script Info]
ScriptType: v4.00+

[V4+ Styles]
Format: Name, Fontname, Fontsize, PrimaryColour, SecondaryColour, OutlineColour, BackColour, Bold, Italic, Underline, StrikeOut, ScaleX, ScaleY, Spacing, Angle, BorderStyle, Outline, Shadow, Alignment, MarginL, MarginR, MarginV, Encoding
Style: Default,Arial,20,&H00FFFFFF,&H000000FF,&H00000000,&H00000000,0,0,0,0,100,100,0,0,1,1,0,2,10,10,10,1

[Events]
Format: Layer, Start, End, Style, Name, MarginL, MarginR, MarginV, Effect, Text
Dialogue: 0,0:00:00.00,0:00:01.00,Default,,0,0,0,,Eins
ASS
cat >chapters.txt <<'META'
;FFMETADATA1
title=Details test
artist=The kit's tests
[CHAPTER]
TIMEBASE=1/1000
START=0
END=800
title=Opening
[CHAPTER]
TIMEBASE=1/1000
START=800
END=2000
title=Ending
META

# Matroska: three audio tracks and three subtitle tracks with languages, titles and flags,
# two chapters and container tags.
encode tracks.mkv -f lavfi -i "$video" -f lavfi -i "$tone" -f lavfi -i "$tone" -f lavfi -i "$tone" \
  -i subs.srt -i subs.ass -i subs.srt -i chapters.txt \
  -map 0:v -map 1:a -map 2:a -map 3:a -map 4:s -map 5:s -map 6:s -map_metadata 7 -map_chapters 7 \
  -c:v libx264 -preset ultrafast -pix_fmt yuv420p -c:a aac -b:a 64k -ac 2 -c:s:0 srt -c:s:1 ass -c:s:2 srt \
  -metadata:s:a:0 language=ger -metadata:s:a:0 title="Deutsch" -disposition:a:0 default \
  -metadata:s:a:1 language=eng -metadata:s:a:1 title="Director's commentary" -disposition:a:1 comment \
  -metadata:s:a:2 language=fre -disposition:a:2 visual_impaired \
  -metadata:s:s:0 language=eng -metadata:s:s:0 title="Signs" -disposition:s:0 forced \
  -metadata:s:s:1 language=deu -disposition:s:1 0 \
  -metadata:s:s:2 language=spa -disposition:s:2 hearing_impaired \
  -f matroska
# MP4: mov_text subtitles, 5.1 AC-3 audio, an H.264 stream that ends with its index (no faststart).
encode movtext_ac3.mp4 -f lavfi -i "$video" -f lavfi -i "$tone" -i subs.srt \
  -map 0:v -map 1:a -map 2:s -c:v libx264 -preset ultrafast -pix_fmt yuv420p \
  -c:a ac3 -ac 6 -b:a 384k -c:s mov_text -metadata:s:s:0 language=jpn -metadata:s:a:0 language=eng \
  -f mp4
# HEVC 10-bit HDR10: the mastering display and light level in the bitstream's SEI only.
encode hdr10.mkv -f lavfi -i "testsrc=size=320x240:rate=24000/1001:duration=1" -c:v libx265 -preset ultrafast \
  -pix_fmt yuv420p10le -color_primaries bt2020 -color_trc smpte2084 -colorspace bt2020nc -color_range tv \
  -x265-params "log-level=error:hdr10=1:repeat-headers=1:colorprim=bt2020:transfer=smpte2084:colormatrix=bt2020nc:master-display=G(13250,34500)B(7500,3000)R(34000,16000)WP(15635,16450)L(10000000,50):max-cll=1000,400" \
  -f matroska
# HEVC 10-bit HLG in MP4.
encode hlg.mp4 -f lavfi -i "testsrc=size=320x240:rate=25:duration=1" -c:v libx265 -preset ultrafast \
  -pix_fmt yuv420p10le -color_primaries bt2020 -color_trc arib-std-b67 -colorspace bt2020nc \
  -x265-params "log-level=error:colorprim=bt2020:transfer=arib-std-b67:colormatrix=bt2020nc" \
  -tag:v hvc1 -f mp4
# A phone's portrait video: landscape frames that the player turns by 90 degrees clockwise.
# This ffmpeg writes no rotation of its own, so the track header's display matrix (36 bytes,
# 40 bytes into a version 0 tkhd payload) becomes that of a 90 degree turn, as phones write it:
# a=0 b=1 c=-1 d=0 in 16.16, w=1 in 2.30.
encode rotated_base.mp4 -f lavfi -i "$video" -c:v libx264 -preset ultrafast -pix_fmt yuv420p -f mp4
if ! fresh rotated.mp4; then
  /usr/bin/python3 - rotated_base.mp4 .tmp.rotated.mp4 <<'PY'
import struct, sys
data = bytearray(open(sys.argv[1], "rb").read())
at = data.find(b"tkhd") - 4
assert at >= 0 and data[at + 8] == 0, "a version 0 tkhd"
data[at + 48:at + 84] = struct.pack(">9i", 0, 0x10000, 0, -0x10000, 0, 0, 0, 0, 0x40000000)
open(sys.argv[2], "wb").write(data)
PY
  mv -f .tmp.rotated.mp4 rotated.mp4
fi
# Interlaced MPEG-2 (top field first), 16:9 on 720x576, with MP2 audio in a transport stream.
encode interlaced.ts -f lavfi -i "testsrc=size=720x576:rate=25:duration=1" -f lavfi -i "$tone" \
  -c:v mpeg2video -b:v 2M -flags +ilme+ildct -top 1 -aspect 16:9 -c:a mp2 -f mpegts
# Variable frame rate: the first second at 25 frames per second, then every fifth frame only.
encode vfr.mp4 -f lavfi -i "testsrc=size=320x240:rate=25:duration=4" \
  -vf "select='lt(n\,25)+not(mod(n\,5))'" -vsync vfr -c:v libx264 -preset ultrafast -f mp4
# EIA-608 captions as ATSC A/53 carries them: an MPEG-2 stream with one caption pair in user
# data ("GA94", type 3, one cc_data triplet) before the first slice of each picture, remuxed
# into a transport stream.
encode cc_base.m2v -f lavfi -i "testsrc=size=320x240:rate=25:duration=2" -c:v mpeg2video -g 12 \
  -f mpeg2video
if ! fresh cc.m2v; then
  /usr/bin/python3 - cc_base.m2v .tmp.cc.m2v <<'PY'
import sys
data = open(sys.argv[1], "rb").read()
cc = b"\x00\x00\x01\xb2GA94\x03\x41\xff\xfc\x94\x2c\xff"
out, at = bytearray(), 0
while (picture := data.find(b"\x00\x00\x01\x00", at)) >= 0:
    slice_ = data.find(b"\x00\x00\x01\x01", picture)
    out += data[at:slice_] + cc
    at = slice_
out += data[at:]
open(sys.argv[2], "wb").write(out)
PY
  mv -f .tmp.cc.m2v cc.m2v
fi
encode cc.ts -fflags +genpts -r 25 -i cc.m2v -c copy -f mpegts
# Dolby Vision profile 8.1 (an HDR10 base layer) as MP4 declares it: the configuration record
# (dvcC: version 1.0, profile 8, level 4, RPU and base layer present, compatibility 1) added to
# the HEVC sample entry of an HDR10 file whose index comes after its media data.
encode dovi_base.mp4 -f lavfi -i "testsrc=size=320x240:rate=25:duration=1" -c:v libx265 \
  -preset ultrafast -pix_fmt yuv420p10le -color_primaries bt2020 -color_trc smpte2084 \
  -colorspace bt2020nc -x265-params "log-level=error:colorprim=bt2020:transfer=smpte2084:colormatrix=bt2020nc" \
  -tag:v hvc1 -f mp4
if ! fresh dovi.mp4; then
  /usr/bin/python3 - dovi_base.mp4 .tmp.dovi.mp4 <<'PY'
import struct, sys
data = bytearray(open(sys.argv[1], "rb").read())
dvcc = struct.pack(">I4sBBHB19x", 32, b"dvcC", 1, 0, 8 << 9 | 4 << 3 | 1 << 2 | 1, 1 << 4)
entry = data.find(b"hvc1", data.find(b"stsd")) - 4
end = entry + struct.unpack(">I", data[entry:entry + 4])[0]
# Every box that holds the sample entry grows by the new box; the media data comes before the
# index, so no chunk offset moves.
for name in (b"moov", b"trak", b"mdia", b"minf", b"stbl", b"stsd"):
    at = data.find(name) - 4
    assert 0 <= at < entry
    struct.pack_into(">I", data, at, struct.unpack(">I", data[at:at + 4])[0] + len(dvcc))
struct.pack_into(">I", data, entry, end - entry + len(dvcc))
data[end:end] = dvcc
open(sys.argv[2], "wb").write(data)
PY
  mv -f .tmp.dovi.mp4 dovi.mp4
fi
# Chapters with no end of their own: a WAV recorder's cue points (at 0, 0.5 s and 1.5 s of 2 s,
# with their labels in a LIST adtl chunk), added after the data of an ffmpeg WAV.
encode cue_base.wav -f lavfi -i "$tone" -c:a pcm_s16le -fflags +bitexact -f wav
if ! fresh cue.wav; then
  /usr/bin/python3 - cue_base.wav .tmp.cue.wav <<'PY'
import struct, sys
data = bytearray(open(sys.argv[1], "rb").read())
points = [(1, 0, b"Intro"), (2, 24000, b"Middle"), (3, 72000, b"Last")]
cue = struct.pack("<I", len(points)) + b"".join(
    struct.pack("<II4sIII", n, 0, b"data", 0, 0, at) for n, at, _ in points)
labels = b""
for n, _, title in points:
    text = title + b"\0"
    labels += b"labl" + struct.pack("<II", 4 + len(text), n) + text + b"\0" * (len(text) % 2)
data += b"cue " + struct.pack("<I", len(cue)) + cue
data += b"LIST" + struct.pack("<I", 4 + len(labels)) + b"adtl" + labels
struct.pack_into("<I", data, 4, len(data) - 8)
open(sys.argv[2], "wb").write(data)
PY
  mv -f .tmp.cue.wav cue.wav
fi
# A chapter whose time in milliseconds is past what 64 bits hold: NUT with a time base of
# 1000 s, the chapter at 10^16 of them.
cat >far_chapter.txt <<'META'
;FFMETADATA1
[CHAPTER]
TIMEBASE=1000/1
START=10000000000000000
END=20000000000000000
title=Far
META
encode far_chapter.nut -f lavfi -i "$tone" -i far_chapter.txt -map 0:a -map_chapters 1 \
  -c:a pcm_s16le -f nut
# Opus in Ogg with its comments, which Ogg keeps in the stream's header, not the container's.
encode comments.opus -f lavfi -i "$tone" -c:a libopus -b:a 32k -metadata ARTIST="A Singer" \
  -metadata ALBUM="First Songs" -metadata GENRE=Folk -metadata DATE=2019 -f ogg
# 5.1 AC-3 in Matroska, which counts the channels without naming them; the statistics tag that
# Matroska muxers write spares the stream analysis, as in such files.
encode ac3_51.mka -f lavfi -i "$tone" -ac 6 -c:a ac3 -b:a 384k -metadata:s:a:0 BPS=384000 \
  -f matroska
# A FLAC cue sheet (tracks 1, 2 and the lead-out 170) whose second track starts at sample 2^62,
# added after the STREAMINFO block of an ffmpeg FLAC file.
encode cue_base.flac -f lavfi -i "sine=frequency=440:sample_rate=44100:duration=1" -c:a flac -f flac
if ! fresh cue_far.flac; then
  /usr/bin/python3 - cue_base.flac .tmp.cue_far.flac <<'PY'
import struct, sys
data = bytearray(open(sys.argv[1], "rb").read())
assert data[:4] == b"fLaC" and data[4] & 0x7F == 0  # STREAMINFO first
def track(offset, number, indexes):
    out = struct.pack(">QB", offset, number) + bytes(12 + 14) + bytes([len(indexes)])
    return out + b"".join(struct.pack(">QB", at, n) + bytes(3) for at, n in indexes)
tracks = track(0, 1, [(0, 1)]) + track(1 << 62, 2, [(0, 1)]) + track(44100, 170, [])
body = bytes(128) + struct.pack(">Q", 0) + bytes(259) + bytes([3]) + tracks
last = data[4] & 0x80
data[4] &= 0x7F
data[42:42] = bytes([5 | last]) + len(body).to_bytes(3, "big") + body
open(sys.argv[2], "wb").write(data)
PY
  mv -f .tmp.cue_far.flac cue_far.flac
fi
# A Matroska display size of 2147483647x1 on 160x120 pictures: the pixel aspect that it implies
# widens the picture past what 32 bits hold. The display elements that ffmpeg wrote (width 255,
# height 1, unit "aspect ratio") rewritten in the same 12 bytes.
encode wide_base.mkv -f lavfi -i "testsrc=size=160x120:rate=25:duration=1" -c:v mpeg4 \
  -aspect 2147483647:1 -f matroska
if ! fresh wide.mkv; then
  /usr/bin/python3 - wide_base.mkv .tmp.wide.mkv <<'PY'
import sys
data = bytearray(open(sys.argv[1], "rb").read())
old = bytes.fromhex("54b081ff" "54ba8101" "54b28103")
at = data.find(old)
assert at > 0, "the display elements as ffmpeg writes them"
data[at:at + len(old)] = bytes.fromhex("54b0847fffffff" "54ba400101")
open(sys.argv[2], "wb").write(data)
PY
  mv -f .tmp.wide.mkv wide.mkv
fi
