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
mapfile -t sources < <(find src -name '*.cpp' ! -name '*_test.cpp' ! -path 'src/platform/windows/*' | sort)
mapfile -t windows_sources < <(find src/platform/windows -name '*.cpp' ! -name '*_test.cpp' | sort)

echo "== $(cppcheck --version)"
# Each suppression in the list states its reason.
if ! cppcheck --enable=warning,performance,portability --std=c++20 --library=posix \
       --error-exitcode=1 --inline-suppr --suppressions-list=.ci/cppcheck-suppressions.txt \
       --quiet -I src "${sources[@]}" "${windows_sources[@]}"; then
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

# The Windows platform files, for their own target, against the headers of
# the mingw-w64 cross compiler (where it is installed: .ci/windows.sh does).
mingw=x86_64-w64-mingw32-g++-posix
if command -v "$mingw" >/dev/null 2>&1; then
  mapfile -t mingw_cxx < <(echo | "$mingw" -x c++ -E -v - 2>&1 |
                           sed -n '/#include <...> search starts here/,/End of search/p' |
                           sed -n 's#^ \(/.*/c++.*\)#-isystem\1#p')
  if ! printf '%s\n' "${windows_sources[@]}" |
       xargs -P "$(nproc)" -I{} "$tidy" --quiet {} -- --target=x86_64-w64-mingw32 -std=c++20 \
         "${mingw_cxx[@]}" -I src -D_WIN32_WINNT=0x0A00 -DWINVER=0x0A00 -DUNICODE -D_UNICODE >"$log" 2>&1; then
    grep -E '(warning|error):' "$log" | sort -u || cat "$log"
    echo "clang-tidy (Windows files): findings above" >&2
    status=1
  fi
else
  echo "clang-tidy: Windows files skipped ($mingw, Debian package g++-mingw-w64-x86-64-posix, is missing)"
  # CI installs it before the analysis: a skip there is a fault of CI's own.
  if [ "${CI:-}" = true ]; then status=1; fi
fi

if ((status == 0)); then echo "analysis: clean"; fi
exit "$status"
