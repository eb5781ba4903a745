#!/usr/bin/env bash
# Makes the test media in OUTDIR with the ffmpeg program: small clips (one or two seconds, small
# frames) of every container and codec that the back end maps, plus the bad inputs (empty,
# truncated, random bytes, a folder, an unreadable file). A file that exists and is newer than
# this script is kept, so a second run costs nothing. Every byte comes from the commands below.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/media_lib.sh"
media_start "$@"

video="testsrc=size=320x240:rate=25:duration=2"
small="testsrc=size=160x120:rate=25:duration=1"
tone="sine=frequency=440:sample_rate=44100:duration=2"
tone48="sine=frequency=660:sample_rate=48000:duration=2"

# AVI: MPEG-4 Part 2 stored under the XVID tag, 16-bit PCM audio.
encode avi_xvid_pcm.avi -f lavfi -i "$video" -f lavfi -i "$tone" \
  -c:v mpeg4 -vtag XVID -q:v 5 -c:a pcm_s16le -ac 2 -f avi
# MP4: H.264 and AAC.
encode mp4_h264_aac.mp4 -f lavfi -i "$video" -f lavfi -i "$tone" \
  -c:v libx264 -preset ultrafast -pix_fmt yuv420p -c:a aac -b:a 128k -ac 2 -f mp4
# MKV: H.264, two Vorbis tracks and a subtitle track (SubRip text written below).
if ! fresh mkv_subs.srt; then
  printf '1\n00:00:00,000 --> 00:00:01,000\nFirst line\n\n2\n00:00:01,000 --> 00:00:02,000\nSecond line\n' \
    >mkv_subs.srt
fi
encode mkv_h264_2vorbis_sub.mkv -f lavfi -i "$video" -f lavfi -i "$tone" -f lavfi -i "$tone48" \
  -i mkv_subs.srt -map 0:v -map 1:a -map 2:a -map 3:s \
  -c:v libx264 -preset ultrafast -pix_fmt yuv420p -c:a libvorbis -q:a 2 -ac 2 -c:s srt -f matroska
# MPEG-2 program stream: MPEG-2 video and MP2 audio.
encode ps_mpeg2_mp2.mpg -f lavfi -i "$video" -f lavfi -i "$tone" \
  -c:v mpeg2video -b:v 1M -c:a mp2 -b:a 192k -ac 2 -f vob
# MPEG-1 system stream with MPEG-1 video only.
encode mpeg1_video.mpg -f lavfi -i "$video" -c:v mpeg1video -b:v 800k -f mpeg
# WAV: 16-bit stereo 44100 Hz PCM, and 24-bit 6-channel 48000 Hz (stored as the extensible form).
encode pcm16_stereo_44100.wav -f lavfi -i "$tone" -ac 2 -c:a pcm_s16le -f wav
encode pcm24_6ch_48000.wav -f lavfi -i "$tone48" -ac 6 -c:a pcm_s24le -f wav
# MOV: H.264 and AAC in a QuickTime file.
encode mov_h264_aac.mov -f lavfi -i "$video" -f lavfi -i "$tone" \
  -c:v libx264 -preset ultrafast -pix_fmt yuv420p -c:a aac -ac 2 -f mov
# Anamorphic MPEG-2: 720x576 shown at 16:9 (sequence header aspect code), one second.
encode anamorphic_mpeg2.mpg -f lavfi -i "testsrc=size=720x576:rate=25:duration=1" \
  -c:v mpeg2video -b:v 2M -aspect 16:9 -f vob
# Anamorphic H.264: 352x288 with pixels of 16:11, shown at 16:9.
encode anamorphic_h264.mp4 -f lavfi -i "testsrc=size=352x288:rate=25:duration=1" \
  -vf setsar=16/11 -c:v libx264 -preset ultrafast -pix_fmt yuv420p -f mp4
# Uncompressed RGB in AVI (BI_RGB, 24 bits).
encode rgb24.avi -f lavfi -i "$small" -c:v rawvideo -pix_fmt bgr24 -f avi

