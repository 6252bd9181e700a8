#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test (CTest, all layers).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh --tests
jobs=$(nproc)
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build -j"$jobs"
# No display, no sound card: SDL renders offscreen and plays into nothing.
export SDL_VIDEODRIVER=offscreen SDL_AUDIODRIVER=dummy
cd build
ctest --output-on-failure -j"$jobs" --timeout 600 "$@"
