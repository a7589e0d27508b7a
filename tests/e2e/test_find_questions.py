"""voldex-find on the questions people ask of a collection of disks, each
one command: filters by size, date and disk; several patterns, inverted,
and regular expressions; sorted and limited output; copies and single
copies, folded; the disks that hold matches and counts in every format.
The collection is catalogued by the real voldex from disks of real files
(sparse where large), one disk catalogued twice; hand-made lines only where
voldex could not write them (a date no calendar holds)."""

import csv
import io
import json
import os
import shutil
import tempfile
import unittest

from harness import entry_line, footer, heading
from test_find import env, find, lines_of, require_find, write_catalogue

MIB = 1024 * 1024
# The collection: label, number, files (name, size, date). BACKUP 2 is
# catalogued twice; its files are copies of some of BACKUP 1's, under
# names that differ in case or in Unicode normalisation.
BACKUP_1 = [("DEBIAN.ISO", 650 * MIB, "2003-06-10"), ("README.TXT", 100, "2001-01-01"),
            ("Caf\u00e9.txt", 10, "2010-05-05"), ("demo.zip", 1000, "2003-01-01"),
            ("tools.zip", 2000, "2002-12-31")]
BACKUP_2 = [("README.TXT", 100, "2001-01-01"), ("Cafe\u0301.txt", 10, "2010-05-06"),
            ("debian.iso", 650 * MIB, "2003-06-10"), ("photos.zip", 5000, "2004-02-29")]
GAMES_12 = [("chess.zip", 48213, "1991-03-15"), ("demo2.zip", 300, "1995-05-05"),
            ("old.iso", 100 * MIB, "2003-11-11"), ("tiny.iso", 2000, "2003-12-31")]
DISKS = [("BACKUP", 1, BACKUP_1), ("BACKUP", 2, BACKUP_2), ("BACKUP", 2, BACKUP_2),
         ("GAMES", 12, GAMES_12)]
LIST = "".join(name.ljust(30) + text + "\n" for name, text in [
    ("DEBIAN.ISO", "Debian 3.0, the first disk"),
    ("demo.zip", "A demo of the game"),
    ("tools.zip", "Tools:\ttab and \\ backslash"),
    ("chess.zip", "Chess against the computer"),
    ("photos.zip", "Holiday photos, a demo too")])


class Collection(unittest.TestCase):
    """The catalogue coll.lst of the collection above."""

    maxDiff = None

    @classmethod
    def setUpClass(cls):
        require_find()
        cls.root = tempfile.mkdtemp(prefix="voldex-find-questions-")
        cls.coll = os.path.join(cls.root, "coll.lst")
        write_catalogue(cls.root, cls.coll, DISKS, list_text=LIST)
        # Each entry's line as voldex-find shows it, by (label, number,
        # name), from the first section of that disk; every entry line in
        # order; the headings' line numbers.
        cls.shown, cls.order, cls.headings = {}, [], []
        with open(cls.coll, "rb") as f:
            disk = None
            for number, line in enumerate(f.read().split(b"\r\n"), 1):
                if line.startswith(b"**********>"):
                    words = line.split()
                    disk = (words[1].decode(), int(words[2]))
                    cls.headings.append(number)
                elif disk and line[:1].strip() and not line.startswith(b"Number of files:"):
                    name = line[:13].rstrip() if line[13:14] == b" " else line.split(b" ")[0]
                    key = (disk[0], disk[1], name.decode())
                    cls.shown.setdefault(key, b"%s %d: %s" % (disk[0].encode(), disk[1], line))
                    cls.order.append((number, key))

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.root, ignore_errors=True)

    def lines(self, *keys):
        """The lines of these entries, in the order given."""
        return [self.shown[k] for k in keys]

    def found(self, *keys):
        """The lines of these entries in catalogue order, as often as the
        catalogue holds them."""
        return [self.shown[k] for _, k in self.order if k in keys]

    def answer(self, *args):
        status, out, err = find(*args)
        self.assertEqual(err, b"")
        self.assertEqual(status, 0 if out else 1)
        return lines_of(out)


