#!/usr/bin/env bash
# Installs what is missing, builds, and starts the application with the given arguments.
set -euo pipefail
cd "$(dirname "$0")"
./scripts/packages.sh
./scripts/build.sh -DQB_BUILD_TESTS=OFF
exec ./build/quillbox-desktop "$@"
