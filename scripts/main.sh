#!/usr/bin/env bash
# The main job: builds the native configuration and the product, then runs
# the demonstration: the control registered in the project's Wine prefix and
# driven by Wine's script host (scripts/demo/).
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/build.sh native win32
echo "== product: build/win32/bin/XQFPEngX.dll"

scripts/wine-env.sh start
trap 'scripts/wine-env.sh stop' EXIT
echo "== demonstration: scripts/demo/demo.vbs"
scripts/demo/run_demo.sh build/win32/bin/XQFPEngX.dll build/demo build/native/bin/demo_inputs
