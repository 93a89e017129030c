#!/usr/bin/env bash
# Builds Dorvane (installing nkf and the build tools when missing) and runs it:
#   ./run.sh EUC-DIR SJIS-DIR
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
source "$here/scripts/deps.sh"
install_packages nkf cmake g++ make >&2
cmake -S "$here" -B "$here/build" -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF >/dev/null
cmake --build "$here/build" -j "$(nproc)" >/dev/null
exec "$here/build/Dorvane" "$@"
