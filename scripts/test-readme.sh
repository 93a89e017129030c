#!/usr/bin/env bash
# Every command the README gives is one that a test or CI runs as written:
# each line of its command blocks must appear in one of the scripts that
# ./test.sh and .ci/run start. A word such as EUC-DIR or euc-path stands for
# any one argument, [DATA-DIR] for an optional one. Blocks that begin with
# "$ " are example sessions; scripts/test-package.sh replays the example.
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
cd "$here"
source scripts/checks.sh
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

runners=()
for script in run.sh test.sh .ci/run scripts/*.sh; do
  [ "$script" = scripts/test-readme.sh ] || runners+=("$script")
done
# Benchmarks take many minutes and 1.5 GB of disk: measured, never tested.
not_tested='bench/run.sh [DATA-DIR]'

# Prints the lines of the README's command blocks, example sessions left out.
command_lines() {
  awk '
    /^```/ { inside = !inside; first = inside; session = 0; next }
    inside && first { first = 0; session = /^\$ / }
    inside && !session && NF' README.md
}

# The line as an extended regular expression, placeholders widened.
pattern_of() {
  printf '%s' "$1" | sed -E \
    -e 's/[][\.*^$+?(){}|]/\\&/g' \
    -e 's/ \\\[[A-Za-z]+-(DIR|path)\\\]/( [^ ]+)?/g' \
    -e ':again' -e 's/(^| )[A-Za-z]+-(DIR|path)( |$)/\1[^ ]+\3/' -e 't again'
}

# What the scripts run: their lines without the comments.
grep -hv '^[[:space:]]*#' "${runners[@]}" >"$work/run"
while IFS= read -r line; do
  [ "$line" != "$not_tested" ] || continue
  check "the README's \"$line\" is run by a test" grep -qE -e "$(pattern_of "$line")" "$work/run"
done < <(command_lines)
check "the README gives commands" test "$passed" -gt 0
report