class TheSixQuestions(Collection):
    """The questions of the manual page's EXAMPLES, each one command."""

    def test_the_big_iso_from_2003(self):
        self.assertEqual(self.answer("--size=+600M", "--newer=2003", "--older=2003", "*.iso", self.coll),
                         self.lines(("BACKUP", 1, "DEBIAN.ISO"), ("BACKUP", 2, "debian.iso"),
                                    ("BACKUP", 2, "debian.iso")),
                         "a disk catalogued twice keeps both sections")
        self.assertEqual(len(self.found(("BACKUP", 2, "debian.iso"))), 2)

    def test_what_is_on_disk_12(self):
        self.assertEqual(self.answer("--disk=GAMES:12", "*", self.coll),
                         self.found(*[("GAMES", 12, n) for n, _, _ in GAMES_12]))

    def test_zip_but_not_the_demos(self):
        self.assertEqual(self.answer("-E", r"^(?!.*demo).*\.zip$", self.coll),
                         self.found(("BACKUP", 1, "tools.zip"), ("BACKUP", 2, "photos.zip"),
                                    ("GAMES", 12, "chess.zip")))

    def test_the_largest_files_and_the_newest(self):
        self.assertEqual(self.answer("--sort=size", "-r", "-m", "3", "*", self.coll),
                         self.lines(("BACKUP", 1, "DEBIAN.ISO"), ("BACKUP", 2, "debian.iso"),
                                    ("BACKUP", 2, "debian.iso")))
        self.assertEqual(self.answer("--sort=date", "-r", "-m3", "*", self.coll),
                         self.lines(("BACKUP", 2, "Cafe\u0301.txt"), ("BACKUP", 2, "Cafe\u0301.txt"),
                                    ("BACKUP", 1, "Caf\u00e9.txt")))

    def test_which_files_have_no_second_copy(self):
        self.assertEqual(self.answer("--single-copy", "--fold", self.coll),
                         self.lines(("BACKUP", 1, "demo.zip"), ("BACKUP", 1, "tools.zip"),
                                    ("BACKUP", 2, "photos.zip"), *[("GAMES", 12, n) for n, _, _ in GAMES_12]),
                         "folded, Café.txt and debian.iso have copies; a disk catalogued twice is one "
                         "disk, each of its files given once")

    def test_which_disks_hold_matches(self):
        self.assertEqual(self.answer("-l", "zip", self.coll), [b"BACKUP 1", b"BACKUP 2", b"GAMES 12"])
        status, out, _ = find("-c", "--format=json", "zip", self.coll)
        self.assertEqual((status, json.loads(out)), (0, {"catalogue": self.coll, "count": 6}))


