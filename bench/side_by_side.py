#!/usr/bin/env python3
"""Whole runs of voldex side by side with the floors of listing a disk and
with other listers, interleaved, on disks of 100,000 and 1,000,000 files,
pinned to one core, two cores and all of them.

    bench/side_by_side.py BENCH_BUILD_DIR [OPTIONS]

BENCH_BUILD_DIR holds voldex and bench/stat_floor and bench/parallel_floor
(a -DVOLDEX_BENCH=ON build). In every round each command runs once, in a
new order each round, so that a machine whose speed drifts (other work on
it) weighs on all of them alike; medians are reported, with the ratios of
voldex's median to each other's and the load average before and after.
Each run's peak memory (the kernel's maximum resident set) is taken too.

    --reference VOLDEX   another build of voldex (such as the last main):
                         timed beside this one, and the catalogue and the
                         screen of one run of each compared byte for byte
    --serial VOLDEX      the build before the threads (commit 0f7a5ff),
                         timed on one core only
    --disks DIR          where the disks are (laid out there by
                         make_disks.py when missing; default: a temporary
                         directory, removed at the end)
    --sizes 100k,1m      the disks
    --cores 1,2,all      the pinnings (taskset -c 0, 0-1, none)
    --rounds N           rounds per comparison (default 11; 5 at 1m)
    --catalogue null     write the catalogue to /dev/null (no file, no
                         flushes) instead of a fresh file each run

The commands: voldex (a complete piped run: current directory, a list of
5,000 lines, a fresh catalogue, one disk); stat_floor (readdir and one
fstatat per entry, one thread); parallel_floor (getdents64 and fstatat in
chunks of 64 by as many threads as usable cores, as voldex counts them);
find printing names, sizes and times; and fdfind, which states every file
for its size filter. Needs python3, find, taskset (util-linux), fdfind
(Debian package fd-find) and /usr/bin/time (Debian package time).
"""

import argparse
import os
import random
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
SIZES = {"100k": "disk100k", "1m": "disk1m"}
PINS = {"1": "0", "2": "0-1", "all": None}


