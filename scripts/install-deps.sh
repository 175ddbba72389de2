#!/usr/bin/env bash
# Installs the Debian 12 packages Orvelle needs to build, run and test, skipping what is there.
set -euo pipefail

packages=(
    cmake ninja-build g++ pkg-config tar
    qt6-base-dev qt6-base-dev-tools libqt6sql6-sqlite
    libplist-dev
    # Look-ups made once per package, and the benchmark's independent floor, call SQLite directly.
    libsqlite3-dev
    # Time zones: the release dialog's tests run under America/Sao_Paulo.
    tzdata
)
[ "${ORVELLE_WITH_CLANG:-0}" = 1 ] && packages+=(clang libclang-rt-14-dev)

missing=()
for p in "${packages[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

sudo_cmd=()
[ "$(id -u)" -ne 0 ] && sudo_cmd=(sudo)
echo "Installing: ${missing[*]}"
"${sudo_cmd[@]}" apt-get update -qq
DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
