#!/usr/bin/env bash
# A first transfer of the 2,000-file text tree (bench/run.sh's "transfer")
# against the same bytes under binary names, on every CPU, on two and on
# one, with the converters it starts:
#   bench/text.sh [DATA-DIR]     (default build-bench/trees; RUNS=n to change)
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
data="${1:-$here/build-bench/trees}"
runs="${RUNS:-9}"
build="$here/build-bench"
cmake -S "$here" -B "$build" -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF >/dev/null
cmake --build "$build" -j "$(nproc)" --target Dorvane dorvane_gen_trees >/dev/null
tool="$build/Dorvane"
mkdir -p "$data"
data="$(cd "$data" && pwd)"

tree="$data/transfer"
if [ "$(cat "$tree/.made" 2>/dev/null)" != "2000 40 2 text" ]; then
  rm -rf "$tree"
  "$build/bench/dorvane_gen_trees" "$tree" 2000 40 2 text
  echo "2000 40 2 text" >"$tree/.made"
fi
binary="$data/transfer-binary"
if [ ! -e "$binary/.made" ]; then
  rm -rf "$binary" && mkdir -p "$binary/EUC"
  (cd "$tree/EUC" && find . -mindepth 1 -type d -exec mkdir -p "$binary/EUC/{}" \; &&
    find . -type f -exec cp -p {} "$binary/EUC/{}.dsp" \;)
  touch "$binary/.made"
fi

first_cpus() {
  sed -n 's/^Cpus_allowed_list:[[:space:]]*//p' /proc/self/status | tr , '\n' |
    awk -F- -v n="$1" '{ for (c = $1; c <= ($2 == "" ? $1 : $2) && k < n; c++)
                           printf "%s%d", (k++ ? "," : ""), c }'
}

# median DIR COMMAND: seconds, median of $runs first transfers in DIR.
median() {
  local csv
  csv="$(mktemp)"
  (cd "$1" && hyperfine -N --style none --warmup 1 --runs "$runs" \
    --prepare "sh -c 'rm -rf SJIS && mkdir SJIS'" --export-csv "$csv" "$2" >/dev/null 2>&1)
  awk -F, 'NR == 2 { print $(NF - 4) }' "$csv"
  rm -f "$csv"
}

# A converter that counts its starts.
counter="$(mktemp -d)"
trap 'rm -rf "$counter"' EXIT
printf '#!/bin/sh\necho >>"%s/starts"\nexec %s "$@"\n' "$counter" "$(command -v nkf)" \
  >"$counter/nkf"
chmod +x "$counter/nkf"

echo "first transfer of $(find "$tree/EUC" -type f | wc -l) text files" \
  "($(du -sh "$tree/EUC" | cut -f1)), text / binary names of the same bytes"
for n in "$(nproc)" 2 1; do
  cpus="$(first_cpus "$n")"
  pin="taskset -c $cpus"
  rm -rf "$tree/SJIS" && mkdir "$tree/SJIS" && : >"$counter/starts"
  (cd "$tree" && PATH="$counter:$PATH" $pin "$tool" EUC SJIS >/dev/null 2>&1)
  starts="$(wc -l <"$counter/starts")"
  text_s="$(median "$tree" "$pin $tool EUC SJIS")"
  copy_s="$(median "$binary" "$pin $tool EUC SJIS")"
  printf '  %2d CPUs: text %6.1f ms  binary names %6.1f ms  ratio %.2fx  nkf started %d times\n' \
    "$n" "$(awk -v s="$text_s" 'BEGIN { print s * 1000 }')" \
    "$(awk -v s="$copy_s" 'BEGIN { print s * 1000 }')" \
    "$(awk -v a="$text_s" -v b="$copy_s" 'BEGIN { print a / b }')" "$starts"
done
