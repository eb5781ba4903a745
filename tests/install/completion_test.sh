#!/usr/bin/env bash
# Sources the bash completion of mediaprobe and completes as a user's Tab would: commands,
# a command's options, help's commands, and file names everywhere else.
#   completion_test.sh PROGRAM COMPLETION_FILE
set -euo pipefail
program=$1
. "$2"
status=0
# complete EXPECTED WORD...: the candidates for the last WORD, sorted, on one line.
complete_as() {
  local expected=$1
  shift
  COMP_WORDS=("$program" "$@")
  COMP_CWORD=$(($# ))
  _mediaprobe
  local got
  got=$(printf '%s\n' "${COMPREPLY[@]}" | sort | xargs)
  if [ "$got" != "$expected" ]; then
    echo "completion of '$*': '$got', not '$expected'" >&2
    status=1
  fi
}
complete_as "dialogs dvd" d
complete_as "info" i
complete_as "graph" gr
complete_as "--help --version" --
complete_as "--files-from --full" info --f
complete_as "--json" dvd --j
complete_as "--help --json --load --save" graph --json --
complete_as "playable" help pl
# A file name: left to bash (complete -o default).
complete_as "" info cli
exit $status
