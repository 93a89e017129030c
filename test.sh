#!/usr/bin/env bash
# Builds Dorvane and runs every test, installing what the tests need.
# The options are set here whatever build/ was configured with before.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
cd "$here"
source scripts/deps.sh
# locales holds the Japanese locale sources the name tests build with localedef;
# acl's setfacl and getfacl let the grant tests play their ACL cases; mtools
# and fusefat make and mount the FAT image of the local-times test.
install_packages nkf cmake g++ make libgtest-dev util-linux locales acl mtools fusefat
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo -DBUILD_TESTING=ON -DDORVANE_WERROR=ON
cmake --build build -j "$(nproc)"
# A build without tests must fail here, not pass with nothing run.
ctest --test-dir build --output-on-failure --no-tests=error -j "$(nproc)"
# Further suites (the Windows build under Wine, the packages) sit beside this one.
for suite in scripts/test-*.sh; do
  [ -e "$suite" ] || continue
  echo "== $suite"
  bash "$suite"
done
