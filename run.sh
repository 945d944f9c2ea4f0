#!/usr/bin/env bash
# Set up, build the viewer (Release, into build/; no tests or benchmarks), and
# start it on the given paths.
set -euo pipefail
cd "$(dirname "$0")"
./scripts/install-deps.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
# The executable brings what it loads beside it: the crash dialog and vendor/.
cmake --build build --target quillmere
# A desktop login gives every session a private runtime folder; without one
# (a bare console, a container) the toolkit warns on each start. Make the
# folder a login would.
if [[ -z "${XDG_RUNTIME_DIR:-}" ]]; then
  XDG_RUNTIME_DIR="${TMPDIR:-/tmp}/runtime-$(id -u)"
  mkdir -p -m 700 "$XDG_RUNTIME_DIR"
  export XDG_RUNTIME_DIR
fi
exec build/src/app/quillmere "$@"
