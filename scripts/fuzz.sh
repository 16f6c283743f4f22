#!/usr/bin/env bash
# Builds the libFuzzer targets with clang (AddressSanitizer + UBSan) into build-fuzz/ and runs each for
# SECONDS (600 by default), one after the other at low priority. The working corpus grows in
# build-fuzz/corpus/; the seeds in fuzz/corpus/ stay small. A finding is written to fuzz/regressions/TARGET/,
# where the ordinary test suite replays it: fix the fault, keep the file.
# http_requests drives zorvand's API with a connected simulated device and inputs up to the service's body
# limit (256 KiB and the headers).
#   scripts/fuzz.sh [SECONDS] [TARGET...]    targets: console_receive parameter_files device_requests http_requests
set -euo pipefail
cd "$(dirname "$0")/.."
seconds="${1:-600}"
shift || true
targets=("$@")
((${#targets[@]})) || targets=(console_receive parameter_files device_requests http_requests)

if ! command -v clang++ >/dev/null; then
  echo "clang is needed: bash scripts/setup.sh --fuzz" >&2
  exit 1
fi
CC=clang CXX=clang++ ZORVAN_BUILD_DIR=build-fuzz nice -n 15 bash scripts/build.sh \
  -DZORVAN_FUZZ=ON -DZORVAN_BUILD_UI=OFF -DZORVAN_BUILD_TESTS=OFF -DZORVAN_BUILD_BENCH=OFF

status=0
for t in "${targets[@]}"; do
  work="build-fuzz/corpus/$t"
  mkdir -p "$work" "fuzz/regressions/$t"
  echo "== $t: $seconds s"
  rc=0
  max_len=4096 timeout=10
  # A change waits for the device's acknowledgement; a bank upload writes thirty programs.
  [[ "$t" == http_requests ]] && max_len=$((256 * 1024 + 16 * 1024)) timeout=60
  nice -n 15 "build-fuzz/fuzz/fuzz_$t" -max_total_time="$seconds" -timeout=$timeout -rss_limit_mb=2048 -max_len=$max_len \
    -print_final_stats=1 -artifact_prefix="fuzz/regressions/$t/" "$work" "fuzz/corpus/$t" >"build-fuzz/$t.log" 2>&1 ||
    rc=$?
  grep -E '^(stat::number_of_executed_units|stat::peak_rss_mb|==[0-9]+==ERROR|SUMMARY)' "build-fuzz/$t.log" || true
  ((rc == 0)) || status=1
done
exit $status
