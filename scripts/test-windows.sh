#!/usr/bin/env bash
# Cross-builds Dorvane.exe into build-win/ and runs its end-to-end suite under
# Wine twice: as Windows 7 (the NT family) and as Windows 98.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/deps.sh

if ! dpkg --print-foreign-architectures | grep -qx i386; then
  sudo=()
  [ "$(id -u)" -eq 0 ] || sudo=(sudo)
  "${sudo[@]}" dpkg --add-architecture i386
  "${sudo[@]}" apt-get update -q
fi
install_packages g++-mingw-w64-i686 wine wine32:i386 wine64 locales cmake g++ make libgtest-dev

out="$PWD/build-win"
cmake -S . -B "$out" -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-i686.cmake -DDORVANE_WERROR=ON
cmake --build "$out" -j "$(nproc)"
cmake -S . -B "$out/host" -DDORVANE_WERROR=ON -DDORVANE_WINDOWS_BUILD="$out"
cmake --build "$out/host" -j "$(nproc)" --target dorvane_wine_tests

# Wine reads Linux file names in the locale's charset; the locale need not be
# installed system-wide.
mkdir -p "$out/locale"
[ -e "$out/locale/ja_JP.UTF-8" ] || localedef -i ja_JP -f UTF-8 "$out/locale/ja_JP.UTF-8"

export WINEPREFIX="$out/wineprefix" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
export LOCPATH="$out/locale" LC_ALL=ja_JP.UTF-8
wine reg add 'HKCU\Software\Wine' /v Version /d win7 /f >/dev/null
wineserver -w
"$out/host/test/dorvane_wine_tests"

wine reg add 'HKCU\Software\Wine' /v Version /d win98 /f >/dev/null
wineserver -w
wine cmd /c ver | grep -q "4\.10" || { echo "Wine does not report Windows 98" >&2; exit 1; }
"$out/host/test/dorvane_wine_tests"

# The zip users download holds a working Dorvane.exe.
zip="$(bash scripts/package-windows.sh)"
rm -rf "$out/unzipped" && mkdir -p "$out/unzipped" && unzip -q "$zip" -d "$out/unzipped"
usage="$(wine "$out/unzipped/Dorvane.exe" | tr -d '\r')" && status=0 || status=$?
[ "$status" -eq 1 ] && [ "$usage" = "usage: Dorvane.exe euc-path sjis-path" ] ||
  { echo "the zipped Dorvane.exe does not run: status $status, '$usage'" >&2; exit 1; }
echo "Windows zip: $zip"
