#!/usr/bin/env bash
# Whole-run benchmark: complete piped runs of voldex on disks of 10,000 and
# 100,000 files, each timed by hyperfine side by side with a plain listing
# of the same directory by find (names, sizes and dates, nothing else) and
# with the floor, stat_floor (one readdir pass and one fstatat per entry by
# one thread, nothing written), then voldex's peak memory on each disk.
#
#   bench/whole_run.sh [VOLDEX_BINARY]      (default: build/voldex; the
#                                            floor is bench/stat_floor beside
#                                            it, left out when not built)
#
# Every run appends to a fresh catalogue file beside the disks, removed
# before each run by hyperfine's --prepare; with VOLDEX_BENCH_CATALOGUE=null
# the catalogue is /dev/null instead (no file to write and flush).
# Everything is laid out in a temporary directory that is removed at the end.
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
repo=$(cd "$here/.." && pwd)
voldex=${1:-$repo/build/voldex}
case $voldex in /*) ;; *) voldex=$repo/$voldex ;; esac
if [ ! -x "$voldex" ]; then
  echo "no voldex binary at $voldex" >&2
  exit 2
fi
floor=$(dirname "$voldex")/bench/stat_floor
[ -x "$floor" ] || { echo "no $floor (a -DVOLDEX_BENCH=ON build has it): no floor measured"; floor=; }
for tool in hyperfine python3 find; do
  command -v "$tool" >/dev/null || { echo "$tool is needed (apt-get install -y $tool)" >&2; exit 2; }
done
[ -x /usr/bin/time ] || { echo "/usr/bin/time is needed (apt-get install -y time)" >&2; exit 2; }

work=$(mktemp -d -t voldex-whole-run.XXXXXX)
trap 'rm -rf "$work"' EXIT

echo "== laying out the disks in $work"
python3 "$here/make_disks.py" "$work"

case ${VOLDEX_BENCH_CATALOGUE:-file} in
  null) catalogue=/dev/null; prepare=true ;;
  file) catalogue=$work/catalogue.txt; prepare="rm -f '$catalogue'" ;;
  *) echo "VOLDEX_BENCH_CATALOGUE is file or null" >&2; exit 2 ;;
esac
# Current directory, the list, the catalogue, the label, disk 1, no other disk.
printf '\n%s\n%s\nBENCH\n1\nn' "$work/FILES.BBS" "$catalogue" >"$work/answers"

# The same environment for every run: no list named beforehand, the usual
# description column, dates in UTC.
unset VOLDEX COLM
export TZ=UTC

for disk in disk10k disk100k; do
  dir=$work/$disk
  voldex_run="'$voldex' < '$work/answers'"
  find_run="find '$dir' -maxdepth 1 -type f -printf '%f %s %TD\n'"

  # One checked run first: the whole disk catalogued, and as many files as
  # find lists.
  (cd "$dir" && eval "$prepare" && eval "$voldex_run" >/dev/null) || {
    echo "voldex failed on $disk (status $?)" >&2; exit 1; }
  listed=$(eval "$find_run" | wc -l)
  if [ "$catalogue" != /dev/null ]; then
    grep -q "Number of files:  $listed " "$catalogue" || {
      echo "the catalogue of $disk does not hold $listed files" >&2; exit 1; }
  fi

  echo
  echo "== $disk: $listed files, catalogue ${catalogue/#$work\//}"
  floor_command=()
  [ -n "$floor" ] && floor_command=(-n floor "'$floor' '$dir'")
  (cd "$dir" && hyperfine --warmup 3 --min-runs 15 --prepare "$prepare" \
    --export-json "$work/$disk.json" \
    -n voldex "$voldex_run" -n find "$find_run" "${floor_command[@]}")

  python3 - "$work/$disk.json" "$disk" <<'PY'
import json, sys
results = {r["command"]: r for r in json.load(open(sys.argv[1]))["results"]}
v, f = results["voldex"], results["find"]
print(f"{sys.argv[2]}: voldex {v['mean'] * 1e3:.1f} ms +- {v['stddev'] * 1e3:.1f}, "
      f"find {f['mean'] * 1e3:.1f} ms +- {f['stddev'] * 1e3:.1f}")
print(f"{sys.argv[2]}: ratio voldex/find {v['mean'] / f['mean']:.2f} (means), "
      f"{v['median'] / f['median']:.2f} (medians)")
if "floor" in results:
    fl = results["floor"]
    print(f"{sys.argv[2]}: floor {fl['mean'] * 1e3:.1f} ms +- {fl['stddev'] * 1e3:.1f}; ratio voldex/floor "
          f"{v['mean'] / fl['mean']:.2f} (means), {v['median'] / fl['median']:.2f} (medians)")
PY

  (cd "$dir" && eval "$prepare" && /usr/bin/time -v "$voldex" <"$work/answers" >/dev/null 2>"$work/time.txt")
  peak=$(sed -n 's/^\s*Maximum resident set size (kbytes): //p' "$work/time.txt")
  echo "$disk: voldex peak memory $peak KiB ($(python3 -c "print(f'{$peak / 1024:.1f}')") MiB)"
done
