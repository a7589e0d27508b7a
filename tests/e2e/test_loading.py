"""Loading the description list end to end: the loading marks, lists that
cannot be opened, and how the list's bytes become descriptions in the
catalogue."""

import os
import unittest

from harness import (CLEAR, FIXTURES, NO_FILES, CatalogueCase, Scan, answers,
                     can_open_input, dialogue, fill_disk, loading_bytes, put, section,
                     summary_bytes)

DATE = "1991-03-15"
SHOWN = "03-15-91"


class LoadingMarks(CatalogueCase):
    """"Reading input file:  ", a mark at every 30th read (the final read
    that finds the end counts), then the erase."""

    def test_marks_per_record_count(self):
        fill_disk(self.dir, [("Z.TXT", 1, DATE)])
        long_line = b"P" * 99 + b"\n"           # two records: 80 + 20
        cases = [
            ("empty list", b"", 0),
            ("28 records", b"".join(b"L%03d\n" % i for i in range(28)), 28),
            ("29 records", b"".join(b"L%03d\n" % i for i in range(29)), 29),
            ("29 with CR LF", b"".join(b"L%03d\r\n" % i for i in range(29)), 29),
            ("29, last without line end", b"".join(b"L%03d\n" % i for i in range(28)) + b"L",
             29),
            ("29 from long lines", long_line * 14 + b"L\n", 29),
            ("59 records", b"".join(b"L%03d\n" % i for i in range(59)), 59),
            ("119 records", b"".join(b"L%03d\n" % i for i in range(119)), 119),
            ("120 records", b"".join(b"L%03d\n" % i for i in range(120)), 120),
            ("ends at Ctrl-Z", b"".join(b"L%03d\n" % i for i in range(29)) + b"\x1a" +
             b"L\n" * 40, 29),
        ]
        for name, data, records in cases:
            with self.subTest(name):
                if os.path.exists(self.cat):
                    os.unlink(self.cat)
                self.write_list(data)
                result = self.run_voldex(self.setup() + b"n", env=self.list_env())
                self.assertEqual(result.stdout, dialogue(False) + loading_bytes(records) +
                                 Scan().disk(0) + CLEAR + NO_FILES)
                self.assertEqual(result.status, 1)

    def test_expected_mark_bytes(self):
        # The marks stated once as literal bytes.
        self.assertEqual(loading_bytes(28), b"Reading input file:  \033[D ")
        self.assertEqual(loading_bytes(29), b"Reading input file:  \033[D|\033[D ")
        self.assertEqual(loading_bytes(59), b"Reading input file:  \033[D|\033[D/\033[D ")
        self.assertEqual(loading_bytes(120),
                         b"Reading input file:  \033[D|\033[D/\033[D-\033[D\\\033[D ")


class CannotOpenList(CatalogueCase):
    """A list that cannot be opened or read: the message with its path,
    status 255, and nothing written anywhere."""

    def test_cannot_open(self):
        missing = self.path("missing.txt")
        cases = [
            ("missing, from VOLDEX", self.env(VOLDEX=missing), None, missing),
            ("missing, typed", self.env(), missing, missing),
            ("a directory, from VOLDEX", self.env(VOLDEX=self.dir), None, self.dir),
            ("a directory, typed", self.env(), self.root, self.root),
            ("empty, typed", self.env(), "", ""),
            # A path shows its control bytes as '?', as a file name does: an
            # OSC sequence must not retitle the terminal, nor a C1 CSI act.
            ("control bytes, from VOLDEX", self.env(VOLDEX=missing + "\x1b]2;owned\x07\x7f"),
             None, missing + "?]2;owned??"),
            ("control bytes, typed", self.env(), missing + "\x1b]2;x\x07 \xc2\x9b2J\xc2\xa0\r\xe9",
             missing + "?]2;x? ?2J\xc2\xa0?\xe9"),
        ]
        fill_disk(self.dir, [("A.TXT", 1, DATE)])
        for name, env, typed, shown in cases:
            with self.subTest(name):
                stdin = answers(list_path=typed, catalogue=self.cat) + b"y"
                result = self.run_voldex(stdin, env=env)
                self.assertEqual(result.stdout, dialogue(typed is not None) + can_open_input(shown))
                self.assertEqual(result.status, 255)
                self.assertIsNone(self.catalogue())
                self.assertEqual(sorted(os.listdir(self.root)), ["disk"])
                self.assertEqual(os.listdir(self.dir), ["A.TXT"])


