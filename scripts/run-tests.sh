#!/usr/bin/env bash
# Sets up a fresh Debian machine, builds everything and runs the tests of the windows, the browser pages and
# the package; then builds the core, the simulated device, the tool and the service with AddressSanitizer and
# UndefinedBehaviorSanitizer and runs every other test there.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
start=$(date +%s)
# The benchmark programs are not tests: not built here (the soak test's program is). The tests that need no
# window and no browser run once, in the sanitizer build below; this build runs the windows', the browser's
# and the package's.
# Line tables are all a failing test's trace needs; full debug information takes a third of the compile time.
bash scripts/build.sh -DZORVAN_BUILD_BENCH=OFF -DZORVAN_NATIVE_TESTS=OFF \
  "-DCMAKE_CXX_FLAGS_RELWITHDEBINFO=-O2 -g1 -DNDEBUG" "-DCMAKE_C_FLAGS_RELWITHDEBINFO=-O2 -g1 -DNDEBUG"
echo "build: $(($(date +%s) - start)) s"
export QT_QPA_PLATFORM=offscreen
ctest --test-dir build --output-on-failure -j"$(nproc)" --timeout 600
echo "windows, browser and package tests: $(($(date +%s) - start)) s in all"

# Sanitizers: a second build folder without the UI and the benchmarks, with every other test.
asan_start=$(date +%s)
ZORVAN_BUILD_DIR=build-asan bash scripts/build.sh -DZORVAN_ASAN=ON -DZORVAN_BUILD_UI=OFF -DZORVAN_BUILD_BENCH=OFF -DZORVAN_NATIVE_TESTS=ON
export ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1}" UBSAN_OPTIONS="${UBSAN_OPTIONS:-print_stacktrace=1}"
echo "sanitizer build: $(($(date +%s) - asan_start)) s"
# The browser tests ran against the plain build.
ctest --test-dir build-asan --output-on-failure -j"$(nproc)" --timeout 900 -LE browser
echo "everything: $(($(date +%s) - start)) s"
