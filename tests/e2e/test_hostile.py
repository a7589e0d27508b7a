"""Hostile input: huge, binary and cut-off answers, description lists of
random bytes, and file names made to break a catalogue. voldex shows every
screen, ends with a defined status and writes a whole catalogue."""

import calendar
import re
import os
import random
import shutil
import subprocess
import tempfile
import unittest

from harness import (BINARY, CLEAR, QUESTION, CatalogueCase, VoldexCase, dialogue, entry_line,
                     footer, heading, loading_bytes, posix_only, put, summary_bytes)

TEN_MB = 10 * 1024 * 1024


def stamp(year, month, day):
    return calendar.timegm((year, month, day, 12, 0, 0))


def shown(name):
    """A name as the catalogue shows it: C0 controls, DEL and the UTF-8 C1
    controls (C2 80 to C2 9F, one character) as "?"; every other byte kept."""
    name = re.sub(rb"\xc2[\x80-\x9f]", b"?", name)
    return bytes(b"?"[0] if c < 32 or c == 127 else c for c in name)


def entry(name, size, date, description):
    """The catalogue bytes of one file, line ends still as LF."""
    year, month, day = date
    start = b"%-13s %7d %02d-%02d-%02d  " % (shown(name), size, month, day, year - 1900)
    if description is None:
        return start + b"->>> NO DESCRIPTION FOUND <<<-\n"
    return start + (description if description.endswith(b"\n") else description + b"\n")


def section(label, number, files, look_up):
    """A whole disk section for files [(name, size, date)], in name order."""
    out = b"\n\n\n**********>  %s %d  <**********\n\n" % (label, number)
    files = sorted(files)
    for name, size, date in files:
        out += entry(name, size, date, look_up(name))
    out += b"\nNumber of files:  %d   Total size: %8d bytes\n" % (len(files), sum(f[1] for f in files))
    return out.replace(b"\n", b"\r\n")


def list_records(data):
    """The records that a description list gives: the first Ctrl-Z ends it,
    CR LF is one line end, a record holds up to 80 bytes or up to its LF."""
    cut = data.find(b"\x1a")
    if cut >= 0:
        data = data[:cut]
    data = data.replace(b"\r\n", b"\n")
    records, at = [], 0
    while at < len(data):
        lf = data.find(b"\n", at, at + 80)
        end = lf + 1 if lf >= 0 else min(at + 80, len(data))
        records.append(data[at:end])
        at = end
    return records


def look_up_in(records, column=30):
    """The description of a name: the first record that begins with it, from
    the column up to its first zero byte; None when no record does."""
    def look_up(name):
        for record in records:
            padded = record.ljust(81, b"\0")
            if len(name) <= 81 and padded[:len(name)] == name:
                return padded[column:].split(b"\0")[0]
        return None
    return look_up


class HostileCase(VoldexCase):
    """A disk of a few files, a description list that knows some of them."""

    files = [(b"ALPHA.TXT", 120, (1991, 3, 15)), (b"BETA.ZIP", 40000, (2001, 1, 1)),
             (b"GAMMA", 0, (1999, 12, 31))]
    list_bytes = (b"ALPHA.TXT                     first letter\r\n"
                  b"GAMMA                         third letter\r\n")

    def setUp(self):
        super().setUp()
        self.list_path = self.path("files.bbs").encode()
        self.catalogue = self.path("cat.lst").encode()
        with open(self.list_path, "wb") as f:
            f.write(self.list_bytes)
        self.make_files(self.files)

    def make_files(self, files):
        for name, size, date in files:
            path = os.path.join(os.fsencode(self.dir), name)
            with open(path, "wb") as f:
                f.write(b"h" * size)
            os.utime(path, (stamp(*date), stamp(*date)))

    def feed(self, stdin, env=None):
        """Runs voldex on `stdin` (a timeout shows a hang); returns (status,
        output, catalogue or None), removing the catalogue for the next run."""
        result = self.run_voldex(stdin, env=env, timeout=60)
        catalogue = None
        if os.path.exists(self.catalogue):
            with open(self.catalogue, "rb") as f:
                catalogue = f.read()
            os.unlink(self.catalogue)
        return result.status, result.stdout, catalogue

    def setup_input(self, drive=b"", list_path=None, catalogue=None, label=b"HOSTILE", number=b"3"):
        return b"".join(a + b"\n" for a in (drive, list_path or self.list_path,
                                             catalogue or self.catalogue, label, number))

    def expected_section(self, label=b"HOSTILE", number=3):
        return section(label, number, self.files, look_up_in(list_records(self.list_bytes)))


