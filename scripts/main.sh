#!/usr/bin/env bash
# The main job: builds the product and the native configuration.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/build.sh native win32
echo "== product: build/win32/bin/XQFPEngX.dll"