class Filters(Collection):

    def test_sizes_dates_and_disks(self):
        iso = [("BACKUP", 1, "DEBIAN.ISO"), ("BACKUP", 2, "debian.iso"), ("BACKUP", 2, "debian.iso")]
        cases = [
            (["--size=2000", "*"], [("BACKUP", 1, "tools.zip"), ("GAMES", 12, "tiny.iso")]),
            (["--size=+48213", "--size=-48213", "*"], [("GAMES", 12, "chess.zip")]),  # each must hold
            (["--size=+1k", "--size=-2k", "*"], [("BACKUP", 1, "tools.zip"), ("GAMES", 12, "tiny.iso")]),
            (["--size=-100", "*"], [("BACKUP", 1, "README.TXT"), ("BACKUP", 1, "Caf\u00e9.txt"),
                                    ("BACKUP", 2, "README.TXT"), ("BACKUP", 2, "Cafe\u0301.txt")]),
            (["--size=+650M", "*"], iso),
            (["--size=+650M", "--size=+651M", "*"], []),
            (["--size=100M", "*"], [("GAMES", 12, "old.iso")]),
            # Both bounds are inclusive; a date left short is the whole month
            # or year.
            (["--newer=2003-12-31", "*.iso"], [("GAMES", 12, "tiny.iso")]),
            (["--older=2002-12-31", "--newer=2002-12", "*"], [("BACKUP", 1, "tools.zip")]),
            (["--newer=2004-02-29", "--older=2004-02-29", "*"],
             [("BACKUP", 2, "photos.zip"), ("BACKUP", 2, "photos.zip")]),
            (["--disk=GAMES", "-d", "computer"], [("GAMES", 12, "chess.zip")]),
            (["--disk=BACKUP:1", "--disk=GAMES:12", "demo"], [("BACKUP", 1, "demo.zip"), ("GAMES", 12, "demo2.zip")]),
            (["--disk=GAMES:13", "*"], []),
            (["--disk=games", "*"], []),   # a label as the catalogue stores it
        ]
        for args, want in cases:
            with self.subTest(args=args):
                self.assertEqual(self.answer(*args, self.coll), self.found(*want))

    def test_dates_no_calendar_holds_never_match_a_date_filter(self):
        path = os.path.join(self.root, "odd-dates.lst")
        with open(path, "wb") as f:
            f.write(heading("ODD", 1) + entry_line("A.TXT", 1, "02-30-95") + entry_line("B.TXT", 2, "14-00-95") +
                    entry_line("C.TXT", 3, "03-01-95") + footer(3, 6))
        self.assertEqual([l[:14] for l in self.answer("*", path)], [b"ODD 1: A.TXT  ", b"ODD 1: B.TXT  ",
                                                                    b"ODD 1: C.TXT  "])
        self.assertEqual([l[:14] for l in self.answer("--newer=1995", "*", path)], [b"ODD 1: C.TXT  "])
        self.assertEqual([l[:14] for l in self.answer("--older=1995-02-28", "*", path)], [])
        self.assertEqual(len(self.answer("--size=-2", "*", path)), 2, "a size filter keeps them")

    def test_a_label_with_a_colon(self):
        path = os.path.join(self.root, "colon.lst")
        with open(path, "wb") as f:
            f.write(heading("C:GAMES", 7) + entry_line("GO.ZIP", 5, "03-15-91") + footer(1, 5) +
                    heading("MY DISKS 2", -3) + entry_line("GO.ZIP", 6, "03-15-91") + footer(1, 6))
        self.assertEqual(self.answer("--disk=C:GAMES:7", "go", path), [b"C:GAMES 7: " + entry_line(
            "GO.ZIP", 5, "03-15-91").rstrip(b"\r\n")])
        self.assertEqual(len(self.answer("--disk=C:GAMES", "go", path)), 1)
        self.assertEqual(len(self.answer("--disk=MY DISKS 2:-3", "go", path)), 1)
        self.assertEqual(self.answer("--disk=C", "go", path), [])


