#!/usr/bin/env bash
# Times the tool on generated trees next to the tools it is measured against
# and prints each figure (median of several runs) with its ratio and goal:
#   bench/run.sh [DATA-DIR]     (default build-bench/trees; RUNS=n to change)
# The trees take about 1.5 GB and are kept for the next run.
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
data="${1:-$here/build-bench/trees}"
runs="${RUNS:-7}"
build="$here/build-bench"
source "$here/scripts/deps.sh"
install_packages cmake g++ make nkf rsync time hyperfine >&2
install_wine gcc-mingw-w64-i686 g++-mingw-w64-i686 >&2

mkdir -p "$data"
data="$(cd "$data" && pwd)"
if [ "$(stat -f -c %T "$data")" = tmpfs ]; then
  echo "$data is in memory (tmpfs); give a directory on disk" >&2
  exit 1
fi

cmake -S "$here" -B "$build" -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF >/dev/null
cmake --build "$build" -j "$(nproc)" --target Dorvane dorvane_gen_trees dorvane_check_text \
  >/dev/null
tool="$build/Dorvane"
# Dorvane.exe and the nkf32.exe beside it, as the zip ships them.
win="$here/build-bench-win"
cmake -S "$here" -B "$win" -DCMAKE_TOOLCHAIN_FILE="$here/cmake/mingw-w64-i686.cmake" \
  -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF >/dev/null
cmake --build "$win" -j "$(nproc)" >/dev/null

# generate NAME FILES DIRS SEED [text]: a tree pair, made once.
generate() {
  local dir="$data/$1" stamp="$data/$1/.made"
  shift
  [ -e "$stamp" ] && [ "$(cat "$stamp")" = "$*" ] && return 0
  rm -rf "$dir"
  "$build/bench/dorvane_gen_trees" "$dir" "$@"
  echo "$*" >"$stamp"
}

# median PREPARE COMMAND: seconds, median of $runs runs after a warm-up.
median() {
  local csv
  csv="$(mktemp)"
  hyperfine -N --style none --warmup 1 --runs "$runs" --prepare "$1" --export-csv "$csv" "$2" \
    >/dev/null
  awk -F, 'NR == 2 { print $(NF - 4) }' "$csv"
  rm -f "$csv"
}

ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", a / b }'; }
ms() { awk -v s="$1" 'BEGIN { printf "%8.1f ms", s * 1000 }'; }
per() { awk -v s="$1" -v n="$2" 'BEGIN { printf "%6.2f us", s * 1e6 / n }'; }
per_ms() { awk -v s="$1" -v n="$2" 'BEGIN { printf "%6.2f ms", s * 1e3 / n }'; }
verdict() { awk -v r="$1" -v g="$2" 'BEGIN { print (r <= g ? "met" : "NOT MET") }'; }
# The first N CPUs this run may use, as taskset -c takes them: a container
# may be given CPUs that do not start at 0.
first_cpus() {
  sed -n 's/^Cpus_allowed_list:[[:space:]]*//p' /proc/self/status | tr , '\n' |
    awk -F- -v n="$1" '{ for (c = $1; c <= ($2 == "" ? $1 : $2) && k < n; c++)
                           printf "%s%d", (k++ ? "," : ""), c }'
}

# A no-op run must print nothing, or it is no no-op.
check_noop() {
  if [ -n "$(cd "$1" && "$tool" EUC SJIS)" ]; then
    echo "the trees in $1 are not in step" >&2
    exit 1
  fi
}

echo "Generating trees in $data ..." >&2
generate noop 50000 1000 1
generate transfer 2000 40 2 text
generate flat10k 10000 1 3
generate flat30k 30000 1 3
generate flat100k 100000 1 3
generate wine200 200 4 4 text
# binary_copy NAME: the text tree NAME's EUC side again, every file under
# a binary name, for a copy of the same bytes.
binary_copy() {
  local from="$data/$1/EUC" to="$data/$1-binary"
  [ -e "$to/.made" ] && return 0
  rm -rf "$to" && mkdir -p "$to/EUC"
  (cd "$from" && find . -mindepth 1 -type d -exec mkdir -p "$to/EUC/{}" \; &&
    find . -type f -exec cp -p {} "$to/EUC/{}.dsp" \;)
  touch "$to/.made"
}
binary_copy transfer
binary_copy wine200

echo "(a) no-op run, 2 x $(find "$data/noop/EUC" -type f | wc -l) files in" \
  "$(find "$data/noop/EUC" -type d | wc -l) directories"
cd "$data/noop"
check_noop .
pairs="$(find EUC -type f | wc -l)"
floor="$(median true "find EUC SJIS -printf '%T@ %p\n'")"
rsync_s="$(median true "rsync -a -n EUC/ SJIS/")"
noop="$(median true "$tool EUC SJIS")"
echo "  find -printf (floor)  $(ms "$floor")  $(per "$floor" "$pairs") per pair"
echo "  rsync -a -n           $(ms "$rsync_s")  $(per "$rsync_s" "$pairs") per pair"
echo "  Dorvane               $(ms "$noop")  $(per "$noop" "$pairs") per pair"
r="$(ratio "$noop" "$floor")"
echo "  Dorvane / find  = ${r}x  (goal <= 1.30x: $(verdict "$r" 1.30))"
r="$(ratio "$noop" "$rsync_s")"
echo "  Dorvane / rsync = ${r}x  (goal < 1.00x: $(verdict "$r" 0.999))"

