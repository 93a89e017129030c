#!/usr/bin/env bash
# The real tree: the upstream sources of the Debian bookworm packages that
# PACKAGES lists (default ../shared/realtree-packages.txt beside the
# repository), each tarball unpacked into a directory of its own, as the EUC
# root. Fetched once through an apt configuration of its own, so the
# machine's apt set-up is never changed, and kept for later runs in
# TREE-DIR (default $XDG_CACHE_HOME/dorvane-bench/realtree):
#   bench/realtree.sh [TREE-DIR]      (RUNS=n, OLD=an earlier Dorvane to compare,
#                                      TREE_ONLY=1 to make the tree and stop)
# Prints the first run against cp -a of the files it writes, and the second run
# (only the files the check refuses are left), against OLD's second run.
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
cache="${XDG_CACHE_HOME:-$HOME/.cache}/dorvane-bench/realtree"
top="${1:-$cache}"
packages="${PACKAGES:-$here/../shared/realtree-packages.txt}"
runs="${RUNS:-5}"
build="$here/build-bench"
cmake -S "$here" -B "$build" -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF >/dev/null
cmake --build "$build" -j 8 --target Dorvane >/dev/null
tool="$build/Dorvane"
mkdir -p "$top"
top="$(cd "$top" && pwd)"
download="$top/download" tree="$top/tree"

# Each package's .dsc and upstream tarballs, checked against the signed
# index as apt-helper fetches them; a package already there is skipped.
fetch() {
  local apt="$top/apt"
  mkdir -p "$apt/lists/partial" "$apt/cache/archives/partial" "$download"
  echo "deb-src [signed-by=/usr/share/keyrings/debian-archive-keyring.gpg]" \
    "http://deb.debian.org/debian bookworm main contrib" >"$apt/sources.list"
  local opts=(-o Dir::Etc::SourceList="$apt/sources.list" -o Dir::Etc::SourceParts=/dev/null
    -o Dir::State::Lists="$apt/lists" -o Dir::Cache="$apt/cache" -o APT::Sandbox::User=root)
  [ -n "$(ls "$apt/lists" | grep -v partial)" ] || apt-get "${opts[@]}" -qq update
  local package uri name size hash
  grep -v '^#' "$packages" | while read -r package; do
    [ -n "$package" ] && [ ! -e "$download/$package/.done" ] || continue
    mkdir -p "$download/$package"
    # The upstream tarballs; a native package has only its own.
    apt-get "${opts[@]}" -qq source --print-uris "$package" |
      grep -E "\.orig(-[^.]*)?\.tar\.|\.tar\.[a-z0-9]*'" | grep -vE "\.debian\.tar\.|\.asc'" |
      while read -r uri name size hash; do
        /usr/lib/apt/apt-helper "${opts[@]}" download-file "${uri//\'/}" \
          "$download/$package/$name" "$hash" >/dev/null
      done
    touch "$download/$package/.done"
  done
}

# Each tarball into a directory of its own under tree/EUC/PACKAGE.
unpack() {
  rm -rf "$tree" && mkdir -p "$tree/EUC" "$tree/SJIS"
  local dir tarball into
  for dir in "$download"/*/; do
    for tarball in "$dir"*.tar.*; do
      [ -e "$tarball" ] && [ "${tarball%.asc}" = "$tarball" ] || continue
      into="$tree/EUC/$(basename "$dir")/$(basename "$tarball" | sed -E 's/\.tar\..*//')"
      mkdir -p "$into"
      tar -xf "$tarball" -C "$into"
    done
  done
  touch "$tree/.made"
}

[ -e "$tree/.made" ] || { fetch && unpack; }
echo "real tree: $(find "$tree/EUC" -type f | wc -l) files, $(du -sh "$tree/EUC" | cut -f1)," \
  "$(ls "$tree/EUC" | wc -l) packages"
[ -z "${TREE_ONLY:-}" ] || exit 0

# median COMMAND PREPARE: seconds, median of $runs runs in the tree.
median() {
  local csv
  csv="$(mktemp)"
  (cd "$tree" && hyperfine -N --style none --warmup 1 --runs "$runs" -i \
    --prepare "$2" --export-csv "$csv" "$1" >/dev/null 2>&1)
  awk -F, 'NR == 2 { print $(NF - 4) }' "$csv"
  rm -f "$csv"
}
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.3f s / %.3f s = %.2fx", a, b, a / b }'; }

# counted OUT: one run of the tool, printing how many times nkf was started.
counter="$(mktemp -d)"
trap 'rm -rf "$counter"' EXIT
printf '#!/bin/sh\necho >>"%s/starts"\nexec %s "$@"\n' "$counter" "$(command -v nkf)" \
  >"$counter/nkf"
chmod +x "$counter/nkf"
counted() {
  : >"$counter/starts"
  (cd "$tree" && PATH="$counter:$PATH" "$tool" EUC SJIS >"$1" 2>&1) || true
  wc -l <"$counter/starts"
}

echo "load before: $(uptime)"
rm -rf "$tree/SJIS" && mkdir "$tree/SJIS"
starts="$(counted "$top/first.out")"
echo "first run: $(wc -l <"$top/first.out") lines, $(grep -c '^fale' "$top/first.out" || true)" \
  "failed, nkf started $starts times"
# The files the tool writes, as cp -a copies them: those it made in SJIS.
if [ ! -e "$tree/.same" ]; then
  rm -rf "$tree/SAME" && mkdir "$tree/SAME"
  (cd "$tree/SJIS" && find . -type f -print0) >"$top/same.list"
  (cd "$tree/EUC" && tar -cf - --null -T "$top/same.list") | tar -xpf - -C "$tree/SAME"
  touch "$tree/.same"
fi
echo "  the files it wrote, copied by cp -a below: $(find "$tree/SAME" -type f | wc -l) files, $(du -sh "$tree/SAME" | cut -f1)"
first="$(median "$tool EUC SJIS" "sh -c 'rm -rf SJIS && mkdir SJIS'")"
copy="$(median "cp -a SAME COPY" "rm -rf COPY")"
rm -rf "$tree/COPY"
echo "first run / cp -a of the same files: $(ratio "$first" "$copy")"
echo "second run (only refused files left): nkf started $(counted "$top/second.out") times"
second="$(median "$tool EUC SJIS" "true")"
if [ -n "${OLD:-}" ]; then
  old="$(median "$OLD EUC SJIS" "true")"
  echo "second run / OLD's second run: $(ratio "$second" "$old")"
else
  echo "second run: $(awk -v s="$second" 'BEGIN { printf "%.3f s", s }')"
fi
echo "load after: $(uptime)"
