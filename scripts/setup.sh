#!/usr/bin/env bash
# Installs the Debian packages the build and the tests need. Quiet and fast
# when everything is already present; works as root or through sudo.
set -euo pipefail

PACKAGES=(
  g++ cmake make pkg-config ccache clang libclang-rt-14-dev
  libcpp-httplib-dev libcurl4-openssl-dev libpugixml-dev libssl-dev libsqlite3-dev
  libgtest-dev libgmock-dev libbenchmark-dev libsystemd-dev
  libmicrohttpd-dev gsoap libgsoap-dev wrk libexpat1-dev
  python3 openssl libsoap-lite-perl
  nginx curl
)

missing=()
for p in "${PACKAGES[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done
[ ${#missing[@]} -eq 0 ] && exit 0

SUDO=""
if [ "$(id -u)" -ne 0 ]; then
  command -v sudo >/dev/null || { echo "setup: need root or sudo to install: ${missing[*]}" >&2; exit 77; }
  SUDO="sudo"
fi
echo "setup: installing ${missing[*]}"
$SUDO apt-get update -qq
DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
