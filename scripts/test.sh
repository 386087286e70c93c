#!/usr/bin/env bash
# Sets up, builds and runs every test; then runs them all once more under AddressSanitizer and
# UndefinedBehaviorSanitizer, and the tests of the threaded code under ThreadSanitizer. Fails
# when any test fails.
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/setup.sh
./scripts/check-format.sh
export QT_QPA_PLATFORM=offscreen
# Ninja for new build folders; one configured before (say by a plain `cmake -S . -B build`, which
# picks Makefiles) keeps its generator, where `-G Ninja` would stop with "generator does not match".
export CMAKE_GENERATOR=Ninja
jobs=$(nproc)

# Unity builds compile each program's sources as a few large files: on two cores they take
# about a third of the time. The sources also build one by one (the default).
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_UNITY_BUILD=ON
cmake --build build -j "$jobs"
ctest --test-dir build --output-on-failure -j "$jobs"

cmake -S . -B build-asan -DCMAKE_BUILD_TYPE=Debug -DJOTTA_SANITIZE=ON -DJOTTA_BENCH=OFF \
  -DCMAKE_UNITY_BUILD=ON
cmake --build build-asan -j "$jobs"
# Qt keeps process-wide caches until exit: leak reports would be about Qt, not about Jotta.
ASAN_OPTIONS=detect_leaks=0:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1 \
  ctest --test-dir build-asan --output-on-failure -j "$jobs"

# ThreadSanitizer over the programs that test threaded code: the store's background folding and
# split search, the keychain's workers, the fingerprint reader and the lock that waits on both.
# Only these programs are built here.
tsan_programs=(coredata_tests services_tests services_bus_tests app_lock_tests)
cmake -S . -B build-tsan -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DJOTTA_SANITIZE_THREAD=ON \
  -DJOTTA_BENCH=OFF -DCMAKE_UNITY_BUILD=ON
cmake --build build-tsan -j "$jobs" --target "${tsan_programs[@]}"
TSAN_OPTIONS="suppressions=$PWD/scripts/tsan.supp halt_on_error=1 second_deadlock_stack=1" \
  ctest --test-dir build-tsan --output-on-failure -j "$jobs" \
  -L "^($(IFS='|'; echo "${tsan_programs[*]}"))\$"