class HugeAnswerTest(HostileCase):
    """Answers of 10 MB: paths in the messages whole, a number that wraps,
    blank lines before a number."""

    def test_ten_megabyte_answers(self):
        _, reference, _ = self.feed(self.setup_input())
        huge_digits = b"7" * TEN_MB
        wrapped = (7 * ((pow(10, TEN_MB, 9 * 65536) - 1) // 9)) % 65536
        wrapped -= 65536 if wrapped > 32767 else 0
        cases = [
            ("list", dict(list_path=b"L" * TEN_MB), 255,
             dialogue(True) + b"\r\nCan't open input file  " + b"L" * TEN_MB + b"\r\n", None),
            ("catalogue", dict(catalogue=b"C" * TEN_MB), 255,
             dialogue(True) + loading_bytes(2) + b"\r\nCan't open output file " + b"C" * TEN_MB +
             b"\r\n", None),
            ("number of digits", dict(number=huge_digits), 0, None,
             self.expected_section(number=wrapped)),
            ("number after blank lines", dict(number=b"\n" * (TEN_MB // 2) + b" " * (TEN_MB // 2) + b"3"),
             0, None, self.expected_section()),
        ]
        for what, answers, status, out, catalogue in cases:
            with self.subTest(what):
                got_status, got_out, got_catalogue = self.feed(self.setup_input(**answers))
                self.assertEqual(got_status, status)
                self.assertTrue(got_out == (out or reference), "output differs: ...%r" % got_out[-200:])
                self.assertTrue(got_catalogue == catalogue,
                                "catalogue differs: %r" % (got_catalogue or b"")[:200])


class BinaryAnswerTest(HostileCase):
    """Binary bytes and NULs in the answers that the run goes on with."""

    def test_binary_answers(self):
        rng = random.Random(4242)

        def junk(size=300):
            data = bytes(rng.choice([0, 1, 13, 27, 127, 255]) if rng.random() < 0.3 else
                         rng.randrange(256) for _ in range(size))
            # No line end inside the answer, NUL first and a byte that is no
            # drive letter, no digit and no blank.
            data = data.replace(b"\n", b"\x00")
            return b"\x00" + data + b"\xff"

        _, reference, _ = self.feed(self.setup_input())
        odd_catalogue = os.path.join(self.path(""), "cat").encode() + \
            junk(150).replace(b"/", b"\x01").replace(b"\x00", b"\x02")
        cases = [
            ("drive", dict(drive=junk()), self.expected_section(), None),
            ("catalogue named by binary bytes", dict(catalogue=odd_catalogue), None, odd_catalogue),
            ("number after a NUL", dict(number=b"\x0012"), self.expected_section(number=0), None),
            ("number before binary bytes", dict(number=b" \t\x0b\x0c\r-12" + junk()),
             self.expected_section(number=-12), None),
        ]
        for what, answers, catalogue, elsewhere in cases:
            with self.subTest(what):
                got_status, got_out, got_catalogue = self.feed(self.setup_input(**answers))
                self.assertEqual(got_status, 0)
                self.assertEqual(got_out, reference)
                self.assertEqual(got_catalogue, catalogue)
                if elsewhere:
                    with open(elsewhere, "rb") as f:
                        self.assertEqual(f.read(), self.expected_section())


class EndedInputTest(HostileCase):
    """Standard input that ends inside an answer, at once with VOLDEX set,
    or at the second question: every screen still shown, the defined end."""

    def test_input_ending(self):
        no_catalogue = loading_bytes(2) + b"\r\nCan't open output file \r\n"
        with self.subTest("inside the list path"):
            self.assertEqual(self.feed(b"\n" + self.list_path),
                             (255, dialogue(True) + no_catalogue, None))
        with self.subTest("at once, the list path from VOLDEX"):
            self.assertEqual(self.feed(b"", env=self.env(VOLDEX=self.list_path.decode())),
                             (255, dialogue(False) + no_catalogue, None))
        with self.subTest("after a y"):
            status, out, catalogue = self.feed(self.setup_input() + b"y")
            self.assertEqual(status, 0)
            one_disk = CLEAR + b"\r\n\r\n Finding file matches  "
            self.assertTrue(out.startswith(
                dialogue(True) + loading_bytes(2) + one_disk + b"\033[D|\033[D/\033[D " + QUESTION +
                b"y" + one_disk + b"\033[D-\033[D\\\033[D " + QUESTION + CLEAR + b"\033[2J\033[B"),
                out[-300:])
            self.assertEqual(catalogue, self.expected_section() + self.expected_section(number=4))


class RandomListTest(HostileCase):
    """Description lists of random bytes: the loading marks, the status and
    the whole catalogue are those that the list's records give."""

    def lists(self):
        rng = random.Random(20240601)
        no_ctrl_z = [b for b in range(256) if b != 26]

        def lines(size, alphabet):
            out = bytearray()
            while len(out) < size:
                out += bytes(rng.choice(alphabet) for _ in range(rng.randrange(0, 120)))
                out += rng.choice([b"\n", b"\r\n", b"\r\r\n"])
            return bytes(out)
        printable = list(range(32, 127))
        return [
            ("random lines, 2 KB", lines(2000, no_ctrl_z)),
            ("random lines, 100 KB", lines(100000, no_ctrl_z)),
            ("random bytes with Ctrl-Z", bytes(rng.randrange(256) for _ in range(20000))),
            ("one line of 1 MB", bytes(rng.choice(printable) for _ in range(1 << 20)) + b"\r\n"),
            ("only CRs", b"\r" * 50000),
            ("only Ctrl-Z", b"\x1a" * 5000),
            ("NULs and line ends", lines(30000, [0, 0, 0, 10, 13, 65])),
            ("empty", b""),
        ]

    def names_from(self, records, rng):
        """Up to four file names that begin records of the list."""
        names = set()
        for record in rng.sample(records, min(len(records), 40)):
            name = record[:rng.randint(1, 12)]
            if b"/" in name or b"\0" in name or name.startswith(b"."):
                continue
            names.add(name)
            if len(names) == 4:
                break
        return names

    def test_random_lists(self):
        rng = random.Random(77)
        for what, data in self.lists():
            with self.subTest(what):
                for name in os.listdir(os.fsencode(self.dir)):
                    os.unlink(os.path.join(os.fsencode(self.dir), name))
                records = list_records(data)
                names = self.names_from(records, rng) | {b"NOWHERE.TXT"}
                files = [(n, rng.randrange(0, 5000), (1985 + i, 1 + i, 2 + i)) for i, n in
                         enumerate(sorted(names))]
                self.make_files(files)
                with open(self.list_path, "wb") as f:
                    f.write(data)
                look_up = look_up_in(records)
                described = sum(look_up(n) is not None for n, _, _ in files)
                status, out, catalogue = self.feed(self.setup_input())
                self.assertEqual(status, 0 if described else 1)
                self.assertTrue(out.startswith(dialogue(True) + loading_bytes(len(records)) + CLEAR),
                                out[len(dialogue(True)):][:300])
                self.assertTrue(out.endswith(b"\a\a" if not described else b"\r\n"))
                self.assertEqual(catalogue, section(b"HOSTILE", 3, files, look_up))


class HostileNameTest(HostileCase):
    """File names with control bytes, invalid UTF-8 and 255 bytes: written
    whole, a control byte shown as "?", looked up by the real name: two
    names that are shown alike keep their own descriptions."""

    files = [(b"ctl\x01name", 1, (1990, 1, 2)), (b"ctl?name", 2, (1990, 1, 3)),
             (b"esc\x1b[2Jx", 3, (1990, 1, 4)), (b"nl\nname\r", 4, (1990, 1, 5)),
             (b"\xff\xfe\xc3(", 5, (1990, 1, 6)), (b"\xe9" * 255, 6, (1990, 1, 7)),
             (b"b" * 70, 7, (1990, 1, 8)), (b"csi\xc2\x9b2J\xc2\xa0\xe9\x9b", 8, (1990, 1, 9))]
    list_bytes = b"".join(b"%-30s%s\r\n" % (name, text) for name, text in [
        (b"ctl\x01name", b"the one with SOH"), (b"ctl?name", b"the one with a question mark"),
        (b"esc\x1b[2Jx", b"escape"), (b"csi\xc2\x9b2J\xc2\xa0\xe9\x9b", b"C1 control sequence introducer"), (b"\xff\xfe\xc3(", b"broken UTF-8")]) + \
        b"b" * 70 + b" seventy b\r\n"

    def test_hostile_names(self):
        status, out, catalogue = self.feed(self.setup_input())
        self.assertEqual(status, 0)
        self.assertEqual(catalogue, self.expected_section())
        # Spot checks of the model. The 70 b's fill a record of 80 bytes
        # without its line end: the entry line still ends there.
        self.assertIn(b"b" * 70 + b"       7 01-08-90  " + b"b" * 40 + b" seventy b\r\n"
                      b"csi?2J\xc2\xa0\xe9\x9b" + b" " * 10 + b"8 01-09-90  C1 control sequence introducer\r\n"
                      b"ctl?name" + b" " * 12 + b"1 01-02-90  the one with SOH\r\n", catalogue)
        self.assertIn(b"ctl?name" + b" " * 12 + b"2 01-03-90  the one with a question mark\r\n",
                      catalogue)
        self.assertIn(b"\xe9" * 255 + b"       6 01-07-90  ->>> NO DESCRIPTION FOUND <<<-\r\n",
                      catalogue)
        body = catalogue.replace(b"\r\n", b"")
        self.assertFalse(any(c < 32 or c == 127 for c in body), "a control byte in the catalogue")
        self.assertIsNone(re.search(rb"\xc2[\x80-\x9f]", body), "a C1 control in the catalogue")


LARGEST = 2 ** 63 - 1   # the largest size a file can have


class HugeSizeTest(CatalogueCase):
    """Two sparse files of the largest size on a tmpfs, catalogued as two
    disks: the disk's total passes 2^63 and the run's 2^64, and both are
    written in full; the average size is right."""

    def sparse_disk(self):
        """A directory on a tmpfs holding BIG1 and BIG2 of LARGEST bytes each,
        or None when /dev/shm cannot hold them."""
        if not os.path.isdir("/dev/shm"):
            return None
        disk = tempfile.mkdtemp(prefix="voldex-huge-", dir="/dev/shm")
        self.addCleanup(shutil.rmtree, disk, ignore_errors=True)
        try:
            for name in ("BIG1", "BIG2"):
                put(os.path.join(disk, name), LARGEST)
        except OSError:
            return None
        return disk

    @posix_only
    def test_totals_past_64_bits(self):
        self.write_list("BIG1  the first\n")
        stdin = self.setup(drive="a") + b"yn"
        disk = self.sparse_disk()
        if disk is not None:
            result = self.run_voldex(stdin, env=self.list_env(COLM="6", VOLDEX_DRIVE_A=disk))
            status, out = result.status, result.stdout
        else:
            # A private tmpfs of this run's own, where /dev/shm will not do.
            if os.geteuid() != 0 or shutil.which("unshare") is None:
                self.fail("needs /dev/shm on a tmpfs, or root and unshare for a private one")
            disk = self.path("huge")
            os.mkdir(disk)
            script = ('mount -t tmpfs voldex-huge "$1" && truncate -s %d "$1/BIG1" "$1/BIG2" && '
                      'touch -d "1991-03-15 12:00" "$1/BIG1" "$1/BIG2" || exit 99; exec "$2"'
                      % LARGEST)
            proc = subprocess.run(["unshare", "-m", "--propagation", "private", "sh", "-c", script,
                                   "sh", disk, BINARY], input=stdin, capture_output=True,
                                  env=self.list_env(COLM="6", VOLDEX_DRIVE_A=disk), timeout=60)
            self.assertEqual(proc.stderr, b"")
            status, out = proc.returncode, proc.stdout
        one_disk = [entry_line("BIG1", LARGEST, "03-15-91", "the first\n"),
                    entry_line("BIG2", LARGEST, "03-15-91")]
        self.assertEqual(status, 0, out[-300:])
        self.assertEqual(self.catalogue(), b"".join(
            heading("DISKS", n) + b"".join(one_disk) + footer(2, 2 * LARGEST) for n in (1, 2)))
        self.assertIn(b"Total size: 18446744073709551614 bytes", self.catalogue())
        summary = summary_bytes(2, 2, 2, 4 * LARGEST)
        self.assertTrue(out.endswith(summary), out[-400:])
        self.assertIn(b"36893488147419103228  bytes", summary)
        self.assertIn(b"9223372036854775808.0  bytes", summary)


if __name__ == "__main__":
    unittest.main()
