#!/usr/bin/env bash
# Opening the settings window at scale 1 and 2, each on a display of its own.
#   bench/settings_open/run.sh [build-dir] [benchmark flags...]
set -euo pipefail
cd "$(dirname "$0")/../.."
BUILD=${1:-build}
shift || true
cmake --build "$BUILD" --target bench_settings_open >/dev/null
# The viewer's own window draws with Vulkan; lavapipe on a display without a GPU.
lavapipe=$(ls /usr/share/vulkan/icd.d/lvp_icd.*.json 2>/dev/null | head -1 || true)
export VK_ICD_FILENAMES=${VK_ICD_FILENAMES:-$lavapipe}
for scale in 1 2; do
  echo "== scale $scale"
  # A screen that holds the window at either scale.
  QT_SCALE_FACTOR=$scale xvfb-run -a -s "-screen 0 $((1600 * scale))x$((1000 * scale))x24" \
    "$BUILD/bench/settings_open/bench_settings_open" "$@"
done
