#!/usr/bin/env bash
# A no-op run over 100,000 pairs with 50 added extensions and 10 patterns
# (an options file), against the same no-op without them, alternated:
#   bench/lists.sh [DATA-DIR]     (default build-bench/trees; RUNS=n to change)
# Neither the extensions nor the patterns match a name of the tree, so both
# runs do the same work and the difference is the lookups alone.
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
data="${1:-$here/build-bench/trees}"
runs="${RUNS:-11}"
build="$here/build-bench"
source "$here/scripts/deps.sh"
install_packages cmake g++ make nkf hyperfine >&2

mkdir -p "$data"
data="$(cd "$data" && pwd)"
cmake -S "$here" -B "$build" -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF >/dev/null
cmake --build "$build" -j "$(nproc)" --target Dorvane dorvane_gen_trees >/dev/null
tool="$build/Dorvane"

tree="$data/lists100k"
if [ "$(cat "$tree/.made" 2>/dev/null)" != "100000 1000 7" ]; then
  rm -rf "$tree"
  "$build/bench/dorvane_gen_trees" "$tree" 100000 1000 7
  echo "100000 1000 7" >"$tree/.made"
fi

options="$data/lists.options"
{
  echo "# 50 extensions and names no file of the tree has, and 10 patterns"
  printf -- '--text=.hpp,.hh,.hxx,.cc,.cxx,.py,.md,.rst,.ini,.csv,.bat,.cmd,.xml,.json,.yaml\n'
  printf -- '--text=.toml,.sh,.rb,.js,.ts,.css,.sql,.tex,.el,.vim,GNUmakefile,README,NEWS,TODO,AUTHORS\n'
  printf -- '--binary=.bmp,.ico,.zip,.gz,.bz2,.xz,.7z,.wav,.mp3,.ogg,.ttf,.otf,.woff,.jar,.class,.so,.dll,.lzh,.tif,.psd\n'
  for pattern in build __pycache__ node_modules .DS_Store Thumbs.db '*.pyc' '*~' '#*#' \
    '*.sw[op]' '[Tt]mp*'; do
    echo "--exclude=$pattern"
  done
} >"$options"

cd "$tree"
[ -z "$("$tool" --options-from="$options" EUC SJIS)" ] || { echo "not a no-op" >&2; exit 1; }
echo "no-op over $(find EUC -type f | wc -l) pairs; load: $(uptime)"
hyperfine -N --warmup 2 --runs "$runs" \
  "$tool --options-from=$options EUC SJIS" "$tool EUC SJIS"
