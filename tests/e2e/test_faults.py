"""Faults during a run: a catalogue that cannot take a section, a disk that
cannot be read, files that the user may not open. Each ends the run with its
message and status 255, and the catalogue keeps what it held plus the whole
sections written before the fault, byte for byte."""

import calendar
import os
import resource
import select
import shutil
import signal
import subprocess
import threading
import time
import unittest

from harness import BINARY, CLEAR, QUESTION, VoldexCase, device_node, dialogue, drive_note

OLD_CONTENT = b"Old catalogue\r\n" + bytes(range(256)) + b"\r\nno line end"
NOBODY = 65534
DIR_FAILURE = b"\r\nCan't get directory info!\r\n"


def long_name(disk, index):
    """Names of about 200 bytes make big sections out of few files."""
    return "D%dF%02d_%s.DAT" % (disk, index, "n" * 190)


class FaultCase(VoldexCase):
    """Three disks of files, a description list for some of them, and a
    catalogue with old content; the run is driven through its questions."""

    files_per_disk = 4
    names = staticmethod(lambda disk, i: "D%dF%02d.DAT" % (disk, i))

    def setUp(self):
        super().setUp()
        self.catalogue = self.path("cat.lst")
        self.list_path = self.path("files.bbs")
        with open(self.list_path, "wb") as f:
            for disk in range(3):
                for i in range(0, self.files_per_disk, 2):
                    f.write(b"%-30sdescribed %d.%d\r\n" % (self.names(disk, i).encode(), disk, i))

    def load_disk(self, disk, directory=None):
        directory = directory or self.dir
        for name in os.listdir(directory):
            os.unlink(os.path.join(directory, name))
        for i in range(self.files_per_disk):
            path = os.path.join(directory, self.names(disk, i))
            with open(path, "wb") as f:
                f.write(b"z" * (1000 * disk + i))
            stamp = calendar.timegm((1996, 1 + disk, 10 + i, 12, 0, 0))
            os.utime(path, (stamp, stamp))

    def fresh_start(self, catalogue_content=OLD_CONTENT):
        if catalogue_content is not None:
            with open(self.catalogue, "wb") as f:
                f.write(catalogue_content)
        self.load_disk(0)

    def answers(self, catalogue=None, drive=b""):
        return b"\n".join([drive, self.list_path.encode(), (catalogue or self.catalogue).encode(),
                           b"FAULTS", b"1"]) + b"\n"

    def run_disks(self, disks=3, before_pass=None, command=(), preexec=None, env=None,
                  stdin=None, stderr=b""):
        """Runs voldex over `disks` disks: at each question the next disk is
        loaded (or `before_pass(disk)` does what the case needs), then "y";
        "n" at the last. Standard error must be `stderr`. Returns (status,
        standard output)."""
        proc = subprocess.Popen(list(command) + [BINARY], stdin=subprocess.PIPE,
                                stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                env=env or self.env(), cwd=self.dir, preexec_fn=preexec)
        proc.stdin.write(stdin if stdin is not None else self.answers())
        proc.stdin.flush()
        fd = proc.stdout.fileno()
        out = b""
        deadline = time.monotonic() + 30
        while True:
            ready, _, _ = select.select([fd], [], [], max(0, deadline - time.monotonic()))
            self.assertTrue(ready, "voldex hangs: %r" % out[-200:])
            chunk = os.read(fd, 65536)
            if not chunk:
                break
            out += chunk
            asked = out.count(QUESTION)
            if out.endswith(QUESTION):
                try:
                    if asked < disks:
                        (before_pass or self.load_disk)(asked)
                        proc.stdin.write(b"y")
                    else:
                        proc.stdin.write(b"n")
                    proc.stdin.flush()
                except BrokenPipeError:
                    pass
        _, err = proc.communicate(timeout=30)
        self.assertEqual(err, stderr, "voldex's standard error")
        return proc.returncode, out

    def reference_sections(self, disks=3):
        """The sections of an uninterrupted run over the same disks."""
        self.fresh_start(b"")
        status, _ = self.run_disks(disks)
        self.assertEqual(status, 0)
        with open(self.catalogue, "rb") as f:
            whole = f.read()
        marker = b"\r\n\r\n\r\n**********>  FAULTS "
        parts = whole.split(marker)
        self.assertEqual(parts[0], b"")
        return [marker + p for p in parts[1:]]

    def catalogue_bytes(self, path=None):
        with open(path or self.catalogue, "rb") as f:
            return f.read()

    def as_nobody(self):
        """The command prefix that runs voldex as a user whom file modes bind."""
        if os.geteuid() != 0:
            return []
        if shutil.which("setpriv") is None:
            self.skipTest("running as root without setpriv: a mode of 000 binds no one here")
        for base, dirs, files in os.walk(self.root):
            for name in [base] + [os.path.join(base, n) for n in dirs + files]:
                os.chown(name, NOBODY, NOBODY)
        return ["setpriv", "--reuid=%d" % NOBODY, "--regid=%d" % NOBODY, "--clear-groups"]


