#!/usr/bin/env bash
# Installs every Debian package that the build, the tests and the program need.
# Idempotent: does nothing when all of them are present.
set -euo pipefail

PACKAGES=(
  build-essential cmake ninja-build pkg-config git ca-certificates
  libsodium-dev libsecp256k1-dev libcurl4-openssl-dev libssl-dev openssl
  zlib1g-dev  # gzip of the older days' log files
  libboost-dev libboost-system-dev
  nlohmann-json3-dev libfmt-dev libspdlog-dev libcli11-dev
  libsqlite3-dev  # the accounts' history
  libyaml-cpp-dev libcrypt-dev  # the metrics endpoint's web configuration (YAML) and its bcrypt logins
  libjemalloc-dev  # campaign_desk's allocator (cmake/Dependencies.cmake says why)
  libgtest-dev libgmock-dev libbenchmark-dev
  qt6-base-dev qt6-charts-dev libqt6opengl6-dev libgl-dev libxkbcommon-dev  # Charts needs the OpenGL module's CMake files
  fonts-noto-cjk fonts-noto-color-emoji
  tinyproxy microsocks
  xvfb xauth
  # the Debian package and its test (scripts/package.sh, tests/package/): dpkg-shlibdeps, CPack's ELF
  # check, lintian, the desktop entry and metainfo validators, man page rendering, systemd-analyze
  dpkg-dev file lintian desktop-file-utils appstream man-db systemd
  prometheus  # promtool: the tests check the metrics endpoint's output and deploy/prometheus with it; a test scrapes with the server
  # amtool and the Alertmanager: the tests check deploy/prometheus/alertmanager.yml with them and run one on
  # a free port; the service the package enables and starts is turned off below
  prometheus-alertmanager
)

missing=()
for package in "${PACKAGES[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$package")
  fi
done

if [ ${#missing[@]} -eq 0 ]; then
  echo "deps: all packages present"
  exit 0
fi

SUDO=""
if [ "$(id -u)" -ne 0 ]; then
  SUDO="sudo"
fi

echo "deps: installing ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update
$SUDO apt-get install -y --no-install-recommends "${missing[@]}"

# The package starts its Alertmanager (ports 9093 and 9094) and enables it at
# boot; the tests start their own. Turned off once, right after it came in, so
# that a machine meant to run one keeps it when this script runs again.
if [[ " ${missing[*]} " == *" prometheus-alertmanager "* ]]; then
  if [ -d /run/systemd/system ]; then
    $SUDO systemctl disable --now prometheus-alertmanager
  else
    # No systemd running (a container): the init script may have started it.
    $SUDO /etc/init.d/prometheus-alertmanager stop >/dev/null 2>&1 || true
    $SUDO systemctl disable prometheus-alertmanager >/dev/null 2>&1 || true
  fi
  echo "deps: prometheus-alertmanager's own service stopped and disabled"
fi
