#!/usr/bin/env bash
# Builds Dorvane (installing nkf and the build tools when missing) and runs it:
#   ./run.sh EUC-DIR SJIS-DIR
# Its build tree, build-run/, is its own: test.sh builds with tests in build/.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
source "$here/scripts/deps.sh"
install_packages nkf cmake g++ make >&2
cmake -S "$here" -B "$here/build-run" -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF \
  -DDORVANE_WERROR=OFF >/dev/null
cmake --build "$here/build-run" -j "$(nproc)" --target Dorvane >/dev/null
exec "$here/build-run/Dorvane" "$@"
