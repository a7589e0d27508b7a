"""The catalogue end to end: the exact section bytes, what the disk scan
finds, several disks in one run, and the failures of the catalogue and of
the directory search."""

import os
import resource
import shutil
import signal
import socket
import subprocess
import unittest

from harness import (BINARY, CLEAR, WINE, DIRECTORY_FAILURE, FINDING, MARKS, NO_FILES, QUESTION,
                     CatalogueCase, Scan, can_open_output, can_write_output, device_node, dialogue,
                     drive_note,
                     fill_disk, footer, heading, loading_bytes, put, run_disks,
                     posix_only, section, summary_bytes)

DATE = "1991-03-15"
SHOWN = "03-15-91"


def as_nobody(case):
    """The command that runs voldex as user nobody when we are root, so that
    file modes bind. The binary is copied into the test's own directory, so
    that nobody can reach it wherever the build lives; the test's directories
    are opened up to nobody."""
    for p in (case.root, case.dir):
        os.chmod(p, 0o755)
    if os.geteuid() != 0:
        return [BINARY]
    copy = case.path("voldex")
    shutil.copyfile(BINARY, copy)
    os.chmod(copy, 0o755)
    return ["setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", copy]


class SectionBytes(CatalogueCase):
    """One disk: described, undescribed, empty-description and long-line
    files, byte for byte, with one mark per described file."""

    def test_one_disk(self):
        self.write_list(b"DESC.TXT     a description\n"
                        b"EMPTY.TXT\n"
                        b"LONG.TXT     " + b"l" * 67 + b"NEXT.TXT     piece two\n"
                        b"ONE.TXT      50% off\r\n")
        fill_disk(self.dir, [("DESC.TXT", 1234, DATE), ("EMPTY.TXT", 0, "1992-11-02"),
                             ("LONG.TXT", 99, DATE), ("NEXT.TXT", 7, DATE),
                             ("ONE.TXT", 1, DATE), ("ZNONE.TXT", 12, "1989-01-09")])
        result = self.run_voldex(self.setup(label="SHAREWARE", number="17") + b"n",
                                 env=self.list_env(COLM="13"))
        self.assertEqual(self.catalogue(),
                         b"\r\n\r\n\r\n**********>  SHAREWARE 17  <**********\r\n\r\n"
                         b"DESC.TXT         1234 03-15-91  a description\r\n"
                         b"EMPTY.TXT           0 11-02-92  \r\n"
                         b"LONG.TXT           99 03-15-91  " + b"l" * 67 + b"\r\n"
                         b"NEXT.TXT            7 03-15-91  piece two\r\n"
                         b"ONE.TXT             1 03-15-91  50% off\r\n"
                         b"ZNONE.TXT          12 01-09-89  ->>> NO DESCRIPTION FOUND <<<-\r\n"
                         b"\r\nNumber of files:  6   Total size:     1353 bytes\r\n")
        self.assertEqual(result.stdout, dialogue(False) + loading_bytes(5) + Scan().disk(5) +
                         CLEAR + summary_bytes(5, 1, 1, 1353))
        self.assertEqual(result.status, 0)

    def test_empty_description_last_keeps_the_footer_apart(self):
        self.write_list("ONLY.TXT\n")
        fill_disk(self.dir, [("ONLY.TXT", 3, DATE)])
        result = self.run_voldex(self.setup() + b"n", env=self.list_env())
        self.assertEqual(result.status, 0)
        self.assertEqual(self.catalogue(), heading("DISKS", 1) +
                         b"ONLY.TXT            3 03-15-91  \r\n"
                         b"\r\nNumber of files:  1   Total size:        3 bytes\r\n")


