#!/usr/bin/env bash
# Builds the libFuzzer targets (fuzz preset: clang, AddressSanitizer + UBSan)
# and runs each in turn for the given time: scripts/fuzz.sh [seconds per target]
# Extra arguments go to every fuzzer (e.g. -runs=10000000 instead of a time).
# The committed seeds (tests/fuzz/corpus/<target>) stay as they are; what a run
# learns goes to build/fuzz/corpus/<target>, crashes to build/fuzz/findings/.
# CI does not run this.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds="${1:-60}"
shift || true

# clang and its runtime (libFuzzer, the sanitizers) are needed here only.
scripts/deps.sh
missing=()
for package in clang libclang-rt-14-dev; do
  dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed" || missing+=("$package")
done
if [ ${#missing[@]} -gt 0 ]; then
  SUDO=""
  [ "$(id -u)" -ne 0 ] && SUDO="sudo"
  echo "fuzz: installing ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  $SUDO apt-get update
  $SUDO apt-get install -y --no-install-recommends "${missing[@]}"
fi

cmake --preset fuzz
cmake --build --preset fuzz --target fuzz_targets -j "$(nproc)"

# target        max_len  dictionary
targets="
rest_answer      4096    json.dict
answer_fields    4096    json.dict
jwt              2048    json.dict
base58           256     -
shortest_number  64      -
decimal          128     -
http_date        64      http_date.dict
stream_router    4096    json.dict
sandbox_request  8192    http.dict
accounts_file    4096    accounts.dict
"

export ASAN_OPTIONS="detect_leaks=1:abort_on_error=1"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
failed=()
while read -r name max_len dict; do
  [ -z "$name" ] && continue
  corpus="build/fuzz/corpus/$name"
  findings="build/fuzz/findings/$name"
  mkdir -p "$corpus" "$findings"
  # One process, one thread: the machine's cores are shared.
  options=(-max_total_time="$seconds" -max_len="$max_len" -timeout=5 -rss_limit_mb=2048
           -print_final_stats=1 -artifact_prefix="$findings/")
  [ "$dict" != "-" ] && options+=(-dict="tests/fuzz/$dict")
  echo "fuzz: $name for ${seconds} s"
  if ! "build/fuzz/tests/fuzz/fuzz_$name" "${options[@]}" "$@" "$corpus" "tests/fuzz/corpus/$name"; then
    failed+=("$name")
  fi
done <<< "$targets"

if [ ${#failed[@]} -gt 0 ]; then
  echo "fuzz: findings in ${failed[*]} (inputs under build/fuzz/findings/)"
  exit 1
fi
echo "fuzz: no findings"
