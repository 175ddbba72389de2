#!/usr/bin/env bash
# Installs what is missing, builds Orvelle (release) and opens its window.
set -euo pipefail
cd "$(dirname "$0")/.."
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ] && [ -z "${QT_QPA_PLATFORM:-}" ]; then
    echo "Orvelle needs a graphical session (neither DISPLAY nor WAYLAND_DISPLAY is set); without one, run it on a virtual screen: xvfb-run -a bash scripts/run.sh" >&2
    exit 1
fi
bash scripts/install-deps.sh
cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=Release -DORVELLE_BUILD_TESTS=OFF
cmake --build build/release --target orvelle
exec build/release/src/orvelle "$@"
