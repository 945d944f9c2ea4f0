#!/usr/bin/env bash
# Set up, build with tests, run every test (under a virtual display for the
# window and GPU tests).
set -euo pipefail
cd "$(dirname "$0")"
./scripts/install-deps.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Release -DQUILLMERE_TESTS=ON >/dev/null
cmake --build build
jobs=$(nproc)
xvfb-run -a -s "-screen 0 1920x1080x24" \
  ctest --test-dir build --output-on-failure -j "$jobs" --timeout 600 "$@"