class SeveralDisks(CatalogueCase):
    """Disks swapped between passes: one section each, appended after what
    the catalogue held, and the marks running on across disks."""

    def test_three_disks_appended(self):
        old = b"my old catalogue\r\n\x00\xff no line end"
        with open(self.cat, "wb") as f:
            f.write(old)
        self.write_list("".join("D%d.TXT   d%d\n" % (i, i) for i in range(9)))
        disks = [
            [("D%d.TXT" % i, i, DATE) for i in range(5)] + [("U1.TXT", 10, DATE)],
            [("D5.TXT", 5, "2001-01-01"), ("D6.TXT", 6, "2001-01-01")],
            [("U2.TXT", 20, DATE)],
        ]
        result = run_disks(self.list_env(COLM="9"), self.dir,
                           self.setup(label="GAMES", number="5"), self.dir, disks)
        self.assertEqual(result.status, 0)
        self.assertEqual(self.catalogue(), old +
                         section("GAMES", 5, [("D%d.TXT" % i, i, SHOWN, "d%d\n" % i)
                                              for i in range(5)] +
                                 [("U1.TXT", 10, SHOWN, None)]) +
                         section("GAMES", 6, [("D5.TXT", 5, "01-01-101", "d5\n"),
                                              ("D6.TXT", 6, "01-01-101", "d6\n")]) +
                         section("GAMES", 7, [("U2.TXT", 20, SHOWN, None)]))
        # Five marks on the first disk: | / - \ |; the second goes on with / -.
        self.assertEqual(result.stdout.split(QUESTION)[1:3], [
            b"y" + CLEAR + FINDING + MARKS[1] + MARKS[2] + b"\033[D ",
            b"y" + CLEAR + FINDING + b"\033[D "])
        scan = Scan()
        self.assertEqual(result.stdout, dialogue(False) + loading_bytes(9) +
                         scan.disk(5, b"y") + scan.disk(2, b"y") + scan.disk(0, b"n") + CLEAR +
                         summary_bytes(7, 2, 3, 51))

    def test_list_file_as_catalogue_is_refused(self):
        """Whatever name leads to the list, appending to it would make the next
        run read entry lines as descriptions: the run ends before anything
        is written, and the list is as it was, its date included."""
        data = b"A.TXT  first\r\nB.TXT  second"
        self.write_list(data)
        os.utime(self.list, (1e9, 1e9))
        fill_disk(self.dir, [("A.TXT", 1, DATE), ("B.TXT", 2, DATE)])
        names = {"the same path": self.list, "another path": "../" + os.path.basename(self.list)}
        if not WINE:
            os.symlink(self.list, self.path("link.txt"))
            names["a symbolic link"] = self.path("link.txt")
        os.link(self.list, self.path("hard.txt"))
        names["a hard link"] = self.path("hard.txt")
        for what, name in names.items():
            with self.subTest(what):
                stdin = b"\n" + name.encode() + b"\nX\n1\nyn"
                result = self.run_voldex(stdin, env=self.list_env(COLM="7"))
                self.assertEqual(result.status, 255)
                self.assertEqual(result.stdout, dialogue(False) + loading_bytes(2) +
                                 can_write_output(name) +
                                 b"The catalogue is the description list: nothing was written to it.\r\n")
                with open(self.list, "rb") as f:
                    self.assertEqual(f.read(), data)
                self.assertEqual(os.stat(self.list).st_mtime, 1e9)
        self.assertEqual(sorted(os.listdir(self.root)), sorted(["disk", "list.txt", "hard.txt"] +
                                                               ([] if WINE else ["link.txt"])),
                         "no journal was made")

    def test_copy_of_the_list_is_a_catalogue(self):
        """The same bytes in another file are no reason to refuse."""
        self.write_list(b"A.TXT  first\r\n")
        shutil.copyfile(self.list, self.cat)
        fill_disk(self.dir, [("A.TXT", 1, DATE)])
        result = self.run_voldex(b"\n" + self.cat.encode() + b"\nX\n1\nn", env=self.list_env(COLM="7"))
        self.assertEqual(result.status, 0)
        self.assertEqual(self.catalogue(), b"A.TXT  first\r\n" + section("X", 1, [("A.TXT", 1, SHOWN, "first\n")]))


