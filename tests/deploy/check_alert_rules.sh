#!/usr/bin/env bash
# The alert rules of deploy/prometheus: valid, and each one firing on the
# series of its tests (campaign-desk-alerts.test.yml) and on no others.
#   tests/deploy/check_alert_rules.sh
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
rules="$here/../../deploy/prometheus/campaign-desk-alerts.yml"

if ! command -v promtool >/dev/null; then
  echo "FAIL: promtool is not installed (scripts/deps.sh installs the prometheus package)"
  exit 1
fi
promtool check rules "$rules"
# Relative paths in the tests start at their file's folder.
cd "$here"
promtool test rules campaign-desk-alerts.test.yml