class Patterns(Collection):

    def test_several_patterns_inverted_and_regular(self):
        cases = [
            (["-e", "*.iso", "-e", "readme"], [("BACKUP", 1, "DEBIAN.ISO"), ("BACKUP", 1, "README.TXT"),
                                               ("BACKUP", 2, "README.TXT"), ("BACKUP", 2, "debian.iso"),
                                               ("GAMES", 12, "old.iso"), ("GAMES", 12, "tiny.iso")]),
            (["-v", "--disk=GAMES", "-e", "*.iso", "-e", "chess"], [("GAMES", 12, "demo2.zip")]),
            # -v on descriptions: the marker line has none, so it is among them.
            (["-v", "-d", "--disk=GAMES", "game"], [("GAMES", 12, n) for n, _, _ in GAMES_12]),
            (["-v", "-a", "--disk=BACKUP:1", "o"], [("BACKUP", 1, "Caf\u00e9.txt"), ("BACKUP", 1, "README.TXT")]),
            (["-E", "--disk=BACKUP:1", r"^[a-z]+\.zip$"], [("BACKUP", 1, "demo.zip"), ("BACKUP", 1, "tools.zip")]),
            (["-E", "-s", "--disk=BACKUP:1", "^[A-Z]+\\."], [("BACKUP", 1, "DEBIAN.ISO"), ("BACKUP", 1, "README.TXT")]),
            # Composed and case-blind: the pattern's é finds the decomposed
            # name, É the composed one; \W is no \w folded.
            (["-E", "--disk=BACKUP", "CAF\u00c9\\."], [("BACKUP", 1, "Caf\u00e9.txt"), ("BACKUP", 2, "Cafe\u0301.txt")]),
            (["-E", "-s", "--disk=BACKUP", "Caf\u00e9"], [("BACKUP", 1, "Caf\u00e9.txt")]),
            (["-E", "-d", "--disk=GAMES", r"\W{3}"], []),
            (["-E", "-d", r"\t"], [("BACKUP", 1, "tools.zip")]),
        ]
        for args, want in cases:
            with self.subTest(args=args):
                self.assertEqual(self.answer(*args, self.coll), self.found(*want))

    def test_regular_expressions_fold_one_character_to_one(self):
        path = os.path.join(self.root, "strasse.lst")
        with open(path, "wb") as f:
            f.write(heading("S", 1) + entry_line("STRASSE.TXT", 1, "03-15-91") + footer(1, 1))
        self.assertEqual(len(self.answer("stra\u00dfe", path)), 1, "the wildcard search folds ß to ss")
        self.assertEqual(self.answer("-E", "stra\u00dfe", path), [], "as the manual says, -E does not")

    def test_highlighting_maps_back_through_composition(self):
        status, out, _ = find("--color=always", "-E", "--disk=BACKUP:2", "caf\u00e9", self.coll)
        self.assertEqual(status, 0)
        self.assertTrue(out.startswith("\033[36mBACKUP 2\033[m: \033[1;31mCafe\u0301\033[m.txt".encode()), out)

    def test_bad_patterns_and_limits(self):
        cases = [
            (["[z-a]"], b"voldex-find: bad pattern '[z-a]': the range 'z-a' in a '[...]' runs backwards\n"),
            (["-e", "ok", "-e", "[b-a]x"],
             b"voldex-find: bad pattern '[b-a]x': the range 'b-a' in a '[...]' runs backwards\n"),
            (["-E", "[z-a]"], b"voldex-find: bad regular expression '[z-a]': range out of order in character "
                              b"class (at offset 3)\n"),
            (["-E", "(unclosed"], b"voldex-find: bad regular expression '(unclosed': missing closing parenthesis "
                                  b"(at offset 9)\n"),
        ]
        for args, message in cases:
            with self.subTest(args=args):
                status, out, err = find(*args, self.coll)
                self.assertEqual((status, out, err), (2, b"", message))
        path = os.path.join(self.root, "long-name.lst")
        with open(path, "wb") as f:
            f.write(heading("X", 1) + b"a" * 40 + b"!       1 03-15-91  " + b"a" * 70 + b"!\r\n" + footer(1, 1))
        for args in (["(a|aa)+$"], ["-d", "(a|aa)+$"], ["-c", "(a|aa)+$"]):
            with self.subTest(args=args):
                status, out, err = find("-E", *args, path)
                self.assertEqual(status, 2)
                self.assertEqual(len(lines_of(err)), 1, err)
                self.assertIn(b"the regular expression met its limits", err)
                self.assertEqual(out, b"0\n" if "-c" in args else b"")


