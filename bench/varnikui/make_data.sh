#!/usr/bin/env bash
# Writes data/settings.html and data/settings.css, the English settings page
# and its sheets as a new settings window builds them from the app's assets
# (through write_settings_page), so the engine benchmarks measure the page
# the app shows. Run it again after the assets change and commit what it
# wrote. BUILD_DIR names the build folder (default: build/ at the top).
set -euo pipefail
cd "$(dirname "$0")"
build=${BUILD_DIR:-../../build}
cmake --build "$build" --target write_settings_page
"$build/src/app/write_settings_page" data
