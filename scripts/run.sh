#!/usr/bin/env bash
# Installs what is missing, builds Orvelle (release) and starts it.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=Release -DORVELLE_BUILD_TESTS=OFF
cmake --build build/release --target orvelle
exec build/release/src/orvelle "$@"
