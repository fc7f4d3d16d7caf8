#!/usr/bin/env bash
# Sets up the machine, builds and starts the program against the local sandbox
# exchange. Extra arguments go to the program.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/deps.sh
scripts/build.sh default
exec build/default/app/campaign_desk "$@"