class EntryFields(CatalogueCase):
    """Dates, sizes and names as the entry lines write them."""

    def run_disk(self, files, env=None):
        fill_disk(self.dir, files)
        result = self.run_voldex(self.setup() + b"n", env=env or self.list_env())
        self.assertIn(result.status, (0, 1))
        return self.catalogue()

    def test_dates(self):
        cases = [("1991-03-15", "03-15-91"), ("1999-12-31", "12-31-99"),
                 ("2000-01-01", "01-01-100"), ("2001-01-01", "01-01-101"),
                 ("2024-02-29", "02-29-124"), ("1980-01-01", "01-01-80"),
                 ("1979-12-31", "01-01-80"), ("1970-01-01", "01-01-80"),
                 ("1960-06-01", "01-01-80"), ("2107-12-31", "12-31-207"),
                 ("2108-01-01", "12-31-207"), ("2110-06-01", "12-31-207")]
        self.write_list("")
        files = [("F%02d" % i, i, date) for i, (date, _) in enumerate(cases)]
        fill_disk(self.dir, files)
        probe = os.stat(os.path.join(self.dir, "F11")).st_mtime
        if probe < 4_400_000_000:      # the filesystem cannot hold 2110
            files, cases = files[:-1], cases[:-1]
        catalogue = self.run_disk(files)
        self.assertEqual(catalogue, section("DISKS", 1, [
            ("F%02d" % i, i, shown, None) for i, (_, shown) in enumerate(cases)]))

    def test_date_is_local(self):
        # 2000-01-01 02:00 UTC is still 1999 five hours west of Greenwich.
        self.write_list("")
        for tz, shown in [("UTC", "01-01-100"), ("EST5", "12-31-99"), ("JST-9", "01-01-100")]:
            with self.subTest(tz=tz):
                if os.path.exists(self.cat):
                    os.unlink(self.cat)
                fill_disk(self.dir, [("NEWYEAR", 1, "2000-01-01")])
                os.utime(os.path.join(self.dir, "NEWYEAR"), (946_692_000, 946_692_000))
                result = self.run_voldex(self.setup() + b"n", env=self.list_env(TZ=tz))
                self.assertEqual(result.status, 1)
                self.assertEqual(self.catalogue(),
                                 section("DISKS", 1, [("NEWYEAR", 1, shown, None)]))

    def test_label_with_control_bytes(self):
        """A piped label cannot put terminal sequences into the catalogue."""
        self.write_list("")
        fill_disk(self.dir, [("A.TXT", 1, DATE)])
        label = "GAMES\x1b[D\x1b[D\x07\xc2\x9b\xc3\xa9"   # bytes, as answers() writes them
        result = self.run_voldex(self.setup(label=label) + b"n", env=self.list_env())
        self.assertEqual(result.status, 1)
        self.assertEqual(self.catalogue().split(b"\r\n")[3],
                         b"**********>  GAMES?[D?[D??\xc3\xa9 1  <**********")

    def test_sizes(self):
        self.write_list("BIG.ZIP 1\n")
        big = 5 * 2**30 + 1
        files = [("BIG.ZIP", big, DATE), ("E.TXT", 0, DATE), ("M.TXT", 9_999_999, DATE),
                 ("T.TXT", 10_000_000, DATE)]
        catalogue = self.run_disk(files, env=self.list_env(COLM="8"))
        self.assertEqual(catalogue, heading("DISKS", 1) +
                         b"BIG.ZIP       5368709121 03-15-91  1\r\n"
                         b"E.TXT               0 03-15-91  ->>> NO DESCRIPTION FOUND <<<-\r\n"
                         b"M.TXT         9999999 03-15-91  ->>> NO DESCRIPTION FOUND <<<-\r\n"
                         b"T.TXT         10000000 03-15-91  ->>> NO DESCRIPTION FOUND <<<-\r\n"
                         b"\r\nNumber of files:  4   Total size: 5388709120 bytes\r\n")

    def test_names(self):
        long_name = b"N" * 251 + b".TXT"
        names = [  # (real name, as written, described)
            (b"ABCDEFGH.TXT", b"ABCDEFGH.TXT", True),
            (b"ABCDEFGHI.TXT", b"ABCDEFGHI.TXT", True),
            (long_name, long_name, False),  # longer than a record: never described
            (b"my file.txt", b"my file.txt", True),
            (b" lead", b" lead", False),
            (b"A\x01B.TXT", b"A?B.TXT", True),
            (b"E\x1b[2J", b"E?[2J", True),
            (b"X\x7fY", b"X?Y", False),
            (b"N\nL", b"N?L", False),
            (b"T\tT\r", b"T?T?", False),
            (b"caf\xc3\xa9.txt", b"caf\xc3\xa9.txt", True),
            (b"\xff", b"\xff", False),
        ]
        if WINE:
            # Windows names hold no control character and are always
            # Unicode: the crafted ones cannot be made there.
            names = [n for n in names if min(n[0]) >= 0x20 and n[0] != b"\xff"]
        self.write_list(b"".join(real + b" =" + real[:3] + b"\n"
                                 for real, _, described in names if described))
        catalogue = self.run_disk([(real, 3, DATE) for real, _, _ in names],
                                  env=self.list_env(COLM="0"))
        expected = [(shown, 3, SHOWN, real + b" =" + real[:3] + b"\n" if described else None)
                    for real, shown, described in sorted(names)]
        self.assertEqual(catalogue, section("DISKS", 1, expected))
        self.assertIn(b"ABCDEFGH.TXT        3 03-15-91  ", catalogue)
        self.assertIn(b"ABCDEFGHI.TXT       3 03-15-91  ", catalogue)
        self.assertIn(long_name + b"       3 03-15-91  ", catalogue)

    def test_byte_order_of_names(self):
        self.write_list("")
        # A Windows name is Unicode, written as UTF-8: there é is C3 A9.
        high = b"\xc3\xa9" if WINE else b"\xe9"
        order = [b"0", b"A", b"B", b"Z", b"_", b"a", b"b", b"z", b"~", high]
        files = [(name, 1, DATE) for name in (b"b", high, b"A", b"~", b"z", b"_", b"0",
                                              b"Z", b"a", b"B")]
        catalogue = self.run_disk(files)
        self.assertEqual(catalogue, section("DISKS", 1, [(n, 1, SHOWN, None) for n in order]))

    def test_kinds_of_entries(self):
        self.write_list("LINK.TXT link\n")
        fill_disk(self.dir, [("PLAIN", 5, DATE), ("TARGET", 8, "1993-05-06")])
        d = self.dir
        os.mkdir(os.path.join(d, "SUBDIR"))
        put(os.path.join(d, "SUBDIR", "INNER.TXT"), 1, DATE)
        os.mkfifo(os.path.join(d, "FIFO"))
        sock = socket.socket(socket.AF_UNIX)
        self.addCleanup(sock.close)
        sock.bind(os.path.join(d, "SOCK"))
        os.symlink("nowhere", os.path.join(d, "DANGLING"))
        os.symlink("TARGET", os.path.join(d, "LINK.TXT"))
        os.symlink("SUBDIR", os.path.join(d, "DIRLINK"))
        put(os.path.join(d, ".hidden"), 4, DATE)
        os.symlink(device_node(self, self.path("null"), "null"), os.path.join(d, "DEVLINK"))
        result = self.run_voldex(self.setup() + b"n", env=self.list_env(COLM="9"))
        self.assertEqual(result.status, 0)
        self.assertEqual(self.catalogue(), section("DISKS", 1, [
            ("LINK.TXT", 8, "05-06-93", "link\n"),
            ("PLAIN", 5, SHOWN, None),
            ("TARGET", 8, "05-06-93", None)]))


