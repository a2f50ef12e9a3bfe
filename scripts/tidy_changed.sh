#!/usr/bin/env bash
# Runs clang-tidy (Debian's clang-tidy-19, which parses this C++; version 14
# does not) with the project's .clang-tidy on the C++ sources that changed
# since BASE (default: the previous commit), using the compile commands of
# BUILD (default: build/asan). Findings, and sources clang cannot compile,
# are printed for the author; only a missing tool or build fails the run.
#
#   scripts/tidy_changed.sh [BUILD] [BASE]
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build/asan}
base=${2:-HEAD~1}
tidy=$(command -v clang-tidy-19 || true)
if [ -z "$tidy" ]; then
  echo "clang-tidy-19 is not installed (scripts/setup.sh installs it)" >&2
  exit 1
fi
if [ ! -f "$build/compile_commands.json" ]; then
  echo "no $build/compile_commands.json: build first" >&2
  exit 1
fi
if ! git rev-parse -q --verify "$base^{commit}" >/dev/null; then
  echo "clang-tidy: no earlier commit to compare with"
  exit 0
fi
mapfile -t files < <(git diff --name-only --diff-filter=d "$base" -- '*.cpp' | grep -v '^build/' || true)
checked=()
for f in "${files[@]}"; do
  grep -q "\"file\": \"$PWD/$f\"" "$build/compile_commands.json" && checked+=("$f")
done
if [ ${#checked[@]} -eq 0 ]; then
  echo "clang-tidy: no changed C++ source"
  exit 0
fi
echo "clang-tidy: ${#checked[@]} changed source(s)"
if printf '%s\n' "${checked[@]}" |
  xargs -P 4 -n 1 "$tidy" -p "$build" --quiet --extra-arg=-Wno-unknown-warning-option; then
  echo "clang-tidy: done"
else
  echo "clang-tidy: some sources did not compile under clang (see above)"
fi
