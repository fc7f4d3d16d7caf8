#!/usr/bin/env bash
# Sets up the machine, builds and runs every test: scripts/test.sh [preset]
set -euo pipefail
cd "$(dirname "$0")/.."
preset="${1:-default}"
scripts/deps.sh
scripts/build.sh "$preset"
# As many tests at once as the machine has cores (a preset cannot say so; with
# "jobs": 0 CMake 3.25 runs one at a time); CTEST_PARALLEL_LEVEL chooses another.
ctest --preset "$preset" -j "${CTEST_PARALLEL_LEVEL:-$(nproc)}"
