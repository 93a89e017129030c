#!/usr/bin/env bash
# Times a run over one directory of names that differ only in case (the
# spellings of one name) against one of as many distinct names, and one of
# names chosen to share a slot of an unkeyed name hash, each as files of no
# class, so that the run lists and pairs them and transfers nothing; prints
# the median seconds of each:
#   bench/case_spellings.sh [DATA-DIR]   (RUNS=n, default 5; COUNTS, default
#                                         "16384 1000000"; KINDS, default
#                                         "spellings distinct flooded")
# The directories (about 3 million empty files) are kept for the next run.
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
data="${1:-$here/build-bench/spellings}"
runs="${RUNS:-5}"
counts="${COUNTS:-16384 1000000}"
kinds="${KINDS:-spellings distinct flooded}"
build="$here/build-bench"
source "$here/scripts/deps.sh"
install_packages cmake g++ make time >&2
cmake -S "$here" -B "$build" -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF >/dev/null
cmake --build "$build" -j "$(nproc)" --target Dorvane dorvane_gen_spellings >/dev/null
tool="$build/Dorvane"
mkdir -p "$data"

# seconds DIR: the median wall time of $runs runs over DIR, after a warm-up.
seconds() {
  "$tool" "$1/euc" "$1/sjis" >/dev/null
  for _ in $(seq "$runs"); do
    /usr/bin/env time -f %e "$tool" "$1/euc" "$1/sjis" 2>&1 >/dev/null | tail -1
  done | sort -n | awk '{ t[NR] = $1 } END { print t[int((NR + 1) / 2)] }'
}

printf '%-9s %9s %9s\n' names count seconds
for count in $counts; do
  for kind in $kinds; do
    dir="$data/$kind-$count"
    if [ ! -e "$dir/.made" ]; then
      rm -rf "$dir"
      "$build/bench/dorvane_gen_spellings" "$dir" "$count" "$kind"
      touch "$dir/.made"
    fi
    printf '%-9s %9d %9s\n' "$kind" "$count" "$(seconds "$dir")"
  done
done
