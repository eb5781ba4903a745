# bash completion for mediaprobe: its commands, each command's options, then file names.
# The commands and options are read from the program's own --help, so that they are always
# those of the program being completed.
_mediaprobe() {
  local program=${COMP_WORDS[0]} cur=${COMP_WORDS[COMP_CWORD]} command="" i
  COMPREPLY=()
  for ((i = 1; i < COMP_CWORD; i++)); do
    case ${COMP_WORDS[i]} in
      -*) ;;
      *) command=${COMP_WORDS[i]}; break ;;
    esac
  done
  local words
  if [[ -z $command ]]; then
    # The word after "mediaprobe" on each usage line, and the options of the program itself.
    words=$("$program" --help 2>/dev/null |
      sed -n -E 's/^(usage:)? +mediaprobe ([a-z][a-z-]*).*/\2/p' | sort -u)
    words+=" --help --version -V"
  elif [[ $command == help ]]; then
    [[ $COMP_CWORD -eq $((i + 1)) ]] || return 0
    words=$("$program" --help 2>/dev/null |
      sed -n -E 's/^(usage:)? +mediaprobe ([a-z][a-z-]*).*/\2/p' | grep -vx help | sort -u)
  elif [[ $cur == -* ]]; then
    # The options of the command's synopsis, the lines before the first empty one.
    words=$("$program" "$command" --help 2>/dev/null | sed '/^$/q' |
      grep -oE -- '(^|[[ ])--?[a-z][a-z-]*' | grep -oE -- '--?[a-z][a-z-]*' | sort -u)
    words+=" --help"
  else
    # File names: complete's -o default.
    return 0
  fi
  mapfile -t COMPREPLY < <(compgen -W "$words" -- "$cur")
}
complete -o default -F _mediaprobe mediaprobe
