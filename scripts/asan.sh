#!/usr/bin/env bash
# Builds the engine's tests with AddressSanitizer into ./build-asan and runs
# them: the engine's shared objects (data store, debug interface, sessions)
# must never be used after they were freed. Arguments go to the test
# program, for example --gtest_filter='Server*'.
set -euo pipefail
cd "$(dirname "$0")/.."
flags="-fsanitize=address -fno-omit-frame-pointer"
cmake -S . -B build-asan -G Ninja -DCMAKE_BUILD_TYPE=Debug \
  -DCMAKE_C_FLAGS="$flags" -DCMAKE_CXX_FLAGS="$flags" \
  -DDBSHIFT_BUILD_BENCHMARKS=OFF >/dev/null
cmake --build build-asan -j"$(nproc)" --target engine_test
ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=0}" build-asan/bin/engine_test "$@"
