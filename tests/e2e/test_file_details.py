"""A disk's file details: read by several threads at once on disks of many
files, yet the catalogue and the screen are those of one thread reading them
in order; entries that vanish meanwhile, details that fail, and dates far
past what the catalogue can show.

The fault library (VOLDEX_FAULT_SHIM, tests/crash/) fails chosen fstatat
calls, slows every one, and watches or refuses the start of threads."""

import os
import random
import shutil
import signal
import tempfile
import threading
import time
import unittest

from harness import (CLEAR, DIRECTORY_FAILURE, FINDING, QUESTION, CatalogueCase, Interactive, entry_line,
                     fill_disk, footer, heading, put)

SHIM = os.environ.get("VOLDEX_FAULT_SHIM", "")
needs_shim = unittest.skipUnless(SHIM and os.path.exists(SHIM), "needs the fault library (Linux builds)")

ENOENT, EIO, ENOTDIR, EACCES, ELOOP, EOVERFLOW = 2, 5, 20, 13, 40, 75
OLD = b"what the catalogue held\r\n"


def many_files(count, seed=21):
    """`count` files of set sizes and dates, in no order, names of mixed case
    and a few with bytes above 127, so that byte order matters."""
    rng = random.Random(seed)
    files = []
    for i in range(count):
        stem = rng.choice(["GAME", "game", "Util", "ZIP", "a", "\xe9t\xe9", "_x"])
        files.append(("%s%05d.%s" % (stem, i, rng.choice(["ZIP", "TXT", "arj"])),
                      rng.randrange(0, 300000),
                      "%04d-%02d-%02d" % (rng.randrange(1975, 2030), rng.randrange(1, 13), rng.randrange(1, 29))))
    rng.shuffle(files)
    return files


def threads_started(pid, timeout=30):
    """Waits until the process runs threads beside its own (the listing's
    readers, which run while the names are read, before the first file is
    shown) and returns their ids; [] when none came."""
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        tasks = [int(t) for t in os.listdir("/proc/%d/task" % pid) if int(t) != pid]
        if tasks:
            return tasks
        time.sleep(0.001)
    return []


def calls_under_way(pid, timeout=30):
    """Waits until a thread of the process other than its own sleeps in the
    fault library's wait before a call (clock_nanosleep, system call 230 on
    x86-64, 115 on arm64)."""
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        for task in os.listdir("/proc/%d/task" % pid):
            try:
                with open("/proc/%d/task/%s/syscall" % (pid, task)) as f:
                    call = f.read().split(" ", 1)[0]
            except OSError:
                continue
            if int(task) != pid and call in ("230", "115", "35", "101"):
                return True
        time.sleep(0.001)
    return False


def name_of(entry_line):
    """The file name an entry line begins with (names here hold no blank)."""
    return entry_line.split(b" ", 1)[0]


@needs_shim
class ParallelDetailsCase(CatalogueCase):
    """A disk of many files (and a few entries that are not files), half of
    them described, catalogued with the fault library preloaded."""

    count = 3000

    def setUp(self):
        super().setUp()
        self.files = many_files(self.count)
        fill_disk(self.dir, self.files)
        os.mkdir(os.path.join(self.dir, "SUBDIR"))
        os.symlink("nowhere", os.path.join(self.dir, "DANGLING"))
        os.symlink(self.files[0][0], os.path.join(self.dir, "LINKED"))
        with open(self.list, "wb") as f:
            for name, _, _ in self.files[::2]:
                f.write(os.fsencode(name).ljust(30) + b"about " + os.fsencode(name) + b"\r\n")
        self.log = self.path("shim.log")

    def shim_env(self, **extra):
        return self.list_env(LD_PRELOAD=SHIM, VOLDEX_SHIM_LOG=self.log,
                             ASAN_OPTIONS="verify_asan_link_order=0:" + os.environ.get("ASAN_OPTIONS", ""),
                             **extra)

    def run_shimmed(self, keys=b"n", **extra):
        """A run over this disk (and again for every "y" in `keys`); the
        catalogue, the screen, the status and the threads it started."""
        for leftover in (self.cat, self.log):
            if os.path.exists(leftover):
                os.unlink(leftover)
        result = self.run_voldex(self.setup(label="MANY", number="3") + keys, env=self.shim_env(**extra))
        with open(self.log, "a+b") as f:
            f.seek(0)
            started = f.read().count(b"pthread_create")
        return self.catalogue(), result.stdout, result.status, started


