"""The catalogue survives any end of the program: its journal and its lock.

A library preloaded into voldex (VOLDEX_FAULT_SHIM, tests/crash/) logs the
file system calls that keep the catalogue whole and can kill the program at
one chosen call, as a crash or a power cut would. After such an end, the next
run on the same catalogue must leave exactly the old content, the whole
sections of the interrupted run (the one it was writing completed from its
journal), and its own section; and it must touch nothing that the journal
does not prove to be its own.

Expected sections come from uninterrupted runs on fresh catalogues; every run
here catalogues the same disk, so sections differ by their disk number.
"""

import os
import re
import resource
import shutil
import signal
import socket
import stat
import subprocess
import sys
import tempfile
import time
import unittest

from harness import BINARY, VoldexCase, can_write_output, posix_only, put, read_fifo_slowly

SHIM = os.environ.get("VOLDEX_FAULT_SHIM", "")
HEADING = re.compile(rb"\r\n\r\n\r\n\*{10}>  ")
OLD = b"Catalogue kept since 1994\r\n" + b"\x00\xff old lines without an end " * 40
CUT_NOTICE = (b"\r\n\r\nAn interrupted run's last disk was cut from the catalogue: "
              b"catalogue it again.")
UNPROTECTED = b"The catalogue is written without crash protection: "
NOT_MATCHING = b"A journal that does not match the catalogue was kept as "
KEPT_ASIDE = b"A file at the journal's name that is no whole journal was kept as "
OTHER_USER = b"A journal of another user's beside the catalogue was not used: "
EVERY_USER = b"A journal that every user may write was not used: "
REPLACED = b"The catalogue was replaced or removed during the run: this disk may be missing from it.\r\n"


def completed(number):
    """The line that tells of a disk completed from its journal."""
    return b"The interrupted run's disk JOURNAL %d was completed from its journal." % number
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


def section_checksum(data):
    """A version 2 journal's section checksum: FNV-1a over little-endian
    8-byte words, each product folded down by 29 bits, then the last bytes
    one by one."""
    value = 14695981039346656037
    whole = len(data) - len(data) % 8
    for i in range(0, whole, 8):
        value = ((value ^ int.from_bytes(data[i:i + 8], "little")) * 1099511628211) & 0xFFFFFFFFFFFFFFFF
        value ^= value >> 29
    for byte in data[whole:]:
        value = ((value ^ byte) * 1099511628211) & 0xFFFFFFFFFFFFFFFF
    return value


def read_journal(data):
    """A journal's header lines as a dict of their fields, and its section."""
    header, _, section = data.partition(b"\nchecksum ")
    lines = header.split(b"\n")
    fields = {line.split(b" ")[0]: line.split(b" ")[1:] for line in lines[1:]}
    return fields, section.partition(b"\n")[2]


def journal_bytes(fields, section, version=2):
    """A journal of either version, as voldex writes them."""
    order = [b"catalogue", b"identity", b"length-before", b"anchor", b"section-length",
             b"section-checksum", b"disk"]
    if version == 1:
        order = order[1:-1]
        section = b""
    body = b"voldex journal %d\n" % version + b"".join(
        b" ".join([key] + list(fields[key])) + b"\n" for key in order)
    return body + b"checksum %016x\n" % fnv1a(body) + section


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
        # A copy that user nobody may load too.
        self.shim = self.path("fault_shim.so")
        shutil.copyfile(SHIM, self.shim)
        os.chmod(self.shim, 0o755)

    def answers(self, first, disks, catalogue=None):
        setup = b"\n" + (catalogue or self.cat).encode() + b"\nJOURNAL\n%d\n" % first
        return setup + b"y" * (disks - 1) + b"n"

    def start(self, first=1, disks=1, fault=None, catalogue=None, limit=None, wait_ms=None, log="calls.log",
              as_nobody=False, umask=None, cwd=None, second_fault=None, as_user=None, extra_env=None,
              gated=False):
        """Starts a run of `disks` disks numbered from `first`, with the fault
        library preloaded; `limit` is a file-size limit for it, `wait_ms` how
        long the fault's delay or split waits, `gated` that it waits instead
        until the test calls release(); `as_nobody` runs it as user
        nobody, `as_user` under that command (a list that runs what follows
        it as another user)."""
        env = self.env(VOLDEX=self.list, LD_PRELOAD=self.shim, VOLDEX_SHIM_ROOT=self.store,
                       VOLDEX_SHIM_LOG=self.path(log),
                       ASAN_OPTIONS="verify_asan_link_order=0:" + os.environ.get("ASAN_OPTIONS", ""))
        if fault:
            env["VOLDEX_SHIM_FAULT"] = fault
        if second_fault:
            env["VOLDEX_SHIM_FAULT_2"] = second_fault
        if wait_ms is not None:
            env["VOLDEX_SHIM_WAIT_MS"] = str(wait_ms)
        if gated:
            if os.path.exists(self.release_file()):
                os.unlink(self.release_file())
            env["VOLDEX_SHIM_RELEASE"] = self.release_file()
        if extra_env:
            env.update(extra_env)
        command = [BINARY]
        if as_nobody or as_user:
            command = self.as_nobody() if as_nobody else as_user + [self.shared_binary()]
            with open(self.path(log), "ab"):
                os.chmod(self.path(log), 0o666)

        def child():
            default_signals()
            if limit is not None:
                resource.setrlimit(resource.RLIMIT_FSIZE, (limit, limit))
            if umask is not None:
                os.umask(umask)

        # Output goes to files, so that a run never waits for its reader.
        with tempfile.TemporaryFile() as stdin:
            stdin.write(self.answers(first, disks, catalogue))
            stdin.seek(0)
            outputs = (tempfile.TemporaryFile(), tempfile.TemporaryFile())
            proc = subprocess.Popen(command, stdin=stdin, stdout=outputs[0], stderr=outputs[1],
                                    env=env, cwd=cwd or self.dir, preexec_fn=child)
        proc.outputs = outputs
        return proc

    def as_nobody(self):
        """The command that runs voldex as user nobody, for whom file modes
        bind; every directory on the way may be searched by nobody."""
        if os.geteuid() != 0:
            self.skipTest("needs root to run voldex as another user")
        if os.stat(self.store).st_mode & 0o777 == 0o700:
            os.chmod(self.store, 0o755)
        return ["setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", self.shared_binary()]

    def shared_binary(self):
        """A copy of voldex that every user may run, in directories every
        user may search."""
        for p in (self.root, self.dir):
            os.chmod(p, 0o755)
        copy = self.path("voldex")
        if not os.path.exists(copy):
            shutil.copyfile(BINARY, copy)
            os.chmod(copy, 0o755)
        return copy

    def kill(self, fault, first=1, disks=1, **kwargs):
        """A run that the fault kills."""
        status, out = self.run_to_end(first=first, disks=disks, fault=fault, **kwargs)
        self.assertEqual(status, -signal.SIGKILL, out[-300:])

    def release_file(self):
        return self.path("release")

    def release(self):
        """Ends the wait of a gated run's delay or split."""
        with open(self.release_file(), "wb"):
            pass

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

    def clear_calls(self):
        if os.path.exists(self.path("calls.log")):
            os.unlink(self.path("calls.log"))

    def assert_section_checksum_matches(self):
        fields, section = read_journal(self.catalogue(self.journal))
        self.assertEqual(int(fields[b"section-checksum"][0], 16), section_checksum(section))

    def rewrite_journal(self, **changes):
        """The journal with some header fields changed, its checksum made
        right again: what a renumbered file system or a crafted journal holds."""
        fields, section = read_journal(self.catalogue(self.journal))
        fields.update({key.encode(): value for key, value in changes.items()})
        with open(self.journal, "wb") as f:
            f.write(journal_bytes(fields, section))

    def reference(self, number):
        """The section of disk `number`, from an uninterrupted run."""
        if number not in self.references:
            fresh = os.path.join(self.store, "reference.lst")
            status, _ = self.run_to_end(first=number, catalogue=fresh, log="reference.log")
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

    def wait_for_call(self, line, timeout=60, log="calls.log"):
        """Waits until the fault library has logged `line`."""
        deadline = time.monotonic() + timeout
        while line not in self.calls(log):
            self.assertLess(time.monotonic(), deadline, "no %r logged" % line)
            time.sleep(0.01)

    def calls(self, log="calls.log"):
        try:
            with open(self.path(log), "rb") as f:
                return f.read().decode().splitlines()
        except FileNotFoundError:
            return []


