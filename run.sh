#!/usr/bin/env bash
# Set up, build Release into build/, and start the viewer on the given paths.
set -euo pipefail
cd "$(dirname "$0")"
./scripts/install-deps.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build build
if [ -x build/src/app/quillmere ]; then
  exec build/src/app/quillmere "$@"
fi
echo "run.sh: the libraries are built, but the viewer itself is not written yet: there is nothing to start." >&2
