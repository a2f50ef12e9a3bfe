#!/usr/bin/env bash
# Runs clang-tidy (Debian's clang-tidy-19, which parses this C++; version 14
# does not) with the project's .clang-tidy on every production source (the
# library folders and the shell; not tests, fakes, tools or benchmarks),
# using the compile commands of BUILD (default: build/asan), JOBS at a time
# (default: every core). Any finding, or a source clang cannot parse, fails
# the run. Deprecations are left to the compiler: under clang, libstdc++ 12's
# std::stable_sort reports its own use of get_temporary_buffer at the caller.
#
#   scripts/tidy.sh [BUILD] [JOBS]
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build/asan}
jobs=${2:-$(nproc)}
tidy=$(command -v clang-tidy-19 || true)
if [ -z "$tidy" ]; then
  echo "clang-tidy-19 is not installed (scripts/setup.sh installs it)" >&2
  exit 1
fi
if [ ! -f "$build/compile_commands.json" ]; then
  echo "no $build/compile_commands.json: build first" >&2
  exit 1
fi
mapfile -t files < <(
  python3 - "$build/compile_commands.json" "$PWD" <<'PY'
import json, re, sys
root = sys.argv[2] + "/"
prod = re.compile(r"^(app|backend|net|game|launch|support|shell|content|admin|music)/.*\.cpp$")
seen = set()
for entry in json.load(open(sys.argv[1])):
    rel = entry["file"][len(root):] if entry["file"].startswith(root) else ""
    if prod.match(rel) and not rel.endswith("_test.cpp") and rel not in seen:
        seen.add(rel)
        print(rel)
PY
)
if [ ${#files[@]} -eq 0 ]; then
  echo "clang-tidy: no production source in $build/compile_commands.json" >&2
  exit 1
fi
echo "clang-tidy: ${#files[@]} production sources, $jobs at a time"
if printf '%s\n' "${files[@]}" |
  xargs -P "$jobs" -n 1 "$tidy" -p "$build" --quiet --extra-arg=-Wno-unknown-warning-option \
    --extra-arg=-Wno-deprecated-declarations; then
  echo "clang-tidy: no findings"
else
  echo "clang-tidy: findings above (or a source clang could not parse)" >&2
  exit 1
fi
