#!/usr/bin/env bash
# The first command: installs what is missing, builds the program and starts it
# against the embedded sandbox exchange (no real funds). Without a display it
# runs the headless sandbox demo instead. Extra arguments go to the program.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/deps.sh
cmake --preset default >/dev/null
cmake --build --preset default --target campaign_desk -j "$(nproc)"
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ] && [ -z "${QT_QPA_PLATFORM:-}" ]; then
  echo "run.sh: no display found; running the headless sandbox demo instead (campaign_desk --headless --sandbox)"
  exec build/default/app/campaign_desk --headless --sandbox "$@"
fi
exec build/default/app/campaign_desk --sandbox "$@"
