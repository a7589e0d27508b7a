#!/usr/bin/env bash
# Static analysis of the program's sources (src/, without the unit tests):
# cppcheck, then clang-tidy with the checks in .clang-tidy, over a compile
# database from a build directory of its own.
#
#   .ci/analyse.sh [build-dir]      (default: build-analyse)
#
# Exits non-zero when either tool reports anything.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-build-analyse}
tidy=${CLANG_TIDY:-clang-tidy}
status=0

# The tools come from the distribution's packages; install what is missing.
source "$root/.ci/need.sh"
need cmake cmake
need clang++ clang
need cppcheck cppcheck
need "$tidy" clang-tidy

mkdir -p "$build"
build=$(cd "$build" && pwd)
cd "$root"
mapfile -t sources < <(find src -name '*.cpp' ! -name '*_test.cpp' | sort)

echo "== $(cppcheck --version)"
# Each suppression in the list states its reason.
if ! cppcheck --enable=warning,performance,portability --std=c++20 --library=posix \
       --error-exitcode=1 --inline-suppr --suppressions-list=.ci/cppcheck-suppressions.txt \
       --quiet -I src "${sources[@]}"; then
  echo "cppcheck: findings above" >&2
  status=1
fi

echo "== $("$tidy" --version | grep -i version | head -n 1 | sed 's/^ *//')"
cmake -S "$root" -B "$build" -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_EXPORT_COMPILE_COMMANDS=ON \
  -DVOLDEX_TESTS=OFF -DVOLDEX_FUZZ=OFF -DVOLDEX_BENCH=OFF >/dev/null
log=$(mktemp)
trap 'rm -f "$log"' EXIT
# clang-tidy reports a header's findings once for every file that includes
# it; each distinct finding is shown once.
if ! printf '%s\n' "${sources[@]}" |
     xargs -P "$(nproc)" -n 1 "$tidy" -p "$build" --quiet >"$log" 2>&1; then
  grep -E '(warning|error):' "$log" | sed -E ':a; s#/[^/]+/\.\./#/#; ta' | sort -u || cat "$log"
  echo "clang-tidy: findings above" >&2
  status=1
fi

if ((status == 0)); then echo "analysis: clean"; fi
exit "$status"
