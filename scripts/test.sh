#!/usr/bin/env bash
# Installs what is missing, builds and runs every test:
#  1. all C++ tests, the interface's node and browser tests and the
#     end-to-end tests of the real window, under AddressSanitizer+UBSan;
#  2. the concurrency tests (names containing "Concurrent") under
#     ThreadSanitizer.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
jobs=$(nproc)

cmake -S . -B build/asan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DMORVI_SANITIZE=address -DMORVI_AUTOMATION=ON >/dev/null
cmake --build build/asan -j "$jobs"
bash scripts/tidy_changed.sh build/asan
cmake -S . -B build/tsan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DMORVI_SANITIZE=thread >/dev/null
cmake --build build/tsan -j "$jobs"

export ASAN_OPTIONS=detect_leaks=0:abort_on_error=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
export TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1

status=0
echo "== ThreadSanitizer: concurrency tests"
(cd build/tsan && ctest --output-on-failure -j "$jobs" -R Concurrent) || status=1
echo "== All tests (AddressSanitizer+UBSan)"
(cd build/asan && ctest --output-on-failure -j "$jobs") || status=1
exit $status
