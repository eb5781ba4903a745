#!/usr/bin/env bash
# Makes the test media of the stream-info search in OUTDIR with the ffmpeg program: H.264 in
# MPEG transport streams as encoders write them (B-frames with and without a pyramid, none,
# MBAFF, full range, 4:2:2 at 10 bits, a pixel aspect, two video streams, a cut that starts
# mid-GOP) and HEVC (with B-frames, without, 10-bit HDR10); MPEG program streams whose search
# ends at the file's end, at its length limit or at its byte limit. A file that exists and is
# newer than this script is kept. Every byte comes from the commands below.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/media_lib.sh"
media_start "$@"

video="testsrc=size=320x240:rate=25:duration=2"
tone="sine=frequency=440:sample_rate=48000:duration=2"
x264=(-c:v libx264 -preset veryfast -x264-params log-level=error)

# Three B-frames in a pyramid (a reorder delay of two frames), AAC beside them.
encode b_pyramid.ts -f lavfi -i "$video" -f lavfi -i "$tone" "${x264[@]}" -pix_fmt yuv420p \
  -bf 3 -c:a aac -b:a 64k -f mpegts
# One B-frame at a time (a delay of one frame), and none.
encode one_b.ts -f lavfi -i "$video" "${x264[@]}" -pix_fmt yuv420p -bf 1 -f mpegts
encode no_b.ts -f lavfi -i "$video" -f lavfi -i "$tone" "${x264[@]}" -pix_fmt yuv420p -bf 0 \
  -c:a mp2 -f mpegts
# Interlaced (MBAFF, top field first) at 25 frames of two fields, with AC-3.
encode mbaff.ts -f lavfi -i "testsrc=size=352x288:rate=25:duration=2" -f lavfi -i "$tone" \
  "${x264[@]}" -pix_fmt yuv420p -flags +ildct+ilme -top 1 -bf 3 -c:a ac3 -f mpegts
# Full range with BT.709 colours (the decoder's yuvj420p), and 4:2:2 at 10 bits.
encode full_range.ts -f lavfi -i "$video" "${x264[@]}" -pix_fmt yuvj420p -color_range pc \
  -color_primaries bt709 -color_trc bt709 -colorspace bt709 -bf 3 -f mpegts
encode high422_10.ts -f lavfi -i "$video" "${x264[@]}" -pix_fmt yuv422p10le -bf 3 -f mpegts
# Anamorphic 16:9 on 720x576 at 30000/1001 frames per second.
encode anamorphic.ts -f lavfi -i "testsrc=size=720x576:rate=30000/1001:duration=1" "${x264[@]}" \
  -pix_fmt yuv420p -aspect 16:9 -bf 3 -f mpegts
# Two video streams: one with B-frames, one without.
encode two_videos.ts -f lavfi -i "$video" -f lavfi -i "testsrc2=size=176x144:rate=25:duration=2" \
  -map 0:v -map 1:v "${x264[@]}" -pix_fmt yuv420p -bf:v:0 3 -bf:v:1 0 -f mpegts
# HEVC with B-frames, without, and 10-bit HDR10 with its mastering display in SEI.
encode hevc.ts -f lavfi -i "$video" -f lavfi -i "$tone" -c:v libx265 -preset ultrafast \
  -pix_fmt yuv420p -x265-params log-level=error:bframes=3 -c:a aac -b:a 64k -f mpegts
encode hevc_no_b.ts -f lavfi -i "$video" -c:v libx265 -preset ultrafast -pix_fmt yuv420p \
  -x265-params log-level=error:bframes=0 -f mpegts
encode hevc_hdr10.ts -f lavfi -i "testsrc=size=320x240:rate=24000/1001:duration=1" -c:v libx265 \
  -preset ultrafast -pix_fmt yuv420p10le -color_primaries bt2020 -color_trc smpte2084 \
  -colorspace bt2020nc -x265-params "log-level=error:hdr10=1:repeat-headers=1:colorprim=bt2020:transfer=smpte2084:colormatrix=bt2020nc:master-display=G(13250,34500)B(7500,3000)R(34000,16000)WP(15635,16450)L(10000000,50):max-cll=1000,400" \
  -f mpegts
