#!/usr/bin/env bash
# Makes the test media in OUTDIR with the ffmpeg program (filled in with the back end).
set -euo pipefail
mkdir -p "${1:?usage: make_media.sh OUTDIR}"