class SameAsOneThread(ParallelDetailsCase):

    def test_catalogue_and_screen_equal_a_run_that_could_start_no_thread(self):
        parallel = self.run_shimmed(b"yn", VOLDEX_SHIM_THREADS="log")
        alone = self.run_shimmed(b"yn", VOLDEX_SHIM_THREADS="fail")
        self.assertEqual(parallel[2], 0)
        self.assertGreater(parallel[3], 2, "threads read the details of each disk")
        self.assertEqual(alone[2], 0, "a thread that cannot start is no failure")
        self.assertGreater(alone[3], 0, "threads were asked for, and refused")
        self.assertEqual(parallel[0], alone[0])
        self.assertEqual(parallel[1], alone[1])
        # And what one thread wrote is the disk as it is: every file, in byte
        # order of the names, the link as its target.
        names = sorted([os.fsencode(n) for n, _, _ in self.files] + [b"LINKED"])
        listed = [name_of(line) for line in parallel[0].split(b"\r\n") if name_of(line) in names]
        self.assertEqual(listed, names + names)
        self.assertEqual(parallel[0].count(footer(self.count + 1, sum(s for _, s, _ in self.files) +
                                                  self.files[0][1])), 2)

    def test_a_disk_of_one_file_starts_no_thread(self):
        fill_disk(self.dir, [("ONLY.TXT", 5, "1991-03-15")])
        catalogue, screen, status, started = self.run_shimmed(VOLDEX_SHIM_THREADS="log")
        self.assertEqual(status, 1, "the one file has no description")
        self.assertEqual(started, 0)
        self.assertIn(entry_line("ONLY.TXT", 5, "03-15-91"), catalogue)


    def test_the_threads_block_every_signal_a_section_write_holds(self):
        # Each call waits long enough for the threads to be looked at.
        run = Interactive(self.shim_env(VOLDEX_SHIM_STAT_DELAY_US="10000", VOLDEX_SHIM_STAT_THREADS="1"),
                          self.dir)
        run.send(self.setup(label="MANY", number="3"))
        # A thread still being made has every signal blocked until its own
        # mask is set, and the program's own thread blocks them while it
        # starts threads: only readers that have begun their work (the fault
        # library logs each one's first call; a sanitizer's own thread makes
        # none) are looked at, once the program's own thread starts none.
        readers_at_work = self.wait_readers_at_work(run.proc.pid)
        deadline = time.monotonic() + 30
        while True:
            masks = {}
            for task in [run.proc.pid] + readers_at_work:
                try:
                    with open("/proc/%d/task/%d/status" % (run.proc.pid, task)) as f:
                        fields = dict(line.split(":\t", 1) for line in f.read().splitlines() if ":\t" in line)
                except FileNotFoundError:
                    continue  # a reader whose work was done
                masks[task] = int(fields["SigBlk"], 16)
            if not masks[run.proc.pid] & (1 << (signal.SIGINT - 1)) or time.monotonic() > deadline:
                break
            time.sleep(0.001)
        run.send(b"n")
        self.assertEqual(run.finish(), 0)
        readers = [mask for task, mask in masks.items() if task != run.proc.pid]
        self.assertTrue(readers, "threads read the details")
        for mask in readers:
            for sig in (signal.SIGINT, signal.SIGTERM, signal.SIGHUP, signal.SIGQUIT, signal.SIGTSTP,
                        signal.SIGUSR1, signal.SIGALRM):
                self.assertTrue(mask & (1 << (sig - 1)), "signal %d blocked" % sig)
            for sig in (signal.SIGSEGV, signal.SIGBUS, signal.SIGFPE, signal.SIGILL, signal.SIGABRT):
                self.assertFalse(mask & (1 << (sig - 1)), "signal %d of a fault left open" % sig)
        self.assertFalse(masks[run.proc.pid] & (1 << (signal.SIGINT - 1)), "the program's own thread takes them")

    def wait_readers_at_work(self, pid):
        """The threads of `pid` that have begun their work (each logs its
        first fstatat; the program's own thread is not among them), once
        there is one. A thread still starting is never among them; nor is a
        thread of a sanitizer's run-time, which makes none of these calls."""
        deadline = time.monotonic() + 30
        while True:
            with open(self.log, "a+b") as f:
                f.seek(0)
                at_work = {int(line.split()[1]) for line in f.read().splitlines()
                           if line.startswith(b"fstatat-thread ")} - {pid}
            if at_work:
                return sorted(at_work)
            self.assertLess(time.monotonic(), deadline, "no thread began its work")
            time.sleep(0.01)