# Files that real recorders, authoring tools and cameras write, for faults that our generated
# clips above do not show.
# A DVD program stream, as authoring tools write it: navigation packets beside the media.
encode dvd_nav.mpg -f lavfi -i "testsrc=size=720x576:rate=25:duration=1" -f lavfi -i "$tone48" \
  -t 1 -target pal-dvd -b:v 2M
# Matroska with an attachment, and QuickTime with a time code track: no media in either.
encode attachment.mkv -f lavfi -i "$small" -attach mkv_subs.srt -metadata:s:t mimetype=text/plain \
  -c:v libx264 -preset ultrafast -pix_fmt yuv420p -f matroska
encode timecode.mov -f lavfi -i "$small" -timecode 01:00:00:00 \
  -c:v libx264 -preset ultrafast -pix_fmt yuv420p -f mov
# MPEG-1 and MPEG-2 video in AVI (no sequence header in the codec configuration) and Matroska.
encode mpeg1_in.avi -f lavfi -i "$small" -c:v mpeg1video -b:v 500k -f avi
encode mpeg2_in.avi -f lavfi -i "$small" -c:v mpeg2video -b:v 500k -f avi
encode mpeg2_in.mkv -f lavfi -i "$small" -c:v mpeg2video -b:v 500k -f matroska
# MPEG-1 at a constant quality: the sequence header's rate is the "variable" marker.
encode mpeg1_vbr.mpg -f lavfi -i "$small" -c:v mpeg1video -q:v 4 -f mpeg
# NTSC's 30000/1001 frames per second, a rate that is no whole number.
encode ntsc_rate.mp4 -f lavfi -i "testsrc=size=160x120:rate=30000/1001:duration=1" \
  -c:v libx264 -preset ultrafast -pix_fmt yuv420p -f mp4
# DVD LPCM in a program stream: PCM whose sample size the stream declares.
encode dvd_lpcm.mpg -f lavfi -i "$small" -f lavfi -i "$tone48" -t 1 \
  -c:v mpeg2video -b:v 500k -c:a pcm_dvd -ac 2 -f vob
# E-AC-3 in Matroska: no tag stored, and the RIFF table's would name plain AC-3.
encode eac3.mkv -f lavfi -i "$small" -f lavfi -i "$tone48" -t 1 \
  -c:v libx264 -preset ultrafast -pix_fmt yuv420p -c:a eac3 -f matroska
# WAV as streaming recorders write it, "length unknown": written to a pipe, the sizes stay
# 0xFFFFFFFF (and the format chunk is the 16-byte PCMWAVEFORMAT).
if ! fresh streamed.wav; then
  ffmpeg -nostdin -hide_banner -loglevel error -f lavfi -i "sine=frequency=440:sample_rate=22050:duration=3" \
    -c:a pcm_s16le -f wav pipe:1 >.tmp.streamed.wav
  mv -f .tmp.streamed.wav streamed.wav
fi
# The same with a data size past the end of the file (a recorder stopped before it wrote it).
if ! fresh oversized.wav; then
  cp streamed.wav .tmp.oversized.wav
  offset=$(grep -obUa data .tmp.oversized.wav | head -1 | cut -d: -f1)
  printf '\x00\x00\x00\x10' | dd of=.tmp.oversized.wav bs=1 seek=$((offset + 4)) conv=notrunc status=none
  mv -f .tmp.oversized.wav oversized.wav
fi

# Files for faults that the real corpus shows on other files (or on none).
# A music file with cover art: AAC in MP4 and 24-bit FLAC, each with an attached PNG picture.
encode cover.png -f lavfi -i "testsrc=size=64x64:rate=25" -frames:v 1 -c:v png -f image2
encode cover.m4a -f lavfi -i "$tone" -i cover.png -map 0 -map 1 -c:a aac -ac 2 -c:v png \
  -disposition:v attached_pic -f mp4