class OrderAndLimits(Collection):

    def test_sort_keys_and_ties(self):
        def names(*args):
            return [l.split(b": ", 1)[1].split(b" ")[0].decode() for l in self.answer(*args, self.coll)]
        self.assertEqual(names("--sort=name", "--disk=BACKUP:1", "*"),
                         ["Caf\u00e9.txt", "DEBIAN.ISO", "demo.zip", "README.TXT", "tools.zip"])
        self.assertEqual(names("--sort=name", "-s", "--disk=BACKUP:1", "*"),
                         ["Caf\u00e9.txt", "DEBIAN.ISO", "README.TXT", "demo.zip", "tools.zip"])
        # Ties keep catalogue order, also reversed.
        self.assertEqual(self.answer("--sort=size", "readme", self.coll),
                         self.lines(("BACKUP", 1, "README.TXT"), ("BACKUP", 2, "README.TXT"),
                                    ("BACKUP", 2, "README.TXT")))
        self.assertEqual(names("--sort=size", "-r", "*.zip"),
                         ["chess.zip", "photos.zip", "photos.zip", "tools.zip", "demo.zip", "demo2.zip"])
        self.assertEqual(names("--sort=date", "--disk=GAMES", "*"), ["chess.zip", "demo2.zip", "old.iso", "tiny.iso"])
        self.assertEqual([l.split(b":")[0] for l in self.answer("--sort=disk", "-r", "-a", "demo", self.coll)],
                         [b"GAMES 12", b"BACKUP 2", b"BACKUP 2", b"BACKUP 1"], "photos.zip's description")

    def test_max_count_over_every_catalogue(self):
        other = os.path.join(self.root, "other.lst")
        with open(other, "wb") as f:
            f.write(heading("OTHER", 1) + entry_line("BIG.ZIP", 10 ** 9, "03-15-91") + footer(1, 10 ** 9))
        c, o = self.coll.encode(), other.encode()
        status, out, _ = find("-m", "2", "zip", self.coll, other)
        self.assertEqual(lines_of(out), [c + b": " + l for l in self.lines(("BACKUP", 1, "demo.zip"),
                                                                           ("BACKUP", 1, "tools.zip"))])
        # Reading stops there: a catalogue after them is not even opened.
        self.assertEqual(find("-m", "2", "zip", self.coll, os.path.join(self.root, "missing.lst"))[::2],
                         (0, b""))
        status, out, _ = find("--max-count=7", "zip", self.coll, other)
        self.assertTrue(lines_of(out)[-1].startswith(o + b": OTHER 1: BIG.ZIP"), out)
        # Sorted, the first N of the order over all of them.
        status, out, _ = find("--sort=size", "-r", "-m", "2", "zip", self.coll, other)
        self.assertEqual([l.split(b": ")[1] for l in lines_of(out)], [b"OTHER 1", b"GAMES 12"])
        status, out, _ = find("-l", "-m", "2", "zip", self.coll, other)
        self.assertEqual(lines_of(out), [c + b": BACKUP 1", c + b": BACKUP 2"])
        for args in (["-m", "0", "zip"], ["--sort=name", "-m0", "zip"]):
            with self.subTest(args=args):
                self.assertEqual(find(*args, self.coll), (1, b"", b""))

    def test_sorted_rows_in_every_format(self):
        status, out, _ = find("--format=json", "--sort=size", "-m", "1", "*", self.coll)
        rows = [json.loads(l) for l in out.decode().splitlines()]
        self.assertEqual([(r["name"], r["disk"]) for r in rows], [("Caf\u00e9.txt", 1)])
        status, out, _ = find("--format=csv", "--sort=date", "-r", "-m", "1", "*", self.coll)
        rows = list(csv.DictReader(io.StringIO(out.decode(), newline="")))
        self.assertEqual([(r["name"], r["date"], r["label"]) for r in rows],
                         [("Cafe\u0301.txt", "2010-05-06", "BACKUP")])