# No B-frames for four seconds (FFmpeg decodes seven pictures of such a stream); then streams
# whose fourth picture starts a part with other parameter sets (a smaller picture), or with
# alternative transfer characteristics in its SEI (HLG), joined with the concat demuxer.
encode no_b_long.ts -f lavfi -i "testsrc=size=320x240:rate=25:duration=4" "${x264[@]}" \
  -pix_fmt yuv420p -bf 0 -f mpegts
encode part_a.h264 -f lavfi -i "testsrc=size=320x240:rate=25:duration=0.12" "${x264[@]}" \
  -pix_fmt yuv420p -bf 0 -f h264
encode part_small.h264 -f lavfi -i "testsrc=size=176x144:rate=25:duration=1" "${x264[@]}" \
  -pix_fmt yuv420p -bf 0 -f h264
encode part_hlg.h264 -f lavfi -i "testsrc=size=320x240:rate=25:duration=1" -c:v libx264 \
  -preset veryfast -x264-params log-level=error:alternative-transfer=arib-std-b67 \
  -pix_fmt yuv420p -bf 0 -f h264
printf "file 'part_a.h264'\nfile 'part_small.h264'\n" >parts_small.txt
printf "file 'part_a.h264'\nfile 'part_hlg.h264'\n" >parts_hlg.txt
encode new_sps.ts -f concat -safe 0 -r 25 -i parts_small.txt -c copy -f mpegts
encode new_transfer.ts -f concat -safe 0 -r 25 -i parts_hlg.txt -c copy -f mpegts
# One picture only: the search ends at the file's end, where the frame rate comes from the
# time base that decoding sets.
encode hevc_one.ts -f lavfi -i "$video" -frames:v 1 -c:v libx265 -preset ultrafast \
  -pix_fmt yuv420p -x265-params log-level=error:bframes=3 -f mpegts
encode h264_one.ts -f lavfi -i "$video" -frames:v 1 "${x264[@]}" -pix_fmt yuv420p -bf 3 -f mpegts
# A stream cut a third of the way in, at a packet boundary: its first H.264 packet is no
# keyframe and carries no parameter sets (keyframes every ten frames carry them).
encode gop10.ts -f lavfi -i "$video" "${x264[@]}" -pix_fmt yuv420p -bf 3 -g 10 -f mpegts
if ! fresh cut_gop.ts; then
  size=$(stat -c %s gop10.ts)
  tail -c +$((size / 3 / 188 * 188 + 1)) gop10.ts >.tmp.cut_gop.ts
  mv -f .tmp.cut_gop.ts cut_gop.ts
fi
# MPEG program streams. Interlaced 4:2:2 MPEG-2 with MP2 and AC-3 for eight seconds (the search
# stops at its length limit, and the read of the file's end for the lengths starts mid-file);
# MPEG-1 without B-frames and mono MP2; noise at a quality that passes the search's 5 MB before
# its length limit.
encode ps_long_422.mpg -f lavfi -i "testsrc=size=720x576:rate=25:duration=8" -f lavfi \
  -i "sine=frequency=440:sample_rate=48000:duration=8" -map 0:v -map 1:a -map 1:a \
  -c:v mpeg2video -pix_fmt yuv422p -flags +ildct+ilme -top 1 -b:v 2M -c:a:0 mp2 -c:a:1 ac3 -f vob
encode ps_mpeg1_no_b.mpg -f lavfi -i "testsrc=size=352x288:rate=25:duration=3" -f lavfi \
  -i "sine=frequency=440:sample_rate=44100:duration=3" -c:v mpeg1video -bf 0 -b:v 1M \
  -c:a mp2 -ac 1 -f mpeg
encode ps_big.mpg -f lavfi -i "testsrc=size=720x576:rate=25:duration=1.5,noise=alls=60:allf=t" \
  -c:v mpeg2video -q:v 2 -maxrate 40M -bufsize 8M -f vob
# MPEG-2 with its sequence display extension stating BT.709 colours at 4:3 on 720x480, and two
# MPEG-2 video streams in one program stream.
encode ps_colours.mpg -f lavfi -i "testsrc=size=720x480:rate=30000/1001:duration=1" \
  -c:v mpeg2video -seq_disp_ext always -color_primaries bt709 -color_trc bt709 \
  -colorspace bt709 -aspect 4:3 -b:v 2M -f vob
encode ps_two_videos.mpg -f lavfi -i "testsrc=size=352x288:rate=25:duration=2" -f lavfi \
  -i "testsrc2=size=176x144:rate=25:duration=2" -map 0:v -map 1:v -c:v mpeg2video -f vob
