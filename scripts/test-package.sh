#!/usr/bin/env bash
# Builds the Debian package with the README's commands, checks it with
# lintian, installs it with apt, syncs two small trees with the installed tool
# and removes it. A dorvane package that was installed before is set aside
# first and put back afterwards, also when a step fails or the run is stopped.
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
cd "$here"
source scripts/deps.sh
source scripts/checks.sh
# cpack's Debian generator runs file and dpkg-shlibdeps (dpkg-dev) on the binary.
install_packages nkf cmake g++ make dpkg-dev file man-db lintian dpkg-repack

export DEBIAN_FRONTEND=noninteractive
sudo=()
[ "$(id -u)" -eq 0 ] || sudo=(sudo "--preserve-env=APT_CONFIG,DEBIAN_FRONTEND")
apt_get() { "${sudo[@]}" apt-get -y -q "$@"; }

# The package build, word for word as the README gives it.
build_package() {
  cmake -S . -B build-deb -DBUILD_TESTING=OFF -DCMAKE_BUILD_TYPE=Release || return
  cmake --build build-deb && (cd build-deb && cpack -G DEB)
}
rm -f build-deb/dorvane_*.deb
quiet build_package
debs=(build-deb/dorvane_*.deb)
check "lintian finds no error or warning" quiet lintian --fail-on error,warning "${debs[@]}"

# From here on the system's package database changes: one run at a time.
exec 9>"${TMPDIR:-/tmp}/dorvane-test-package.lock"
flock 9

package_state() { dpkg-query -W -f='${db:Status-Status}' dorvane 2>/dev/null || true; }
state="$(package_state)"
case "$state" in
  "" | not-installed | installed) ;;
  *)
    echo "dorvane is $state; repair or remove it before testing the package" >&2
    exit 1
    ;;
esac

work="$(mktemp -d)"
# apt waits for another apt or dpkg run to finish instead of failing at once.
printf 'DPkg::Lock::Timeout "600";\n' >"$work/apt.conf"
export APT_CONFIG="$work/apt.conf"
saved=""       # the package that was installed before, rebuilt from its files
saved_auto=""  # whether apt had marked it as installed automatically
fresh=0        # 1 while the fresh package may be on the system, even in part

# Takes the fresh package away, whatever state it reached, then puts back
# the one that was installed before.
restore() {
  if [ "$fresh" -eq 1 ]; then
    quiet apt_get purge dorvane ||
      "${sudo[@]}" dpkg --purge --force-remove-reinstreq dorvane >/dev/null 2>&1 || true
    fresh=0
  fi
  [ -n "$saved" ] || return 0
  if ! quiet apt_get install "$saved"; then
    echo "could not put back the dorvane package installed before; it is in $saved" >&2
    return 1
  fi
  [ -z "$saved_auto" ] || quiet "${sudo[@]}" apt-mark auto dorvane
  saved=""
}
cleanup() { restore && rm -rf "$work"; }
trap cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

if [ "$state" = installed ]; then
  saved_version="$(dpkg-query -W -f='${Version}' dorvane)"
  (cd "$work" && quiet "${sudo[@]}" dpkg-repack dorvane)
  saved_auto="$(apt-mark showauto dorvane)"
  saved="$(echo "$work"/dorvane_*.deb)"
  quiet apt_get remove dorvane
fi

# The install line of the README; nkf is there already, so apt asks nothing.
fresh=1
quiet "${sudo[@]}" apt-get install ./build-deb/dorvane_*.deb </dev/null
check "the package is installed" test "$(package_state)" = installed
check "the package depends on nkf" \
  bash -c "dpkg-query -W -f='\${Depends}' dorvane | grep -qw nkf"
check "Dorvane is in /usr/bin" test -x /usr/bin/Dorvane
check "dorvane links to Dorvane" test "$(readlink /usr/bin/dorvane)" = Dorvane
check "man finds the man page" bash -c 'man -w Dorvane | grep -q "man1/Dorvane.1.gz$"'
check "dorvane.1.gz links to the man page" \
  test "$(readlink /usr/share/man/man1/dorvane.1.gz)" = Dorvane.1.gz
check "man finds it as dorvane" bash -c 'man -w dorvane >/dev/null'
check "the man page renders without warnings" \
  bash -c 'test -z "$(MANWIDTH=80 man --warnings Dorvane 2>&1 >/dev/null)"'

# The commands below are the ones a user types, found on the system's PATH.
export PATH=/usr/sbin:/usr/bin:/sbin:/bin