class Copies(Collection):

    def test_duplicates_by_label_and_number_folded_or_not(self):
        self.assertEqual(self.answer("--duplicates", self.coll), [
            b"README.TXT  100 bytes, on 2 disks:", b"    BACKUP 1", b"    BACKUP 2",
            b"1 file on more than one disk: 1 extra copy, 100 bytes"])
        cafe = "Caf\u00e9.txt  10 bytes, on 2 disks:".encode()
        self.assertEqual(self.answer("--duplicates", "--fold", self.coll), [
            cafe, b"    BACKUP 1", "    BACKUP 2 as Cafe\u0301.txt".encode(),
            b"DEBIAN.ISO  681574400 bytes, on 2 disks:", b"    BACKUP 1", b"    BACKUP 2 as debian.iso",
            b"README.TXT  100 bytes, on 2 disks:", b"    BACKUP 1", b"    BACKUP 2",
            b"3 files on more than one disk: 3 extra copies, 681574510 bytes"])
        status, out, _ = find("--duplicates", "--fold", "--format=json", self.coll)
        groups = [json.loads(l) for l in out.decode().splitlines()]
        self.assertEqual([(g["name"], g["extra_bytes"], [(d["disk"], d["name"]) for d in g["disks"]]) for g in groups],
                         [("Caf\u00e9.txt", 10, [(1, "Caf\u00e9.txt"), (2, "Cafe\u0301.txt")]),
                          ("DEBIAN.ISO", 681574400, [(1, "DEBIAN.ISO"), (2, "debian.iso")]),
                          ("README.TXT", 100, [(1, "README.TXT"), (2, "README.TXT")])])
        status, out, _ = find("--duplicates", "--format=tsv", "--size=-1k", self.coll)
        self.assertEqual(out.decode().splitlines()[0], "name\tsize\tcopies\tcatalogue\tline\tlabel\tdisk\textra_bytes")
        self.assertEqual([r.split("\t")[6] for r in out.decode().splitlines()[1:]], ["1", "2"])
        # A filter keeps a group of which one copy passes; its copies are
        # counted on every disk.
        self.assertEqual(self.answer("--duplicates", "--fold", "--disk=BACKUP:2", "--size=-1k", self.coll),
                         [cafe, b"    BACKUP 1", "    BACKUP 2 as Cafe\u0301.txt".encode(),
                          b"README.TXT  100 bytes, on 2 disks:", b"    BACKUP 1", b"    BACKUP 2",
                          b"2 files on more than one disk: 2 extra copies, 110 bytes"])
        self.assertEqual(self.answer("--duplicates", "--disk=GAMES", self.coll), [])

    def test_single_copies(self):
        self.assertEqual(self.answer("--single-copy", "--disk=BACKUP:2", self.coll),
                         self.lines(("BACKUP", 2, "Cafe\u0301.txt"), ("BACKUP", 2, "debian.iso"),
                                    ("BACKUP", 2, "photos.zip")),
                         "unfolded, debian.iso is no copy of DEBIAN.ISO; each file once")
        status, out, _ = find("--single-copy", "--fold", "--format=csv", "--newer=2004", self.coll)
        rows = list(csv.DictReader(io.StringIO(out.decode(), newline="")))
        self.assertEqual([(r["name"], r["label"], r["disk"]) for r in rows], [("photos.zip", "BACKUP", "2")])
        with open(self.coll, "rb") as f:
            status, out, _ = find("--single-copy", "--fold", "-", stdin=f.read())
        self.assertEqual(lines_of(out), self.answer("--single-copy", "--fold", self.coll),
                         "standard input, read once, gives the same")
        self.assertEqual(self.answer("--single-copy", self.coll, self.coll),
                         [self.coll.encode() + b": " + l for l in self.answer("--single-copy", self.coll)],
                         "the same catalogue twice: the same disks, each file once")


