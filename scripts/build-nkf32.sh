#!/usr/bin/env bash
# Builds nkf32.exe, the converter the Windows tool runs, from the nkf source
# that Debian ships, and writes nkf's licence beside it:
#   scripts/build-nkf32.sh CC WORK-DIR NKF32-EXE LICENCE-TXT
# The source is fetched through an apt configuration of its own in WORK-DIR,
# with deb-src lines for the suites the machine installs from, so the
# machine's apt set-up is never changed. The .dsc and the upstream tarball
# are checked against the signed index, the tarball again against the .dsc;
# both stay in WORK-DIR/download, and a later build fetches nothing.
set -euo pipefail
cc="$1" work="$2" exe="$3" licence="$4"
download="$work/download"

# The upstream tarball the .dsc in download/ names, as "sha256  file".
tarball_checksum() {
  local dsc=("$download"/nkf_*.dsc)
  [ -e "${dsc[0]}" ] || return 0
  awk '/^Checksums-Sha256:/ { on = 1; next } /^[^ ]/ { on = 0 }
       on && $3 ~ /\.orig\.tar\./ { print $1 "  " $3; exit }' "${dsc[0]}"
}

verified() {
  local line
  line="$(tarball_checksum)"
  [ -n "$line" ] && (cd "$download" && sha256sum --quiet -c - <<<"$line" >/dev/null 2>&1)
}

fetch() {
  local apt="$work/apt"
  rm -rf "$apt" "$download"
  mkdir -p "$apt/lists/partial" "$apt/cache/archives/partial" "$download"
  # --no-release-info lists the suites from the sources alone: the machine's
  # own lists may not have been fetched, or may have been cleaned away.
  apt-get indextargets --no-release-info --format '$(SITE) $(RELEASE) $(COMPONENT)' \
    'Created-By: Packages' |
    sort -u | sed 's/^/deb-src /' >"$apt/sources.list"
  # The downloads land in the build tree, which apt's own user may not write.
  local opts=(-o Dir::Etc::SourceList="$apt/sources.list" -o Dir::Etc::SourceParts=/dev/null
    -o Dir::State::Lists="$apt/lists" -o Dir::Cache="$apt/cache" -o APT::Sandbox::User=root)
  # A suite without source indexes (a third-party one) fails here alone; the
  # checks below tell whether nkf's source came.
  apt-get "${opts[@]}" -qq update || echo "nkf source: some source indexes were not fetched" >&2
  # Only the .dsc and the upstream tarball: nkf32.exe needs no Debian patch.
  local uri name size hash
  apt-get "${opts[@]}" -qq source --print-uris nkf | grep -E "\.dsc'|\.orig\.tar\." |
    while read -r uri name size hash; do
      /usr/lib/apt/apt-helper "${opts[@]}" download-file "${uri//\'/}" "$download/$name" "$hash" \
        >/dev/null
    done
}

if ! verified; then
  fetch
  verified || { echo "nkf source: no upstream tarball matching its .dsc in $download" >&2; exit 1; }
fi

src="$work/src"
rm -rf "$src" && mkdir -p "$src"
tarball="$(tarball_checksum | awk '{ print $2 }')"
tar -xf "$download/$tarball" -C "$src" --strip-components=1
"$cc" -O2 -static -s -o "$exe" "$src/nkf.c" "$src/utf8tbl.c"
# The licence is the notice that opens nkf.c; Windows readers want CRLF.
{
  echo "nkf32.exe is nkf $(sed -E 's/^nkf_(.*)\.orig\.tar\..*/\1/' <<<"$tarball"), the Network Kanji Filter,"
  echo "built unchanged from its source. Its licence:"
  echo
  sed -n '2,/^ \*\//p' "$src/nkf.c" | sed -e '$d' -e 's,^ \* \{0\,1\},,'
} | sed 's/$/\r/' >"$licence"
