#!/usr/bin/env bash
# Keeps a manual page in step with its program's --help: every option and command that --help
# names is in the page, and every option the page names is in --help.
#   man_test.sh PROGRAM PAGE
set -euo pipefail
program=$1 page=$2
help=$("$program" --help)
# The page as plain words: no font escapes, "\-" as "-".
text=$(sed -e 's/\\f[BIRP]//g' -e 's/\\-/-/g' -e 's/\\(.*//g' "$page")
status=0
# Long options; --help itself need not be listed by --help.
options() { grep -oE -- '(^|[^[:alnum:]-])--[a-z][a-z-]*' | grep -oE -- '--[a-z][a-z-]*' | sort -u; }
while read -r o; do
  grep -qE -- "(^|[^[:alnum:]-])$o([^[:alnum:]-]|$)" <<<"$text" || { echo "$page lacks $o" >&2; status=1; }
done < <(options <<<"$help")
while read -r o; do
  grep -qE -- "(^|[^[:alnum:]-])$o([^[:alnum:]-]|$)" <<<"$help" || { echo "--help lacks $o (in $page)" >&2; status=1; }
done < <(options <<<"$text" | grep -vx -- --help)
# Commands: the word after the program's name on each usage line.
name=$(basename "$program")
while read -r c; do
  grep -qE "^\.B(R)? $name $c( |$)" "$page" || { echo "$page has no synopsis for '$name $c'" >&2; status=1; }
done < <(grep -oE "$name [a-z][a-z-]*" <<<"$help" | awk '{print $2}' | sort -u)
exit $status
