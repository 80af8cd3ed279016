#!/usr/bin/env bash
# Installs the Debian packages the build and the tests need; only what is missing.
set -euo pipefail
build_pkgs=(cmake g++ pkg-config make libgtk-4-dev libwebkitgtk-6.0-dev libsoup-3.0-dev
  libglib2.0-dev-bin libcurl4-openssl-dev ca-certificates libpsl-dev nlohmann-json3-dev
  libspdlog-dev libfmt-dev libasio-dev libidn2-dev libssl-dev desktop-file-utils appstream)
test_pkgs=(libgtest-dev libgmock-dev libcpp-httplib-dev zlib1g-dev openssl xvfb xauth dbus
  dbus-x11 xdotool x11-utils imagemagick curl python3)
# node and npm may come from outside Debian (a newer Node.js); only install them when absent
command -v node >/dev/null 2>&1 || test_pkgs+=(nodejs)
command -v npm >/dev/null 2>&1 || test_pkgs+=(npm)
want=("${build_pkgs[@]}")
[ "${1:-}" = "--with-tests" ] && want+=("${test_pkgs[@]}")
missing=()
for p in "${want[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  echo "installing: ${missing[*]}" >&2
  SUDO=""; [ "$(id -u)" -ne 0 ] && SUDO=sudo
  export DEBIAN_FRONTEND=noninteractive
  $SUDO apt-get install -y --no-install-recommends "${missing[@]}" >&2 || {
    $SUDO apt-get update >&2 && $SUDO apt-get install -y --no-install-recommends "${missing[@]}" >&2; }
fi
