#!/usr/bin/env bash
# Cross-builds Dorvane.exe and nkf32.exe into build-win/, checks nkf32.exe
# against Debian's nkf, runs the unit tests on the file system in memory
# under Wine, then the end-to-end suite twice: as Windows 7 (the NT family)
# and as Windows 98, then runs the zip users get.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/deps.sh

install_wine gcc-mingw-w64-i686 g++-mingw-w64-i686 locales cmake g++ make libgtest-dev nkf unzip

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
# Wine marks a name that begins with a dot hidden in a listing, but not
# through a handle, which Windows never does.
wine reg add 'HKCU\Software\Wine' /v ShowDotFiles /d Y /f >/dev/null
wineserver -w

# The nkf32.exe built from source is the nkf Debian ships, and converts alike.
version="$(nkf --version | head -n 1)"
[ "$(wine "$out/nkf32.exe" --version | head -n 1 | tr -d '\r')" = "$version" ] ||
  { echo "nkf32.exe --version does not say '$version'" >&2; exit 1; }
# Kanji, half-width katakana and a MIME word, each way with the tool's options.
same_as_nkf() {
  local sample="$out/nkf32-sample.txt"
  printf "$1" >"$sample"
  shift
  cmp -s <(wine "$out/nkf32.exe" "$@" "$(winepath -w "$sample")") <(nkf "$@" "$sample") ||
    { echo "nkf32.exe $* does not write what nkf $* writes" >&2; exit 1; }
}
same_as_nkf '\xc6\xfc\xcb\xdc\xb8\xec\r\n\x8e\xb6\x8e\xc5 =?UTF-8?B?44GC?=\n' -E -s -x -m0
same_as_nkf '\x93\xfa\x96\x7b\x8c\xea\r\n\xb6\xc5 =?UTF-8?B?44GC?=\n' -S -e -d -x -m0

# The unit tests of the walk and the policy on the file system in memory,
# as a Windows program: the same decisions, lines and commits on both
# systems, with the real nkf32.exe beside it.
wine "$out/dorvane_memory_tests.exe"
# What every file system promises, on the memory's and on the NT family's.
wine "$out/dorvane_contract_tests.exe"

"$out/host/test/dorvane_wine_tests"

wine reg add 'HKCU\Software\Wine' /v Version /d win98 /f >/dev/null
wineserver -w
wine cmd /c ver | grep -q "4\.10" || { echo "Wine does not report Windows 98" >&2; exit 1; }
"$out/host/test/dorvane_wine_tests"

# The zip users download is the whole installation: unpacked into a fresh
# folder, with no nkf32 on Wine's search path, it syncs a Japanese tree.
zip="$(bash scripts/package-windows.sh)"
app="$out/unzipped"
rm -rf "$app" && mkdir -p "$app" && unzip -q "$zip" -d "$app"
usage="$(wine "$app/Dorvane.exe" | tr -d '\r')" && status=0 || status=$?
[ "$status" -eq 1 ] && [ "$usage" = "usage: Dorvane.exe euc-path sjis-path" ] ||
  { echo "the zipped Dorvane.exe does not run: status $status, '$usage'" >&2; exit 1; }
unset WINEPATH
trees="$(mktemp -d)"
trap 'rm -rf "$trees"' EXIT
mkdir -p "$trees/euc/文書" "$trees/sjis"
printf '日本語のテキスト\n表示ソフト\n' | iconv -t EUC-JP >"$trees/euc/文書/メモ.txt"
printf '十能の表\r\n' | iconv -t SHIFT_JIS >"$trees/sjis/ソース.c"
printf 'GIF89a\r\n\x00\xff' >"$trees/sjis/図.gif"
sync_trees() { (cd "$trees" && wine "$app/Dorvane.exe" euc sjis | iconv -f CP932 -t UTF-8 | tr -d '\r'); }
lines="$(sync_trees | LC_ALL=C sort)"
expected='"euc\ソース.c" <= "sjis\ソース.c"
"euc\図.gif" <= "sjis\図.gif"
"euc\文書\メモ.txt" => "sjis\文書\メモ.txt"
create directry "sjis\文書\"'
[ "$lines" = "$expected" ] || { printf 'the zipped tool printed:\n%s\n' "$lines" >&2; exit 1; }
cmp -s "$trees/sjis/文書/メモ.txt" <(printf '日本語のテキスト\n表示ソフト\n' | iconv -t SHIFT_JIS) &&
  cmp -s "$trees/euc/ソース.c" <(printf '十能の表\n' | iconv -t EUC-JP) &&
  cmp -s "$trees/euc/図.gif" "$trees/sjis/図.gif" ||
  { echo "the zipped tool wrote other bytes" >&2; exit 1; }
[ -z "$(sync_trees)" ] || { echo "the zipped tool's second run was not quiet" >&2; exit 1; }
echo "Windows zip: $zip"