class CrashAtEachStep(JournalCase):
    """A three-disk run killed at one step of its second disk's write, then a
    second run (disk 10) on the same catalogue."""

    CASES = [
        # what the crash interrupts, fault, first-run sections that stand,
        # whether the journal is left, whether the second disk is completed
        ("the flush before the length is taken", "fsync cat.lst 1 before", 0, False, False),
        ("the journal, half written", "writev cat.lst-journal 2 half", 1, True, False),
        ("after the journal, before any section byte", "writev cat.lst 2 before", 2, True, True),
        ("the section, half written", "writev cat.lst 2 half", 2, True, True),
        # (the second section's flush before its length is taken is left
        # out: nothing was written to the catalogue since the first's)
        ("after the section's write, before its sync", "fsync cat.lst 3 before", 2, True, False),
        ("after the section's sync, before the journal's removal", "unlink cat.lst-journal 2 before", 2, True, False),
    ]

    def test_next_run_keeps_old_content_and_whole_sections(self):
        for what, fault, standing, left, completes in self.CASES:
            with self.subTest(what):
                self.write_old()
                self.kill(fault, disks=3)
                self.assertEqual(os.path.exists(self.journal), left)
                status, out = self.run_to_end(first=10)
                self.assertEqual(status, 0)
                expected = OLD + b"".join(self.reference(n) for n in range(1, standing + 1))
                self.assertEqual(self.catalogue(), expected + self.reference(10))
                self.assertEqual(os.listdir(self.store), ["cat.lst"], "no journal left, none put aside")
                self.assertEqual(out.count(completed(2)), int(completes),
                                 "the user is told exactly when a disk was completed")
                self.assertNotIn(UNPROTECTED, out)

    def test_a_recovery_killed_during_its_own_change_then_a_third_run_ends_right(self):
        """A crash during the completion itself: the journal is still there
        and still proves what it touches."""
        for fault in ("ftruncate cat.lst 1 after", "writev cat.lst 1 half", "writev cat.lst 1 after",
                      "fsync cat.lst 1 before", "unlink cat.lst-journal 1 before"):
            with self.subTest(fault):
                self.write_old()
                self.kill("writev cat.lst 2 half", disks=3)
                self.kill(fault, first=20)
                self.assertTrue(os.path.exists(self.journal))
                status, out = self.run_to_end(first=10)
                self.assertEqual(status, 0)
                self.assertEqual(self.catalogue(),
                                 OLD + self.reference(1) + self.reference(2) + self.reference(10))
                self.assertEqual(os.listdir(self.store), ["cat.lst"])
                self.assertLessEqual(out.count(completed(2)), 1)

    def test_what_the_journal_cannot_prove_its_own_is_left_and_told(self):
        """Bytes behind a torn section that are not the section's (notes
        added by hand), or content that is not what the journal saw before
        the section: nothing is changed, the journal is kept under another
        name, and the run writes its own section with a journal of its own."""
        notes = b"20 bytes of my notes"

        def append_notes():
            with open(self.cat, "ab") as f:
                f.write(notes)

        def restore_other_copy():
            # The file number stays, as when a copy is restored into it.
            before = len(OLD) + len(self.reference(1))
            with open(self.cat, "r+b") as f:
                f.truncate(0)
                f.write(b"a restored copy of another catalogue\r\n" * (before // 38 + 1))

        def truncated_before_the_section():
            with open(self.cat, "r+b") as f:
                f.truncate(len(OLD) + 10)

        for what, change in (("notes after a torn section", append_notes),
                             ("another file's content", restore_other_copy),
                             ("cut back below the section", truncated_before_the_section)):
            with self.subTest(what):
                for name in os.listdir(self.store):
                    os.unlink(os.path.join(self.store, name))
                self.write_old()
                self.kill("writev cat.lst 2 half", disks=2)
                journal = self.catalogue(self.journal)
                change()
                before = self.catalogue()
                self.clear_calls()
                status, out = self.run_to_end(first=10)
                self.assertEqual(status, 0)
                self.assertEqual(self.catalogue(), before + self.reference(10))
                kept = self.journal + ".unsettled"
                self.assertEqual(self.catalogue(kept), journal, "kept, byte for byte")
                self.assertIn(NOT_MATCHING + kept.encode() + b": the catalogue was not changed.", out)
                self.assertFalse(os.path.exists(self.journal))
                self.assertIn("writev cat.lst-journal", self.calls(), "the run's own section had a journal")

    def test_a_whole_section_keeps_what_was_added_behind_it(self):
        """The section was whole and only its journal's removal was lost; a
        line added by hand behind it stays, and the journal goes."""
        self.write_old()
        self.kill("unlink cat.lst-journal 1 before")
        with open(self.cat, "ab") as f:
            f.write(b"a line of my own\r\n")
        status, out = self.run_to_end(first=10)
        self.assertEqual(status, 0)
        self.assertEqual(self.catalogue(), OLD + self.reference(1) + b"a line of my own\r\n" + self.reference(10))
        self.assertEqual(os.listdir(self.store), ["cat.lst"])
        self.assertNotIn(b"journal", out)

    def test_a_section_of_full_length_ending_in_zeros_is_completed(self):
        """What a power cut leaves when the length reached the device and the
        last pages did not: not whole, so it is completed."""
        self.assertGreater(len(self.reference(1)), 2000)
        for zeros in (1, 100, 2000):
            with self.subTest(zeros=zeros):
                self.write_old()
                self.kill("unlink cat.lst-journal 1 before")
                with open(self.cat, "r+b") as f:
                    f.seek(-zeros, os.SEEK_END)
                    f.write(b"\0" * zeros)
                status, out = self.run_to_end(first=10)
                self.assertEqual(status, 0)
                self.assertEqual(self.catalogue(), OLD + self.reference(1) + self.reference(10))
                self.assertEqual(out.count(completed(1)), 1)
                self.assertEqual(os.listdir(self.store), ["cat.lst"])

    def test_the_file_number_does_not_decide_content_does(self):
        """A FAT file system gives a file a new number at each mount, an
        editor's save makes a new file: the section's own bytes still prove
        the journal the catalogue's."""
        def renumbered():
            fields, _ = read_journal(self.catalogue(self.journal))
            device, inode = fields[b"identity"]
            self.assert_section_checksum_matches()  # as the crafted journals below need
            self.rewrite_journal(identity=[b"%d" % (int(device) + 1), b"%d" % (int(inode) + 7)])

        def saved_as_a_new_file():
            copy = self.cat + ".new"
            shutil.copyfile(self.cat, copy)
            os.rename(copy, self.cat)

        for what, change in (("renumbered by a mount", renumbered), ("saved as a new file", saved_as_a_new_file)):
            with self.subTest(what):
                self.write_old()
                self.kill("writev cat.lst 2 half", disks=2)
                change()
                status, out = self.run_to_end(first=10)
                self.assertEqual(status, 0)
                self.assertEqual(out.count(completed(2)), 1)
                self.assertEqual(self.catalogue(),
                                 OLD + self.reference(1) + self.reference(2) + self.reference(10))
                self.assertEqual(os.listdir(self.store), ["cat.lst"])

    def test_a_catalogue_copied_with_its_journal_to_a_new_name_is_not_completed(self):
        """The journal names the catalogue it was written for: beside a copy
        under another name, whose bytes it would otherwise prove its own, it
        is kept aside and the copy is left as it is."""
        self.write_old()
        self.kill("writev cat.lst 2 half", disks=2)
        copy = os.path.join(self.store, "copy.lst")
        shutil.copyfile(self.cat, copy)
        shutil.copyfile(self.journal, copy + "-journal")
        before = self.catalogue(copy)
        status, out = self.run_to_end(first=10, catalogue=copy)
        self.assertEqual(status, 0)
        self.assertNotIn(completed(2), out)
        self.assertIn(NOT_MATCHING + copy.encode() + b"-journal.unsettled", out)
        self.assertEqual(self.catalogue(copy), before + self.reference(10))

    def test_a_name_typed_in_other_case_is_the_same_catalogue(self):
        """Where the file system does not tell upper from lower case (FAT,
        NTFS), a run that named the catalogue CAT.LST left the journal that
        a run naming it cat.lst finds: its section is completed."""
        self.write_old()
        self.kill("writev cat.lst 2 half", disks=2)
        self.rewrite_journal(catalogue=[b"CAT.LST".hex().encode()])
        status, out = self.run_to_end(first=10)
        self.assertEqual(status, 0)
        self.assertIn(completed(2), out)
        self.assertEqual(self.catalogue(), OLD + self.reference(1) + self.reference(2) + self.reference(10))
        self.assertEqual(os.listdir(self.store), ["cat.lst"])

    def test_with_nothing_after_the_recorded_length_only_anchor_or_identity_prove(self):
        """A new catalogue (no anchor) killed before its first byte, then
        started again as another file: nothing proves the journal its own,
        so the old disk is not added to it."""
        self.kill("writev cat.lst 1 before")
        self.assertEqual(self.catalogue(), b"")
        # Another file, while the old one lives on, so that its number is not
        # handed out again.
        os.link(self.cat, self.path("old-catalogue"))
        os.unlink(self.cat)
        with open(self.cat, "wb"):
            pass
        status, out = self.run_to_end(first=10)
        self.assertEqual(status, 0)
        self.assertEqual(self.catalogue(), self.reference(10))
        self.assertIn(NOT_MATCHING, out)
        # The same file, though, is completed.
        os.unlink(self.cat)
        os.unlink(self.journal + ".unsettled")
        self.kill("writev cat.lst 1 before")
        status, out = self.run_to_end(first=10)
        self.assertEqual(status, 0)
        self.assertEqual(self.catalogue(), self.reference(1) + self.reference(10))
        self.assertIn(completed(1), out)

    def test_a_file_of_that_name_that_is_not_proven_a_journal_is_kept_aside_and_told(self):
        """Files of the user's own at the journal's name: nothing proves them
        a torn journal of this program's, so they are never removed; they
        are kept aside, byte for byte, and the run writes with a journal of
        its own. Sparse files of 2 TiB, more than memory holds, are read no
        further than their first 4 KiB."""
        huge = 2 << 40

        def torn_journal_made_longer():
            self.kill("writev cat.lst-journal 1 half")
            self.assertTrue(self.catalogue(self.journal).startswith(b"voldex journal 2\n"))
            os.truncate(self.journal, huge)

        def put_bytes(data, size=None):
            def make():
                with open(self.journal, "wb") as f:
                    f.write(data)
                if size is not None:
                    os.truncate(self.journal, size)
            return make

        for what, make in (
                ("notes", put_bytes(b"notes about the trip\n")),
                ("17 zero bytes, then the user's", put_bytes(b"\0" * 17 + b"x" * 4200)),
                ("a page of zeros, then the user's", put_bytes(b"\0" * 4096 + b"y" * 1500000)),
                ("zeros longer than any header", put_bytes(b"\0" * 5000)),
                ("a journal's header that counts less than the file", torn_journal_made_longer),
                ("notes in a sparse file", put_bytes(b"notes about the trip\n", huge))):
            with self.subTest(what):
                for name in os.listdir(self.store):
                    os.unlink(os.path.join(self.store, name))
                self.write_old()
                make()
                size = os.stat(self.journal).st_size
                with open(self.journal, "rb") as f:
                    start = f.read(8192)
                self.clear_calls()
                status, out = self.run_to_end(first=10, disks=2)
                self.assertEqual(status, 0, out[-300:])
                self.assertEqual(self.catalogue(), OLD + self.reference(10) + self.reference(11))
                kept = self.journal + ".unsettled"
                self.assertEqual(sorted(os.listdir(self.store)), ["cat.lst", "cat.lst-journal.unsettled"])
                self.assertEqual(os.stat(kept).st_size, size)
                with open(kept, "rb") as f:
                    self.assertEqual(f.read(8192), start, "kept as it was")
                self.assertEqual(out.count(KEPT_ASIDE + kept.encode() + b": the catalogue was not changed."), 1)
                self.assertNotIn(UNPROTECTED, out)
                self.assertIn("writev cat.lst-journal", self.calls(), "the run's own section had a journal")

    def test_what_a_torn_journal_leaves_is_removed(self):
        """A kill during the journal's own write leaves a start of it: of its
        header (nothing at all, or part of it), or a whole header and part
        of its section; a power cut, zeros no longer than a header. Its
        section never reached the catalogue, so it goes, and protection
        goes on."""
        def killed(fault):
            return lambda: self.kill(fault)

        def put_bytes(data):
            return lambda: put(self.journal, content=data)

        for what, make in (("nothing written", killed("writev cat.lst-journal 1 before")),
                           ("half written", killed("writev cat.lst-journal 1 half")),
                           ("a header cut short", put_bytes(b"voldex journal 2\ncatalogue 636174")),
                           ("zeros no longer than a header", put_bytes(b"\0" * 2000))):
            with self.subTest(what):
                self.write_old()
                make()
                self.assertTrue(os.path.exists(self.journal))
                status, out = self.run_to_end(first=10)
                self.assertEqual(status, 0)
                self.assertEqual(self.catalogue(), OLD + self.reference(10))
                self.assertEqual(os.listdir(self.store), ["cat.lst"])
                self.assertNotIn(b"journal", out)

    def test_each_file_kept_aside_gets_a_name_of_its_own(self):
        """A second journal that does not match, next to one kept before;
        where every keeping name is taken, the file stays and the run says
        it writes without protection."""
        kept = []
        for n in (1, 2):
            self.kill("writev cat.lst 1 half", first=n)
            with open(self.cat, "ab") as f:
                f.write(b"20 bytes of my notes")
            journal = self.catalogue(self.journal)
            status, out = self.run_to_end(first=10 + n)
            self.assertEqual(status, 0)
            kept.append((self.journal + (".unsettled" if n == 1 else ".unsettled-2"), journal))
            self.assertIn(NOT_MATCHING + kept[-1][0].encode() + b": the catalogue was not changed.", out)
        for path, journal in kept:
            self.assertEqual(self.catalogue(path), journal, "each kept byte for byte")
        for n in range(3, 100):
            put(self.journal + ".unsettled-%d" % n, content=b"taken")
        put(self.journal, content=b"notes about the trip\n")
        status, out = self.run_to_end(first=20)
        self.assertEqual(status, 0)
        self.assertEqual(self.catalogue(self.journal), b"notes about the trip\n")
        self.assertIn(UNPROTECTED + b"its journal's name is taken by a file that is no journal: " +
                      self.journal.encode(), out)

    def test_a_name_that_is_no_regular_file_is_never_waited_on(self):
        """A FIFO (whose open would wait for a writer), a directory, a link
        and a socket at the journal's name: left alone, and told."""
        def fifo():
            os.mkfifo(self.journal)

        def link():
            os.symlink("cat.lst", self.journal)

        def sock():
            s = socket.socket(socket.AF_UNIX)
            s.bind(self.journal)
            s.close()

        for what, make in (("FIFO", fifo), ("directory", lambda: os.mkdir(self.journal)), ("link", link),
                           ("socket", sock)):
            with self.subTest(what):
                self.write_old()
                make()
                proc = self.start(first=10)
                try:
                    status, out = self.finish(proc, timeout=20)
                except subprocess.TimeoutExpired:
                    proc.terminate()
                    status, _ = self.finish(proc, timeout=5)
                    self.fail("the run waited on the %s (ended by SIGTERM: %d)" % (what, status))
                self.assertEqual(status, 0)
                self.assertEqual(self.catalogue(), OLD + self.reference(10))
                self.assertIn(UNPROTECTED + b"its journal's name is another file's: " + self.journal.encode(), out)
                self.assertTrue(os.path.lexists(self.journal))
                if what == "directory":
                    os.rmdir(self.journal)
                else:
                    os.unlink(self.journal)

    def test_a_fifo_swapped_in_after_the_look_at_the_name_is_never_waited_on(self):
        """A regular file at the journal's name when it is looked at, a FIFO
        by the time it is opened: the open must not wait for a writer."""
        put(self.journal, content=b"notes about the trip\n")
        self.write_old()
        proc = self.start(first=10, fault="open cat.lst-journal 1 fifo")
        try:
            status, out = self.finish(proc, timeout=20)
        except subprocess.TimeoutExpired:
            proc.kill()
            self.finish(proc)
            self.fail("the run waited on the FIFO")
        self.assertEqual(status, 0)
        self.assertTrue(stat.S_ISFIFO(os.lstat(self.journal).st_mode), "the fault put a FIFO there")
        self.assertIn(UNPROTECTED + b"its journal's name is another file's: " + self.journal.encode(), out)
        self.assertEqual(self.catalogue(), OLD + self.reference(10))

    def test_every_name_of_the_catalogue_finds_its_journal(self):
        """A link, also one to a catalogue that does not exist yet: the
        journal lies beside the file itself, where later runs look."""
        link = os.path.join(self.store, "link.lst")
        os.symlink("cat.lst", link)
        for what in ("existing", "not yet made"):
            with self.subTest(what):
                if what == "existing":
                    self.write_old()
                elif os.path.exists(self.cat):
                    os.unlink(self.cat)
                self.kill("writev cat.lst 2 half", disks=2, catalogue=link)
                self.assertTrue(os.path.exists(self.journal), "the journal lies beside the file itself")
                status, out = self.run_to_end(first=10)
                self.assertEqual(status, 0)
                self.assertIn(completed(2), out)
                old = OLD if what == "existing" else b""
                self.assertEqual(self.catalogue(),
                                 old + self.reference(1) + self.reference(2) + self.reference(10))

    def test_a_long_name_gets_a_shortened_journal_name(self):
        """A catalogue name of 250 bytes: "-journal" would pass a file name's
        limit, so the journal's name is shortened with a hash; it is used."""
        name = "c" * 246 + ".lst"
        self.cat = os.path.join(self.store, name)
        self.write_old()
        self.kill("writev %s 2 half" % name, disks=2)
        journals = [n for n in os.listdir(self.store) if n != name]
        self.assertEqual(len(journals), 1)
        self.assertTrue(journals[0].endswith("-journal") and len(journals[0]) == 255, journals)
        status, out = self.run_to_end(first=10)
        self.assertEqual(status, 0)
        self.assertIn(completed(2), out)
        self.assertEqual(self.catalogue(), OLD + self.reference(1) + self.reference(2) + self.reference(10))
        self.assertEqual(os.listdir(self.store), [name])

    def test_a_journal_of_a_long_name_that_does_not_match_is_still_kept_aside(self):
        """Where ".unsettled" would pass a file name's limit, the kept name
        is shortened, so that the run still writes with a journal of its own."""
        for length in (240, 250):
            with self.subTest(length=length):
                for name in os.listdir(self.store):
                    os.unlink(os.path.join(self.store, name))
                name = "c" * (length - 4) + ".lst"
                self.cat = os.path.join(self.store, name)
                self.write_old()
                self.kill("writev %s 2 half" % name, disks=2)
                (journal,) = [n for n in os.listdir(self.store) if n != name]
                kept_bytes = self.catalogue(os.path.join(self.store, journal))
                with open(self.cat, "ab") as f:
                    f.write(b"20 bytes of my notes")
                before = self.catalogue()
                self.clear_calls()
                status, out = self.run_to_end(first=10)
                self.assertEqual(status, 0)
                self.assertEqual(self.catalogue(), before + self.reference(10))
                self.assertNotIn(UNPROTECTED, out)
                (kept,) = [n for n in os.listdir(self.store) if n != name]
                self.assertTrue(kept.endswith(".unsettled") and len(kept) <= 255, kept)
                self.assertEqual(self.catalogue(os.path.join(self.store, kept)), kept_bytes)
                self.assertIn(NOT_MATCHING + os.path.join(self.store, kept).encode(), out)
                self.assertIn("writev %s" % journal, self.calls(), "the run's own section had a journal")

    def test_a_version_1_journal_still_cuts_back(self):
        """The journals of the previous version hold no section: a part-
        written section is cut off, as then."""
        self.write_old()
        self.kill("writev cat.lst 2 half", disks=2)
        fields, section = read_journal(self.catalogue(self.journal))
        with open(self.journal, "wb") as f:
            f.write(journal_bytes(fields, section, version=1))
        self.clear_calls()
        status, out = self.run_to_end(first=10)
        self.assertEqual(status, 0)
        self.assertIn(CUT_NOTICE, out)
        self.assertEqual(self.catalogue(), OLD + self.reference(1) + self.reference(10))
        # The cut is on the device before the journal goes.
        self.assertEqual(self.calls()[:6], ["fsync .", "flock cat.lst", "ftruncate cat.lst", "fsync cat.lst",
                                            "unlink cat.lst-journal", "fsync ."])

    def test_a_run_that_fails_after_a_completion_still_tells_of_it(self):
        self.write_old()
        self.kill("writev cat.lst 1 half")
        status, out = self.run_to_end(first=10, fault="writev cat.lst 2 full")
        self.assertEqual(status, 255)
        self.assertTrue(out.endswith(b"\r\n\r\n" + completed(1) + can_write_output(self.cat)), out[-300:])
        self.assertEqual(self.catalogue(), OLD + self.reference(1))

    def test_a_run_ended_by_a_signal_right_after_a_completion_still_tells_of_it(self):
        """The completion is told on the first disk's screen; a run ended
        before that screen (a signal held while the journal was settled and
        taken at once after, or one in the middle of the disk's scan) ends on
        the notice, on a line of its own, once."""
        told = b"\r\n\r\n" + completed(1) + b"\r\n"
        for sig, when in ((signal.SIGINT, "held"), (signal.SIGTERM, "held"), (signal.SIGHUP, "held"),
                          (signal.SIGRTMIN, "held"), (signal.SIGINT, "scan"), (signal.SIGQUIT, "scan")):
            with self.subTest(signal=signal.Signals(sig).name if sig != signal.SIGRTMIN else "SIGRTMIN", when=when):
                self.write_old()
                self.kill("writev cat.lst 1 half")
                self.clear_calls()
                if when == "held":
                    # The unlock after the settling, under held signals.
                    proc = self.start(first=10, fault="flock cat.lst 2 delay", gated=True)
                    self.wait_for_call("delay cat.lst")
                else:
                    # Every file's details take a second: the scan outlasts the wait.
                    proc = self.start(first=10, extra_env={"VOLDEX_SHIM_STAT_DELAY_US": "1000000"})
                    self.wait_for_call("unlink cat.lst-journal")
                proc.send_signal(sig)
                self.release()
                status, out = self.finish(proc)
                self.assertEqual(status, -sig)
                self.assertTrue(out.endswith(told), out[-300:])
                self.assertEqual(out.count(completed(1)), 1)
                self.assertNotIn(b"Finished!", out, "ended before the disk's screen")
                self.assertEqual(self.catalogue(), OLD + self.reference(1))

    def test_a_completion_that_fails_keeps_the_journal_for_the_next_run(self):
        self.write_old()
        self.kill("writev cat.lst 1 half")
        status, out = self.run_to_end(first=10, fault="writev cat.lst 1 full")
        self.assertEqual(status, 255)
        self.assertTrue(out.endswith(
            can_write_output(self.cat) + b"The interrupted run's disk JOURNAL 1 could not be completed from "
            b"its journal, which stays for the next run: " + self.journal.encode() + b"\r\n"), out[-300:])
        self.assertEqual(self.catalogue(), OLD)
        self.assertTrue(os.path.exists(self.journal))
        status, out = self.run_to_end(first=10)
        self.assertEqual(status, 0)
        self.assertIn(completed(1), out)
        self.assertEqual(self.catalogue(), OLD + self.reference(1) + self.reference(10))

    def test_a_run_that_started_before_the_crash_settles_it_before_writing(self):
        """A run that opened the catalogue before another one crashed looks
        at the journal again when it comes to write."""
        self.write_old()
        waiting = self.start(first=20, fault="flock cat.lst 3 delay", gated=True)
        self.wait_for_call("delay cat.lst")  # about to lock for its section
        self.kill("writev cat.lst 1 half", log="other.log")
        self.release()
        status, out = self.finish(waiting)
        self.assertEqual(status, 0)
        self.assertIn(completed(1), out)
        self.assertEqual(self.catalogue(), OLD + self.reference(1) + self.reference(20))

    def test_a_cut_that_fails_is_reported_and_left_to_the_next_run(self):
        """The run's own write fails part-way (the device fills up) and so
        does the cut: the journal stays, and the next run completes the
        section it proves."""
        self.write_old()
        status, out = self.run_to_end(first=1, fault="writev cat.lst 1 full",
                                       second_fault="ftruncate cat.lst 1 fail")
        self.assertEqual(status, 255)
        self.assertTrue(out.endswith(can_write_output(self.cat) + PART_WRITTEN), out[-300:])
        self.assertGreater(len(self.catalogue()), len(OLD), "the part-written section is still there")
        self.assertTrue(os.path.exists(self.journal), "the journal stays for the next run")
        status, out = self.run_to_end(first=10)
        self.assertEqual(status, 0)
        self.assertIn(completed(1), out)
        self.assertEqual(self.catalogue(), OLD + self.reference(1) + self.reference(10))

    def test_a_crash_then_a_run_on_a_disk_without_files_settles_the_journal(self):
        self.write_old()
        self.kill("writev cat.lst 1 half")
        empty = self.path("empty")
        os.mkdir(empty)
        status, out = self.finish(self.start(first=10, cwd=empty))
        self.assertEqual(status, 255)
        self.assertTrue(out.endswith(b"\r\n\r\n" + completed(1) + b"\r\nCan't get directory info!\r\n"), out[-300:])
        self.assertEqual(self.catalogue(), OLD + self.reference(1))
        self.assertEqual(os.listdir(self.store), ["cat.lst"])


class ReachesTheDevice(JournalCase):
    SECTION = ["flock cat.lst",                  # the lock
               "fsync cat.lst",                  # what the length counts, on the device
               "writev cat.lst-journal", "fsync cat.lst-journal", "fsync .",
               "writev cat.lst", "fsync cat.lst",
               "unlink cat.lst-journal", "fsync .",  # the commit, on the device
               "flock cat.lst"]                  # unlocked

    def test_each_section_is_journaled_synced_and_committed_in_order(self):
        for what in ("existing", "new"):
            with self.subTest(what):
                self.clear_calls()
                if what == "existing":
                    self.write_old()
                elif os.path.exists(self.cat):
                    os.unlink(self.cat)
                status, _ = self.run_to_end(first=1, disks=2)
                self.assertEqual(status, 0)
                # The catalogue's name is flushed first (the run that made it
                # may not have); then recovery's look, under the lock.
                opening = ["fsync .", "flock cat.lst", "flock cat.lst"]
                # Nothing was written to the catalogue since the first
                # section's flush: the second's length needs none.
                later = self.SECTION[:1] + self.SECTION[2:]
                self.assertEqual(self.calls(), opening + self.SECTION + later)

    def test_bytes_written_between_disks_are_flushed_before_the_length_counts_them(self):
        """Lines added to the catalogue by hand (or its length changed, or
        its bytes rewritten in place) between two disks: the next section's
        length counts them, so they reach the device first."""
        def append():
            with open(self.cat, "ab") as f:
                f.write(b"a line of my own\r\n")

        def rewrite_in_place():
            with open(self.cat, "r+b") as f:
                f.write(b"c")

        for what, change in (("appended", append), ("rewritten in place", rewrite_in_place)):
            with self.subTest(what):
                self.write_old()
                self.clear_calls()
                proc = self.start(first=1, disks=2, fault="flock cat.lst 5 delay", gated=True)
                self.wait_for_call("delay cat.lst")
                change()
                self.release()
                self.assertEqual(self.finish(proc)[0], 0)
                calls = self.calls()
                second = len(calls) - calls[::-1].index("delay cat.lst")
                self.assertEqual(calls[second:], self.SECTION[1:], "the lock is logged before its delay")

    def test_every_change_is_on_the_device_before_its_journal_goes(self):
        """A section that stands, a completion, and the cut back of a write
        that failed."""
        self.write_old()
        self.kill("unlink cat.lst-journal 1 before")
        self.clear_calls()
        self.assertEqual(self.run_to_end(first=2)[0], 0)
        self.assertEqual(self.calls()[:5], ["fsync .", "flock cat.lst", "fsync cat.lst", "unlink cat.lst-journal",
                                            "fsync ."])
        self.write_old()
        self.kill("writev cat.lst 1 half")
        self.clear_calls()
        self.assertEqual(self.run_to_end(first=10)[0], 0)
        # The journal, which its run may not have flushed, is on the device
        # before the catalogue is changed from it.
        self.assertEqual(self.calls()[:10], ["fsync .", "flock cat.lst", "fsync cat.lst-journal", "fsync .",
                                             "ftruncate cat.lst", "writev cat.lst", "fsync cat.lst",
                                             "unlink cat.lst-journal", "fsync .", "flock cat.lst"])
        self.clear_calls()
        self.assertEqual(self.run_to_end(first=11, fault="writev cat.lst 1 full")[0], 255)
        self.assertEqual(self.calls()[-6:], ["writev cat.lst", "writev cat.lst", "ftruncate cat.lst",
                                             "fsync cat.lst", "unlink cat.lst-journal", "fsync ."])
        self.assertEqual(self.catalogue(), OLD + self.reference(1) + self.reference(10))

    def test_a_journal_that_cannot_be_written_or_flushed_is_removed_and_told(self):
        for fault in ("writev cat.lst-journal 1 fail", "fsync cat.lst-journal 1 fail", "fsync . 2 fail"):
            with self.subTest(fault):
                self.write_old()
                # One disk: a later section's settling would hide a journal
                # this section left behind.
                status, out = self.run_to_end(first=10, fault=fault)
                self.assertEqual(status, 0)
                self.assertEqual(self.catalogue(), OLD + self.reference(10))
                self.assertEqual(os.listdir(self.store), ["cat.lst"])
                self.assertEqual(out.count(UNPROTECTED + b"its journal cannot be made: " + self.journal.encode()), 1)

    def test_the_journal_is_removed_before_signals_are_released(self):
        """A signal that arrives while a section is written ends the run once
        the section is whole, and not before its journal is gone."""
        self.write_old()
        proc = self.start(first=1, disks=2, fault="fsync cat.lst 2 delay", gated=True)
        self.wait_for_call("delay cat.lst")
        proc.send_signal(signal.SIGTERM)
        self.release()
        status, _ = self.finish(proc)
        self.assertEqual(status, -signal.SIGTERM)
        self.assertEqual(self.catalogue(), OLD + self.reference(1))
        self.assertEqual(os.listdir(self.store), ["cat.lst"])

    def test_a_catalogue_that_cannot_be_locked_is_told_unprotected(self):
        """The lock fails when the catalogue is opened: the section still
        gets a journal when its own lock succeeds, and is told unprotected
        when it does not either."""
        for what, second_fault, protected in (("at the open only", None, True),
                                              ("at the section too", "flock cat.lst 1 fail", False)):
            with self.subTest(what):
                self.write_old()
                self.clear_calls()
                status, out = self.run_to_end(first=10, fault="flock cat.lst 1 fail", second_fault=second_fault)
                self.assertEqual(status, 0)
                self.assertEqual(self.catalogue(), OLD + self.reference(10))
                self.assertEqual(os.listdir(self.store), ["cat.lst"])
                self.assertEqual("writev cat.lst-journal" in self.calls(), protected)
                told = UNPROTECTED + b"it cannot be locked."
                self.assertEqual(out.count(told), 0 if protected else 1)

    def test_a_run_waiting_for_the_lock_ends_at_once_on_a_signal(self):
        self.write_old()
        holder = self.start(first=1, fault="writev cat.lst 1 split", gated=True)
        self.wait_for_call("split cat.lst")
        waiting = self.start(first=20, log="waiting.log")
        self.wait_for_call("flock cat.lst", log="waiting.log")
        time.sleep(0.2)  # inside the wait for the lock
        waiting.send_signal(signal.SIGTERM)
        self.assertEqual(self.finish(waiting)[0], -signal.SIGTERM)
        self.assertIsNone(holder.poll(), "it ended while the lock was still held")
        self.release()
        self.assertEqual(self.finish(holder)[0], 0)
        self.assertEqual(self.catalogue(), OLD + self.reference(1))

    def test_a_directory_that_takes_no_journal_still_takes_sections_and_says_so(self):
        """Nobody may write the catalogue but create nothing in its directory."""
        self.write_old()
        os.chmod(self.cat, 0o666)
        status, out = self.run_to_end(first=10, as_nobody=True)
        self.assertEqual(status, 0)
        self.assertEqual(self.catalogue(), OLD + self.reference(10))
        self.assertEqual(os.listdir(self.store), ["cat.lst"])
        self.assertIn(UNPROTECTED + b"its journal cannot be made: " + self.journal.encode(), out)

    def test_a_path_near_the_systems_limit_is_written_and_says_it_has_no_journal(self):
        """The catalogue's path fits the system's limit of 4096 bytes, its
        journal's does not."""
        want = 4090 - len("/cat.lst")
        deep = self.store
        while len(deep) < want - 201:
            deep = os.path.join(deep, "d" * 200)
        deep = os.path.join(deep, "d" * (want - len(deep) - 1))
        os.makedirs(deep)
        cat = os.path.join(deep, "cat.lst")
        self.assertLess(len(cat), 4096)
        self.assertGreaterEqual(len(cat + "-journal"), 4096)  # with its NUL, past PATH_MAX
        self.write_old(cat)
        status, out = self.run_to_end(first=10, catalogue=cat)
        self.assertEqual(status, 0)
        self.assertEqual(self.catalogue(cat), OLD + self.reference(10))
        self.assertEqual(os.listdir(deep), ["cat.lst"])
        self.assertEqual(out.count(UNPROTECTED + b"its journal cannot be made: "), 1)

    def test_a_directory_that_cannot_be_read_still_keeps_a_journal(self):
        """Mode 0733: the journal is made, and its name reaches the device
        through its file system, as the directory cannot be opened."""
        self.write_old()
        os.chmod(self.cat, 0o666)
        self.as_nobody()
        os.chmod(self.store, 0o733)
        status, out = self.run_to_end(first=10, as_nobody=True)
        self.assertEqual(status, 0, out[-300:])
        self.assertEqual(self.catalogue(), OLD + self.reference(10))
        self.assertNotIn(UNPROTECTED, out)
        self.assertEqual([c for c in self.calls() if "journal" in c],
                         ["writev cat.lst-journal", "fsync cat.lst-journal", "unlink cat.lst-journal"])

    def test_a_journal_this_run_cannot_read_stops_it_before_writing(self):
        """The journal may tell of a part-written section; one appended behind
        it would be cut with it later."""
        self.write_old()
        self.kill("writev cat.lst 1 half")
        torn = self.catalogue()
        os.chmod(self.cat, 0o666)
        os.chmod(self.journal, 0o600)
        status, out = self.run_to_end(first=10, as_nobody=True)
        self.assertEqual(status, 255)
        self.assertTrue(out.endswith(can_write_output(self.cat) + b"The catalogue's journal cannot be read: " +
                                     self.journal.encode() + b"\r\n"), out[-300:])
        self.assertEqual(self.catalogue(), torn)
        status, out = self.run_to_end(first=10)  # its owner can
        self.assertEqual(status, 0)
        self.assertIn(completed(1), out)
        self.assertEqual(self.catalogue(), OLD + self.reference(1) + self.reference(10))

    def test_a_catalogue_that_cannot_be_read_back_is_left_as_it_is(self):
        """Mode 0222: recovery cannot read the section back, so it changes
        nothing and the run writes nothing."""
        self.write_old()
        self.kill("unlink cat.lst-journal 1 before")
        whole = self.catalogue()
        os.chmod(self.cat, 0o222)
        os.chmod(self.journal, 0o644)
        status, out = self.run_to_end(first=10, as_nobody=True)
        self.assertEqual(status, 255)
        self.assertTrue(out.endswith(can_write_output(self.cat) + b"The catalogue cannot be read back to settle its "
                                     b"journal: " + self.journal.encode() + b"\r\n"), out[-300:])
        self.assertEqual(self.catalogue(), whole)
        self.assertTrue(os.path.exists(self.journal))


@posix_only
class JournalTrust(JournalCase):
    """A journal carries no more authority than its maker has over the
    catalogue."""

    def test_a_journal_crafted_by_another_user_changes_nothing(self):
        """In a shared directory (mode 1777, as /tmp is), another user, who
        may read the catalogue but not write it, crafts a journal: to cut two
        finished disks away, or to write text of their own into it."""
        self.as_nobody()
        os.chmod(self.store, 0o1777)
        self.write_old()
        self.assertEqual(self.run_to_end(first=1, disks=3)[0], 0)
        os.chmod(self.cat, 0o644)
        identity = os.stat(self.cat)
        file_id = [b"%d" % identity.st_dev, b"%d" % identity.st_ino]
        first_end = len(OLD) + len(self.reference(1))
        crafted_text = b"\r\n\r\n\r\n**********>  PLANTED 1  <**********\r\n"

        def anchor_at(data, length):
            n = min(4096, length)
            return [b"%d" % n, b"%016x" % fnv1a(data[length - n:length])]

        def cut_two_disks():
            """A journal of the previous version that claims the sections
            after the first as its own, part-written."""
            data = self.catalogue()
            return journal_bytes({b"identity": file_id, b"length-before": [b"%d" % first_end],
                                  b"anchor": anchor_at(data, first_end),
                                  b"section-length": [b"%d" % (len(data) - first_end + 1)],
                                  b"section-checksum": [b"%016x" % 1]}, b"", version=1)

        def plant_text():
            """A journal whose section nothing of has reached the catalogue."""
            data = self.catalogue()
            return journal_bytes({b"catalogue": [b"cat.lst".hex().encode()], b"identity": file_id,
                                  b"length-before": [b"%d" % len(data)], b"anchor": anchor_at(data, len(data)),
                                  b"section-length": [b"%d" % len(crafted_text)],
                                  b"section-checksum": [b"%016x" % section_checksum(crafted_text)],
                                  b"disk": [b"1", b""]}, crafted_text)

        for what, craft in (("a cut", cut_two_disks), ("planted text", plant_text)):
            journal = craft()
            with self.subTest(what):
                writer = subprocess.run(
                    ["setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", sys.executable, "-c",
                     "import sys; open(sys.argv[1], 'wb').write(sys.stdin.buffer.read())", self.journal],
                    input=journal, capture_output=True)
                self.assertEqual(writer.returncode, 0, writer.stderr)
                expected = self.catalogue()
                for number in (10, 11):  # every run says so while it stays
                    status, out = self.run_to_end(first=number)
                    self.assertEqual(status, 0)
                    expected += self.reference(number)
                    self.assertEqual(self.catalogue(), expected, "nothing but the run's own section")
                    self.assertIn(OTHER_USER + self.journal.encode(), out)
                    self.assertIn(UNPROTECTED, out)
                self.assertEqual(self.catalogue(self.journal), journal, "not used, not moved")
                self.assertEqual(os.stat(self.journal).st_uid, 65534)
                os.unlink(self.journal)

    def test_a_journal_that_every_user_may_write_is_not_used(self):
        self.write_old()
        self.kill("writev cat.lst 1 half")
        torn = self.catalogue()
        os.chmod(self.journal, 0o666)
        status, out = self.run_to_end(first=10)
        self.assertEqual(status, 0)
        self.assertIn(EVERY_USER + self.journal.encode(), out)
        self.assertEqual(self.catalogue(), torn + self.reference(10))
        self.assertTrue(os.path.exists(self.journal))

    def test_the_journal_takes_the_catalogues_modes_less_write_for_others(self):
        for mode, expected in ((0o666, 0o664), (0o640, 0o640), (0o600, 0o600), (0o644, 0o644)):
            with self.subTest(mode=oct(mode)):
                self.write_old()
                os.chmod(self.cat, mode)
                # A umask that would take every bit away binds nothing here.
                self.kill("writev cat.lst 1 before", umask=0o077)
                self.assertEqual(os.stat(self.journal).st_mode & 0o7777, expected)
                os.unlink(self.journal)

    def test_no_other_user_can_open_a_journal_for_writing_while_it_is_made(self):
        """Under a umask that takes nothing away, the journal exists for a
        moment before its bits are set: another user who opened it for
        writing then would keep that descriptor, and could write the journal
        of a later crash as its owner's."""
        self.as_nobody()
        os.chmod(self.store, 0o1777)
        self.write_old()
        os.chmod(self.cat, 0o644)
        proc = self.start(first=1, fault="fchmod cat.lst-journal 1 delay", gated=True, umask=0)
        self.wait_for_call("delay cat.lst-journal")
        opener = subprocess.run(
            ["setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", sys.executable, "-c",
             "import sys\ntry:\n    open(sys.argv[1], 'r+b')\nexcept PermissionError:\n    sys.exit(13)",
             self.journal], capture_output=True)
        self.release()
        self.assertEqual(opener.returncode, 13, "another user opened the journal for writing")
        self.assertEqual(self.finish(proc)[0], 0)
        self.assertEqual(self.catalogue(), OLD + self.reference(1))


class ReplacedDuringTheRun(JournalCase):
    """The catalogue's path names another file, or none, between two disks
    or during a section's write."""

    def test_nothing_more_goes_into_a_file_nobody_sees(self):
        def save_over():
            copy = self.cat + ".saved"
            shutil.copyfile(self.cat, copy)
            os.rename(copy, self.cat)

        def move_away():
            os.rename(self.cat, self.cat + ".moved")

        # what happens, when, to what, and how many of the run's disks the
        # catalogue's path then holds
        for what, fault, change, kept in (
                ("saved over between disks", "flock cat.lst 5 delay", save_over, 1),
                ("moved away between disks", "flock cat.lst 5 delay", move_away, None),
                ("removed between disks", "flock cat.lst 5 delay", lambda: os.unlink(self.cat), None),
                ("saved over during a write", "fsync cat.lst 3 delay", save_over, 2)):
            with self.subTest(what):
                for name in os.listdir(self.store):
                    os.unlink(os.path.join(self.store, name))
                self.clear_calls()
                self.write_old()
                proc = self.start(first=1, disks=3, fault=fault, gated=True)
                self.wait_for_call("delay cat.lst")
                change()
                self.release()
                status, out = self.finish(proc)
                self.assertEqual(status, 255)
                self.assertTrue(out.endswith(can_write_output(self.cat) + REPLACED), out[-300:])
                self.assertEqual(out.count(b"Finished!"), 1, "only the first disk was reported done")
                if kept is not None:
                    self.assertEqual(self.catalogue(), OLD + b"".join(self.reference(n) for n in range(1, kept + 1)))
                self.assertFalse(os.path.exists(self.journal))
                if what.startswith("moved"):
                    self.assertEqual(self.catalogue(self.cat + ".moved"), OLD + self.reference(1),
                                     "nothing more went into the file that was moved")


    def test_a_fifo_put_at_its_name_is_never_waited_on(self):
        """A FIFO renamed over the catalogue right before the journal looks
        at the bytes before the section: with signals held, an open that
        waited for a writer could not even be interrupted."""
        self.write_old()
        proc = self.start(first=1, fault="fsync cat.lst 1 delay", gated=True)
        self.wait_for_call("delay cat.lst")
        fifo = os.path.join(self.store, "new.fifo")
        os.mkfifo(fifo)
        os.rename(fifo, self.cat)
        self.release()
        try:
            status, out = self.finish(proc, timeout=20)
        except subprocess.TimeoutExpired:
            proc.kill()
            self.finish(proc)
            self.fail("the run waited on the FIFO")
        self.assertEqual(status, 255)
        self.assertTrue(out.endswith(can_write_output(self.cat) + REPLACED), out[-300:])
        self.assertEqual(sorted(os.listdir(self.store)), ["cat.lst"])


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

    def test_a_crash_in_a_section_of_several_pieces(self):
        """Sections of several 256 KiB pieces, killed half-way through the
        write and right before the journal's removal."""
        self.assertGreater(len(self.reference(1)), 4 * 256 * 1024)
        for fault, completes in (("writev cat.lst 2 half", True), ("unlink cat.lst-journal 2 before", False)):
            with self.subTest(fault):
                self.write_old()
                self.kill(fault, disks=3)
                status, out = self.run_to_end(first=10)
                self.assertEqual(status, 0)
                self.assertEqual(self.catalogue(),
                                 OLD + self.reference(1) + self.reference(2) + self.reference(10))
                self.assertEqual(out.count(completed(2)), int(completes))
                self.assertEqual(os.listdir(self.store), ["cat.lst"])

    def test_a_journal_whose_first_page_a_power_cut_lost_is_kept_aside(self):
        """Killed before the journal's flush, its first page then zeros and
        later ones kept, as writeback can leave it: no section byte had been
        written, but with its header gone nothing proves the file the
        program's, so it is kept aside and told, and protection goes on."""
        self.write_old()
        self.kill("fsync cat.lst-journal 1 before")
        with open(self.journal, "r+b") as f:
            f.write(b"\0" * 4096)
        left = self.catalogue(self.journal)
        self.assertGreater(len(left), 4096)
        status, out = self.run_to_end(first=10)
        self.assertEqual(status, 0)
        self.assertEqual(self.catalogue(), OLD + self.reference(10))
        self.assertEqual(sorted(os.listdir(self.store)), ["cat.lst", "cat.lst-journal.unsettled"])
        self.assertEqual(self.catalogue(self.journal + ".unsettled"), left)
        self.assertIn(KEPT_ASIDE + self.journal.encode() + b".unsettled", out)
        self.assertNotIn(UNPROTECTED, out)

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
                got = read_fifo_slowly(fifo, proc, sig)
                self.assertEqual(self.finish(proc)[0], -sig)
                self.assertEqual(got, self.reference(1))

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
