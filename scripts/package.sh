#!/usr/bin/env bash
# Builds the Debian package of the default preset and checks it with lintian:
#   scripts/package.sh [folder]      (default: build/package)
# Install it with: sudo apt install ./build/package/campaign-desk_<version>_<arch>.deb
set -euo pipefail
cd "$(dirname "$0")/.."
out="${1:-build/package}"
scripts/deps.sh
# Configuring again takes the sources' current git description into --version.
cmake --preset default >/dev/null
cmake --build --preset default --target campaign_desk test_auth sandbox_exchange campaign_desk_compressed_docs \
  -j "$(nproc)"
mkdir -p "$out"
cpack --config build/default/CPackConfig.cmake -B "$out"
rm -rf "$out/_CPack_Packages"
version="$(sed -n 's/^project(campaign_desk VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)"
deb="$out/campaign-desk_${version}_$(dpkg --print-architecture).deb"
lintian --fail-on error "$deb"
echo "package: $deb"