class HowManyReaders(ParallelDetailsCase):
    """As many readers as the cores the process may use where the calls are
    fast, none on one core or for a small disk; widened to eight or more on
    any count of cores once the calls measure slow, as on a share."""

    def started(self, cores=None, files=None, **extra):
        if files is not None:
            fill_disk(self.dir, [("F%03d.TXT" % i, i, "1991-03-15") for i in range(files)])
        allowed = os.sched_getaffinity(0)
        if cores is not None:
            os.sched_setaffinity(0, set(sorted(allowed)[:cores]))  # the child inherits it
        try:
            _, _, status, started = self.run_shimmed(VOLDEX_SHIM_THREADS="log", **extra)
        finally:
            os.sched_setaffinity(0, allowed)
        self.assertIn(status, (0, 1))
        return started

    def fewest_started(self, **kwargs):
        """The fewest readers of up to three runs: a loaded machine can slow
        a few calls in a row enough to widen a run that needs none."""
        fewest = self.started(**kwargs)
        for _ in range(2):
            if fewest == 0:
                break
            fewest = min(fewest, self.started(**kwargs))
        return fewest

    def test_readers_follow_the_cores_and_the_speed_of_the_calls(self):
        cores = len(os.sched_getaffinity(0))
        slow = {"VOLDEX_SHIM_STAT_DELAY_US": "300"}
        self.assertEqual(self.fewest_started(cores=1), 0, "one core, fast calls")
        self.assertGreaterEqual(self.started(cores=1, **slow), 8, "one core, slow calls")
        if cores > 1:
            # Calls that a loaded machine (or a sanitizer) slows may widen
            # the readers here too; and a run-time that refuses the readers'
            # small stack (ThreadSanitizer's) has one refused start more.
            wide = max(8, min(4 * cores, 32))
            self.assertTrue(min(cores, 32) <= self.started() <= wide + 1, "all cores, fast calls")
        self.assertGreaterEqual(self.started(**slow), 8, "all cores, slow calls")
        self.assertEqual(self.fewest_started(files=40), 0, "a small disk, fast calls")
        self.assertGreaterEqual(self.started(files=40, **slow), 8, "a small disk, slow calls")


