#!/usr/bin/env bash
# Makes the long MP4 and QuickTime files of the sample index tests in OUTDIR with the ffmpeg
# program: a hundred seconds of tiny frames and sound each, thousands of samples per track (the
# probe opens such tracks through a cut view of their tables, backends/ffmpeg/mp4_index.h), in
# the layouts that muxers write: B-frames with edit lists, no edit lists, the index first,
# intra-only video without a key frame table, MP3 sound, a track alone, a fragmented file, and
# MPEG-4 video whose pixel shape only its packets tell. A file that exists and is newer than this
# script is kept. Every byte comes from the commands below.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/media_lib.sh"
media_start "$@"

video="testsrc=size=64x48:rate=60:duration=100"
tone="sine=frequency=440:sample_rate=48000:duration=100"
h264=(-c:v libx264 -preset veryfast -bf 3 -g 120 -pix_fmt yuv420p)

# H.264 with B-frames (composition offsets, a start edit) and AAC (an edit for its priming).
encode bframes_aac.mp4 -f lavfi -i "$video" -f lavfi -i "$tone" "${h264[@]}" \
  -c:a aac -b:a 32k -ac 1 -f mp4
# QuickTime without edit lists, AC-3 sound; the index at the end.
encode noedit_ac3.mov -f lavfi -i "$video" -f lavfi -i "$tone" "${h264[@]}" \
  -c:a ac3 -b:a 64k -ac 1 -use_editlist 0 -f mov
# The index before the media.
encode faststart.mp4 -f lavfi -i "$video" -f lavfi -i "$tone" "${h264[@]}" \
  -c:a aac -b:a 32k -ac 1 -movflags +faststart -f mp4
# Intra-only video (every sample a key frame: no stss) and MP3 sound.
encode intra_mp3.mp4 -f lavfi -i "$video" -f lavfi -i "$tone" \
  -c:v libx264 -preset ultrafast -g 1 -pix_fmt yuv420p -c:a libmp3lame -b:a 32k -ac 1 -f mp4
# Fragments: the movie box indexes none of the samples.
encode fragmented.mp4 -f lavfi -i "$video" -f lavfi -i "$tone" "${h264[@]}" \
  -c:a aac -b:a 32k -ac 1 -movflags +frag_keyframe+empty_moov -f mp4
# MPEG-4 Part 2: its pixel shape is in its packets, which the probe reads.
encode mpeg4_aac.mp4 -f lavfi -i "$video" -f lavfi -i "$tone" -c:v mpeg4 -q:v 10 \
  -c:a aac -b:a 32k -ac 1 -f mp4
# One track alone: the muxer writes long chunks (one for all the video).
encode video_only.mp4 -f lavfi -i "$video" "${h264[@]}" -f mp4
encode audio_only.m4a -f lavfi -i "$tone" -c:a aac -b:a 32k -ac 1 -f ipod