encode cover24.flac -f lavfi -i "$tone48" -i cover.png -map 0 -map 1 -c:a flac -sample_fmt s32 \
  -bits_per_raw_sample 24 -c:v png -disposition:v attached_pic -f flac
# Windows Media video of two frames in one second, which declares no frame rate.
encode wmv_2fps.wmv -f lavfi -i "testsrc=size=160x120:rate=2:duration=1" -c:v wmv2 -f asf
# Raw MPEG-2 video (no system layer) of 162 frames at 30 fps, at a constant quality: its
# sequence header's bit rate is the "variable" marker.
encode raw162.m2v -f lavfi -i "testsrc=size=160x120:rate=30:duration=5.4" -c:v mpeg2video \
  -q:v 4 -f mpeg2video
# Mono MP3 in MP4: the sample entry holds the ISO file format's placeholder of 2 channels.
encode mp3_mono.mp4 -f lavfi -i "$tone" -ac 1 -c:a libmp3lame -f mp4
# Opus in Ogg, which declares no bit rate.
encode opus.opus -f lavfi -i "$tone48" -c:a libopus -f ogg
# Theora with Vorbis in Ogg, and a Theora stream that skips frames (a third of a 10 fps clock's
# frames kept, as a screencast keeps the frames that changed).
encode theora.ogv -f lavfi -i "$video" -f lavfi -i "$tone" -c:v libtheora -q:v 5 -c:a libvorbis \
  -f ogg
encode theora_skip.ogv -f lavfi -i "testsrc=size=160x120:rate=10:duration=3" \
  -vf "select='not(mod(n\,3))'" -fps_mode passthrough -c:v libtheora -f ogg
# A WAV file cut short: 100 ms declared (in its data chunk and in its fact chunk, which float
# samples have), 20 ms there.
if ! fresh cut_short.wav; then
  ffmpeg -nostdin -hide_banner -loglevel error -y -f lavfi -i "sine=sample_rate=8000:duration=0.1" \
    -c:a pcm_f32le -fflags +bitexact -f wav .tmp.cut_short.wav
  offset=$(grep -obUa data .tmp.cut_short.wav | head -1 | cut -d: -f1)
  head -c $((offset + 8 + 640)) .tmp.cut_short.wav >cut_short.wav
  rm -f .tmp.cut_short.wav
fi
# Matroska with the statistics tags that mkvmerge writes (BPS), here on a stream that the tags
# alone give a rate to (Opus declares none).
encode bps_tag.mkv -f lavfi -i "$small" -f lavfi -i "$tone48" -t 1 -map 0 -map 1 \
  -c:v libx264 -preset ultrafast -pix_fmt yuv420p -c:a libopus -metadata:s:a BPS=96000 -f matroska
# Matroska whose video (1 s, 25 frames) ends before its sound (2 s), no statistics tags.
encode short_video.mkv -f lavfi -i "$small" -f lavfi -i "$tone48" -map 0 -map 1 \
  -c:v libx264 -preset ultrafast -pix_fmt yuv420p -c:a libvorbis -f matroska
# An MPEG program stream whose every packet is stamped 0: 24 frames at 30 fps in 6 KB.
encode ps_no_timestamps.mpg -f lavfi -i "testsrc=size=160x120:rate=30:duration=0.8" \
  -c:v mpeg1video -q:v 31 -bsf:v setts=ts=0 -f mpeg
# YUV4MPEG, whose header names its colour space only: 4:2:0, 4:2:2 and monochrome.
encode yuv420.y4m -f lavfi -i "$small" -pix_fmt yuv420p -f yuv4mpegpipe
encode yuv422.y4m -f lavfi -i "$small" -pix_fmt yuv422p -f yuv4mpegpipe
encode mono.y4m -f lavfi -i "$small" -pix_fmt gray -f yuv4mpegpipe
# Vorbis in WAV under the Ogg Vorbis ACM codec's tag (mode 1, 0x674F), which FFmpeg maps to no
# codec: the tag of an ffmpeg-written Vorbis WAV replaced.
encode vorbis_base.wav -f lavfi -i "$tone" -t 1 -c:a libvorbis -f wav
if ! fresh vorbis_acm.wav; then
  /usr/bin/python3 - vorbis_base.wav .tmp.vorbis_acm.wav <<'PY'
