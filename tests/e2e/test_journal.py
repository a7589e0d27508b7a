"""The catalogue survives any end of the program: its journal and its lock.

A library preloaded into voldex (VOLDEX_FAULT_SHIM, tests/crash/) logs the
file system calls that keep the catalogue whole and can kill the program at
one chosen call, as a crash or a power cut would. After such an end, the next
run on the same catalogue must leave exactly the old content, the whole
sections of the interrupted run, and its own section.

Expected sections come from uninterrupted runs on fresh catalogues; every run
here catalogues the same disk, so sections differ by their disk number.
"""

import os
import re
import resource
import shutil
import signal
import subprocess
import tempfile
import time
import unittest

from harness import BINARY, VoldexCase, can_write_output, put

SHIM = os.environ.get("VOLDEX_FAULT_SHIM", "")
HEADING = re.compile(rb"\r\n\r\n\r\n\*{10}>  ")
OLD = b"Catalogue kept since 1994\r\n" + b"\x00\xff old lines without an end " * 40
CUT_NOTICE = (b"\r\n\r\nAn interrupted run's last disk was cut from the catalogue: "
              b"catalogue it again.")
PART_WRITTEN = b"The catalogue now ends in a part-written section that could not be cut off.\r\n"
# Every signal whose default action ends the program and that can be held.
ENDING = (signal.SIGTERM, signal.SIGINT, signal.SIGHUP, signal.SIGQUIT, signal.SIGUSR1,
          signal.SIGUSR2, signal.SIGALRM, signal.SIGVTALRM, signal.SIGPROF, signal.SIGPWR)


def default_signals():
    """In the child: every signal at its default action and none blocked,
    whatever the test runner inherited."""
    for sig in ENDING + (signal.SIGPIPE,):
        signal.signal(sig, signal.SIG_DFL)
    signal.pthread_sigmask(signal.SIG_SETMASK, [])


def fnv1a(data):
    """The journal's checksum: 64-bit FNV-1a."""
    value = 14695981039346656037
    for byte in data:
        value = ((value ^ byte) * 1099511628211) & 0xFFFFFFFFFFFFFFFF
    return value


def sections_of(catalogue):
    """The catalogue after `OLD` cut into its sections, by their headings."""
    starts = [m.start() for m in HEADING.finditer(catalogue)]
    return [catalogue[a:b] for a, b in zip(starts, starts[1:] + [len(catalogue)])]


