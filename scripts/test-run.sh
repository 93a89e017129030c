#!/usr/bin/env bash
# ./run.sh as a user runs it: it builds in a tree of its own, passes the
# arguments and the exit status through, and leaves test.sh's build/ alone.
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
cd "$here"
source scripts/checks.sh

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
mkdir "$work/euc" "$work/sjis"
printf 'int main() { return 0; }\n' >"$work/euc/main.c"

cache_time() { stat -c %Y build/CMakeCache.txt 2>/dev/null || echo none; }
before="$(cache_time)"

out="$(./run.sh "$work/euc" "$work/sjis" 2>"$work/err")" && status=0 || status=$?
check "a run exits 0" test "$status" -eq 0
check "a run prints its transfer" test "$out" = "\"$work/euc/main.c\" => \"$work/sjis/main.c\""
check "the file is transferred" cmp -s "$work/euc/main.c" "$work/sjis/main.c"
check "a run prints nothing else" test ! -s "$work/err"

usage="$(./run.sh only-one)" && status=0 || status=$?
check "the usage status comes through" test "$status" -eq 1
check "the usage line comes through" test "$usage" = "usage: Dorvane.exe euc-path sjis-path"

check "build/ is not configured again" test "$(cache_time)" = "$before"
report
