#!/usr/bin/env bash
# What scripts/test.sh prints at the end of a run, on a real CTest run of a small project with a
# test that passes, one that is skipped and one that fails: the lists of the tests that did not
# run and of those that failed come first, CTest's count is the last line, and the status is 1.
set -euo pipefail
root="$(cd "$(dirname "$0")/../.." && pwd)"
. "$root/scripts/lib/talk.sh"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

cat >"$work/CMakeLists.txt" <<'CMAKE'
cmake_minimum_required(VERSION 3.20)
project(talk NONE)
enable_testing()
add_test(NAME passes COMMAND true)
add_test(NAME skipped COMMAND sh -c "exit 77")
set_tests_properties(skipped PROPERTIES SKIP_RETURN_CODE 77)
add_test(NAME fails COMMAND false)
CMAKE
cmake -S "$work" -B "$work/build" >/dev/null

status=0
(cd "$work/build" && ctest 2>&1 | talk_tests test) >"$work/out" 2>"$work/err" || status=$?
fail() { echo "talk_tests_test: $*" >&2; cat "$work/out" >&2; exit 1; }
[ "$status" -ne 0 ] || fail "a failed test gave status 0"
last="$(tail -n 1 "$work/out")"
[[ $last =~ ^[0-9]+%\ tests\ passed,\ 1\ tests?\ failed\ out\ of\ 3$ ]] || fail "last line: $last"
grep -q "The following tests did not run:" "$work/out" || fail "no list of skipped tests"
grep -q "The following tests FAILED:" "$work/out" || fail "no list of failed tests"
grep -q "Errors while running CTest" "$work/out" || fail "CTest's error line is not before the count"
[ "$(grep -c "tests passed" "$work/out")" -eq 1 ] || fail "the count is printed more than once"

# A run with no failure ends with its count as well.
sed -i '/fails/d' "$work/CMakeLists.txt"
cmake -S "$work" -B "$work/build" >/dev/null
(cd "$work/build" && ctest 2>&1 | talk_tests test) >"$work/out" 2>"$work/err" || fail "status $?"
last="$(tail -n 1 "$work/out")"
[ "$last" = "100% tests passed, 0 tests failed out of 2" ] || fail "last line: $last"