@unittest.skipUnless(SHIM and os.path.exists(SHIM), "needs the fault library (Linux builds)")
class JournalCase(VoldexCase):
    """A disk of `files` files, a list that describes some of them, and a
    catalogue in a directory of its own that the fault library watches."""

    files = 40

    def setUp(self):
        super().setUp()
        self.root = os.path.realpath(self.root)
        self.dir = os.path.join(self.root, "disk")
        self.store = self.path("store")
        os.mkdir(self.store)
        self.cat = os.path.join(self.store, "cat.lst")
        self.journal = self.cat + "-journal"
        self.list = self.path("list.txt")
        names = ["F%05d.DAT" % i for i in range(self.files)]
        for i, name in enumerate(names):
            put(os.path.join(self.dir, name), 100 + i, "1994-%02d-%02d" % (1 + i % 12, 1 + i % 28))
        with open(self.list, "wb") as f:
            f.write(b"".join(b"%-30sfile number %d\r\n" % (n.encode(), i)
                             for i, n in enumerate(names) if i % 3 == 0))
        self.references = {}

    def answers(self, first, disks, catalogue=None):
        setup = b"\n" + (catalogue or self.cat).encode() + b"\nJOURNAL\n%d\n" % first
        return setup + b"y" * (disks - 1) + b"n"

    def start(self, first=1, disks=1, fault=None, catalogue=None, limit=None, wait_ms=None):
        """Starts a run of `disks` disks numbered from `first`, with the fault
        library preloaded; `limit` is a file-size limit for it, `wait_ms` how
        long the fault's delay or split waits."""
        env = self.env(VOLDEX=self.list, LD_PRELOAD=SHIM, VOLDEX_SHIM_ROOT=self.store,
                       VOLDEX_SHIM_LOG=self.path("calls.log"),
                       ASAN_OPTIONS="verify_asan_link_order=0:" + os.environ.get("ASAN_OPTIONS", ""))
        if fault:
            env["VOLDEX_SHIM_FAULT"] = fault
        if wait_ms is not None:
            env["VOLDEX_SHIM_WAIT_MS"] = str(wait_ms)

        def child():
            default_signals()
            if limit is not None:
                resource.setrlimit(resource.RLIMIT_FSIZE, (limit, limit))

        # Output goes to files, so that a run never waits for its reader.
        with tempfile.TemporaryFile() as stdin:
            stdin.write(self.answers(first, disks, catalogue))
            stdin.seek(0)
            outputs = (tempfile.TemporaryFile(), tempfile.TemporaryFile())
            proc = subprocess.Popen([BINARY], stdin=stdin, stdout=outputs[0], stderr=outputs[1],
                                    env=env, cwd=self.dir, preexec_fn=child)
        proc.outputs = outputs
        return proc

    def finish(self, proc, timeout=120):
        """Waits for the run's end: its status and standard output."""
        proc.wait(timeout=timeout)
        outputs = []
        for stream in proc.outputs:
            stream.seek(0)
            outputs.append(stream.read())
            stream.close()
        self.assertEqual(outputs[1], b"", "voldex writes nothing to standard error")
        return proc.returncode, outputs[0]

    def run_to_end(self, **kwargs):
        return self.finish(self.start(**kwargs))

    def reference(self, number):
        """The section of disk `number`, from an uninterrupted run."""
        if number not in self.references:
            fresh = os.path.join(self.store, "reference.lst")
            status, _ = self.run_to_end(first=number, catalogue=fresh)
            self.assertEqual(status, 0)
            with open(fresh, "rb") as f:
                self.references[number] = f.read()
            os.unlink(fresh)
        return self.references[number]

    def write_old(self, path=None):
        with open(path or self.cat, "wb") as f:
            f.write(OLD)

    def catalogue(self, path=None):
        with open(path or self.cat, "rb") as f:
            return f.read()

    def wait_for_call(self, line, timeout=60):
        """Waits until the fault library has logged `line`."""
        deadline = time.monotonic() + timeout
        while line not in self.calls():
            self.assertLess(time.monotonic(), deadline, "no %r logged" % line)
            time.sleep(0.01)

    def calls(self):
        try:
            with open(self.path("calls.log"), "rb") as f:
                return f.read().decode().splitlines()
        except FileNotFoundError:
            return []