class Outputs(Collection):

    def test_disks_with_matches_and_counts_in_every_format(self):
        status, out, _ = find("-l", "--format=csv", "iso", self.coll)
        rows = list(csv.DictReader(io.StringIO(out.decode(), newline="")))
        self.assertEqual([(r["label"], r["disk"], int(r["line"])) for r in rows],
                         [("BACKUP", "1", self.headings[0]), ("BACKUP", "2", self.headings[1]),
                          ("GAMES", "12", self.headings[3])], "the line of the disk's first heading")
        status, out, _ = find("-l", "--format=json", "--disk=GAMES", "iso", self.coll)
        self.assertEqual(json.loads(out), {"catalogue": self.coll, "line": json.loads(out)["line"],
                                           "label": "GAMES", "disk": 12})
        # A disk catalogued again after a disk without a match: the scan for
        # the next match passes over the heading between them.
        root = tempfile.mkdtemp(prefix="voldex-find-listed-", dir=self.root)
        again = os.path.join(root, "again.lst")
        write_catalogue(root, again, [("A", 1, [("README.TXT", 100, "2001-01-01")]),
                                      ("B", 2, [("go.zip", 5, "2001-01-01")]),
                                      ("A", 1, [("README.TXT", 100, "2001-01-01")])],
                        list_text="README.TXT".ljust(30) + "Read me\n" + "go.zip".ljust(30) + "A game\n")
        for form in ("text", "csv", "json"):
            status, out, _ = find("-l", "--format=" + form, "readme", again)
            rows = out.split(b"\n")[:-1]
            self.assertEqual((status, len(rows) - (form == "csv")), (0, 1), "%s: %r" % (form, out))
        status, out, _ = find("-l", "--format=tsv", "nothing", self.coll)
        self.assertEqual((status, out), (1, b"catalogue\tline\tlabel\tdisk\n"))
        status, out, _ = find("-c", "--format=csv", "zip", self.coll, self.coll)
        self.assertEqual(out, b"catalogue,count\r\n%s,6\r\n%s,6\r\n" % (self.coll.encode(), self.coll.encode()))
        status, out, _ = find("-c", "--format=tsv", "nothing", self.coll)
        self.assertEqual((status, out), (1, b"catalogue\tcount\n%s\t0\n" % self.coll.encode()))

    def test_tsv_rows(self):
        status, out, _ = find("--format=tsv", "tools", self.coll)
        header, row = out.decode().split("\n")[:2]
        self.assertEqual(header.split("\t"), ["catalogue", "line", "label", "disk", "name", "size", "date",
                                              "description", "described", "date_text"])
        self.assertEqual(row.split("\t")[2:], ["BACKUP", "1", "tools.zip", "2000", "2002-12-31",
                                               "Tools:\\ttab and \\\\ backslash", "true", "12-31-102"])

    def test_disks_marks_a_disk_seen_before(self):
        lines = self.answer("--disks", self.coll)
        self.assertEqual(lines[1:3], [b"BACKUP 2: 4 files, 681579510 bytes, footer agrees",
                                      b"BACKUP 2: 4 files, 681579510 bytes, footer agrees, seen before (line %d)"
                                      % self.headings[1]])
        status, out, _ = find("--disks", "--format=json", "--disk=BACKUP:2", self.coll, self.coll)
        self.assertEqual([json.loads(l)["seen_before"] for l in out.decode().splitlines()], [False, True, True, True])
        status, out, _ = find("--disks", self.coll, self.coll)
        self.assertTrue(lines_of(out)[4].endswith(b"seen before (%s, line %d)" % (self.coll.encode(),
                                                                                  self.headings[0])))


class Errors(Collection):

    def test_options_that_do_not_apply_and_failed_opens(self):
        missing = os.path.join(self.root, "missing.lst")
        cases = [
            (["--duplicates", "-c", self.coll], "--duplicates and -c cannot be asked for together"),
            (["--disks", "-d", self.coll], "-d does not apply to --disks"),
            (["--fold", "x", self.coll], "--fold does not apply to a search"),
            (["-c", "--sort=size", "x", self.coll], "--sort does not apply to -c"),
            (["-r", "x", self.coll], "-r needs --sort"),
        ]
        for args, message in cases:
            with self.subTest(args=args):
                self.assertEqual(find(*args), (2, b"", b"voldex-find: %s (try 'voldex-find --help')\n"
                                               % message.encode()))
        self.assertEqual(find("x", missing),
                         (2, b"", b"voldex-find: %s: cannot be opened for reading: No such file or directory\n"
                          % missing.encode()))


if __name__ == "__main__":
    unittest.main()
