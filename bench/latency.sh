#!/usr/bin/env bash
# Latency benchmark: a disk of 10,000 files seen through slow_fs, a FUSE file
# system that waits a set time (1 ms by default) in every getattr, as a
# network share waits for its server. A complete piped voldex run is timed
# by hyperfine side by side with a plain listing by find, one call after
# another, and the ratio reported; the target is 0.15 or less.
#
#   bench/latency.sh [BENCH_BUILD_DIR]     (default: build-bench; it holds
#                                           voldex and bench/slow_fs)
#   VOLDEX_BENCH_DELAY_US=1000             the wait of each getattr
#
# Needs /dev/fuse and the right to mount (Debian's fuse3 for fusermount3);
# where FUSE cannot be mounted it says so and skips. Everything is laid out
# in a temporary directory that is unmounted and removed at the end.
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
repo=$(cd "$here/.." && pwd)
build=${1:-$repo/build-bench}
case $build in /*) ;; *) build=$repo/$build ;; esac
voldex=$build/voldex
slow_fs=$build/bench/slow_fs
delay=${VOLDEX_BENCH_DELAY_US:-1000}
for binary in "$voldex" "$slow_fs"; do
  [ -x "$binary" ] || { echo "no $binary: build with -DVOLDEX_BENCH=ON (slow_fs needs libfuse3-dev)" >&2; exit 2; }
done
for tool in hyperfine python3 find; do
  command -v "$tool" >/dev/null || { echo "$tool is needed (apt-get install -y $tool)" >&2; exit 2; }
done
if [ ! -c /dev/fuse ] || ! command -v fusermount3 >/dev/null; then
  echo "FUSE cannot be mounted here (no /dev/fuse, or no fusermount3 from Debian's fuse3):" \
       "the latency benchmark is skipped"
  exit 0
fi

work=$(mktemp -d -t voldex-latency.XXXXXX)
mnt=$work/share
fs_pid=
cleanup() {
  if [ -n "$fs_pid" ]; then
    fusermount3 -u "$mnt" 2>/dev/null || true
    wait "$fs_pid" 2>/dev/null || true
  fi
  rm -rf "$work"
}
trap cleanup EXIT

echo "== laying out the disks in $work"
python3 "$here/make_disks.py" "$work"
rm -rf "$work/disk100k"
mkdir "$mnt"
"$slow_fs" "$work/disk10k" "$mnt" "$delay" 2>"$work/slow_fs.log" &
fs_pid=$!
for _ in $(seq 100); do
  mountpoint -q "$mnt" && break
  kill -0 "$fs_pid" 2>/dev/null || break
  sleep 0.1
done
if ! mountpoint -q "$mnt"; then
  echo "FUSE cannot be mounted here ($(tail -n 1 "$work/slow_fs.log")): the latency benchmark is skipped"
  exit 0
fi

printf '\n%s\n%s\nBENCH\n1\nn' "$work/FILES.BBS" "$work/catalogue.txt" >"$work/answers"
unset VOLDEX COLM
export TZ=UTC
voldex_run="'$voldex' < '$work/answers'"
find_run="find '$mnt' -maxdepth 1 -type f -printf '%f %s %TD\n'"

# One checked run first: the whole share catalogued, as many files as find
# lists. It is also the warm-up: the first pass after a mount finds no name
# known to the kernel yet, and costs more than later ones for any program.
(cd "$mnt" && rm -f "$work/catalogue.txt" && eval "$voldex_run" >/dev/null) || {
  echo "voldex failed on the share (status $?)" >&2; exit 1; }
listed=$(eval "$find_run" | wc -l)
grep -q "Number of files:  $listed " "$work/catalogue.txt" || {
  echo "the catalogue does not hold the $listed files of the share" >&2; exit 1; }

echo
echo "== $listed files, every getattr waiting $delay us"
(cd "$mnt" && hyperfine --runs "${VOLDEX_BENCH_RUNS:-3}" --prepare "rm -f '$work/catalogue.txt'" \
  --export-json "$work/latency.json" -n voldex "$voldex_run" -n find "$find_run")

python3 - "$work/latency.json" <<'PY'
import json, sys
results = {r["command"]: r for r in json.load(open(sys.argv[1]))["results"]}
v, f = results["voldex"], results["find"]
print(f"latency: voldex {v['mean']:.2f} s +- {v['stddev']:.2f}, find {f['mean']:.2f} s +- {f['stddev']:.2f}")
print(f"latency: ratio voldex/find {v['mean'] / f['mean']:.3f} (means; target at most 0.15)")
PY
