#!/usr/bin/env bash
# Cross-builds Dorvane.exe and nkf32.exe and packs them with Dorvane's and
# nkf's licences and the readme into out/*.zip:
#   scripts/package-windows.sh
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
source "$here/scripts/deps.sh"
install_packages cmake make gcc-mingw-w64-i686 g++-mingw-w64-i686 unzip >&2

# Its own build tree: build-win is the test build, configured with tests.
build="$here/build-zip"
cmake -S "$here" -B "$build" -DCMAKE_TOOLCHAIN_FILE="$here/cmake/mingw-w64-i686.cmake" \
  -DBUILD_TESTING=OFF -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$build" -j "$(nproc)" >/dev/null
rm -f "$build"/*.zip
(cd "$build" && cpack -G ZIP >/dev/null)

zip=("$build"/*.zip)
# A user unpacks it into a folder: these files and nothing else.
contents="$(unzip -Z1 "${zip[0]}" | LC_ALL=C sort)"
if [ "$contents" != "$(printf 'Dorvane.exe\nLICENSE.txt\nREADME-windows.txt\nnkf-license.txt\nnkf32.exe')" ]; then
  echo "unexpected zip contents:" >&2
  echo "$contents" >&2
  exit 1
fi
mkdir -p "$here/out"
mv "${zip[0]}" "$here/out/"
echo "$here/out/$(basename "${zip[0]}")"