cd "$data/transfer"
find EUC -type f -printf '%P\n' | sort >files.list
files="$(wc -l <files.list)"
echo "(b) initial transfer of $files text files to an empty SJIS side"
fresh="sh -c 'rm -rf SJIS && mkdir SJIS'"
fresh_dirs="sh -c 'rm -rf SJIS && mkdir SJIS && cd EUC && find . -mindepth 1 -type d -exec mkdir ../SJIS/{} \;'"
direct="xargs -a files.list -d '\n' -I{} nkf -E -s -x -m0 -O EUC/{} SJIS/{}"
shell="xargs -a files.list -d '\n' -I{} sh -c 'nkf -E -s -x -m0 -O \"EUC/{}\" \"SJIS/{}\"'"
# Same bytes from the tool as from the converter run by hand.
sh -c "$fresh_dirs" && eval "$direct" && mv SJIS SJIS.expected
sh -c "$fresh" && "$tool" EUC SJIS >/dev/null
diff -r SJIS.expected SJIS >/dev/null || { echo "the tool wrote other bytes" >&2; exit 1; }
rm -rf SJIS.expected
direct_s="$(median "$fresh_dirs" "$direct")"
shell_s="$(median "$fresh_dirs" "$shell")"
xfer="$(median "$fresh" "$tool EUC SJIS")"
echo "  nkf per file (xargs)  $(ms "$direct_s")  $(per "$direct_s" "$files") per file"
echo "  sh + nkf per file     $(ms "$shell_s")  $(per "$shell_s" "$files") per file" \
  "($(ratio "$shell_s" "$direct_s")x)"
echo "  Dorvane               $(ms "$xfer")  $(per "$xfer" "$files") per file"
r="$(ratio "$xfer" "$direct_s")"
echo "  Dorvane / nkf per file = ${r}x  (goal <= 1.15x: $(verdict "$r" 1.15))"

# The check reads each text file once before it is converted.
check_us="$(sed 's|^|EUC/|' files.list | "$build/bench/dorvane_check_text" euc |
  awk '{ print $(NF - 3) }')"
echo "  content check         $(awk -v u="$check_us" 'BEGIN { printf "%8.1f us", u }') per file"
r="$(awk -v u="$check_us" -v s="$direct_s" -v n="$files" 'BEGIN { printf "%.3f", u * n / 1e6 / s }')"
echo "  check / nkf per file = ${r}x  (goal <= 0.03x: $(verdict "$r" 0.03))"

echo "(c) no-op run over one directory"
cd "$data/flat100k"
check_noop .
kib="$(for i in 1 2 3; do /usr/bin/time -f %M "$tool" EUC SJIS 2>&1 >/dev/null; done | sort -n |
  sed -n 2p)"
echo "  peak RSS at 100,000 files: $kib KiB" \
  "($(awk -v k="$kib" 'BEGIN { printf "%.0f", k * 1024 / 200000 }') bytes per entry)"
for n in 10k 30k 100k; do
  cd "$data/flat$n"
  check_noop .
  count="$(find EUC -type f | wc -l)"
  s="$(median true "$tool EUC SJIS")"
  eval "t_$n=$s c_$n=$count"
  echo "  $n files  $(ms "$s")  $(per "$s" "$count") per pair"
done
growth="$(awk -v a="$t_100k" -v n="$c_100k" -v b="$t_10k" -v m="$c_10k" \
  'BEGIN { printf "%.2f", (a / n) / (b / m) }')"
echo "  time per pair at 100k / at 10k = ${growth}x  (linear: about 1.00x)"

