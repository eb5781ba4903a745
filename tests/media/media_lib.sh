# The start that the scripts making the test media share; source it after `set -euo pipefail`:
#   source "$(dirname "${BASH_SOURCE[0]}")/media_lib.sh"
#   media_start "$@"       # OUTDIR from the first argument: made, and the current folder
# Then `fresh FILE` and `encode FILE ffmpeg-arguments...` (below) work against the calling
# script: a file newer than it (and than this one) is kept, so a second run costs nothing.

# media_start OUTDIR: the caller's output folder, made and entered; $script names the caller.
media_start() {
  local caller="${BASH_SOURCE[1]}"
  out="${1:?usage: $(basename "$caller") OUTDIR}"
  script="$(cd "$(dirname "$caller")" && pwd)/$(basename "$caller")"
  media_lib="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)/$(basename "${BASH_SOURCE[0]}")"
  mkdir -p "$out"
  cd "$out"
}

# fresh FILE: true when FILE is there and newer than the calling script and this one.
fresh() { [ -e "$1" ] && [ "$1" -nt "$script" ] && [ "$1" -nt "$media_lib" ]; }

# encode FILE ffmpeg-arguments...: writes FILE through a temporary name, so that an interrupted
# run never leaves a half-written file that a later run would take as fresh. One thread per
# encoder: the MPEG video encoders cut a picture into as many slices as there are processors and
# x264 plans its frames by them, so the bytes (and the timestamps a program stream keeps) would
# differ from one machine to the next. Every call names its container with -f or by FILE's
# extension (the temporary name keeps it).
encode() {
  local file="$1"
  shift
  fresh "$file" && return 0
  ffmpeg -nostdin -hide_banner -loglevel error -y "$@" -threads 1 ".tmp.$file"
  mv -f ".tmp.$file" "$file"
}
