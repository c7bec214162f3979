#!/usr/bin/env bash
# Installs the Debian packages listed in .ci/packages (idempotent) and
# configures and builds dbshift into ./build.
set -euo pipefail
cd "$(dirname "$0")/.."

missing=""
while read -r p cond cmd; do
  case "$p" in ''|'#'*) continue ;; esac
  if [ "$cond" = "if-missing" ]; then
    command -v "$cmd" >/dev/null 2>&1 && continue
  fi
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing="$missing $p"
done < .ci/packages
if [ -n "$missing" ]; then
  SUDO=""; [ "$(id -u)" -ne 0 ] && SUDO=sudo
  $SUDO apt-get update -q
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -q $missing
fi

cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build -j"$(nproc)"
