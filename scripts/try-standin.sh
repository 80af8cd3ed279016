#!/usr/bin/env bash
# Builds with the stand-in service, starts it, and starts the application against it. The
# stand-in accepts any e-mailed code; it stops when the application ends.
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/packages.sh --with-tests
./scripts/build.sh -DQB_BUILD_TESTS=ON >/dev/null
info="$(mktemp -d)/origins.json"
build/quillbox-standin --info-file "$info" &
standin=$!
trap 'kill "$standin" 2>/dev/null || true' EXIT
for _ in $(seq 100); do [ -s "$info" ] && break; sleep 0.1; done
[ -s "$info" ] || { echo "the stand-in service did not start" >&2; exit 1; }
site=$(python3 -c 'import json,sys; print(json.load(open(sys.argv[1]))["site"])' "$info")
editor=$(python3 -c 'import json,sys; print(json.load(open(sys.argv[1]))["editor"])' "$info")
echo "stand-in service: site $site, editor $editor" >&2
QUILLBOX_BASE_URL="$site" QUILLBOX_EDITOR_URL="$editor" SPDLOG_LEVEL="${SPDLOG_LEVEL:-info}" \
  build/quillbox-desktop "$@"