class CatalogueWriteFaultTest(FaultCase):
    """A section that the catalogue cannot take: the message, status 255, and
    the file cut back to its length before that section."""

    files_per_disk = 100
    names = staticmethod(lambda disk, i: "D%dF%02d.DAT" % (disk, i) if i < 2 else long_name(disk, i))

    def test_write_fails_part_way_through_a_section(self):
        sections = self.reference_sections()
        self.assertGreater(min(len(s) for s in sections), 20000)
        # Sections of several pages; the third one meets the limit part-way.
        failing = 3
        for how in ("file size limit", "full file system"):
            with self.subTest(how):
                kept = OLD_CONTENT + b"".join(sections[:failing - 1])
                catalogue = self.catalogue
                if how == "file size limit":
                    limit = len(kept) + len(sections[failing - 1]) // 2

                    def preexec(limit=limit):
                        # Left at its default: voldex itself keeps SIGXFSZ
                        # from ending the run mid-write.
                        signal.signal(signal.SIGXFSZ, signal.SIG_DFL)
                        resource.setrlimit(resource.RLIMIT_FSIZE, (limit, limit))
                    self.fresh_start()
                    status, out = self.run_disks(preexec=preexec)
                    now = self.catalogue_bytes()
                else:
                    status, out, now, catalogue = self.run_on_small_file_system()
                self.assertEqual(status, 255, out[-200:])
                self.assertEqual(out.count(QUESTION), failing - 1)
                self.assertTrue(out.endswith(b"\r\nCan't write output file " + catalogue.encode() +
                                             b"\r\n"), out[-200:])
                self.assertEqual(now, kept)

    def run_on_small_file_system(self):
        """The run with the catalogue on a 88 KiB file system of its own, in a
        private mount namespace; the catalogue is copied out at the end."""
        if os.geteuid() != 0 or shutil.which("unshare") is None:
            self.skipTest("a private 88 KiB file system needs root and unshare")
        mount_point = self.path("small")
        os.mkdir(mount_point)
        inside = os.path.join(mount_point, "cat.lst")
        with open(self.path("old"), "wb") as f:
            f.write(OLD_CONTENT)
        copy = self.path("copied")
        script = ('mount -t tmpfs -o size=88k voldex-small "$1" || exit 99; cp "$2" "$3"; '
                  '"$4"; status=$?; cp "$3" "$5"; exit $status')
        probe = subprocess.run(["unshare", "-m", "sh", "-c", 'mount -t tmpfs -o size=88k x "$1"',
                                "sh", mount_point], capture_output=True)
        if probe.returncode != 0:
            self.skipTest("no private tmpfs here: %r" % probe.stderr)
        self.load_disk(0)
        status, out = self.run_disks(
            command=["unshare", "-m", "sh", "-c", script, "sh", mount_point, self.path("old"),
                     inside, BINARY, copy],
            stdin=self.answers(catalogue=inside))
        # 88 KiB hold the old content, two sections and the third one's
        # journal (write-ahead: a section needs room twice), not the third.
        return status, out, self.catalogue_bytes(copy), inside


class UnreadableListTest(FaultCase):
    """A description list that opens but cannot be read, or may not be
    opened: the message and 255, and no catalogue changed or created."""

    def test_list_of_mode_000(self):
        prefix = self.as_nobody()
        os.chmod(self.list_path, 0o000)
        message = b"\r\nCan't open input file  " + self.list_path.encode() + b"\r\n"
        for catalogue in (OLD_CONTENT, None):
            with self.subTest(catalogue_before=catalogue):
                if catalogue is None:
                    os.unlink(self.catalogue)
                else:
                    self.fresh_start(catalogue)
                status, out = self.run_disks(command=prefix)
                self.assertEqual(status, 255)
                self.assertEqual(out, dialogue(True) + message)
                if catalogue is None:
                    self.assertFalse(os.path.exists(self.catalogue), "a catalogue was created")
                else:
                    self.assertEqual(self.catalogue_bytes(), OLD_CONTENT)

    def test_list_whose_read_fails(self):
        # The process's own memory opens, but its first page is not mapped:
        # the first read fails with an I/O error. The list is named by a link
        # in the test's directory, so that nothing beside it is the machine's.
        self.fresh_start()
        memory = self.path("memory")
        os.symlink("/proc/self/mem", memory)
        status, out = self.run_disks(stdin=self.answers().replace(self.list_path.encode(),
                                                                  os.fsencode(memory)))
        self.assertEqual(status, 255)
        self.assertTrue(out.startswith(dialogue(True) + b"Reading input file:  "), out[-200:])
        self.assertTrue(out.endswith(b"\r\nCan't open input file  " + os.fsencode(memory) + b"\r\n"),
                        out[-200:])
        self.assertEqual(self.catalogue_bytes(), OLD_CONTENT)


