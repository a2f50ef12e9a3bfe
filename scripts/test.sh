#!/usr/bin/env bash
# Installs what is missing, builds and runs every test:
#  1. all C++ tests (leak checking on but for the real window's), the
#     interface's node and browser tests and the end-to-end tests of the
#     real window, under AddressSanitizer+UBSan;
#  2. every C++ test program but the real window's, and the launcher
#     without a display, under ThreadSanitizer; then the real window's
#     close tests with suppressions of their own.
# With CI=true a missing tool fails the configure step, warnings are errors
# and a skipped test fails the run.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
# MORVI_JOBS sets how many jobs the builds and the tests run at once (all
# processors when unset); a machine shared with others wants fewer.
jobs=${MORVI_JOBS:-$(nproc)}
case "$jobs" in
  '' | *[!0-9]* | 0)
    echo "MORVI_JOBS must be a positive whole number, not '$jobs'" >&2
    exit 2
    ;;
esac
root=$(pwd)
ci=OFF
[ "${CI:-}" = "true" ] && ci=ON

cmake -S . -B build/asan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DMORVI_SANITIZE=address -DMORVI_AUTOMATION=ON -DMORVI_CI=$ci
cmake --build build/asan -j "$jobs"
status=0
# Every production source; a finding fails the run once the tests have run.
bash scripts/tidy.sh build/asan "$jobs" || status=1
# The automation build's test seams let every C++ test program run here too.
cmake -S . -B build/tsan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DMORVI_SANITIZE=thread -DMORVI_AUTOMATION=ON -DMORVI_CI=$ci
cmake --build build/tsan -j "$jobs"

export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1
export LSAN_OPTIONS=suppressions=$root/testing/lsan.supp:print_suppressions=0
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
tsan_flags=halt_on_error=1:second_deadlock_stack=1
export TSAN_OPTIONS=$tsan_flags:suppressions=$root/testing/tsan.supp

log=$(mktemp)
window_supp=$(mktemp)
trap 'rm -f "$log" "$window_supp"' EXIT
# CTest counts a skipped test, and a disabled one (DISABLED_ in GoogleTest),
# as neither passed nor failed; CI counts both as failed.
run_ctest() {
  local dir=$1
  shift
  (cd "$dir" && ctest --output-on-failure --no-tests=error --timeout 600 -j "$jobs" "$@") | tee "$log" || status=1
  if [ "${CI:-}" = "true" ] && grep -q '\*\*\*Skipped\|(Skipped)' "$log"; then
    echo "CI: skipped tests count as failures"
    status=1
  fi
  if [ "${CI:-}" = "true" ] && grep -q '(Disabled)\|\*\*\*Not Run (Disabled)' "$log"; then
    echo "CI: disabled tests count as failures"
    status=1
  fi
}
echo "== ThreadSanitizer: C++ tests and the launcher without a display"
# The real window's tests are left out here: WebKit and JavaScriptCore, built
# without ThreadSanitizer, report races inside themselves by the dozen.
run_ctest build/tsan -LE node -E '_e2e$|^shell_window$|^shell_close$|^shell_cancel$|^shell_answer$'
echo "== ThreadSanitizer: closing the real window while calls run"
# The close tests check that a running call sees its stop and nothing runs
# after its instance is gone, so they run here too, with tsan-window.supp
# on top of the general file: it ignores what WebKit, JavaScriptCore and
# the GTK stack do among their own threads (one suppressions file a process,
# so the two are joined).
cat testing/tsan.supp testing/tsan-window.supp >"$window_supp"
TSAN_OPTIONS=$tsan_flags:suppressions=$window_supp run_ctest build/tsan -R '^shell_close$|^shell_cancel$'
echo "== All tests (AddressSanitizer+UBSan, leak checking in the C++ tests)"
run_ctest build/asan
exit $status