class CatalogueFailures(CatalogueCase):
    """A catalogue that cannot be opened or written: the message with its
    path, status 255, and only whole sections left in the file."""

    def setUp(self):
        super().setUp()
        self.write_list("A.TXT  alpha\n")
        fill_disk(self.dir, [("A.TXT", 10, DATE)])
        self.head = dialogue(False) + loading_bytes(1)

    def run_to(self, catalogue):
        stdin = b"\n" + catalogue.encode() + b"\nLBL\n1\nn"
        return self.run_voldex(stdin, env=self.list_env(COLM="7"))

    def test_cannot_open(self):
        for path in [self.root, self.path("no-such-dir", "cat.lst"), ""]:
            with self.subTest(path=path):
                result = self.run_to(path)
                self.assertEqual(result.stdout, self.head + can_open_output(path))
                self.assertEqual(result.status, 255)
        self.assertFalse(os.path.exists(self.path("no-such-dir")))

    @posix_only
    def test_read_only_catalogue(self):
        old = b"keep me\r\n"
        with open(self.cat, "wb") as f:
            f.write(old)
        os.chmod(self.cat, 0o444)
        os.chmod(self.list, 0o644)
        proc = subprocess.run(as_nobody(self), input=b"\n" + self.cat.encode() + b"\nL\n1\nn",
                              stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                              env=self.list_env(COLM="7"), cwd=self.dir, timeout=60)
        self.assertEqual(proc.stderr, b"")
        self.assertEqual(proc.stdout, self.head + can_open_output(self.cat))
        self.assertEqual(proc.returncode, 255)
        self.assertEqual(self.catalogue(), old)

    # The devices are nodes of the test's own, never the machine's: a fault
    # that removed or renamed a file beside a catalogue would take the
    # machine's device with it.
    def test_device_full(self):
        full = device_node(self, self.path("full"), "full")
        result = self.run_to(full)
        self.assertEqual(result.stdout, self.head + CLEAR + FINDING + MARKS[0] +
                         can_write_output(full))
        self.assertEqual(result.status, 255)

    def test_dev_null_is_a_catalogue(self):
        result = self.run_to(device_node(self, self.path("null"), "null"))
        self.assertEqual(result.stdout, self.head + Scan().disk(1) + CLEAR +
                         summary_bytes(1, 0, 1, 10))
        self.assertEqual(result.status, 0)

    @posix_only
    def test_failed_write_leaves_whole_sections(self):
        old = b"old content\r\n"
        with open(self.cat, "wb") as f:
            f.write(old)
        first = section("LBL", 1, [("A.TXT", 10, SHOWN, "alpha\n")])
        second = section("LBL", 2, [("A.TXT", 10, SHOWN, "alpha\n")])
        limit = len(old) + len(first) + len(second) // 2

        def limited():
            # The default action, which would kill the run mid-write: voldex
            # must make the write fail and report it instead.
            signal.signal(signal.SIGXFSZ, signal.SIG_DFL)
            resource.setrlimit(resource.RLIMIT_FSIZE, (limit, limit))

        proc = subprocess.run([BINARY], input=b"\n" + self.cat.encode() + b"\nLBL\n1\nyn",
                              stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                              env=self.list_env(COLM="7"), cwd=self.dir, timeout=60,
                              preexec_fn=limited)
        self.assertEqual(proc.stderr, b"")
        # The limit binds the journal, which holds the section, too: the run
        # says on the first disk's screen that it writes without one.
        unprotected = (b"\r\n\r\nThe catalogue is written without crash protection: its journal cannot "
                       b"be made: " + self.cat.encode() + b"-journal")
        self.assertEqual(proc.stdout.count(unprotected), 1)
        self.assertEqual(proc.stdout.replace(unprotected, b""), self.head + Scan().disk(1, b"y") + CLEAR +
                         FINDING + MARKS[1] + can_write_output(self.cat))
        self.assertEqual(proc.returncode, 255)
        self.assertEqual(self.catalogue(), old + first)


