#!/usr/bin/env bash
# Pictures of the window without a desktop: starts `campaign_desk --sandbox` on
# a virtual X display (Xvfb) with a fresh data folder, logs in and starts the
# demo accounts, waits for their quotes and saves a PNG of each tab (the
# history recorded every second, so that the earnings tab has rows to draw).
#   scripts/screenshots.sh [folder]      (default: build/screenshots)
set -euo pipefail
cd "$(dirname "$0")/.."
out="${1:-build/screenshots}"
mkdir -p "$out"
out="$(cd "$out" && pwd)"

cmake --preset default >/dev/null
cmake --build --preset default --target campaign_desk -j 2

data="$(mktemp -d)"
trap 'rm -rf "$data"' EXIT
unset QT_QPA_PLATFORM
CAMPAIGN_DESK_SCREENSHOT_DIR="$out" CAMPAIGN_DESK_HISTORY_INTERVAL_SECONDS=1 \
  xvfb-run -a -s "-screen 0 1280x900x24 -dpi 96" \
  build/default/app/campaign_desk --sandbox --data-dir "$data"
ls -1 "$out"/*.png
