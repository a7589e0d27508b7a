#!/usr/bin/env bash
# voldex-find's benchmark, against the tools a user would pick, side by side
# in one run: each work is timed with ripgrep (rg) and grep beside it, the
# commands taking turns round after round (A B C, A B C, ...), so that a
# machine whose speed drifts slows them all alike; medians are reported,
# with the ratio of voldex-find to each peer taken round by round, and the
# peak memory of each. Then crafted catalogues at two sizes, ten times
# apart, show that no input takes more than linear time.
#
#   bench/find_vs_grep.sh [BUILD_DIR] [MEGABYTES] [ROUNDS] [REFERENCE]
#                         (default: build-bench, 1024, 7, none)
#
# REFERENCE, a voldex-find of another version (an earlier build), is timed
# beside this one in every work, in the same rounds, so that a change is
# measured against what it changes on a machine under the same load.
#
# The filters, -v, -m, -l, -E, the sorted ten largest and the copies are
# timed too, beside the plain search, with their peak memory.
#
# BUILD_DIR is a build configured with -DVOLDEX_BENCH=ON (it holds
# voldex-find and bench/voldex_make_catalogue). The catalogues are made in
# a temporary directory that is removed at the end. The machine's load is
# shown before and after.
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
repo=$(cd "$here/.." && pwd)
build=${1:-$repo/build-bench}
case $build in /*) ;; *) build=$repo/$build ;; esac
megabytes=${2:-1024}
rounds=${3:-7}
reference=${4:-}
find_binary=$build/voldex-find
maker=$build/bench/voldex_make_catalogue
for binary in "$find_binary" "$maker"; do
  [ -x "$binary" ] || { echo "no $binary: configure $build with -DVOLDEX_BENCH=ON and build it" >&2; exit 2; }
done
if [ -n "$reference" ]; then
  case $reference in /*) ;; *) reference=$PWD/$reference ;; esac
  [ -x "$reference" ] || { echo "no $reference to time beside it" >&2; exit 2; }
fi
[ -x /usr/bin/time ] || { echo "/usr/bin/time is needed (Debian package time)" >&2; exit 2; }
for tool in rg grep python3; do
  command -v "$tool" >/dev/null || { echo "$tool is needed (Debian packages ripgrep, grep, python3)" >&2; exit 2; }
done

work=$(mktemp -d -t voldex-find-bench.XXXXXX)
trap 'rm -rf "$work"' EXIT

echo "== making the catalogue"
"$maker" "$work/catalogue.txt" "$megabytes"

python3 - "$find_binary" "$work" "$rounds" "$reference" <<'PY'
import os, statistics, subprocess, sys, time

find, work, rounds, reference = sys.argv[1], sys.argv[2], int(sys.argv[3]), sys.argv[4]
catalogue = os.path.join(work, "catalogue.txt")
size = os.path.getsize(catalogue)


def load():
    with open("/proc/loadavg") as f:
        return f.read().split()[:3]


def run(argv, env=None, to_null=False):
    """Wall seconds and peak memory (KiB) of one run, its output read
    through a pipe (so that no tool stops at its first match), or sent to
    /dev/null where the output is large and no peer is beside it (the pipe's
    reader here would be slower than the program); the peak as
    /usr/bin/time tells it, whose small process is what the program's is
    forked from."""
    peak_file = os.path.join(work, "peak")
    start = time.monotonic()
    proc = subprocess.Popen(["/usr/bin/time", "-f", "%M", "-o", peak_file] + argv,
                            stdout=subprocess.DEVNULL if to_null else subprocess.PIPE,
                            stderr=subprocess.DEVNULL, env=env)
    if not to_null:
        while proc.stdout.read(1 << 20):
            pass
    proc.wait()
    seconds = time.monotonic() - start
    with open(peak_file) as f:
        return seconds, int(f.read().split()[-1])


def side_by_side(title, commands, rounds=rounds, to_null=False):
    """commands: [(name, argv, env)], the first voldex-find; the reference's
    runs of each voldex-find command go beside them."""
    if reference:
        commands = [c for name, argv, env in commands
                    for c in [(name, argv, env)] + ([("reference " + name, [reference] + argv[1:], env)]
                                                    if argv[0] == find else [])]
    times = {name: [] for name, _, _ in commands}
    memory = {name: 0 for name, _, _ in commands}
    for name, argv, env in commands:  # one warm-up each
        run(argv, env, to_null)
    for _ in range(rounds):
        for name, argv, env in commands:
            seconds, peak = run(argv, env, to_null)
            times[name].append(seconds)
            memory[name] = max(memory[name], peak)
    print("\n== " + title)
    first = commands[0][0]
    for name, _, _ in commands:
        median = statistics.median(times[name])
        line = "  %-44s median %7.3f s (min %.3f, max %.3f), %6.1f MB/s in, peak %8.1f MiB" % (
            name, median, min(times[name]), max(times[name]), size / median / 1e6, memory[name] / 1024)
        if name != first:
            ratios = [a / b for a, b in zip(times[first], times[name])]
            line += ", voldex-find/this %.2f" % statistics.median(ratios)
        print(line)


c_locale = dict(os.environ, LC_ALL="C")
utf8_locale = dict(os.environ, LC_ALL="C.UTF-8")
print("machine: %d processors, load %s before" % (os.cpu_count(), " ".join(load())))
if reference:
    print("reference: %s, timed beside voldex-find" % reference)
print("catalogue: %d bytes" % size)
side_by_side("a plain ASCII name: -c readme", [
    ("voldex-find -c readme", [find, "-c", "readme", catalogue], None),
    ("rg -c -i -F readme", ["rg", "-c", "-i", "-F", "readme", catalogue], None),
    ("LC_ALL=C grep -c -i -F readme", ["grep", "-c", "-i", "-F", "readme", catalogue], c_locale)])
side_by_side("a Unicode pattern: -c café", [
    ("voldex-find -c café", [find, "-c", "café", catalogue], None),
    ("rg -c -i café", ["rg", "-c", "-i", "café", catalogue], None),
    ("LC_ALL=C.UTF-8 grep -c -i café", ["grep", "-c", "-i", "café", catalogue], utf8_locale)])
side_by_side("the disk list: --disks", [
    ("voldex-find --disks", [find, "--disks", catalogue], None),
    ("rg -c 'Number of files:'", ["rg", "-c", "-F", "Number of files:", catalogue], None),
    ("grep -c 'Number of files:'", ["grep", "-c", "Number of files:", catalogue], None)])
# The filters, -v, -m, -l and -E beside the plain search, which they must not
# slow: here the ratio is the plain search's time over each one's.
side_by_side("filters, -v, -m, -l, -E: the plain search / each", [
    ("voldex-find -c readme", [find, "-c", "readme", catalogue], None),
    ("voldex-find -c --size=+1k readme", [find, "-c", "--size=+1k", "readme", catalogue], None),
    ("voldex-find -c --newer=2000 readme", [find, "-c", "--newer=2000", "readme", catalogue], None),
    ("voldex-find -c --disk=ARCHIVE:7 readme", [find, "-c", "--disk=ARCHIVE:7", "readme", catalogue], None),
    ("voldex-find -m 10 readme", [find, "-m", "10", "readme", catalogue], None),
    ("voldex-find -l readme", [find, "-l", "readme", catalogue], None),
    ("voldex-find -c -v readme", [find, "-c", "-v", "readme", catalogue], None),
    ("voldex-find -c -E readme", [find, "-c", "-E", "readme", catalogue], None),
    ("rg -c -v -i -F readme", ["rg", "-c", "-v", "-i", "-F", "readme", catalogue], None),
    ("rg -c -i readme", ["rg", "-c", "-i", "readme", catalogue], None)])
side_by_side("export of every entry: --format=json '*', --format=csv '*', --format=tsv '*' (to /dev/null)", [
    ("voldex-find --format=json '*'", [find, "--format=json", "*", catalogue], None),
    ("voldex-find --format=csv '*'", [find, "--format=csv", "*", catalogue], None),
    ("voldex-find --format=tsv '*'", [find, "--format=tsv", "*", catalogue], None),
    ("voldex-find -c '*'", [find, "-c", "*", catalogue], None)], rounds=max(3, rounds // 2), to_null=True)
# Sorted with -m N: memory grows with N, not with the catalogue.
side_by_side("the ten largest: --sort=size -r -m 10 '*'", [
    ("voldex-find --sort=size -r -m 10 '*'", [find, "--sort=size", "-r", "-m", "10", "*", catalogue], None),
    ("voldex-find --sort=name -m 10 '*'", [find, "--sort=name", "-m", "10", "*", catalogue], None)],
    rounds=max(3, rounds // 2), to_null=True)
side_by_side("copies: --duplicates, --fold, --single-copy", [
    ("voldex-find --duplicates", [find, "--duplicates", catalogue], None),
    ("voldex-find --duplicates --fold", [find, "--duplicates", "--fold", catalogue], None),
    ("voldex-find --single-copy", [find, "--single-copy", catalogue], None),
    ("voldex-find --single-copy --fold", [find, "--single-copy", "--fold", catalogue], None)],
    rounds=max(3, rounds // 2), to_null=True)

# ---- Crafted inputs at two sizes, ten times apart -------------------------

HEADING = b"**********>  CRAFTED 1  <**********\r\n"


def entry(name, size, description):
    return name.ljust(13) + b" " + str(size).encode().rjust(7) + b" 03-15-91  " + description + b"\r\n"


def crafted(name, n):
    path = os.path.join(work, "%s-%d.txt" % (name, n))
    with open(path, "wb") as f:
        f.write(HEADING)
        if name == "highlight":      # one name of n 'é' and 'bc', searched for bc in colour
            f.write(entry("\u00e9".encode() * n + b"bc", 1, b"x"))
        elif name == "glob":         # -d 'b*c' in colour over a description of n bytes
            f.write(entry(b"A.TXT", 1, b"b" * n + b"c"))
        elif name == "duplicates":   # n distinct names on two disks
            for disk in (1, 2):
                f.write(HEADING.replace(b"1  <", b"%d  <" % disk))
                for i in range(n):
                    f.write(entry(b"F%09d.DAT" % i, i, b"d"))
        elif name == "readings":     # n lines that read two ways, a footer that no choice confirms
            line = entry(b"A.TXT", 1234, b"")[:-2] + entry(b"B.TXT", 5, b"second")
            f.write(line * n)
            f.write(b"\r\nNumber of files:  %d   Total size: %d bytes\r\n" % (n + 1, 1234 * n + 6))
        elif name == "marks":        # 20 descriptions of an 'e' and n marks of two classes in turn
            for _ in range(20):
                f.write(entry(b"A.TXT", 1, b"e" + "\u0301\u0316".encode() * (n // 2)))
        elif name == "sizes":        # lines of nothing but sizes and dates
            f.write((b"A.TXT        " + b"       1 01-01-80  " * 3000 + b"\r\n") * (n // 100))
    return path


cases = [
    ("highlight", 3000, lambda p: [find, "--color=always", "bc", p]),
    ("glob", 4000, lambda p: [find, "--color=always", "-d", "b*c", p]),
    ("duplicates", 100000, lambda p: [find, "--duplicates", p]),
    ("readings", 20000, lambda p: [find, "-c", "b.txt", p]),
    ("sizes", 2000, lambda p: [find, "-c", "x", p]),
    ("marks", 3000, lambda p: [find, "--color=always", "-d", "\u00e9", p]),
]
print("\n== crafted inputs: the time at one size and at ten times it")
for name, n, argv in cases:
    small, large = crafted(name, n), crafted(name, 10 * n)
    t_small = statistics.median(run(argv(small))[0] for _ in range(3))
    t_large = statistics.median(run(argv(large))[0] for _ in range(3))
    print("  %-11s n=%-8d %.3f s, n=%-8d %.3f s: %.1fx the time for 10x the input" % (
        name, n, t_small, 10 * n, t_large, t_large / max(t_small, 1e-9)))
print("\nmachine: load %s after" % " ".join(load()))
PY
