#!/usr/bin/env bash
# Set up, build with tests, run every test (under a virtual display for the
# window and GPU tests).
set -euo pipefail
cd "$(dirname "$0")"
./scripts/install-deps.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Release -DQUILLMERE_TESTS=ON >/dev/null
cmake --build build
jobs=$(nproc)
# Window and GPU tests draw with lavapipe on a virtual display.
lavapipe=$(ls /usr/share/vulkan/icd.d/lvp_icd.*.json 2>/dev/null | head -n 1 || true)
VK_ICD_FILENAMES=${VK_ICD_FILENAMES:-$lavapipe} xvfb-run -a -s "-screen 0 1280x800x24" \
  ctest --test-dir build --output-on-failure -j "$jobs" --timeout 600 "$@"
