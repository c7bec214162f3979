#!/usr/bin/env bash
# Installs the Debian packages listed in .ci/packages (idempotent),
# configures ./build when it is not configured yet, and builds the targets
# given (everything when none is given).
#   scripts/setup.sh [TARGET...]
set -euo pipefail
cd "$(dirname "$0")/.."

missing=""
installed=$(dpkg-query -W -f='${Package} ${Status}\n' 2>/dev/null | awk '/install ok installed/ {print $1}')
while read -r p cond cmd; do
  case "$p" in ''|'#'*) continue ;; esac
  if [ "$cond" = "if-missing" ]; then
    command -v "$cmd" >/dev/null 2>&1 && continue
  fi
  grep -qx "$p" <<<"$installed" || missing="$missing $p"
done < .ci/packages
if [ -n "$missing" ]; then
  SUDO=""; [ "$(id -u)" -ne 0 ] && SUDO=sudo
  $SUDO apt-get update -q
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -q $missing
fi

# Ninja configures again by itself when a CMakeLists.txt changes.
[ -f build/build.ninja ] || cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
if [ $# -gt 0 ]; then
  cmake --build build -j"$(nproc)" --target "$@"
else
  cmake --build build -j"$(nproc)"
fi
