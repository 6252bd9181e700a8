#!/usr/bin/env bash
# Installs what is missing, builds, and starts the application.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKVN_BUILD_TESTS=OFF -DKVN_BUILD_BENCH=OFF >/dev/null
cmake --build build -j"$(nproc)" --target kalvetrin
exec ./build/app/kalvetrin