echo "(d) Windows: initial transfer of 200 text files under Wine, as Windows 7"
cd "$data/wine200"
export WINEPREFIX="$win/wineprefix" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
wine reg add 'HKCU\Software\Wine' /v Version /d win7 /f >/dev/null
wineserver -w
# One Wine server for every run: its start-up belongs to no run.
wineserver -p
trap 'wineserver -k' EXIT
find EUC -type f -printf '%P\n' | sort >files.list
files="$(wc -l <files.list)"
# nkf32.exe once per file from a batch file, the way a script would run it.
{
  echo "@echo off"
  sed 's,/,\\,g; s,.*,nkf32.exe -E -s -x -m0 -O "EUC\\&" "SJIS\\&",' files.list
} | sed 's/$/\r/' >per-file.bat
cp "$win/nkf32.exe" .
sh -c "$fresh" && "$tool" EUC SJIS >/dev/null && mv SJIS SJIS.expected
sh -c "$fresh" && wine "$win/Dorvane.exe" EUC SJIS >/dev/null
diff -r SJIS.expected SJIS >/dev/null || { echo "Dorvane.exe wrote other bytes" >&2; exit 1; }
sh -c "$fresh_dirs" && wine cmd /c per-file.bat
diff -r SJIS.expected SJIS >/dev/null || { echo "nkf32.exe wrote other bytes" >&2; exit 1; }
rm -rf SJIS.expected
batch_s="$(median "$fresh_dirs" "wine cmd /c per-file.bat")"
exe_s="$(median "$fresh" "wine $win/Dorvane.exe EUC SJIS")"
linux_s="$(median "$fresh" "$tool EUC SJIS")"
echo "  cmd + nkf32.exe per file  $(ms "$batch_s")  $(per_ms "$batch_s" "$files") per file"
echo "  Dorvane.exe               $(ms "$exe_s")  $(per_ms "$exe_s" "$files") per file"
echo "  Dorvane (Linux)           $(ms "$linux_s")  $(per_ms "$linux_s" "$files") per file"
echo "  Dorvane.exe / cmd + nkf32.exe per file = $(ratio "$exe_s" "$batch_s")x  (baseline)"

echo "(e) transfers on every CPU ($(nproc) here; the tool runs at most 8 at once)"
cd "$data/transfer"
options="-E -s -x -m0"
for cpus in "$(first_cpus "$(nproc)")" "$(first_cpus 2)"; do
  pin="taskset -c $cpus"
  parallel="$pin xargs -a files.list -d '\n' -P $(nproc) -I{} nkf $options -O EUC/{} SJIS/{}"
  parallel_s="$(median "$fresh_dirs" "$parallel")"
  xfer="$(median "$fresh" "$pin $tool EUC SJIS")"
  echo "  on CPUs $cpus: xargs -P nkf  $(ms "$parallel_s")   Dorvane  $(ms "$xfer")"
  r="$(ratio "$xfer" "$parallel_s")"
  echo "  Dorvane / xargs -P nkf = ${r}x  (goal <= 1.05x: $(verdict "$r" 1.05))"
done
# A converter that takes a while and logs when it starts and ends shows how
# many ran at once.
slow="$(mktemp -d)"
cat >"$slow/nkf" <<SCRIPT
#!/bin/sh
echo "\$(date +%s.%N) 1" >>"$slow/log"
sleep 0.2
/usr/bin/nkf "\$@"
status=\$?
echo "\$(date +%s.%N) -1" >>"$slow/log"
exit \$status
SCRIPT
chmod +x "$slow/nkf"
mkdir "$slow/EUC" "$slow/SJIS"
head -n 64 files.list | while read -r f; do cp -p "EUC/$f" "$slow/EUC/$(echo "$f" | tr / _)"; done
PATH="$slow:$PATH" "$tool" "$slow/EUC" "$slow/SJIS" >/dev/null
most="$(sort -n "$slow/log" | awk '{ n += $2; if (n > most) most = n } END { print most }')"
want="$(($(nproc) < 8 ? $(nproc) : 8))"
echo "  conversions at once, at most: $most  (goal $want: $(verdict "$want" "$most"))"
rm -rf "$slow"
cd "$data/wine200"
one_s="$(median "$fresh" "taskset -c $(first_cpus 1) wine $win/Dorvane.exe EUC SJIS")"
all_s="$(median "$fresh" "wine $win/Dorvane.exe EUC SJIS")"
echo "  Dorvane.exe, 200 files under Wine: one CPU $(ms "$one_s"), every CPU $(ms "$all_s")"
r="$(ratio "$all_s" "$one_s")"
echo "  every CPU / one CPU = ${r}x  (goal <= 0.60x: $(verdict "$r" 0.60))"

echo "(f) text against the same bytes under binary names: first transfer"
for cpus in "$(first_cpus "$(nproc)")" "$(first_cpus 2)"; do
  pin="taskset -c $cpus"
  cd "$data/transfer"
  text_s="$(median "$fresh" "$pin $tool EUC SJIS")"
  cd "$data/transfer-binary"
  copy_s="$(median "$fresh" "$pin $tool EUC SJIS")"
  goal=1.30
  [ "$cpus" = "$(first_cpus "$(nproc)")" ] || goal=1.70
  r="$(ratio "$text_s" "$copy_s")"
  echo "  on CPUs $cpus: text $(ms "$text_s")   binary names $(ms "$copy_s")"
  echo "  text / binary names = ${r}x  (goal <= ${goal}x: $(verdict "$r" "$goal"))"
done
cd "$data/wine200"
text_s="$(median "$fresh" "wine $win/Dorvane.exe EUC SJIS")"
cd "$data/wine200-binary"
copy_s="$(median "$fresh" "wine $win/Dorvane.exe EUC SJIS")"
r="$(ratio "$text_s" "$copy_s")"
echo "  Dorvane.exe, 200 files under Wine: text $(ms "$text_s")   binary names $(ms "$copy_s")"
echo "  text / binary names = ${r}x  (goal <= 2.00x: $(verdict "$r" 2.00))"
