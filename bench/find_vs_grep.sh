#!/usr/bin/env bash
# voldex-find's benchmark: a name search through a catalogue of about 1 GB
# (about 15 million entries, written by voldex's own writer), timed by
# hyperfine side by side with the same search without the structure,
# `LC_ALL=C grep -c -i -F`, then the peak memory of both.
#
#   bench/find_vs_grep.sh [BUILD_DIR] [MEGABYTES]   (default: build-bench, 1024)
#
# BUILD_DIR is a build configured with -DVOLDEX_BENCH=ON (it holds
# voldex-find and bench/voldex_make_catalogue). VOLDEX_BENCH_PATTERN sets the
# pattern (default readme). The catalogue is made in a temporary directory
# that is removed at the end.
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
repo=$(cd "$here/.." && pwd)
build=${1:-$repo/build-bench}
case $build in /*) ;; *) build=$repo/$build ;; esac
megabytes=${2:-1024}
pattern=${VOLDEX_BENCH_PATTERN:-readme}
find_binary=$build/voldex-find
maker=$build/bench/voldex_make_catalogue
for binary in "$find_binary" "$maker"; do
  [ -x "$binary" ] || { echo "no $binary: configure $build with -DVOLDEX_BENCH=ON and build it" >&2; exit 2; }
done
command -v hyperfine >/dev/null || { echo "hyperfine is needed (apt-get install -y hyperfine)" >&2; exit 2; }
[ -x /usr/bin/time ] || { echo "/usr/bin/time is needed (apt-get install -y time)" >&2; exit 2; }

work=$(mktemp -d -t voldex-find-bench.XXXXXX)
trap 'rm -rf "$work"' EXIT
catalogue=$work/catalogue.txt

echo "== making the catalogue"
"$maker" "$catalogue" "$megabytes"

# The same count both ways: the pattern is a name that no description holds.
found=$("$find_binary" -c "$pattern" "$catalogue" || true)
lines=$(LC_ALL=C grep -c -i -F "$pattern" "$catalogue" || true)
echo "pattern '$pattern': voldex-find counts $found matching entries, grep $lines matching lines"

find_run="'$find_binary' -c '$pattern' '$catalogue'"
grep_run="LC_ALL=C grep -c -i -F '$pattern' '$catalogue'"
# Output through a pipe: grep stops at its first match when it writes to
# /dev/null, hyperfine's default.
hyperfine --warmup 2 --min-runs 10 --output=pipe --export-json "$work/times.json" \
  -n voldex-find "$find_run" -n grep "$grep_run"

python3 - "$work/times.json" <<'PY'
import json, sys
results = {r["command"]: r for r in json.load(open(sys.argv[1]))["results"]}
v, g = results["voldex-find"], results["grep"]
print(f"voldex-find {v['mean']:.3f} s +- {v['stddev']:.3f}, grep {g['mean']:.3f} s +- {g['stddev']:.3f}")
print(f"ratio voldex-find/grep {v['mean'] / g['mean']:.2f} (means), {v['median'] / g['median']:.2f} (medians)")
PY

for name in voldex-find grep; do
  if [ "$name" = grep ]; then
    LC_ALL=C /usr/bin/time -v grep -c -i -F "$pattern" "$catalogue" 2>"$work/time.txt" | cat >/dev/null
  else
    /usr/bin/time -v "$find_binary" -c "$pattern" "$catalogue" 2>"$work/time.txt" | cat >/dev/null
  fi
  peak=$(sed -n 's/^\s*Maximum resident set size (kbytes): //p' "$work/time.txt")
  echo "$name: peak memory $peak KiB ($(python3 -c "print(f'{$peak / 1024:.1f}')") MiB)"
done
