#!/usr/bin/env bash
# The helper module's fuzzers (scripts/fuzz.sh graph_file and media_type_data), one after the
# other for SECONDS each, or only the one named.
#   scripts/fuzz-graph.sh [SECONDS] [graph_file|media_type_data]
set -uo pipefail
seconds="${1:-600}"
status=0
for target in graph_file media_type_data; do
  [ -n "${2:-}" ] && [ "$2" != "$target" ] && continue
  "$(dirname "$0")/fuzz.sh" "$target" "$seconds" || status=$?
done
exit $status