class ListBytes(CatalogueCase):
    """List bytes against the descriptions they give, seen in the catalogue.
    Each case: list bytes, COLM, then (file name, description or None)."""

    def check(self, data, colm, files):
        if os.path.exists(self.cat):
            os.unlink(self.cat)
        self.write_list(data)
        fill_disk(self.dir, [(name, 7, DATE) for name, _ in files])
        result = self.run_voldex(self.setup() + b"n", env=self.list_env(COLM=str(colm)))
        expected = [(name, 7, SHOWN, description) for name, description in sorted(files)]
        self.assertEqual(self.catalogue(), section("DISKS", 1, expected))
        described = sum(description is not None for _, description in files)
        self.assertEqual(result.status, 0 if described else 1)

    def test_line_ends(self):
        cases = [
            ("CR LF is one line end", b"A.TXT one\r\nB.TXT two\r\n",
             [("A.TXT", "one\n"), ("B.TXT", "two\n")]),
            ("LF alone", b"A.TXT one\nB.TXT two\n", [("A.TXT", "one\n"), ("B.TXT", "two\n")]),
            ("lone CR kept", b"A.TXT o\rne\nB.TXT two\r\r\n",
             [("A.TXT", "o\rne\n"), ("B.TXT", "two\r\n")]),
            ("CR at the very end kept", b"A.TXT one\r", [("A.TXT", "one\r")]),
            # The list is read 64 KiB at a time: the CR is the last byte of
            # one read and its LF the first of the next.
            ("CR LF split across reads", b"Z.TXT " + b"z" * 65519 + b"\nA.TXT one\r\nB.TXT x\n",
             [("A.TXT", "one\n"), ("B.TXT", "x\n"), ("Z.TXT", "z" * 74)]),
            ("last line without line end", b"A.TXT one\nB.TXT two",
             [("A.TXT", "one\n"), ("B.TXT", "two")]),
            ("Ctrl-Z ends the file", b"A.TXT one\nB.TXT tw\x1ao\nC.TXT three\n",
             [("A.TXT", "one\n"), ("B.TXT", "tw"), ("C.TXT", None)]),
            ("Ctrl-Z first", b"\x1aA.TXT one\n", [("A.TXT", None)]),
            ("NUL ends the text, not the record", b"A.TXT ab\x00cd\nB.TXT x\n",
             [("A.TXT", "ab"), ("B.TXT", "x\n"), ("cd", None)]),
        ]
        for name, data, files in cases:
            with self.subTest(name):
                self.check(data, 6, files)

    def test_lists_from_other_editors(self):
        """A UTF-8 byte-order mark is not part of the first line; a UTF-16
        list with its mark is read as UTF-8, whose bytes the column and the
        pieces of 80 then count."""
        text = "A.TXT caf\u00e9\r\nB.TXT \u20ac two\r\n"
        utf8 = [("A.TXT", "caf\u00e9\n".encode()), ("B.TXT", "\u20ac two\n".encode())]
        long = "C.TXT " + "\u00e9" * 40 + "x\n"   # 86 bytes of UTF-8: a second piece of "x"
        cases = [
            ("UTF-8 with its mark", 6, b"\xef\xbb\xbf" + text.encode(), utf8),
            ("UTF-16, little-endian", 6, b"\xff\xfe" + text.encode("utf-16-le"), utf8),
            ("UTF-16, big-endian", 6, b"\xfe\xff" + text.encode("utf-16-be"), utf8),
            ("the column counts UTF-8 bytes", 8, b"\xff\xfe" + "A.TXT \u00e9\u00e9one\n".encode("utf-16-le"),
             [("A.TXT", "\u00e9one\n".encode())]),
            ("pieces of 80 UTF-8 bytes", 6, b"\xff\xfe" + long.encode("utf-16-le"),
             [("C.TXT", ("\u00e9" * 37).encode())]),
        ]
        for name, colm, data, files in cases:
            with self.subTest(name):
                self.check(data, colm, files)

    def test_long_lines(self):
        line80 = b"A.TXT " + b"a" * 74
        line100 = b"B.TXT " + b"b" * 74 + b"C.TXT " + b"c" * 14
        cases = [
            ("80 characters: the text, then a record of only the line end",
             line80 + b"\nZ.TXT z\n", [("A.TXT", "a" * 74), ("Z.TXT", "z\n")]),
            ("100 characters: the second piece is a record of its own",
             line100 + b"\n", [("B.TXT", "b" * 74), ("C.TXT", "c" * 14 + "\n")]),
        ]
        for name, data, files in cases:
            with self.subTest(name):
                self.check(data, 6, files)

    def test_matching(self):
        cases = [
            ("prefix, first in file order", 9,
             b"FOO.ZIPX first\nFOO.ZIP  second\nREADME.TXT readme\n",
             [("FOO.ZIP", "first\n"), ("README", "T readme\n")]),
            ("case and a leading blank matter", 8,
             b"foo.zip lower\n FOO.ZIP blank\nFOO.ZIP upper\n",
             [("FOO.ZIP", "upper\n"), ("foo.zi", "lower\n"), ("Foo.zip", None)]),
            ("short line: an empty description still matches", 8,
             b"FOO.ZIP\n", [("FOO.ZIP", ""), ("FOO", "")]),
            ("long names are compared whole", 13,
             b"LONGNAME_ABCDxyz wrong\nLONGNAME_ABCDEFGH.TXT right\n",
             [("LONGNAME_ABCDEFGH.TXT", "EFGH.TXT right\n"),
              ("LONGNAME_ABCDEFGH.TX", "EFGH.TXT right\n"),
              ("LONGNAME_ABCDEFGH.TXT.OLD", None)]),
            ("a percent sign is text", 6, b"P.TXT 100%s %d\n", [("P.TXT", "100%s %d\n")]),
        ]
        for name, colm, data, files in cases:
            with self.subTest(name):
                self.check(data, colm, files)


