#!/usr/bin/env bash
# Sets up the machine, builds and runs every test: scripts/test.sh [preset]
set -euo pipefail
cd "$(dirname "$0")/.."
preset="${1:-default}"
scripts/deps.sh
scripts/build.sh "$preset"
# As many tests at once as the machine has cores, up to 8 (a preset cannot say
# so; with "jobs": 0 CMake 3.25 runs one at a time): the integration tests run
# dozens of accounts against the sandbox in real time, and more at once only
# starve each other. CTEST_PARALLEL_LEVEL chooses another figure.
cores="$(nproc)"
ctest --preset "$preset" -j "${CTEST_PARALLEL_LEVEL:-$(( cores < 8 ? cores : 8 ))}"