# Wrong argument count: the usage line and status 1.
usage="$(Dorvane only-one)" && status=0 || status=$?
check "usage exits 1" test "$status" -eq 1
check "usage line" test "$usage" = "usage: Dorvane.exe euc-path sjis-path"

# --help and --version alone, status 0; the version is the package's.
help="$(Dorvane --help)" && status=0 || status=$?
check "--help exits 0" test "$status" -eq 0
check "--help starts with the usage line" \
  test "$(head -n 1 <<<"$help")" = "usage: Dorvane.exe euc-path sjis-path"
version="$(Dorvane --version)" && status=0 || status=$?
check "--version exits 0" test "$status" -eq 0
check "--version names the package's version" \
  test "$version" = "Dorvane $(dpkg-query -W -f='${Version}' dorvane)"

# The README's example: a directory and a text file only on the EUC side, a
# text file only on the SJIS side.
cd "$work"
mkdir -p euc/doc euc/src sjis/src
printf '日本語のテキスト\n二行目\n' | nkf -W -e >euc/doc/a.txt
printf 'int main() { return 0; }\n' >euc/src/main.c
printf '読んでください\r\n' | nkf -W -s >sjis/src/Readme.TXT
# A time in whole 100 ns units survives the trip exactly.
touch -d @1600000000.1234567 sjis/src/Readme.TXT

# The preview prints what the run will, and changes nothing: no entry, mode
# or time (a directory's access time moves by its being listed, as any ls
# moves it).
state() {
  find euc sjis \( -type d -printf '%p %y %m %T@\n' \) -o -printf '%p %y %m %T@ %A@\n' | LC_ALL=C sort
}
before="$(state)"
preview="$(Dorvane -n euc sjis)" && preview_status=0 || preview_status=$?
check "the preview exits 0" test "$preview_status" -eq 0
check "the preview changes nothing" \
  test "$(state)" = "$before"

out="$(Dorvane euc sjis)" && status=0 || status=$?
expected='create directry "sjis/doc/"
"euc/doc/a.txt" => "sjis/doc/a.txt"
"euc/src/main.c" => "sjis/src/main.c"
"euc/src/Readme.TXT" <= "sjis/src/Readme.TXT"'
check "first run exits 0" test "$status" -eq 0
check "the preview printed the run's lines" test "$preview" = "$out"
check "first run prints the README's lines" \
  test "$(LC_ALL=C sort <<<"$out")" = "$(LC_ALL=C sort <<<"$expected")"
check "text to the SJIS side is converted as nkf -E -s -x -m0 does" \
  cmp -s sjis/doc/a.txt <(nkf -E -s -x -m0 euc/doc/a.txt)
check "text to the EUC side is converted as nkf -S -e -d -x -m0 does" \
  cmp -s euc/src/Readme.TXT <(nkf -S -e -d -x -m0 sjis/src/Readme.TXT)
check "the destination gets the source's write time" \
  test "$(stat -c %.9Y euc/src/Readme.TXT)" = 1600000000.123456700

again="$(Dorvane euc sjis)" && status=0 || status=$?
check "second run exits 0" test "$status" -eq 0
check "second run prints nothing" test -z "$again"

# Under its lower-case name: a binary, a file of neither class, and CVS.
mkdir euc/CVS
printf 'CVS bookkeeping\n' >euc/CVS/Entries.txt
printf 'GIF89a\r\n\x00\xff' >sjis/src/logo.gif
printf 'notes\n' >sjis/src/README
out="$(dorvane euc sjis)" && status=0 || status=$?
check "dorvane exits 0" test "$status" -eq 0
check "dorvane prints the one transfer" test "$out" = '"euc/src/logo.gif" <= "sjis/src/logo.gif"'
check "a binary is copied byte for byte" cmp -s euc/src/logo.gif sjis/src/logo.gif
check "a file of neither class stays on its side" test ! -e euc/src/README
check "CVS is not created" test ! -e sjis/CVS

cd "$here"
quiet apt_get remove dorvane
fresh=0
check "remove takes Dorvane away" test ! -e /usr/bin/Dorvane
check "remove takes dorvane away" test ! -L /usr/bin/dorvane

if [ -n "$saved" ]; then
  restore
  check "the dorvane installed before is back" \
    test "$(dpkg-query -W -f='${db:Status-Status} ${Version}' dorvane)" = "installed $saved_version"
fi

report
