#!/usr/bin/env bash
# Installs what is missing, builds, and runs the demo: a host program loads
# the library, which posts to a local HTTPS test cloud started for the run.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
bash "$root/scripts/install-deps.sh"
mkdir -p "$root/build"
bash "$root/scripts/build.sh" "$root/build" > "$root/build/build.log" 2>&1 || { tail -50 "$root/build/build.log"; exit 1; }
exec "$root/build/tools/demo/glanbox_demo"