import sys
data = bytearray(open(sys.argv[1], "rb").read())
at = data.find(b"fmt ") + 8
data[at:at + 2] = (0x674F).to_bytes(2, "little")
open(sys.argv[2], "wb").write(data)
PY
  mv -f .tmp.vorbis_acm.wav vorbis_acm.wav
fi
# Variable-rate MP3 in AVI: its wave format declares no byte rate.
encode mp3_vbr.avi -f lavfi -i "$small" -f lavfi -i "$tone" -t 1 -c:v mpeg4 -c:a libmp3lame \
  -q:a 2 -f avi
# Codes of today's encoders, and lossless audio of every kind that FFmpeg writes.
encode fmp4.avi -f lavfi -i "$small" -c:v mpeg4 -vtag FMP4 -f avi
encode ffv1.mkv -f lavfi -i "$small" -c:v ffv1 -f matroska
encode rpza.mov -f lavfi -i "testsrc=size=64x64:rate=25:duration=1" -pix_fmt rgb555le -c:v rpza \
  -f mov
encode pcm_s16be.aiff -f lavfi -i "$tone" -c:a pcm_s16be -f aiff
encode pcm_s8.aiff -f lavfi -i "$tone" -c:a pcm_s8 -f aiff
encode alac.m4a -f lavfi -i "$tone" -c:a alac -sample_fmt s32p -f ipod
encode wavpack.wv -f lavfi -i "$tone" -c:a wavpack -f wv
encode tta.tta -f lavfi -i "$tone" -c:a tta -f tta
encode truehd.mka -f lavfi -i "$tone48" -ac 2 -c:a truehd -strict -2 -f matroska

# Streams that no decoder takes: copies of one Matroska file whose codec names are replaced
# (same length) by names that no demuxer knows. Without CRC elements the edits stay readable.
encode playable_base.mkv -f lavfi -i "$small" -f lavfi -i "$tone" -i mkv_subs.srt \
  -map 0:v -map 1:a -map 2:s -c:v libx264 -preset ultrafast -pix_fmt yuv420p \
  -c:a libvorbis -q:a 2 -c:s srt -write_crc32 0 -f matroska
# patched NAME SED-SCRIPT: NAME is playable_base.mkv with the script's edits.
patched() {
  fresh "$1" && return 0
  LC_ALL=C sed "$2" playable_base.mkv >".tmp.$1"
  mv -f ".tmp.$1" "$1"
}
patched unknown_audio.mkv 's/A_VORBIS/A_ZORBIS/'
patched unknown_video.mkv 's|V_MPEG4/ISO/AVC|V_MPEG4/ISO/ZZZ|'
patched unknown_audio_text.mkv 's/A_VORBIS/A_ZORBIS/; s|S_TEXT/UTF8|S_TEXT/ZZZZ|'
patched unknown_all.mkv 's/A_VORBIS/A_ZORBIS/; s|S_TEXT/UTF8|S_TEXT/ZZZZ|; s|V_MPEG4/ISO/AVC|V_MPEG4/ISO/ZZZ|'