class DirectoryFailures(CatalogueCase):
    """A disk without ordinary files, or a directory that cannot be read:
    "Can't get directory info!", status 255, nothing of that disk."""

    def setUp(self):
        super().setUp()
        self.write_list("A.TXT  alpha\n")
        self.old = b"before\r\n"
        with open(self.cat, "wb") as f:
            f.write(self.old)

    def test_first_disk(self):
        os.mkdir(os.path.join(self.dir, "SUBDIR"))
        put(os.path.join(self.dir, ".hidden"), 1, DATE)
        os.symlink("nowhere", os.path.join(self.dir, "DANGLING"))
        # A drive's failure says on standard error which directory the drive
        # stands for and which variable changes it; the screen stays as it is.
        # A control byte of the path shows as '?' there too.
        cases = [("no ordinary file", "", {}, b""),
                 ("missing directory", "a", {"VOLDEX_DRIVE_A": self.path("missing")},
                  drive_note("A", self.path("missing"))),
                 ("empty directory", "B", {"VOLDEX_DRIVE_B": self.path("empty\x1b[2J")},
                  drive_note("B", self.path("empty?[2J"))),
                 ("a file, not a directory", "a", {"VOLDEX_DRIVE_A": self.list}, drive_note("A", self.list)),
                 ("drive set to an empty value", "b", {"VOLDEX_DRIVE_B": ""}, drive_note("B", ""))]
        os.mkdir(self.path("empty\x1b[2J"))
        for name, drive, extra, note in cases:
            with self.subTest(name):
                result = self.run_voldex(self.setup(drive=drive) + b"y",
                                         env=self.list_env(COLM="7", **extra), stderr=note)
                self.assertEqual(result.stdout, dialogue(False) + loading_bytes(1) + CLEAR +
                                 DIRECTORY_FAILURE)
                self.assertEqual(result.status, 255)
                self.assertEqual(self.catalogue(), self.old)

    @posix_only
    def test_unreadable_directory(self):
        os.chmod(self.list, 0o644)
        os.chmod(self.cat, 0o666)
        locked = self.path("locked")
        os.mkdir(locked)
        put(os.path.join(locked, "A.TXT"), 1, DATE)
        os.chmod(locked, 0o311)    # searchable, not listable
        proc = subprocess.run(as_nobody(self), input=self.setup(drive="a") + b"y",
                              stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                              env=self.list_env(COLM="7", VOLDEX_DRIVE_A=locked), cwd=self.dir,
                              timeout=60)
        self.assertEqual(proc.stderr, drive_note("A", locked))
        self.assertEqual(proc.stdout, dialogue(False) + loading_bytes(1) + CLEAR +
                         DIRECTORY_FAILURE)
        self.assertEqual(proc.returncode, 255)
        self.assertEqual(self.catalogue(), self.old)

    def test_second_disk(self):
        files = [("A.TXT", 10, DATE), ("B.TXT", 20, DATE)]
        result = run_disks(self.list_env(COLM="7"), self.dir, self.setup(number="3"),
                           self.dir, [files, []], last_key=b"n")
        self.assertEqual(result.stdout, dialogue(False) + loading_bytes(1) +
                         Scan().disk(1, b"y") + CLEAR + DIRECTORY_FAILURE)
        self.assertEqual(result.status, 255)
        self.assertEqual(self.catalogue(), self.old + section("DISKS", 3, [
            ("A.TXT", 10, SHOWN, "alpha\n"), ("B.TXT", 20, SHOWN, None)]))


class NothingDescribed(CatalogueCase):
    """An empty list: every section is still written, then the no-files
    message and status 1, without the summary."""

    def test_empty_list(self):
        self.write_list("")
        fill_disk(self.dir, [("A.TXT", 10, "1994-08-09"), ("B.TXT", 20, DATE)])
        result = self.run_voldex(self.setup(number="8") + b"Yn", env=self.list_env())
        scan = Scan()
        self.assertEqual(result.stdout, dialogue(False) + loading_bytes(0) + scan.disk(0, b"Y") +
                         scan.disk(0, b"n") + CLEAR + NO_FILES)
        self.assertEqual(result.status, 1)
        files = [("A.TXT", 10, "08-09-94", None), ("B.TXT", 20, SHOWN, None)]
        self.assertEqual(self.catalogue(),
                         section("DISKS", 8, files) + section("DISKS", 9, files))
        self.assertEqual(footer(2, 30), b"\r\nNumber of files:  2   Total size:       30 bytes\r\n")


if __name__ == "__main__":
    unittest.main()
