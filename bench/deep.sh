#!/usr/bin/env bash
# Dorvane.exe under Wine (as Windows 7) on a tree of N folders one inside
# the next against N folders side by side, a binary file in each, first
# transfer onto an empty SJIS side:
#   bench/deep.sh [N] [DATA-DIR]     (default 1000, build-bench/deep; RUNS=n)
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
levels="${1:-1000}"
data="${2:-$here/build-bench/deep}"
runs="${RUNS:-3}"
win="$here/build-bench-win"
source "$here/scripts/deps.sh"
install_packages hyperfine >&2
install_wine gcc-mingw-w64-i686 g++-mingw-w64-i686 >&2
cmake -S "$here" -B "$win" -DCMAKE_TOOLCHAIN_FILE="$here/cmake/mingw-w64-i686.cmake" \
  -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF >/dev/null
cmake --build "$win" -j "$(nproc)" >/dev/null

# tree KIND: folders `d` each in the last (deep) or d1..dN in EUC (wide).
tree() {
  local top="$data/$1$levels" path
  [ -d "$top/euc" ] && return
  mkdir -p "$top/euc"
  path="$top/euc"
  for i in $(seq 1 "$levels"); do
    if [ "$1" = deep ]; then path="$path/d"; else path="$top/euc/d$i"; fi
    mkdir "$path" && printf 'x\n' >"$path/a.gif"
  done
}
tree deep
tree wide

export WINEPREFIX="$win/wineprefix" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
wine reg add 'HKCU\Software\Wine' /v Version /d win7 /f >/dev/null
wineserver -p
trap 'wineserver -k' EXIT
for kind in wide deep; do
  cd "$data/$kind$levels"
  hyperfine -r "$runs" -p 'rm -rf SJIS && mkdir SJIS' "wine $win/Dorvane.exe euc SJIS"
done
