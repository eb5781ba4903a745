# Sourced by the scripts that a newcomer runs first (run.sh, test.sh, setup-deps.sh,
# build-ffmpeg.sh): they say what they do while they do it, on stderr, and never go silent for
# more than about ten seconds while something long runs. A run that has nothing to do says nothing.

# The seconds of silence after which a long step says that it is still at work.
talk_beat=${TALK_BEAT:-10}

# talk PREFIX TEXT...: one line of progress on stderr.
talk() {
  local prefix=$1
  shift
  echo "$prefix: $*" >&2
}

# talk_time SECONDS: "42s" or "3m05s".
talk_time() {
  local s=$1
  if [ "$s" -lt 60 ]; then echo "${s}s"; else printf '%dm%02ds\n' $((s / 60)) $((s % 60)); fi
}

# talk_left SINCE: the seconds from now to the next beat after SINCE (a value of $SECONDS), at
# least one.
talk_left() {
  local left=$((talk_beat - (SECONDS - $1)))
  echo $((left > 0 ? left : 1))
}

# talk_build PREFIX LOG: reads a CMake build's output (Makefiles or Ninja) on stdin into LOG and
# says its progress about every $talk_beat seconds, but only once it builds something: a build
# that is up to date stays quiet. The first line it says is "building the kit".
talk_build() {
  local prefix=$1 log=$2 line pct="" started=$SECONDS last=$SECONDS working=0 status
  : >"$log"
  while :; do
    # Waits no longer than the next beat, however the lines come.
    if IFS= read -r -t "$(talk_left "$last")" line; then
      printf '%s\n' "$line" >>"$log"
      # Makefiles: "[ 37%] Building CXX object ...", Ninja: "[120/321] Building CXX object ...".
      if [[ $line =~ ^\[\ *([0-9]+)%\]\ (Building|Linking|Generating) ]]; then
        pct="${BASH_REMATCH[1]}%"
      elif [[ $line =~ ^\[([0-9]+)/([0-9]+)\]\  ]]; then
        pct="$((100 * BASH_REMATCH[1] / BASH_REMATCH[2]))%"
      else
        continue
      fi
      if [ "$working" -eq 0 ]; then
        working=1
        talk "$prefix" "building the kit (the first build takes several minutes)"
        last=$SECONDS
      fi
    else
      status=$?
      # read answers more than 128 on a timeout, and 1 at the end of the input.
      [ "$status" -gt 128 ] || break
    fi
    if [ "$working" -eq 1 ] && [ $((SECONDS - last)) -ge "$talk_beat" ]; then
      talk "$prefix" "  building: ${pct:-starting}, $(talk_time $((SECONDS - started))) so far"
      last=$SECONDS
    fi
  done
  if [ "$working" -eq 1 ]; then
    talk "$prefix" "  built in $(talk_time $((SECONDS - started)))"
  fi
}

# talk_tests PREFIX: passes CTest's output through and, when no line has come for $talk_beat
# seconds, names the tests still running (making the test media is the longest of them). CTest's
# count ("100% tests passed, 0 tests failed out of 812") comes last, after the lists of the
# tests that did not run and of those that failed, so that the end of the run shows it.
talk_tests() {
  local prefix=$1 line status names n count=""
  local -A running=()
  while :; do
    if IFS= read -r -t "$talk_beat" line; then
      if [[ $line =~ ^[0-9]+%\ tests\ passed,\ [0-9]+\ tests?\ failed\ out\ of\ [0-9]+$ ]]; then
        count=$line
        continue
      fi
      printf '%s\n' "$line"
      if [[ $line =~ ^[[:space:]]*Start[[:space:]]+([0-9]+):\ (.+)$ ]]; then
        running[${BASH_REMATCH[1]}]=${BASH_REMATCH[2]}
        case "${BASH_REMATCH[2]}" in
          make_media) talk "$prefix" "making the test media with ffmpeg" ;;
          make_dvd) talk "$prefix" "making the test DVD volumes with dvdauthor" ;;
          real_corpus) talk "$prefix" "fetching the real sample files (cached after the first run)" ;;
        esac
      elif [[ $line =~ Test\ +\#([0-9]+): ]]; then
        unset "running[${BASH_REMATCH[1]}]"
      fi
    else
      status=$?
      [ "$status" -gt 128 ] || break
      n=${#running[@]}
      if [ "$n" -gt 0 ]; then
        names="$(printf '%s\n' "${running[@]}" | sort | head -n 3 | paste -sd, - | sed 's/,/, /g')"
        [ "$n" -le 3 ] || names+=", ..."
        talk "$prefix" "  still running: $names"
      fi
    fi
  done
  if [ -n "$count" ]; then printf '%s\n' "$count"; fi
}

# talk_wait PREFIX TEXT COMMAND...: runs COMMAND with its output in a log, and says TEXT, then
# every $talk_beat seconds that it is still at it. Shows the end of the log if it fails.
talk_wait() {
  local prefix=$1 text=$2 log pid status started=$SECONDS
  shift 2
  log="$(mktemp)"
  talk "$prefix" "$text"
  "$@" >"$log" 2>&1 &
  pid=$!
  while ! wait_a_while "$pid"; do
    talk "$prefix" "  still at it, $(talk_time $((SECONDS - started))) so far"
  done
  status=0
  wait "$pid" || status=$?
  if [ "$status" -ne 0 ]; then
    tail -n 30 "$log" >&2
    talk "$prefix" "failed: $*"
  fi
  rm -f "$log"
  return "$status"
}

# wait_a_while PID: true once PID has ended, false after $talk_beat seconds when it has not.
wait_a_while() {
  local i
  for ((i = 0; i < talk_beat * 5; i++)); do
    kill -0 "$1" 2>/dev/null || return 0
    sleep 0.2
  done
  ! kill -0 "$1" 2>/dev/null
}
