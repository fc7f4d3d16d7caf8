#!/usr/bin/env bash
# Sets up the machine, builds and runs every test: scripts/test.sh [preset]
set -euo pipefail
cd "$(dirname "$0")/.."
preset="${1:-default}"
scripts/deps.sh
scripts/build.sh "$preset"
ctest --preset "$preset"
