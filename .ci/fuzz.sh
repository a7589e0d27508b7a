#!/usr/bin/env bash
# Builds the libFuzzer targets (clang, AddressSanitizer, UndefinedBehavior-
# Sanitizer) and runs each one for a bounded time from its seed corpus, after
# running it once over every input that once made it crash.
#
#   .ci/fuzz.sh [build-dir]      (default: build-fuzz)
#
# VOLDEX_FUZZ_SECONDS sets the time per target (default 30), VOLDEX_FUZZ_SEED
# the fuzzer's random seed (default 1, so that runs start alike; set another
# to explore elsewhere). The committed corpus is never changed: each run
# works on a copy. Inputs that crash are
# kept in <build-dir>/fuzz-crashes/. Exits non-zero when any target crashes.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-build-fuzz}
seconds=${VOLDEX_FUZZ_SECONDS:-30}
seed=${VOLDEX_FUZZ_SEED:-1}

# The tools come from the distribution's packages; install what is missing.
source "$root/.ci/need.sh"
need cmake cmake
need clang++ clang
# libFuzzer's runtime is a package of its own, only recommended by clang.
if ! ls "$(clang++ --print-runtime-dir)"/libclang_rt.fuzzer*.a >/dev/null 2>&1; then
  major=$(clang++ -dumpversion | cut -d. -f1)
  apt-get update -qq && DEBIAN_FRONTEND=noninteractive apt-get install -y -qq "libclang-rt-$major-dev" >/dev/null
fi

targets=(fuzz_description_list fuzz_input_reader fuzz_description_column fuzz_entry_line fuzz_journal
         fuzz_catalogue_reader fuzz_regex)

cmake -S "$root" -B "$build" -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DVOLDEX_FUZZ=ON -DVOLDEX_TESTS=OFF -DVOLDEX_BENCH=OFF -DVOLDEX_SANITIZE=OFF >/dev/null
cmake --build "$build" -j"$(nproc)"
build=$(cd "$build" && pwd)

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
crashes="$build/fuzz-crashes"
mkdir -p "$crashes"
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1}

failed=()
for target in "${targets[@]}"; do
  binary="$build/fuzz/$target"
  log="$work/$target.log"

  regressions=("$root/fuzz/regressions/$target"/*)
  if [[ -e ${regressions[0]} ]]; then
    echo "== $target: ${#regressions[@]} regression input(s)"
    if ! "$binary" -rss_limit_mb=2048 -timeout=10 "${regressions[@]}" >"$log" 2>&1; then
      grep -E 'Running:|ERROR|runtime error|check failed|SUMMARY' "$log" || tail -n 20 "$log"
      failed+=("$target (regression inputs)")
    fi
  fi

  echo "== $target: fuzzing for ${seconds}s"
  mkdir -p "$work/corpus/$target"
  cp -R "$root/fuzz/corpus/$target/." "$work/corpus/$target/"
  started=$SECONDS
  if "$binary" -max_total_time="$seconds" -rss_limit_mb=2048 -timeout=10 -seed="$seed" \
       -print_final_stats=1 -artifact_prefix="$crashes/$target-" "$work/corpus/$target" >"$log" 2>&1; then
    grep -E "^#[0-9]+[[:space:]]+DONE" "$log" || true
  else
    grep -E 'ERROR|runtime error|check failed|SUMMARY|Test unit written' "$log" || tail -n 40 "$log"
    failed+=("$target")
  fi
  echo "   $((SECONDS - started))s"
done

if ((${#failed[@]})); then
  echo "fuzzing found crashes in: ${failed[*]} (inputs in $crashes)" >&2
  exit 1
fi
echo "fuzzing: no crash in ${#targets[@]} targets"
