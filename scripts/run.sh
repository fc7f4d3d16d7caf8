#!/usr/bin/env bash
# The first command: installs what is missing, builds the program and starts it
# against the embedded sandbox exchange (no real funds). Without a display it
# runs the headless sandbox demo instead. Extra arguments go to the program.
# The diagnostic log stays at warnings (at info it writes many lines a second
# over the demo's statistics); --log-level among the arguments chooses another.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/deps.sh
cmake --preset default >/dev/null
cmake --build --preset default --target campaign_desk -j "$(nproc)"
log_level=(--log-level warning)
for arg in "$@"; do
  case "$arg" in --log-level|--log-level=*) log_level=() ;; esac
done
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ] && [ -z "${QT_QPA_PLATFORM:-}" ]; then
  echo "run.sh: no display found; running the headless sandbox demo instead (campaign_desk --headless --sandbox)"
  exec build/default/app/campaign_desk --headless --sandbox "${log_level[@]}" "$@"
fi
exec build/default/app/campaign_desk --sandbox "${log_level[@]}" "$@"