class CrashAtEachStep(JournalCase):
    """A three-disk run killed at one step of its second disk's write, then a
    second run (disk 10) on the same catalogue."""

    CASES = [
        # what the crash interrupts, fault, first-run sections that stand, cut
        ("the section, half written", "writev cat.lst 2 half", 1, True),
        ("the journal, half written", "writev cat.lst-journal 2 half", 1, False),
        ("after the journal, before any section byte", "writev cat.lst 2 before", 1, False),
        ("after the section's write, before its sync", "fsync cat.lst 2 before", 2, False),
        ("after the section's sync, before the journal's removal", "unlink cat.lst-journal 2 before", 2, False),
    ]

    def test_next_run_keeps_old_content_and_whole_sections(self):
        for what, fault, standing, cut in self.CASES:
            with self.subTest(what):
                self.write_old()
                status, _ = self.run_to_end(first=1, disks=3, fault=fault)
                self.assertEqual(status, -signal.SIGKILL)
                self.assertTrue(os.path.exists(self.journal) or "journal, half" in what,
                                "the interrupted write left its journal")
                status, out = self.run_to_end(first=10)
                self.assertEqual(status, 0)
                expected = OLD + b"".join(self.reference(n) for n in range(1, standing + 1))
                self.assertEqual(self.catalogue(), expected + self.reference(10))
                self.assertFalse(os.path.exists(self.journal))
                self.assertEqual(CUT_NOTICE in out, cut, "the user is told exactly when a disk was cut")

    def test_a_journal_of_another_file_is_left_alone(self):
        other = os.path.join(self.store, "other.lst")
        self.write_old(other)
        status, _ = self.run_to_end(first=1, fault="writev other.lst 1 half", catalogue=other)
        self.assertEqual(status, -signal.SIGKILL)
        os.rename(other + "-journal", self.journal)
        foreign = self.catalogue(self.journal)
        self.write_old()
        status, out = self.run_to_end(first=10, disks=2)
        self.assertEqual(status, 0)
        self.assertEqual(self.catalogue(), OLD + self.reference(10) + self.reference(11))
        self.assertEqual(self.catalogue(self.journal), foreign)
        self.assertNotIn(CUT_NOTICE, out)

    def test_a_file_of_that_name_that_is_no_journal_is_kept(self):
        notes = b"notes about the trip\n"
        with open(self.journal, "wb") as f:
            f.write(notes)
        self.write_old()
        status, _ = self.run_to_end(first=10)
        self.assertEqual(status, 0)
        self.assertEqual(self.catalogue(), OLD + self.reference(10))
        self.assertEqual(self.catalogue(self.journal), notes)

    def test_another_file_with_the_catalogues_file_number_is_left_alone(self):
        """After the crash the catalogue was overwritten in place with other
        content (the file number stays, as when a copy is restored into a
        reused one): the journal does not describe it, so nothing is cut."""
        self.write_old()
        status, _ = self.run_to_end(first=1, disks=2, fault="writev cat.lst 2 half")
        self.assertEqual(status, -signal.SIGKILL)
        before = len(OLD) + len(self.reference(1))
        restored = b"a restored copy of another catalogue\r\n" * (before // 38 + 1)
        with open(self.cat, "r+b") as f:
            f.truncate(0)
            f.write(restored)
        self.assertGreater(len(restored), before)
        status, out = self.run_to_end(first=10)
        self.assertEqual(status, 0)
        self.assertEqual(self.catalogue(), restored + self.reference(10))
        self.assertNotIn(CUT_NOTICE, out)
        self.assertTrue(os.path.exists(self.journal), "a journal of another file is left alone")

    def test_every_name_of_the_catalogue_finds_its_journal(self):
        link = os.path.join(self.store, "link.lst")
        self.write_old()
        os.symlink("cat.lst", link)
        status, _ = self.run_to_end(first=1, disks=2, fault="writev cat.lst 2 half", catalogue=link)
        self.assertEqual(status, -signal.SIGKILL)
        self.assertTrue(os.path.exists(self.journal), "the journal lies beside the file itself")
        status, out = self.run_to_end(first=10)
        self.assertEqual(status, 0)
        self.assertIn(CUT_NOTICE, out)
        self.assertEqual(self.catalogue(), OLD + self.reference(1) + self.reference(10))

    def test_a_run_that_fails_after_a_cut_still_tells_of_it(self):
        self.write_old()
        status, _ = self.run_to_end(first=1, fault="writev cat.lst 1 half")
        self.assertEqual(status, -signal.SIGKILL)
        status, out = self.run_to_end(first=10, limit=len(OLD) + 1000)
        self.assertEqual(status, 255)
        self.assertTrue(out.endswith(CUT_NOTICE + can_write_output(self.cat)), out[-300:])
        self.assertEqual(self.catalogue(), OLD)

    def test_a_run_that_started_before_the_crash_settles_it_before_writing(self):
        """A run that opened the catalogue before another one crashed looks
        at the journal again when it comes to write."""
        self.write_old()
        waiting = self.start(first=20, fault="flock cat.lst 3 delay", wait_ms=3000)
        self.wait_for_call("delay cat.lst")  # about to lock for its section
        status, _ = self.run_to_end(first=1, fault="writev cat.lst 1 half")
        self.assertEqual(status, -signal.SIGKILL)
        status, out = self.finish(waiting)
        self.assertEqual(status, 0)
        self.assertIn(CUT_NOTICE, out)
        self.assertEqual(self.catalogue(), OLD + self.reference(20))

    def test_a_device_renumbered_since_the_crash_names_the_same_file(self):
        """After a restart a file system may carry another device number; the
        journal beside the catalogue moved with it, so it still applies."""
        self.write_old()
        status, _ = self.run_to_end(first=1, disks=2, fault="writev cat.lst 2 half")
        self.assertEqual(status, -signal.SIGKILL)
        lines = self.catalogue(self.journal).split(b"\n")
        _, device, inode = lines[1].split(b" ")
        lines[1] = b"identity %d %s" % (int(device) + 1, inode)
        body = b"\n".join(lines[:6]) + b"\n"  # all but the journal's own checksum
        with open(self.journal, "wb") as f:
            f.write(body + b"checksum %016x\n" % fnv1a(body))
        status, out = self.run_to_end(first=10)
        self.assertEqual(status, 0)
        self.assertIn(CUT_NOTICE, out)
        self.assertEqual(self.catalogue(), OLD + self.reference(1) + self.reference(10))

    def test_a_cut_that_fails_is_reported_and_left_to_the_next_run(self):
        self.write_old()
        limit = len(OLD) + 1000
        self.assertGreater(len(self.reference(1)), 1000)
        status, out = self.run_to_end(first=1, fault="ftruncate cat.lst 1 fail", limit=limit)
        self.assertEqual(status, 255)
        self.assertTrue(out.endswith(can_write_output(self.cat) + PART_WRITTEN), out[-300:])
        self.assertEqual(len(self.catalogue()), limit, "the part-written section is still there")
        self.assertTrue(os.path.exists(self.journal), "the journal stays for the next run")
        status, out = self.run_to_end(first=10)
        self.assertEqual(status, 0)
        self.assertIn(CUT_NOTICE, out)
        self.assertEqual(self.catalogue(), OLD + self.reference(10))


class ReachesTheDevice(JournalCase):
    def test_each_section_is_journaled_synced_and_committed_in_order(self):
        self.write_old()
        status, _ = self.run_to_end(first=1, disks=2)
        self.assertEqual(status, 0)
        section = ["flock cat.lst",                  # the lock
                   "writev cat.lst-journal", "fsync cat.lst-journal", "fsync .",
                   "writev cat.lst", "fsync cat.lst",
                   "unlink cat.lst-journal", "fsync .",  # the commit, on the device
                   "flock cat.lst"]                  # unlocked
        opening = ["flock cat.lst", "flock cat.lst"]  # recovery's look, under the lock
        self.assertEqual(self.calls(), opening + section + section)

    def run_as_nobody(self, first):
        """A one-disk run as user nobody, for whom file modes bind; nobody
        may read everything and write the catalogue, but create nothing in
        its directory."""
        if os.geteuid() != 0:
            self.skipTest("needs root to run voldex as another user")
        os.chmod(self.cat, 0o666)
        for p in (self.root, self.dir, self.store):
            os.chmod(p, 0o755)
        copy = self.path("voldex")
        shutil.copyfile(BINARY, copy)
        os.chmod(copy, 0o755)
        proc = subprocess.run(["setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", copy],
                              input=self.answers(first, 1), stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                              env=self.env(VOLDEX=self.list), cwd=self.dir, timeout=60)
        self.assertEqual(proc.stderr, b"")
        return proc.returncode, proc.stdout

    def test_a_directory_that_takes_no_journal_still_takes_sections(self):
        self.write_old()
        self.assertEqual(self.run_as_nobody(10)[0], 0)
        self.assertEqual(self.catalogue(), OLD + self.reference(10))
        self.assertEqual(os.listdir(self.store), ["cat.lst"])

    def test_a_journal_this_run_cannot_read_stops_it_before_writing(self):
        """The journal may tell of a part-written section; one appended behind
        it would be cut with it later."""
        self.write_old()
        status, _ = self.run_to_end(first=1, fault="writev cat.lst 1 half")
        self.assertEqual(status, -signal.SIGKILL)
        torn = self.catalogue()
        os.chmod(self.journal, 0o600)
        status, out = self.run_as_nobody(10)
        self.assertEqual(status, 255)
        self.assertTrue(out.endswith(can_write_output(self.cat) + b"The catalogue's journal cannot be read: " +
                                     self.journal.encode() + b"\r\n"), out[-300:])
        self.assertEqual(self.catalogue(), torn)
        status, out = self.run_to_end(first=10)  # its owner can
        self.assertEqual(status, 0)
        self.assertIn(CUT_NOTICE, out)
        self.assertEqual(self.catalogue(), OLD + self.reference(10))


class LargeSections(JournalCase):
    """Sections of more than 1 MB."""

    files = 18000

    def test_sigkill_aimed_at_the_write(self):
        """SIGKILL sent the moment the catalogue starts to grow, at many
        moments of a three-disk run; a recovery run leaves old content and
        whole sections every time."""
        self.assertGreater(len(self.reference(1)), 1 << 20)
        torn = 0
        # Twelve moments at least; more (up to 40) while no kill has yet
        # landed inside a write, as on a slow machine the first may not.
        for attempt in range(40):
            if attempt >= 12 and torn > 0:
                break
            with self.subTest(attempt=attempt):
                self.write_old()
                proc = self.start(first=1, disks=3)
                # Each attempt waits for a later disk and a little longer.
                grow_to = len(OLD) + (attempt % 3) * len(self.reference(1))
                deadline = time.monotonic() + 60
                while os.stat(self.cat).st_size <= grow_to and proc.poll() is None:
                    self.assertLess(time.monotonic(), deadline)
                spin = time.perf_counter() + attempt * 0.00005
                while time.perf_counter() < spin:
                    pass
                proc.kill()
                self.finish(proc)
                size = os.stat(self.cat).st_size
                whole = [len(OLD) + k * len(self.reference(1)) for k in range(4)]
                torn += size not in whole
                status, _ = self.run_to_end(first=10)
                self.assertEqual(status, 0)
                left = self.catalogue()
                self.assertTrue(left.startswith(OLD))
                sections = sections_of(left[len(OLD):])
                self.assertEqual(sections[-1], self.reference(10))
                self.assertEqual(sections[:-1], [self.reference(n) for n in range(1, len(sections))])
        # The kills must have hit writes, or the test shows nothing.
        self.assertGreater(torn, 0, "no kill landed inside a section's write")

    def test_ending_signals_wait_for_the_whole_section(self):
        """A catalogue on a FIFO read slowly: the section does not fit into
        the pipe, so the write blocks; a signal sent meanwhile ends the
        program only once the whole section has gone out."""
        for sig in ENDING:
            with self.subTest(signal=signal.Signals(sig).name):
                fifo = os.path.join(self.store, "slow.fifo")
                if os.path.exists(fifo):
                    os.unlink(fifo)
                os.mkfifo(fifo)
                proc = self.start(first=1, catalogue=fifo)
                got = []
                with open(fifo, "rb", buffering=0) as reader:
                    got.append(reader.read(4096))
                    time.sleep(0.05)  # the writer is blocked in the section's write
                    proc.send_signal(sig)
                    while True:
                        chunk = reader.read(65536)
                        if not chunk:
                            break
                        got.append(chunk)
                        time.sleep(0.002)
                self.assertEqual(self.finish(proc)[0], -sig)
                self.assertEqual(b"".join(got), self.reference(1))

    def test_two_runs_at_once_never_mix_their_sections(self):
        """One run's first section goes out in two halves with a pause between
        them while a second run wants to write: the second must wait."""
        self.write_old()
        first = self.start(first=1, disks=3, fault="writev cat.lst 1 split", wait_ms=1000)
        self.wait_for_call("split cat.lst")
        second = self.start(first=21, disks=3)
        for proc in (first, second):
            self.assertEqual(self.finish(proc, timeout=300)[0], 0)
        self.assertTrue(self.catalogue().startswith(OLD))
        sections = sections_of(self.catalogue()[len(OLD):])
        # The runs take turns, whole sections each.
        self.assertEqual(sorted(sections), sorted(self.reference(n) for n in (1, 2, 3, 21, 22, 23)))

    def test_a_failing_run_cuts_back_only_its_own_bytes(self):
        """One run's section write fails at a file-size limit while another
        run wants to write: the other run's section must survive the cut."""
        self.write_old()
        # The limit binds the run's output file too: it lies above the output
        # and below the section.
        failing = self.start(first=1, fault="writev cat.lst 1 delay", limit=len(OLD) + 200000)
        deadline = time.monotonic() + 60
        while "delay cat.lst" not in self.calls():
            self.assertLess(time.monotonic(), deadline)
            time.sleep(0.01)
        other = self.start(first=30)
        status, out = self.finish(failing)
        self.assertEqual(status, 255)
        self.assertTrue(out.endswith(can_write_output(self.cat)), out[-200:])
        self.assertEqual(self.finish(other)[0], 0)
        self.assertEqual(self.catalogue(), OLD + self.reference(30))


if __name__ == "__main__":
    unittest.main()