class DiskFaultTest(FaultCase):
    """A disk directory that cannot be read or is gone, on the first disk or a
    later one: "Can't get directory info!", 255, the earlier sections whole."""

    def test_unreadable_disk_directory(self):
        sections = self.reference_sections()
        drive = self.path("drive")
        os.mkdir(drive)
        prefix = self.as_nobody()
        for failing in (1, 3):
            with self.subTest(failing_disk=failing):
                self.fresh_start()
                self.load_disk(0, drive)

                def before_pass(disk):
                    self.load_disk(disk, drive)
                    if disk == failing - 1:
                        os.chmod(drive, 0o000)
                if failing == 1:
                    os.chmod(drive, 0o000)
                status, out = self.run_disks(before_pass=before_pass, command=prefix,
                                             env=self.env(VOLDEX_DRIVE_A=drive),
                                             stdin=self.answers(drive=b"A"),
                                             stderr=drive_note("A", drive))
                os.chmod(drive, 0o755)
                self.check_directory_failure(status, out, failing, sections)

    def test_disk_directory_removed_between_passes(self):
        sections = self.reference_sections()
        drive = self.path("drive")
        cases = [("current directory", b"", self.dir, b""),
                 ("drive A", b"A", drive, drive_note("A", drive))]
        for what, answer, directory, note in cases:
            with self.subTest(what):
                os.makedirs(self.dir, exist_ok=True)
                os.makedirs(directory, exist_ok=True)
                self.fresh_start()
                self.load_disk(0, directory)

                def before_pass(disk, directory=directory):
                    if disk == 2:
                        shutil.rmtree(directory)
                    else:
                        self.load_disk(disk, directory)
                status, out = self.run_disks(before_pass=before_pass,
                                             env=self.env(VOLDEX_DRIVE_A=drive),
                                             stdin=self.answers(drive=answer), stderr=note)
                self.check_directory_failure(status, out, 3, sections)

    def check_directory_failure(self, status, out, failing, sections):
        self.assertEqual(status, 255, out[-200:])
        self.assertEqual(out.count(QUESTION), failing - 1)
        ending = (b"y" if failing > 1 else b"") + CLEAR + DIR_FAILURE
        self.assertTrue(out.endswith(ending), out[-200:])
        self.assertEqual(self.catalogue_bytes(), OLD_CONTENT + b"".join(sections[:failing - 1]))


