#!/usr/bin/env bash
# Builds the application and the stand-in service, and nothing else, into build-try/ (apart
# from build/, whose configuration run.sh and test.sh keep), starts the stand-in and starts
# the application against it. The stand-in accepts any e-mailed code and any password; it
# stops when the application ends.
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/packages.sh --with-tests
build=build-try
echo "building into $build/ (the first time takes several minutes)" >&2
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQB_BUILD_TESTS=ON >/dev/null
cmake --build "$build" -j "$(nproc)" --target quillbox-desktop quillbox-standin >/dev/null
dir="$(mktemp -d)"
info="$dir/origins.json"
"$build/quillbox-standin" --info-file "$info" >/dev/null &
standin=$!
trap 'kill "$standin" 2>/dev/null || true; rm -rf "$dir"' EXIT
for _ in $(seq 100); do [ -s "$info" ] && break; sleep 0.1; done
[ -s "$info" ] || { echo "the stand-in service did not start" >&2; exit 1; }
site=$(python3 -c 'import json,sys; print(json.load(open(sys.argv[1]))["site"])' "$info")
editor=$(python3 -c 'import json,sys; print(json.load(open(sys.argv[1]))["editor"])' "$info")
echo "stand-in service: site $site, editor $editor" >&2
QUILLBOX_BASE_URL="$site" QUILLBOX_EDITOR_URL="$editor" SPDLOG_LEVEL="${SPDLOG_LEVEL:-info}" \
  "$build/quillbox-desktop" "$@"
