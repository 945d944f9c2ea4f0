#!/usr/bin/env bash
# Set up, build with tests, run every test (under a virtual display for the
# window and GPU tests); then the unit tests again, built with AddressSanitizer
# and UndefinedBehaviorSanitizer, with leak checking.
set -euo pipefail
cd "$(dirname "$0")"
./scripts/install-deps.sh
jobs=$(nproc)
# Window and GPU tests draw with lavapipe on a virtual display.
lavapipe=$(ls /usr/share/vulkan/icd.d/lvp_icd.*.json 2>/dev/null | head -n 1 || true)
export VK_ICD_FILENAMES=${VK_ICD_FILENAMES:-$lavapipe}
on_display() { xvfb-run -a -s "-screen 0 1280x800x24" "$@"; }

cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Release -DQUILLMERE_TESTS=ON -DQUILLMERE_WERROR=ON >/dev/null
cmake --build build
on_display ctest --test-dir build --output-on-failure -j "$jobs" --timeout 600 "$@"

# The sanitizer build holds only the unit-labelled tests, a dozen to a process
# (GoogleTest shards); the first fault stops its shard. Leaks in third-party
# code are named in the suppressions.
# -O1 with line tables: traces name the line, and the build costs far less than -O2 -g.
cmake -S . -B build-sanitize -G Ninja -DCMAKE_BUILD_TYPE=Sanitize -DCMAKE_C_FLAGS_SANITIZE="-O1 -g1" \
  -DCMAKE_CXX_FLAGS_SANITIZE="-O1 -g1" -DQUILLMERE_TESTS=ON \
  -DQUILLMERE_BENCH=OFF -DQUILLMERE_SANITIZE=address,undefined -DQUILLMERE_TEST_LABELS=unit \
  -DQUILLMERE_TEST_SHARDS=ON -DQUILLMERE_WERROR=ON >/dev/null
cmake --build build-sanitize
# Libraries with thread-local data are unloaded during the run (the GPU
# driver with the last Vulkan instance, ImageMagick's coders); the leak
# checker's own record of dynamic thread-local blocks then goes stale and its
# scan faults at exit. Those blocks are not tracked: static thread-local data
# and every heap block are still scanned.
ASAN_OPTIONS=detect_leaks=1:abort_on_error=0:strict_string_checks=1:detect_stack_use_after_return=0:intercept_tls_get_addr=0 \
LSAN_OPTIONS="suppressions=$PWD/scripts/lsan.supp:print_suppressions=0" \
UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  on_display ctest --test-dir build-sanitize --output-on-failure -j "$jobs" --timeout 900 -L unit "$@"
