#!/usr/bin/env bash
# The Alertmanager example of deploy/prometheus: valid, each severity routed
# to its receiver, and a runner's warnings held back while the runner is down
# (a real Alertmanager on a free loopback port, fed alerts by amtool).
#   tests/deploy/check_alertmanager.sh
set -euo pipefail
config="$(cd "$(dirname "$0")/../../deploy/prometheus" && pwd)/alertmanager.yml"

for program in amtool prometheus-alertmanager; do
  if ! command -v "$program" >/dev/null; then
    echo "FAIL: $program is not installed (scripts/deps.sh installs the prometheus-alertmanager package)"
    exit 1
  fi
done

failures=0
fail() {
  echo "FAIL: $*"
  failures=$((failures + 1))
}
pass() { echo "ok: $*"; }

amtool check-config "$config"

# Labels of an alert, and the receiver it must reach.
routes=(
  "desk-on-call|alertname=CampaignDeskRunnerDown severity=critical runner=desk-01"
  "desk-on-call|alertname=CampaignDeskNothingPlaced severity=critical runner=desk-01 account=desk01-a"
  "desk-warnings|alertname=CampaignDeskEgressRefused severity=warning runner=desk-01 egress=direct"
  "desk-warnings|alertname=SomethingElse"
)
for route in "${routes[@]}"; do
  receiver="${route%%|*}"
  read -ra labels <<<"${route#*|}"
  if amtool config routes test --config.file="$config" --verify.receivers="$receiver" "${labels[@]}" >/dev/null 2>&1; then
    pass "${labels[*]} -> $receiver"
  else
    fail "${labels[*]} does not reach $receiver: $(amtool config routes test --config.file="$config" "${labels[@]}" 2>/dev/null)"
  fi
done

# A real Alertmanager with this configuration; port 0 takes a free port,
# which its log names.
work="$(mktemp -d)"
pid=""
cleanup() {
  if [ -n "$pid" ]; then kill "$pid" 2>/dev/null || true; wait "$pid" 2>/dev/null || true; fi
  rm -rf "$work"
}
trap cleanup EXIT
prometheus-alertmanager --config.file="$config" --storage.path="$work/data" \
  --web.listen-address=127.0.0.1:0 --cluster.listen-address= >"$work/log" 2>&1 &
pid=$!
address=""
for _ in $(seq 100); do
  address="$(sed -n 's/.*msg="Listening on" address=\([0-9.:]*\).*/\1/p' "$work/log" | head -1)"
  [ -n "$address" ] && break
  kill -0 "$pid" 2>/dev/null || break
  sleep 0.1
done
if [ -z "$address" ]; then
  cat "$work/log"
  echo "FAIL: alertmanager did not start"
  exit 1
fi
url="http://$address"
am() { amtool --alertmanager.url="$url" "$@"; }

am alert add alertname=CampaignDeskRunnerDown severity=critical runner=desk-01
am alert add alertname=CampaignDeskRunnerRestarting severity=critical runner=desk-01
am alert add alertname=CampaignDeskAccountStopped severity=warning runner=desk-01 account=desk01-a
am alert add alertname=CampaignDeskAccountStopped severity=warning runner=desk-02 account=desk02-a

# What becomes of each alert once the inhibition has seen its source alert:
# alert name, labels, state.
expected=(
  "CampaignDeskRunnerDown runner=desk-01|active"
  "CampaignDeskRunnerRestarting runner=desk-01|active"
  "CampaignDeskAccountStopped runner=desk-01|inhibited"
  "CampaignDeskAccountStopped runner=desk-02|active"
)
state_of() {
  if [ -n "$(am alert query --inhibited "$@" | tail -n +2)" ]; then echo inhibited
  elif [ -n "$(am alert query --active "$@" | tail -n +2)" ]; then echo active
  else echo missing; fi
}
states() {
  for alert in "${expected[@]}"; do
    read -ra query <<<"${alert%%|*}"
    echo "${alert%%|*}|$(state_of "${query[@]}")"
  done
}
want="$(printf '%s\n' "${expected[@]}")"
got=""
for _ in $(seq 50); do
  got="$(states)"
  [ "$got" = "$want" ] && break
  sleep 0.1
done
if [ "$got" = "$want" ]; then
  pass "desk-01's warning held back while desk-01 is down; its critical alerts and desk-02's warning are not"
else
  fail "alerts and their states:"$'\n'"$got"$'\n'"expected:"$'\n'"$want"
fi

if [ "$failures" -gt 0 ]; then
  echo "alertmanager check: $failures failed"
  exit 1
fi
echo "alertmanager check: all passed"
