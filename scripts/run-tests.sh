#!/usr/bin/env bash
# Sets up a fresh Debian machine, builds everything and runs every test; then builds the core, the simulated
# device and the tool with AddressSanitizer and UndefinedBehaviorSanitizer and runs their tests again.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
# The benchmark programs are not tests: not built here (the soak test's program is).
bash scripts/build.sh -DZORVAN_BUILD_BENCH=OFF
export QT_QPA_PLATFORM=offscreen
ctest --test-dir build --output-on-failure -j"$(nproc)" --timeout 600

# Sanitizers: a second build folder without the UI and the benchmarks.
asan_start=$(date +%s)
ZORVAN_BUILD_DIR=build-asan bash scripts/build.sh -DZORVAN_ASAN=ON -DZORVAN_BUILD_UI=OFF -DZORVAN_BUILD_BENCH=OFF
export ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1}" UBSAN_OPTIONS="${UBSAN_OPTIONS:-print_stacktrace=1}"
echo "sanitizer build: $(($(date +%s) - asan_start)) s"
ctest --test-dir build-asan --output-on-failure -j"$(nproc)" --timeout 900