class GoneConsumerTest(FaultCase):
    """A reader that goes away: of a catalogue that is a pipe, or of the
    console. Neither may end the run unreported, and standard streams that
    were closed at start must not swallow or misplace the catalogue."""

    def test_catalogue_pipe_whose_reader_has_gone(self):
        sections = self.reference_sections(2)
        os.unlink(self.catalogue)
        os.mkfifo(self.catalogue)
        reader = os.open(self.catalogue, os.O_RDONLY | os.O_NONBLOCK)
        self.addCleanup(lambda: reader >= 0 and os.close(reader))
        received = []

        def before_pass(disk):
            nonlocal reader
            received.append(os.read(reader, 1 << 20))
            os.close(reader)
            reader = -1
            self.load_disk(disk)
        self.load_disk(0)
        status, out = self.run_disks(2, before_pass=before_pass)
        self.assertEqual(received, [sections[0]])
        self.assertEqual(status, 255)
        self.assertTrue(out.endswith(b"\r\nCan't write output file %s\r\n" % self.catalogue.encode()),
                        out[-200:])

    def test_console_whose_reader_has_gone(self):
        sections = self.reference_sections(1)
        self.fresh_start()
        read_end, write_end = os.pipe()
        os.close(read_end)
        proc = subprocess.run([BINARY], input=self.answers() + b"n", stdout=write_end,
                              stderr=subprocess.PIPE, env=self.env(), cwd=self.dir, timeout=30)
        os.close(write_end)
        self.assertEqual((proc.returncode, proc.stderr), (0, b""))
        self.assertEqual(self.catalogue_bytes(), OLD_CONTENT + sections[0])

    def test_closed_standard_output(self):
        sections = self.reference_sections(1)
        self.fresh_start()
        proc = subprocess.run([BINARY], input=self.answers() + b"n", stdout=subprocess.DEVNULL,
                              stderr=subprocess.PIPE, env=self.env(), cwd=self.dir, timeout=30,
                              preexec_fn=lambda: os.close(1))
        self.assertEqual((proc.returncode, proc.stderr), (0, b""))
        self.assertEqual(self.catalogue_bytes(), OLD_CONTENT + sections[0],
                         "nothing of the console lands in the catalogue")

    def test_console_past_the_file_size_limit(self):
        """Standard output is a file that meets the file-size limit part-way
        through the run (the catalogue stays below it): the console's writes
        fail from there on, and SIGXFSZ, at its default action when the run
        starts, does not end the run."""
        self.fresh_start(b"")
        status, whole_output = self.run_disks(1)
        self.assertEqual(status, 0)
        section = self.catalogue_bytes()
        limit = len(OLD_CONTENT) + len(section) + 100
        self.assertLess(limit, len(whole_output), "the console output must pass the limit")

        def preexec():
            signal.signal(signal.SIGXFSZ, signal.SIG_DFL)
            resource.setrlimit(resource.RLIMIT_FSIZE, (limit, limit))
        self.fresh_start()
        with open(self.path("console.out"), "w+b") as console:
            proc = subprocess.run([BINARY], input=self.answers() + b"n", stdout=console,
                                  stderr=subprocess.PIPE, env=self.env(), cwd=self.dir,
                                  timeout=30, preexec_fn=preexec)
            console.seek(0)
            shown = console.read()
        self.assertEqual((proc.returncode, proc.stderr), (0, b""))
        self.assertEqual(shown, whole_output[:limit])
        self.assertEqual(self.catalogue_bytes(), OLD_CONTENT + section)