class LargeList(CatalogueCase):
    """A list of 100,000 lines loads whole: its last line still matches."""

    def test_hundred_thousand_lines(self):
        lines = b"".join(b"F%06d.TXT  line %d\n" % (i, i) for i in range(100_000))
        self.write_list(lines + b"LAST.TXT     found at the end\n")
        fill_disk(self.dir, [("F099999.TXT", 3, DATE), ("LAST.TXT", 4, DATE),
                             ("NONE.TXT", 5, DATE)])
        result = self.run_voldex(self.setup() + b"n", env=self.list_env(COLM="13"))
        self.assertEqual(result.stdout, dialogue(False) + loading_bytes(100_001) +
                         Scan().disk(2) + CLEAR + summary_bytes(2, 1, 1, 12))
        self.assertEqual(result.status, 0)
        self.assertEqual(self.catalogue(), section("DISKS", 1, [
            ("F099999.TXT", 3, SHOWN, "line 99999\n"),
            ("LAST.TXT", 4, SHOWN, "found at the end\n"),
            ("NONE.TXT", 5, SHOWN, None)]))


class SampleList(CatalogueCase):
    """The sample FILES.BBS (descriptions from column 13) against a disk
    holding a file for each of its lines, the list itself among them."""

    def test_sample_list(self):
        source = os.path.join(FIXTURES, "FILES.BBS")
        with open(source, "rb") as f:
            data = f.read()
        lines = data.split(b"\n")[:-1]
        names = [line.split(b" ")[0] for line in lines]
        self.assertIn(b"files.bbs", names)
        listed = os.path.join(self.dir, "files.bbs")
        for i, name in enumerate(names):
            if name != b"files.bbs":
                put(os.path.join(os.fsencode(self.dir), name), 100 + i, "1996-07-04")
        put(listed, content=data, date="1996-07-04")
        expected = []
        for name in sorted(names):
            first = next(line for line in lines if line.startswith(name))
            size = len(data) if name == b"files.bbs" else 100 + names.index(name)
            expected.append((name, size, "07-04-96", first[13:] + b"\n"))
        result = self.run_voldex(self.setup() + b"n", env=self.env(VOLDEX=listed, COLM="13"))
        self.assertEqual(result.status, 0)
        self.assertEqual(self.catalogue(), section("DISKS", 1, expected))
        total = sum(e[1] for e in expected)
        self.assertEqual(result.stdout, dialogue(False) + loading_bytes(len(lines)) +
                         Scan().disk(len(names)) + CLEAR +
                         summary_bytes(len(names), 0, 1, total))


if __name__ == "__main__":
    unittest.main()
