#!/usr/bin/env bash
# Installs the Debian packages the build needs, when any is missing.
set -euo pipefail
PKGS=(g++ cmake make pkg-config libsqlite3-dev libsqlitecpp-dev libboost-dev libcurl4-openssl-dev
      nlohmann-json3-dev libicu-dev libssl-dev libzip-dev libspdlog-dev libgtest-dev libgmock-dev
      libbenchmark-dev zip unzip g++-mingw-w64-x86-64 chromium fonts-noto-cjk)
PKGS+=(${ZENTAVO_EXTRA_PKGS:-})
missing=()
# Node.js and npm may come from another source than Debian (NodeSource's nodejs
# carries npm itself and conflicts with Debian's npm): ask for the commands.
command -v node >/dev/null 2>&1 || PKGS+=(nodejs)
command -v npm >/dev/null 2>&1 || PKGS+=(npm)
for p in "${PKGS[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  echo "Installing: ${missing[*]}"
  SUDO=""; [ "$(id -u)" -ne 0 ] && SUDO="sudo"
  $SUDO apt-get update -q
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -q "${missing[@]}"
fi
