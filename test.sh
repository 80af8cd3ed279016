#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test. QB_WERROR=ON (as CI sets it) makes
# compiler warnings in our code errors.
set -euo pipefail
cd "$(dirname "$0")"
./scripts/packages.sh --with-tests
if [ ! -d tests/js/node_modules ]; then
  (cd tests/js && npm ci --no-audit --no-fund --loglevel=error)
fi
./scripts/build.sh -DQB_BUILD_TESTS=ON -DQB_WERROR="${QB_WERROR:-OFF}"
cd build
status=0
ctest --output-on-failure -j "$(nproc)" "$@" || status=$?
echo "test.sh took $((SECONDS / 60)) min $((SECONDS % 60)) s on $(nproc) cores" >&2
exit "$status"
