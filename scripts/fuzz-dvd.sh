#!/usr/bin/env bash
# The DVD reader's fuzzer (scripts/fuzz.sh dvd).
#   scripts/fuzz-dvd.sh [SECONDS]
exec "$(dirname "$0")/fuzz.sh" dvd "$@"
