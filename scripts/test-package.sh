#!/usr/bin/env bash
# Builds the Debian package, installs it with apt, syncs two small trees with
# the installed Dorvane, and removes the package again.
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
source "$here/scripts/deps.sh"
install_packages nkf cmake g++ make dpkg-dev man-db

sudo=()
[ "$(id -u)" -eq 0 ] || sudo=(sudo)
apt_get() { DEBIAN_FRONTEND=noninteractive "${sudo[@]}" apt-get -y -q "$@"; }

# Runs a step quietly, showing what it printed only when it fails.
quiet() {
  local log
  log="$(mktemp)"
  if ! "$@" >"$log" 2>&1; then
    cat "$log"
    rm -f "$log"
    return 1
  fi
  rm -f "$log"
}

passed=0
failed=0
check() {
  local name="$1"
  shift
  if "$@"; then
    passed=$((passed + 1))
  else
    failed=$((failed + 1))
    echo "FAILED: $name"
  fi
}

build="$here/build-deb"
quiet cmake -S "$here" -B "$build" -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF
quiet cmake --build "$build" -j "$(nproc)"
rm -f "$build"/dorvane_*.deb
(cd "$build" && quiet cpack -G DEB)

work="$(mktemp -d)"
cleanup() {
  apt_get remove dorvane >/dev/null 2>&1 || true
  rm -rf "$work"
}
trap cleanup EXIT

(cd "$build" && quiet apt_get install ./dorvane_*.deb)
check "the package is installed" bash -c 'dpkg-query -W dorvane >/dev/null'
check "the package depends on nkf" \
  bash -c "dpkg-query -W -f='\${Depends}' dorvane | grep -qw nkf"
check "Dorvane is in /usr/bin" test -x /usr/bin/Dorvane
check "the man page is installed" test -f /usr/share/man/man1/Dorvane.1
check "man finds the man page" bash -c 'man -w Dorvane | grep -q "man1/Dorvane.1"'
check "the man page renders without warnings" \
  bash -c 'test -z "$(MANWIDTH=80 man --warnings Dorvane 2>&1 >/dev/null)"'

# Wrong argument count: the usage line and status 1.
set +e
usage="$(/usr/bin/Dorvane only-one)"
status=$?
set -e
check "usage exits 1" test "$status" -eq 1
check "usage line" test "$usage" = "usage: Dorvane.exe euc-path sjis-path"

# A small pair of trees: a directory and a text file only on the EUC side, a
# text file only on the SJIS side, a binary and a file of neither class.
cd "$work"
mkdir -p euc/doc euc/src euc/CVS sjis/src
printf '日本語のテキスト\n二行目\n' | nkf -e >euc/doc/a.txt
printf 'int main() { return 0; }\n' >euc/src/main.c
printf 'CVS bookkeeping\n' >euc/CVS/Entries.txt
printf '読んでください\r\n' | nkf -s >sjis/src/Readme.TXT
printf 'GIF89a\r\n\x00\xff' >sjis/src/logo.gif
printf 'notes\n' >sjis/src/README
# A time in whole 100 ns units survives the trip exactly.
touch -d @1600000000.1234567 sjis/src/Readme.TXT

set +e
out="$(/usr/bin/Dorvane euc sjis)"
status=$?
set -e
expected='"euc/doc/a.txt" => "sjis/doc/a.txt"
"euc/src/Readme.TXT" <= "sjis/src/Readme.TXT"
"euc/src/logo.gif" <= "sjis/src/logo.gif"
"euc/src/main.c" => "sjis/src/main.c"
create directry "sjis/doc/"'
check "first run exits 0" test "$status" -eq 0
check "first run prints one line per change" \
  test "$(LC_ALL=C sort <<<"$out")" = "$expected"
check "text to the SJIS side is converted as nkf -s does" \
  cmp -s sjis/doc/a.txt <(nkf -s euc/doc/a.txt)
check "text to the EUC side is converted as nkf -S -e -d does" \
  cmp -s euc/src/Readme.TXT <(nkf -S -e -d sjis/src/Readme.TXT)
check "a binary is copied byte for byte" cmp -s euc/src/logo.gif sjis/src/logo.gif
check "a file of neither class stays on its side" test ! -e euc/src/README
check "CVS is not created" test ! -e sjis/CVS
check "the destination gets the source's write time" \
  test "$(stat -c %.9Y euc/src/Readme.TXT)" = 1600000000.123456700

set +e
again="$(/usr/bin/Dorvane euc sjis)"
status=$?
set -e
check "second run exits 0" test "$status" -eq 0
check "second run prints nothing" test -z "$again"

cd "$here"
quiet apt_get remove dorvane
check "remove takes Dorvane away" test ! -e /usr/bin/Dorvane

echo "$passed passed, $failed failed"
[ "$failed" -eq 0 ]