def run_once(argv, stdin_path=None, before=None):
    """Wall seconds of one run (and the rusage's peak memory, which counts
    this process's own before the exec); its output is thrown away.
    `before` runs first, untimed."""
    if before:
        before()
    stdin = open(stdin_path, "rb") if stdin_path else subprocess.DEVNULL
    start = time.perf_counter()
    proc = subprocess.Popen(argv, stdin=stdin, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    _, status, usage = os.wait4(proc.pid, 0)
    wall = time.perf_counter() - start
    if stdin_path:
        stdin.close()
    proc.returncode = os.waitstatus_to_exitcode(status)
    if proc.returncode not in (0, 1):
        sys.exit("%s failed with status %d" % (" ".join(argv), proc.returncode))
    return wall, usage.ru_maxrss


def load():
    with open("/proc/loadavg") as f:
        return f.read().split()[0]


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("build")
    parser.add_argument("--reference")
    parser.add_argument("--serial")
    parser.add_argument("--disks")
    parser.add_argument("--sizes", default="100k,1m")
    parser.add_argument("--cores", default="1,2,all")
    parser.add_argument("--rounds", type=int)
    parser.add_argument("--catalogue", choices=["file", "null"], default="file")
    args = parser.parse_args()

    build = os.path.abspath(args.build)
    voldex = os.path.join(build, "voldex")
    stat_floor = os.path.join(build, "bench", "stat_floor")
    parallel_floor = os.path.join(build, "bench", "parallel_floor")
    for binary in (voldex, stat_floor, parallel_floor, args.reference, args.serial):
        if binary and not os.access(binary, os.X_OK):
            sys.exit("no program at %s (a -DVOLDEX_BENCH=ON build has the floors)" % binary)
    for tool in ("find", "taskset", "fdfind", "/usr/bin/time"):
        if shutil.which(tool) is None:
            sys.exit("%s is needed (fdfind: apt-get install fd-find; /usr/bin/time: time)" % tool)

    sizes = args.sizes.split(",")
    work = tempfile.mkdtemp(prefix="voldex-side-by-side-")
    disks = os.path.abspath(args.disks) if args.disks else work
    try:
        missing = [s for s in sizes if not os.path.isdir(os.path.join(disks, SIZES[s]))]
        if missing:
            print("== laying out the disks in", disks, flush=True)
            for leftover in ("disk10k", "disk100k", "disk1m", "FILES.BBS"):
                path = os.path.join(disks, leftover)
                if os.path.isdir(path):
                    shutil.rmtree(path)
                elif os.path.exists(path):
                    os.unlink(path)
            subprocess.run([sys.executable, os.path.join(HERE, "make_disks.py"), disks] +
                           (["--million"] if "1m" in sizes else []), check=True)
        catalogue = "/dev/null" if args.catalogue == "null" else os.path.join(work, "catalogue.txt")
        answers = os.path.join(work, "answers")
        with open(answers, "wb") as f:
            f.write(("\n%s\n%s\nBENCH\n1\nn" % (os.path.join(disks, "FILES.BBS"), catalogue)).encode())

        def fresh_catalogue():
            if catalogue != "/dev/null" and os.path.exists(catalogue):
                os.unlink(catalogue)

        env_before = dict(os.environ)
        for name in ("VOLDEX", "COLM"):
            os.environ.pop(name, None)
        os.environ["TZ"] = "UTC"

        if args.reference:
            for size in sizes:
                os.chdir(os.path.join(disks, SIZES[size]))
                got = []
                for binary in (voldex, args.reference):
                    fresh_catalogue()
                    with open(answers, "rb") as f:
                        screen = subprocess.run([binary], stdin=f, stdout=subprocess.PIPE).stdout
                    with open(catalogue, "rb") as f:
                        got.append((f.read() if catalogue != "/dev/null" else b"", screen))
                same = got[0] == got[1]
                print("== %s: catalogue and screen %s the reference's (%d bytes)" %
                      (size, "identical to" if same else "DIFFERENT FROM", len(got[0][0])), flush=True)
                if not same:
                    sys.exit(1)

        for size in sizes:
            directory = os.path.join(disks, SIZES[size])
            os.chdir(directory)
            rounds = args.rounds or (5 if size == "1m" else 11)
            for cores in args.cores.split(","):
                pin = PINS[cores]
                prefix = ["taskset", "-c", pin] if pin else []
                commands = {
                    "voldex": (prefix + [voldex], answers, fresh_catalogue),
                    "stat_floor": (prefix + [stat_floor, "."], None, None),
                    "parallel_floor": (prefix + [parallel_floor, "."], None, None),
                    "find": (prefix + ["find", ".", "-maxdepth", "1", "-type", "f", "-printf", "%f %s %T@\\n"],
                             None, None),
                    "fdfind": (prefix + ["fdfind", "--max-depth", "1", "--type", "f", "--hidden", "--no-ignore",
                                         "--size", "-1000000t", "."], None, None),
                }
                if args.reference:
                    commands["reference"] = (prefix + [args.reference], answers, fresh_catalogue)
                if args.serial and cores == "1":
                    commands["serial"] = (prefix + [args.serial], answers, fresh_catalogue)
                for name, (argv, stdin, before) in commands.items():  # warm-up, not counted
                    run_once(argv, stdin, before)
                times = {name: [] for name in commands}
                peaks = {name: [] for name in commands}
                load_before = load()
                for _ in range(rounds):
                    order = list(commands)
                    random.shuffle(order)
                    for name in order:
                        argv, stdin, before = commands[name]
                        wall, peak = run_once(argv, stdin, before)
                        times[name].append(wall)
                        peaks[name].append(peak)
                # Peak memory from a run of its own under /usr/bin/time, whose
                # child is no copy of this (large) Python process.
                for name, (argv, stdin, before) in commands.items():
                    if before:
                        before()
                    with open(stdin or os.devnull, "rb") as f:
                        timed = subprocess.run(["/usr/bin/time", "-f", "%M"] + argv, stdin=f,
                                               stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
                    peaks[name] = [int(timed.stderr.split()[-1])]
                print("\n== %s files, %s core%s, %d rounds, load %s before and %s after" %
                      (size, cores, "" if cores == "1" else "s", rounds, load_before, load()))
                mine = statistics.median(times["voldex"])
                for name in commands:
                    median = statistics.median(times[name])
                    print("  %-15s median %8.1f ms (min %8.1f, max %8.1f)  voldex/this %5.2f  peak %7.1f MiB" %
                          (name, median * 1e3, min(times[name]) * 1e3, max(times[name]) * 1e3, mine / median,
                           max(peaks[name]) / 1024), flush=True)
        os.environ.clear()
        os.environ.update(env_before)
    finally:
        os.chdir(HERE)
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
