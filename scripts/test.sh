#!/usr/bin/env bash
# Installs what is missing, builds Orvelle with AddressSanitizer and UBSan and runs the whole test suite.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
jobs=$(nproc)
cmake -S . -B build/asan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DORVELLE_SANITIZE=ON
cmake --build build/asan -j "$jobs"
cd build/asan
QT_QPA_PLATFORM=offscreen ctest --output-on-failure -j "$jobs" --timeout 600