class OutOfMemoryTest(FaultCase):
    """Memory that runs out, under an address-space limit: one console line
    that says what ran out, status 255, nothing on standard error (the run
    helpers check it), and the catalogue as it was plus the sections written
    before."""

    MIB = 1024 * 1024

    def setUp(self):
        super().setUp()
        if shutil.which("prlimit") is None:
            self.fail("prlimit (util-linux) is needed")
        self.limit = self.smallest_limit() + 8 * self.MIB

    def prlimit(self, limit):
        return ["prlimit", "--as=%d" % limit]

    def smallest_limit(self):
        """The smallest limit, in whole MiB, under which a run over one small
        disk completes: the limits below are set from it, so that only what
        a case adds can exhaust them."""
        for mib in range(4, 257):
            self.fresh_start(b"")
            probe = subprocess.run(self.prlimit(mib * self.MIB) + [BINARY],
                                   input=self.answers() + b"n", capture_output=True,
                                   env=self.env(), cwd=self.dir, timeout=60)
            if probe.returncode == 0:
                return mib * self.MIB
        self.fail("no limit up to 256 MiB lets a small run complete")

    def endless_input(self, proc, start):
        """Feeds `start`, then zeros without a line end until voldex ends."""
        def feed():
            try:
                proc.stdin.write(start)
                zeros = bytes(1 << 16)
                while True:
                    proc.stdin.write(zeros)
            except (BrokenPipeError, ValueError, OSError):
                pass
        thread = threading.Thread(target=feed, daemon=True)
        thread.start()
        return thread

    def test_an_answer_that_never_ends(self):
        message = b"\r\nOut of memory reading an answer\r\n"
        answers = self.answers()
        cases = [("the drive answer, from a zero device", None),
                 ("the category answer", answers[:answers.index(b"FAULTS")])]
        for name, start in cases:
            with self.subTest(name):
                self.fresh_start()
                if start is None:
                    with open(device_node(self, self.path("zero"), "zero"), "rb") as zero:
                        proc = subprocess.run(self.prlimit(self.limit) + [BINARY], stdin=zero,
                                              capture_output=True, env=self.env(), cwd=self.dir,
                                              timeout=60)
                    status, out, err = proc.returncode, proc.stdout, proc.stderr
                else:
                    proc = subprocess.Popen(self.prlimit(self.limit) + [BINARY],
                                            stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                            stderr=subprocess.PIPE, env=self.env(), cwd=self.dir)
                    feeder = self.endless_input(proc, start)
                    out, err = proc.stdout.read(), proc.stderr.read()
                    status = proc.wait(timeout=60)
                    feeder.join(timeout=30)
                    try:
                        proc.stdin.close()
                    except BrokenPipeError:
                        pass
                    proc.stdout.close()
                    proc.stderr.close()
                self.assertEqual((status, err), (255, b""))
                self.assertTrue(out.endswith(message), out[-200:])
                self.assertEqual(out.count(message), 1)
                self.assertEqual(self.catalogue_bytes(), OLD_CONTENT)

    def test_a_list_that_never_ends(self):
        self.fresh_start()
        zero = device_node(self, self.path("zero"), "zero")
        status, out = self.run_disks(1, command=self.prlimit(self.limit),
                                     stdin=self.answers().replace(self.list_path.encode(),
                                                                  os.fsencode(zero)))
        self.assertEqual(status, 255)
        self.assertTrue(out.startswith(dialogue(True) + b"Reading input file:  "), out[-200:])
        self.assertTrue(out.endswith(b"\r\nOut of memory loading the description list\r\n"),
                        out[-200:])
        self.assertEqual(self.catalogue_bytes(), OLD_CONTENT)

    def test_a_list_that_fills_its_store_exactly(self):
        """A list of 2^18 records, which fill the store's last growth to the
        byte, loads under a limit that leaves room for twice the store but
        not three times: the read that finds the end must not grow it again
        (a doubling, then a copy back to size)."""
        records = 1 << 18
        store = records * 81
        with open(self.list_path, "wb") as f:
            f.write(b"D0F00.DAT" + b" " * 21 + b"described\n")
            f.write(b"".join(b"R%07d\n" % i for i in range(1, records)))
        self.fresh_start()
        status, out = self.run_disks(1, command=self.prlimit(self.limit + 2 * store))
        self.assertEqual(status, 0, out[-200:])
        self.assertIn(b"D0F00.DAT           0 01-10-96  described\r\n", self.catalogue_bytes())

    def test_a_disk_too_large(self):
        """Disk 1 is small, disk 2 holds 200,000 short names, whose entry
        lines take more memory than their listing does. The limit goes up
        from where a small run just fits, a MiB at a time, until the run
        completes: below that, memory runs out while the names are read or
        while the section is assembled (both are seen), and each such run
        ends cleanly with disk 1's section alone in the catalogue."""
        first = self.reference_sections(1)[0]
        small, big, drive = self.path("small"), self.path("big"), self.path("drive")
        os.mkdir(small)
        os.mkdir(big)
        self.load_disk(0, small)
        for i in range(200000):
            os.close(os.open(os.path.join(big, "%06d" % i), os.O_CREAT | os.O_WRONLY, 0o644))

        def swap_disk(_):
            os.unlink(drive)
            os.symlink(big, drive)

        message = b"\r\nOut of memory cataloguing the disk\r\n"
        stages = set()
        for limit in range(self.limit - 7 * self.MIB, self.limit + 128 * self.MIB, self.MIB):
            self.fresh_start()
            if os.path.lexists(drive):
                os.unlink(drive)
            os.symlink(small, drive)
            status, out = self.run_disks(2, before_pass=swap_disk, command=self.prlimit(limit),
                                         env=self.env(VOLDEX_DRIVE_A=drive),
                                         stdin=self.answers(drive=b"a"))
            if status != 255:
                break
            with self.subTest(limit_mib=limit // self.MIB):
                self.assertEqual(out.count(QUESTION), 1, "disk 1 is whole under the same limit")
                self.assertTrue(out.endswith(message), out[-200:])
                self.assertEqual(self.catalogue_bytes(), OLD_CONTENT + first)
                last_pass = out[out.rindex(QUESTION):]
                stages.add("section" if b"Finding file matches" in last_pass else "names")
        self.assertEqual(status, 0, "the run completes once the limit holds the big disk")
        self.assertEqual(stages, {"names", "section"},
                         "memory ran out both reading the names and assembling the section")


# The sanitizers reserve terabytes of address space at start-up, so under any
# address-space limit their binary cannot even begin: the sanitizer build has
# no out-of-memory cases, which the ordinary build runs.
if os.environ.get("VOLDEX_SANITIZED") == "1":
    del OutOfMemoryTest


if __name__ == "__main__":
    unittest.main()
