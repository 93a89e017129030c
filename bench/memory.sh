#!/usr/bin/env bash
# The whole run's peak resident memory with 8 transfers of 200 MB text files
# at once, each way: kanji to the SJIS side, and half-width katakana, which
# doubles in EUC-JP, to the EUC side.
#   bench/memory.sh [DATA-DIR]     (default build-bench/memory; SIZE_MB=n to change)
# Prints, for each way, the tool's own peak (its VmHWM, read just before it
# ends) and the peak of the tool and its converters together (sampled every
# 10 ms), against the goal of 64 MB. The trees take 3.2 GB and are kept.
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
data="${1:-$here/build-bench/memory}"
size_mb="${SIZE_MB:-200}"
build="$here/build-bench"
cmake -S "$here" -B "$build" -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF >/dev/null
cmake --build "$build" -j "$(nproc)" --target Dorvane >/dev/null
tool="$build/Dorvane"
mkdir -p "$data"
data="$(cd "$data" && pwd)"

# make FILE LINE: one file of $size_mb MB of LINE, made once.
make_text() {
  [ -e "$1" ] && [ "$(stat -c %s "$1")" -ge $((size_mb << 20)) ] && return 0
  python3 -c "
import sys
line = bytes.fromhex(sys.argv[1])
block = line * (65536 // len(line) + 1)
with open(sys.argv[2], 'wb') as out:
    for _ in range(int(sys.argv[3]) * 16 + 1):
        out.write(block)" "$2" "$1.part" "$size_mb"
  mv "$1.part" "$1"
}

# The sum of the resident memory of `pid` and its children, in KiB.
resident() {
  local p
  for p in "$1" $(cat /proc/"$1"/task/*/children 2>/dev/null); do
    cat /proc/"$p"/status 2>/dev/null || true
  done | awk '/^VmRSS:/ { total += $2 } END { print total + 0 }'

}

# run FROM TO: one run of the tool, as a fresh first transfer.
run() {
  local from="$1" to="$2" most=0 now hwm=0 pid
  rm -rf "$data/$to" && mkdir -p "$data/$to"
  (cd "$data" && exec "$tool" EUC SJIS >/dev/null) &
  pid=$!
  while kill -0 "$pid" 2>/dev/null; do
    now="$(resident "$pid")"
    [ "$now" -gt "$most" ] && most="$now"
    h="$(awk '/^VmHWM:/ { print $2 }' /proc/"$pid"/status 2>/dev/null || true)"
    h="${h:-0}"
    [ "$h" -gt "$hwm" ] && hwm="$h"
    sleep 0.01
  done
  wait "$pid" || true
  echo "  tool alone (VmHWM) $((hwm / 1024)) MB; tool and converters $((most / 1024)) MB" \
    "(goal < 64 MB: $([ "$most" -lt $((64 * 1024)) ] && echo met || echo NOT MET))"
}

# Kanji and ASCII, EUC-JP; half-width katakana, Shift_JIS, with CRLF.
make_text "$data/euc.txt" "$(printf 'a \xb4\xc1\xbb\xfa\xa4\xc7\xa4\xb9 text line\n' | xxd -p | tr -d '\n')"
make_text "$data/kana.txt" "$(printf '\xb1\xb2\xb3\xb4\xb5\xb6\xb7\xb8\xb9\xba\r\n' | xxd -p | tr -d '\n')"
rm -rf "$data/EUC" "$data/SJIS" && mkdir -p "$data/EUC" "$data/SJIS"
for i in 1 2 3 4 5 6 7 8; do ln "$data/euc.txt" "$data/EUC/f$i.txt"; done
echo "8 x $size_mb MB of kanji, EUC-JP to Shift_JIS"
run EUC SJIS
rm -rf "$data/EUC" "$data/SJIS" && mkdir -p "$data/EUC" "$data/SJIS"
for i in 1 2 3 4 5 6 7 8; do ln "$data/kana.txt" "$data/SJIS/f$i.txt"; done
echo "8 x $size_mb MB of half-width katakana, Shift_JIS to EUC-JP"
run SJIS EUC
rm -rf "$data/EUC" "$data/SJIS"
