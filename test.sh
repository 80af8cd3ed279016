#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test.
set -euo pipefail
cd "$(dirname "$0")"
./scripts/packages.sh --with-tests
if [ ! -d tests/js/node_modules ]; then
  (cd tests/js && npm ci --no-audit --no-fund --loglevel=error)
fi
./scripts/build.sh -DQB_BUILD_TESTS=ON
cd build
ctest --output-on-failure -j "$(nproc)" "$@"
