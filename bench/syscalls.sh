#!/usr/bin/env bash
# Counts the system calls of the tool's own threads (the converter's
# processes left out) per file pair, over a generated tree of 2,000 text
# files in 40 leaf directories:
#   bench/syscalls.sh [DATA-DIR]
# first transfer (an empty SJIS side), replacing transfer (every EUC file a
# minute newer), no-op (all calls, less an empty run's).
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
data="${1:-$here/build-bench/syscalls}"
build="$here/build-bench"
source "$here/scripts/deps.sh"
install_packages cmake g++ make nkf strace >&2
cmake -S "$here" -B "$build" -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF >/dev/null
cmake --build "$build" -j "$(nproc)" --target Dorvane dorvane_gen_trees >/dev/null
tool="$build/Dorvane"
pairs=2000
rm -rf "$data"
mkdir -p "$data"
"$build/bench/dorvane_gen_trees" "$data/gen" "$pairs" 40 2 text

# count LOG [CALLS]: calls in an strace -f log by processes that never exec
# (the tool's threads; a converter's process execs nkf), all or those named.
count() {
  awk -v calls="${2:-}" '
    { pid = $1; sub(/^[0-9]+ +/, ""); name = $0; sub(/\(.*/, "", name)
      if (name ~ /^<\.\.\./ || name ~ /^\+\+\+/ || name ~ /^---/) next
      if (name == "execve" && NR > 1) child[pid] = 1
      # fstat is newfstatat on a descriptor with an empty name: it names nothing.
      named = index($0, ", \"\",") == 0
      n[pid]++; if (calls == "" || (named && index(" " calls " ", " " name " "))) m[pid]++ }
    END { for (p in n) if (!(p in child)) total += (calls == "" ? n[p] : m[p]); print total + 0 }' "$1"
}
per() { awk -v c="$1" -v n="$2" 'BEGIN { printf "%.2f", c / n }'; }
trace() { strace -f -qq -o "$1" "$tool" "$data/euc" "$data/sjis" >/dev/null || true; }
naming="openat openat2 newfstatat fstatat64 statx unlinkat renameat2 renameat linkat mkdirat faccessat faccessat2 fchmodat readlinkat utimensat"

rm -rf "$data/euc" "$data/sjis"
cp -a "$data/gen/EUC" "$data/euc"
mkdir "$data/sjis"
trace "$data/first.log"
echo "first transfer, calls per pair: $(per "$(count "$data/first.log")" $pairs)"
find "$data/euc" -type f -exec touch -d '+1 minute' {} +
trace "$data/replace.log"
echo "replacing transfer, calls per pair: $(per "$(count "$data/replace.log")" $pairs)"
echo "replacing transfer, calls naming an entry per pair: $(per "$(count "$data/replace.log" "$naming")" $pairs)"
trace "$data/noop.log"
mkdir -p "$data/empty/euc" "$data/empty/sjis"
strace -f -qq -o "$data/empty.log" "$tool" "$data/empty/euc" "$data/empty/sjis" >/dev/null
echo "no-op, calls per pair less an empty run's: $(per $(($(count "$data/noop.log") - $(count "$data/empty.log"))) $pairs)"