class VanishingEntries(ParallelDetailsCase):

    def test_files_removed_while_their_details_are_read_are_absent_or_whole(self):
        complete, _, _, _ = self.run_shimmed()
        whole = {name_of(line): line for line in complete.split(b"\r\n")[5:-3]}
        self.assertEqual(len(whole), self.count + 1)
        doomed = [n for n, _, _ in self.files]
        random.Random(5).shuffle(doomed)
        doomed = set(doomed[:self.count // 3])
        # Removed from the end of the directory's own order, which the
        # readers go through from its start: the two meet among the calls.
        doomed = [n for n in reversed(os.listdir(self.dir)) if n in doomed]
        os.unlink(self.cat)
        # Every call waits a while, so that the removals fall among them: from
        # the moment a reader is inside a call.
        run = Interactive(self.shim_env(VOLDEX_SHIM_STAT_DELAY_US="2000"), self.dir)
        run.send(self.setup(label="MANY", number="3"))
        self.assertTrue(threads_started(run.proc.pid), "threads read the details")
        self.assertTrue(calls_under_way(run.proc.pid), "a reader waits in a call")
        for name in doomed:
            os.unlink(os.path.join(self.dir, name))
        run.send(b"n")
        self.assertEqual(run.finish(), 0)
        lines = self.catalogue().split(b"\r\n")
        entries, counted = lines[5:-3], lines[-2]
        kept = [name_of(line) for line in entries]
        for line in entries:
            self.assertEqual(line, whole[name_of(line)], "a file's line is whole or absent")
        self.assertEqual(kept, sorted(kept))
        gone = {os.fsencode(n) for n in doomed}
        self.assertTrue(set(whole) - gone <= set(kept), "every file that stayed is listed")
        self.assertLess(len(kept), len(whole), "some removals came before their file's details")
        self.assertGreater(len(kept), len(whole) - len(gone), "and some after")
        total = sum(int(line.split()[1]) for line in entries)
        self.assertEqual(counted, footer(len(entries), total)[2:-2])

    def test_an_entry_that_went_is_no_file_of_the_disk(self):
        # Removed, a path through what is no longer a directory, a loop of
        # links: each both times it is asked for.
        gone = {self.files[10][0]: ENOENT, self.files[11][0]: ENOTDIR, self.files[12][0]: ELOOP}
        faults = ";".join("%s %d 2" % (name, error) for name, error in gone.items())
        catalogue, screen, status, _ = self.run_shimmed(VOLDEX_SHIM_STAT_FAIL=faults)
        self.assertEqual(status, 0)
        for name in gone:
            os.unlink(os.path.join(self.dir, name))
        expected = self.run_shimmed()
        self.assertEqual(catalogue, expected[0])
        self.assertEqual(screen, expected[1])


class LargeDiskSameAsOneThread(ParallelDetailsCase):
    """A disk large enough that the readers, where more than one core is
    usable, also put the listing in order and build its lines, part by part
    at once: the catalogue and every byte of the screen, the marks among
    them, are still those of a run that could start no thread, also where
    a file's details fail in the middle of the disk."""

    count = 20000

    def test_catalogue_and_screen_equal_a_run_that_could_start_no_thread(self):
        parallel = self.run_shimmed(b"yn", VOLDEX_SHIM_THREADS="log")
        alone = self.run_shimmed(b"yn", VOLDEX_SHIM_THREADS="fail")
        self.assertEqual(parallel[2], 0)
        self.assertEqual(alone[2], 0)
        self.assertEqual(parallel[0], alone[0])
        self.assertEqual(parallel[1], alone[1])
        names = sorted([os.fsencode(n) for n, _, _ in self.files] + [b"LINKED"])
        listed = [name_of(line) for line in parallel[0].split(b"\r\n") if name_of(line) in names]
        self.assertEqual(listed, names + names)
        marks = parallel[1].split(FINDING)[1].split(QUESTION)[0]
        self.assertTrue(marks.endswith(b"\033[D "), "the mark's cell blanked at the end")
        self.assertEqual(marks.count(b"\033[D") - 1, len(self.files[::2]), "a mark for every described file")

    def test_a_failing_entry_shows_what_one_thread_would_show(self):
        names = sorted(os.fsencode(n) for n, _, _ in self.files)
        faults = "%s %d 2" % (os.fsdecode(names[len(names) * 2 // 3]), EIO)
        runs = []
        for threads in ("log", "fail"):
            with open(self.cat, "wb") as f:
                f.write(OLD)
            result = self.run_voldex(self.setup(label="MANY", number="3") + b"n",
                                     env=self.shim_env(VOLDEX_SHIM_STAT_FAIL=faults, VOLDEX_SHIM_THREADS=threads))
            self.assertEqual(result.status, 255)
            self.assertEqual(self.catalogue(), OLD)
            runs.append(result.stdout)
        self.assertTrue(runs[0].endswith(DIRECTORY_FAILURE), runs[0][-100:])
        self.assertIn(FINDING, runs[0], "files came before the failing one")
        self.assertEqual(runs[0], runs[1])


class FailingDetails(ParallelDetailsCase):

    def test_a_call_that_fails_once_is_asked_again(self):
        clean = self.run_shimmed()
        for error in (EIO, EACCES, EOVERFLOW):
            with self.subTest(error=error):
                faults = "%s %d 1;%s %d 1" % (self.files[0][0], error, self.files[-1][0], error)
                self.assertEqual(self.run_shimmed(VOLDEX_SHIM_STAT_FAIL=faults), clean)

    def test_a_call_that_fails_twice_fails_the_disk_and_writes_nothing_of_it(self):
        names = sorted(os.fsencode(n) for n, _, _ in self.files)
        for error in (EIO, EACCES, EOVERFLOW):
            for which in (0, len(names) // 2, len(names) - 1):
                with self.subTest(error=error, entry=which):
                    with open(self.cat, "wb") as f:
                        f.write(OLD)
                    faults = "%s %d 2" % (os.fsdecode(names[which]), error)
                    result = self.run_voldex(self.setup(label="MANY", number="3") + b"n",
                                             env=self.shim_env(VOLDEX_SHIM_STAT_FAIL=faults))
                    self.assertEqual(result.status, 255)
                    self.assertTrue(result.stdout.endswith(DIRECTORY_FAILURE), result.stdout[-100:])
                    self.assertNotIn(QUESTION, result.stdout)
                    self.assertEqual(self.catalogue(), OLD)


class FarDates(CatalogueCase):
    """A file time past what the catalogue can show is shown as the last date
    it can (12-31-2107), however far: also where the year no longer fits the
    calendar's count, or no calendar holds the time at all."""

    def test_times_far_in_the_future_show_the_last_date(self):
        if not os.path.isdir("/dev/shm"):
            self.skipTest("needs a tmpfs at /dev/shm, whose files hold 64-bit times")
        disk = tempfile.mkdtemp(prefix="voldex-far-", dir="/dev/shm")
        self.addCleanup(shutil.rmtree, disk, True)
        times = {"A2107.TXT": 4354819199, "HUGE.TXT": 67767987341572560, "B62.TXT": 1 << 62,
                 "NOW.TXT": 669038400}
        for name, when in times.items():
            put(os.path.join(disk, name), 10)
            os.utime(os.path.join(disk, name), (when, when))
            if os.stat(os.path.join(disk, name)).st_mtime_ns // 10**9 != when:
                self.skipTest("this tmpfs cut the time")
        self.write_list(b"")
        result = self.run_voldex(self.setup(label="FAR") + b"n", env=self.list_env(), cwd=disk)
        self.assertEqual(result.status, 1, "no file had a description")
        with open(self.cat, "rb") as f:
            self.assertEqual(f.read(), heading("FAR", 1) +
                             entry_line("A2107.TXT", 10, "12-31-207") +
                             entry_line("B62.TXT", 10, "12-31-207") +
                             entry_line("HUGE.TXT", 10, "12-31-207") +
                             entry_line("NOW.TXT", 10, "03-15-91") + footer(4, 40))


if __name__ == "__main__":
    unittest.main()
