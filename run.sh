#!/usr/bin/env bash
# Set up, build the viewer (Release, into build/; no tests or benchmarks), and
# start it on the given paths.
set -euo pipefail
cd "$(dirname "$0")"
./scripts/install-deps.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
# The executable brings what it loads beside it: the crash dialog and vendor/.
cmake --build build --target quillmere
exec build/src/app/quillmere "$@"