# Long AVI files. An OpenDML one, as muxers write files past 1 GB: two RIFF parts, each stream's super index
# naming a standard index in each. MPEG-4 video beside eight channels of silent 32-bit PCM in
# half-second chunks and MP3, six minutes, 1.15 GB; the silence is dug out of the file where the
# file system can, leaving some 20 MB on disk. In a folder of its own: the tests that take every
# made file need not read it.
mkdir -p long
(
  cd long
  if ! fresh odml.avi; then
    encode odml_clip.avi -f lavfi -i "testsrc2=size=160x120:rate=25:duration=8" -c:v mpeg4 \
      -q:v 6 -g 50 -f avi
    encode odml.avi -stream_loop -1 -i odml_clip.avi -f lavfi -i "anullsrc=r=96000:cl=7.1:n=48000" \
      -f lavfi -i "sine=frequency=440:sample_rate=48000" -map 0:v -map 1:a -map 2:a -c:v copy \
      -c:a:0 pcm_s32le -c:a:1 libmp3lame -b:a:1 64k -t 370 -f avi
    fallocate --dig-holes odml.avi 2>/dev/null || :
  fi
  # 40 MB in one RIFF part, indexed by the old index (idx1) alone.
  encode idx1.avi -stream_loop -1 -i odml_clip.avi -f lavfi -i "sine=frequency=440:sample_rate=8000" \
    -map 0:v -map 1:a -c:v copy -c:a pcm_s16le -t 720 -fs 40000000 -f avi
  # A long MXF file (47 MB, 22 partitions of ten seconds each, an index segment in each):
  # tiny MPEG-2 video with B-frames beside silent PCM, the silence dug out where it can be.
  if ! fresh partitions.mxf; then
    encode partitions.mxf -f lavfi -i "testsrc2=size=64x48:rate=25:duration=200" \
      -f lavfi -i "anullsrc=r=48000:cl=stereo" -c:v mpeg2video -b:v 300k -g 12 -bf 2 \
      -c:a pcm_s16le -t 200 -f mxf
    fallocate --dig-holes partitions.mxf 2>/dev/null || :
  fi
)

# Names without a dot and with .mpeg, copies of good files.
fresh nodot || cp avi_xvid_pcm.avi nodot
fresh mpeg1_video.mpeg || cp mpeg1_video.mpg mpeg1_video.mpeg

# Bad inputs.
mkdir -p folder.avi
fresh empty.avi || : >empty.avi
# An MP4 cut short before its header box (moov is written at the end), so no demuxer can use it.
fresh truncated.mp4 || head -c 4096 mp4_h264_aac.mp4 >truncated.mp4
# White noise bytes under an .avi name: no container signature at all.
encode random.avi -f lavfi -i "anoisesrc=duration=1:sample_rate=8000:seed=42" -c:a pcm_u8 -f u8
# A short WAV followed by an INFO list whose title tag declares nearly 2 GB: FFmpeg allocates
# what the tag declares before it reads it.
if ! fresh huge_info.wav; then
  ffmpeg -nostdin -hide_banner -loglevel error -f lavfi -i "sine=frequency=440:sample_rate=8000:duration=0.25" \
    -c:a pcm_s16le -f wav .tmp.huge_info.wav
  printf 'LIST\xf0\xff\xff\x7fINFOINAM\x00\xff\xff\x7fa title cut short' >>.tmp.huge_info.wav
  mv -f .tmp.huge_info.wav huge_info.wav
fi
# A file that its owner may not read (root reads it anyway: the tests know that).
if ! fresh noperm.avi; then
  rm -f noperm.avi
  cp rgb24.avi noperm.avi
  chmod 000 noperm.avi
fi
# A MIDI file whose text event holds bytes that FFmpeg's MPEG-TS probe takes for packets (a sync
# byte every 188 bytes): the demuxer opens it and runs out of data.
if ! fresh ts_like.mid; then
  /usr/bin/python3 - .tmp.ts_like.mid <<'PY'
import struct, sys
text = (b"G\x1f\xff\x10" + b"\xff" * 184) * 40
vlq = bytes([0x80 | len(text) >> 7, len(text) & 0x7F])  # the length as a MIDI number
events = b"\x00\xff\x01" + vlq + text + b"\x00\x90\x3c\x40\x60\x80\x3c\x40\x00\xff\x2f\x00"
track = b"MTrk" + struct.pack(">I", len(events)) + events
open(sys.argv[1], "wb").write(b"MThd" + struct.pack(">IHHH", 6, 0, 1, 96) + track)
PY
  mv -f .tmp.ts_like.mid ts_like.mid
fi
