"""voldex-find end to end: catalogues that the real voldex writes from disks
of real files, searched by the real voldex-find over pipes; its CSV and JSON
read back with Python's own parsers; the catalogues that real use leaves
(notes, torn sections, lines of an older format) as small fixtures; every
error's status and message."""

import csv
import io
import json
import os
import shutil
import subprocess
import tempfile
import unittest

from harness import WINE, WINE_PREFIX, command, fill_disk, posix_only

FIND = os.environ.get("VOLDEX_FIND_BINARY", "")


def require_find():
    if not FIND:
        raise unittest.SkipTest("needs voldex-find, built with utf8proc and PCRE2 (Debian packages libutf8proc-dev, libpcre2-dev)")

# The disks of the catalogues below: label, number and files (name, size,
# date). Names with blanks, longer than the name column, not UTF-8,
# decomposed, with a control byte. The names that are not UTF-8 or hold a
# control byte exist only on a POSIX disk: Windows names are UTF-16 and
# have no control characters, so under wine those disks lack them.
NOT_UTF8 = (b"caf\xe9.doc", 300, "1995-06-01")
CONTROL = ("X\x1b[2J.TXT", 1, "1980-01-01")
GAMES_7 = [("CHESS.ZIP", 48213, "1991-03-15"), ("README.TXT", 1024, "2001-01-01"),
           ("a long name with blanks.txt", 7, "1999-12-31"),
           *([] if WINE else [NOT_UTF8]), ("Cafe\u0301 menu.txt", 12, "2024-02-29")]
GAMES_8 = [("CHESS.ZIP", 48213, "1991-03-15"), ("GO.ZIP", 99, "1992-04-04"),
           ("README.TXT", 2048, "2001-01-01")]
TOOLS_1 = [("CHESS.ZIP", 48213, "1991-03-15"), ("EDIT.COM", 5000000, "2107-12-31"),
           *([] if WINE else [CONTROL]), ("CAFE.TXT", 3, "2000-02-29")]
LIST = "".join(name.ljust(30) + text + "\n" for name, text in [
    ("CHESS.ZIP", "Chess against the computer"),
    ("GO.ZIP", "The game of go, \"with\" quotes, and commas"),
    ("EDIT.COM", "Text editor\x1b[31m red"),
    ("README.TXT", "Read me first")]).encode() + b"CAFE.TXT".ljust(30) + b"caf\xe9 cr\xe8me\n"


def env(**extra):
    e = {k: v for k, v in os.environ.items() if k not in ("COLM", "VOLDEX", "NO_COLOR")}
    e["TZ"] = "UTC"
    if WINE:
        e.update(WINE_PREFIX.env())
        # wine makes the program's wide command line from the arguments'
        # bytes in the locale's character set: UTF-8, as they are given.
        e["LC_ALL"] = "C.UTF-8"
    e.update(extra)
    return e


def write_catalogue(root, catalogue, disks, list_text=LIST):
    """Catalogues each (label, number, files) disk with one run of voldex."""
    list_path = os.path.join(root, "list.bbs")
    with open(list_path, "wb") as f:
        f.write(list_text if isinstance(list_text, bytes) else list_text.encode())
    disk = os.path.join(root, "disk")
    os.makedirs(disk, exist_ok=True)
    for label, number, files in disks:
        fill_disk(disk, files)
        answers = b"\n%s\n%s\n%s\n%d\nn" % (list_path.encode(), catalogue.encode(),
                                            label.encode(), number)
        proc = subprocess.run(command(), input=answers, stdout=subprocess.PIPE,
                              stderr=subprocess.PIPE, cwd=disk, env=env(), timeout=60)
        if proc.returncode != 0:
            raise AssertionError("voldex failed: %r" % proc.stdout[-300:])


def lines_of(out):
    """Output lines: ended by LF alone (a description may hold a CR)."""
    return out.split(b"\n")[:-1]


def find(*args, env_extra=None, stdin=None):
    proc = subprocess.run(command(FIND, args), stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                          input=stdin, env=env(**(env_extra or {})), timeout=60)
    return proc.returncode, proc.stdout, proc.stderr


class Catalogues(unittest.TestCase):
    """Two catalogues written by voldex: games.lst (GAMES 7, GAMES 8) and
    tools.lst (TOOLS 1)."""

    maxDiff = None

    @classmethod
    def setUpClass(cls):
        require_find()
        cls.root = tempfile.mkdtemp(prefix="voldex-find-")
        cls.games = os.path.join(cls.root, "games.lst")
        cls.tools = os.path.join(cls.root, "tools.lst")
        write_catalogue(cls.root, cls.games, [("GAMES", 7, GAMES_7), ("GAMES", 8, GAMES_8)])
        write_catalogue(cls.root, cls.tools, [("TOOLS", 1, TOOLS_1)])
        with open(cls.games, "rb") as f:
            cls.games_lines = f.read().split(b"\r\n")
        with open(cls.tools, "rb") as f:
            cls.tools_lines = f.read().split(b"\r\n")

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.root, ignore_errors=True)

    def line_of(self, lines, start):
        """The one catalogue line that begins with `start`... from its disk on."""
        found = [l for l in lines if l.startswith(start)]
        self.assertEqual(len(found), 1, (start, found))
        return found[0]

    def entries(self, lines, name):
        return [l for l in lines if l.startswith(name + b" ")]

    def test_found_by_name_shows_disk_and_entry(self):
        status, out, err = find("chess", self.games)
        self.assertEqual((status, err), (0, b""))
        chess = self.entries(self.games_lines, b"CHESS.ZIP")
        self.assertEqual(out, b"GAMES 7: " + chess[0] + b"\nGAMES 8: " + chess[1] + b"\n")

    def test_what_counts_as_a_name_match(self):
        cases = [
            (["*.zip"], [b"CHESS.ZIP", b"CHESS.ZIP", b"GO.ZIP"]),   # wildcard: the whole name
            (["*.z"], []),
            (["zip"], [b"CHESS.ZIP", b"CHESS.ZIP", b"GO.ZIP"]),     # no wildcard: any part
            (["-s", "zip"], []),
            (["-s", "ZIP"], [b"CHESS.ZIP", b"CHESS.ZIP", b"GO.ZIP"]),
            (["long name"], [b"a long name with blanks.txt"]),
            (["*blanks.txt"], [b"a long name with blanks.txt"]),
            (["CAF\u00c9"], ["Cafe\u0301 menu.txt".encode()]),      # composed, case-blind
            *([] if WINE else [(["caf?.doc"], [b"caf\xe9.doc"])]),   # a byte not UTF-8
            (["against"], []),                                        # descriptions are not names
        ]
        for args, names in cases:
            with self.subTest(args=args):
                status, out, err = find(*args, self.games)
                got = [l.split(b": ", 1)[1][:len(n)] for l, n in zip(lines_of(out), names)]
                self.assertEqual(len(lines_of(out)), len(names), out)
                self.assertEqual(got, names)
                self.assertEqual(status, 0 if names else 1)
                self.assertEqual(err, b"")

    def test_descriptions_and_either(self):
        status, out, _ = find("-d", "COMPUTER", self.games)
        self.assertEqual(status, 0)
        self.assertEqual([l.split(b": ", 1)[1][:9] for l in lines_of(out)], [b"CHESS.ZIP"] * 2)
        status, out, _ = find("-d", "readme", self.games)
        self.assertEqual(status, 1, "the name is not searched with -d")
        status, out, _ = find("-d", "NO DESCRIPTION", self.games)
        self.assertEqual(status, 1, "the marker is no description")
        status, out, _ = find("-a", "go", self.games)
        names = sorted(l.split(b": ", 1)[1].split(b" ")[0] for l in lines_of(out))
        self.assertEqual(names, [b"GO.ZIP"], "the name GO.ZIP; its description holds 'go' too")
        status, out, _ = find("--any", "read", self.games)
        self.assertEqual(len(lines_of(out)), 2)

    def test_several_catalogues_name_their_own(self):
        status, out, err = find("chess", self.games, self.tools)
        self.assertEqual((status, err), (0, b""))
        lines = lines_of(out)
        self.assertEqual(len(lines), 3)
        self.assertTrue(lines[0].startswith(self.games.encode() + b": GAMES 7: CHESS.ZIP"))
        self.assertTrue(lines[2].startswith(self.tools.encode() + b": TOOLS 1: CHESS.ZIP"))
        status, out, _ = find("-c", "chess", self.games, self.tools)
        self.assertEqual(out, b"%s: 2\n%s: 1\n" % (self.games.encode(), self.tools.encode()))
        status, out, _ = find("-c", "nothing", self.games)
        self.assertEqual((status, out), (1, b"0\n"))

    def test_standard_input_as_a_catalogue(self):
        with open(self.tools, "rb") as f:
            status, out, _ = find("edit", "-", stdin=f.read())
        self.assertEqual(status, 0)
        self.assertTrue(out.startswith(b"TOOLS 1: EDIT.COM"), out)

    def test_csv_exports_a_whole_catalogue(self):
        status, out, err = find("--format=csv", "*", self.games, self.tools)
        self.assertEqual((status, err), (0, b""))
        self.assertIn(b"\r\n", out)
        rows = list(csv.DictReader(io.StringIO(out.decode("utf-8", "surrogateescape"), newline="")))
        self.assertEqual(list(rows[0].keys()), ["catalogue", "line", "label", "disk", "name", "size",
                                                "date", "description", "described", "date_text"])
        self.assertEqual(len(rows), len(GAMES_7) + len(GAMES_8) + len(TOOLS_1))
        chess = rows[0]
        self.assertEqual(chess, {"catalogue": self.games, "line": chess["line"], "label": "GAMES",
                                 "disk": "7", "name": "CHESS.ZIP", "size": "48213",
                                 "date": "1991-03-15", "description": "Chess against the computer",
                                 "described": "true", "date_text": "03-15-91"})
        lines = self.games_lines
        self.assertTrue(lines[int(chess["line"]) - 1].startswith(b"CHESS.ZIP"))
        by_name = {r["name"]: r for r in rows}
        go = by_name["GO.ZIP"]
        self.assertEqual(go["description"], 'The game of go, "with" quotes, and commas')
        readme = by_name["README.TXT"]
        self.assertEqual((readme["description"], readme["described"]), ("Read me first", "true"))
        marker = by_name["a long name with blanks.txt"]
        self.assertEqual((marker["description"], marker["described"], marker["date"]),
                         ("", "false", "1999-12-31"))
        self.assertEqual(by_name["EDIT.COM"]["date"], "2107-12-31")
        self.assertEqual(by_name["EDIT.COM"]["description"], "Text editor\x1b[31m red",
                         "CSV keeps the bytes")
        self.assertEqual(by_name["CAFE.TXT"]["description"], "caf\udce9 cr\udce8me",
                         "a description that is not UTF-8 keeps its bytes")

    def test_json_lines(self):
        status, out, err = find("--format=json", "*", self.games)
        self.assertEqual((status, err), (0, b""))
        records = [json.loads(line) for line in out.decode("utf-8").splitlines()]
        self.assertEqual(len(records), len(GAMES_7) + len(GAMES_8))
        first = records[0]
        self.assertEqual(first, {"catalogue": self.games, "line": first["line"], "label": "GAMES",
                                 "disk": 7, "name": "CHESS.ZIP", "size": 48213,
                                 "date": "1991-03-15", "date_text": "03-15-91",
                                 "description": "Chess against the computer", "described": True})
        by_name = {r["name"]: r for r in records}
        self.assertNotIn("name_hex", first)
        self.assertFalse(by_name["a long name with blanks.txt"]["described"])
        self.assertEqual([r["disk"] for r in records if r["name"] == "README.TXT"], [7, 8])
        self.assertEqual(by_name["Cafe\u0301 menu.txt"]["date"], "2024-02-29")
        status, out, _ = find("--format=json", "cafe.txt", self.tools)
        cafe = json.loads(out)
        self.assertEqual(cafe["description"], "caf\ufffd cr\ufffdme")
        self.assertEqual(bytes.fromhex(cafe["description_hex"]), b"caf\xe9 cr\xe8me")
        self.assertNotIn("name_hex", cafe)

    @posix_only
    def test_names_that_only_posix_disks_hold(self):
        """A name that is not UTF-8, and one with a control byte."""
        _, out, _ = find("--format=csv", "*", self.games, self.tools)
        rows = csv.DictReader(io.StringIO(out.decode("utf-8", "surrogateescape"), newline=""))
        by_name = {r["name"]: r for r in rows}
        self.assertEqual(by_name["X?[2J.TXT"]["date"], "1980-01-01")
        self.assertIn("caf\udce9.doc", by_name, "a name that is not UTF-8 keeps its bytes")
        _, out, _ = find("--format=json", "*", self.games)
        by_name = {r["name"]: r for r in map(json.loads, out.decode("utf-8").splitlines())}
        self.assertEqual(bytes.fromhex(by_name["caf\ufffd.doc"]["name_hex"]), b"caf\xe9.doc")

    def test_disks(self):
        def files_and_bytes(files):
            return b"%d files, %d bytes" % (len(files), sum(size for _, size, _ in files))
        status, out, err = find("--disks", self.games, self.tools)
        self.assertEqual((status, err), (0, b""))
        g = self.games.encode()
        self.assertEqual(lines_of(out), [
            g + b": GAMES 7: " + files_and_bytes(GAMES_7) + b", footer agrees",
            g + b": GAMES 8: 3 files, 50360 bytes, footer agrees",
            self.tools.encode() + b": TOOLS 1: " + files_and_bytes(TOOLS_1) + b", footer agrees"])
        status, out, _ = find("--disks", "--format=json", self.games)
        disks = [json.loads(l) for l in out.decode().splitlines()]
        self.assertEqual([(d["label"], d["disk"], d["files"], d["footer_agrees"], d["complete"])
                          for d in disks],
                         [("GAMES", 7, len(GAMES_7), True, True), ("GAMES", 8, 3, True, True)])
        status, out, _ = find("--disks", "--format=csv", self.tools)
        rows = list(csv.DictReader(io.StringIO(out.decode(), newline="")))
        self.assertEqual((rows[0]["files"], rows[0]["footer_bytes"], rows[0]["unreadable"]),
                         (str(len(TOOLS_1)), str(sum(size for _, size, _ in TOOLS_1)), "0"))

    def test_duplicates(self):
        status, out, err = find("--duplicates", self.games, self.tools)
        self.assertEqual((status, err), (0, b""))
        g, t = self.games.encode(), self.tools.encode()
        self.assertEqual(lines_of(out), [
            b"CHESS.ZIP  48213 bytes, on 3 disks:",
            b"    " + g + b": GAMES 7", b"    " + g + b": GAMES 8", b"    " + t + b": TOOLS 1",
            b"1 file on more than one disk: 2 extra copies, 96426 bytes"],
            "README.TXT differs in size; nothing else is on two disks")
        status, out, _ = find("--duplicates", "--format=json", self.games)
        groups = [json.loads(l) for l in out.decode().splitlines()]
        self.assertEqual([(g["name"], g["size"], g["extra_bytes"], [d["disk"] for d in g["disks"]])
                          for g in groups], [("CHESS.ZIP", 48213, 48213, [7, 8])])
        # A catalogue named twice: its disks are the same disks, by label and
        # number, and make no copies of their own files.
        status, out, _ = find("--duplicates", "--format=csv", self.games, self.games)
        rows = list(csv.DictReader(io.StringIO(out.decode("utf-8", "surrogateescape"), newline="")))
        self.assertEqual([(r["name"], r["copies"], r["disk"], r["catalogue"], r["extra_bytes"]) for r in rows],
                         [("CHESS.ZIP", "2", "7", self.games, "48213"),
                          ("CHESS.ZIP", "2", "8", self.games, "48213")])
        self.assertTrue(self.games_lines[int(rows[1]["line"]) - 1].startswith(b"CHESS.ZIP"))
        status, out, _ = find("--duplicates", self.tools)
        self.assertEqual((status, out), (1, b""))

    def test_duplicates_count_a_disk_once(self):
        """A hand-made section that lists a name twice: one disk."""
        H, C = TolerantReading.HEADING, TolerantReading.CHESS
        path = os.path.join(self.root, "twice.lst")
        other = H.replace(b"GAMES 7", b"GAMES 9")
        with open(path, "wb") as f:
            f.write(H + b"\r\n" + C + b"\r\n" + C + b"\r\n" + other + b"\r\n" + C + b"\r\n")
        status, out, _ = find("--duplicates", path)
        self.assertEqual((status, lines_of(out)),
                         (0, [b"CHESS.ZIP  48213 bytes, on 2 disks:", b"    GAMES 7", b"    GAMES 9",
                              b"1 file on more than one disk: 1 extra copy, 48213 bytes"]))
        with open(path, "wb") as f:
            f.write(H + b"\r\n" + C + b"\r\n" + C + b"\r\n")
        status, out, _ = find("--duplicates", path)
        self.assertEqual((status, out), (1, b""))
        other_path = os.path.join(self.root, "other.lst")
        with open(other_path, "wb") as f:
            f.write(other + b"\r\n" + C + b"\r\n")
        with open(path, "rb") as f:
            status, out, _ = find("--duplicates", "-", other_path, path, stdin=f.read())
        self.assertEqual(status, 0, "standard input, read once, and another file")
        self.assertEqual(lines_of(out)[:3], [b"CHESS.ZIP  48213 bytes, on 2 disks:",
                                             b"    (standard input): GAMES 7", b"    %s: GAMES 9" % other_path.encode()])

    def test_colour_and_control_bytes(self):
        status, out, _ = find("--color=always", "edit", self.tools)
        self.assertEqual(out, b"\033[36mTOOLS 1\033[m: \033[1;31mEDIT\033[m.COM      5000000 "
                              b"12-31-207  Text editor?[31m red\n",
                         "in colour, the description's ESC is shown as '?'")
        status, out, _ = find("edit", self.tools, env_extra={"NO_COLOR": "1"})
        self.assertIn(b"Text editor\x1b[31m red", out, "a pipe gets the bytes as they are")
        status, out, _ = find("--color=auto", "edit", self.tools)
        self.assertNotIn(b"\033[1;31m", out, "no colour on a pipe")
        status, out, _ = find("--color=always", "-a", "CHESS", self.games)
        self.assertIn(b"\033[1;31mCHESS\033[m.ZIP", out)
        self.assertIn(b"  \033[1;31mChess\033[m against", out, "both the name and the description")
        status, out, _ = find("--color=always", "-d", "a*st", self.games)
        self.assertIn(b"CHESS.ZIP       48213 03-15-91  Chess \033[1;31magainst\033[m the", out)

    def test_broken_pipe_ends_quietly(self):
        big = os.path.join(self.root, "big.lst")
        with open(self.games, "rb") as f:
            section = f.read()
        with open(big, "wb") as f:
            f.write(section * 20000)
        proc = subprocess.Popen(command(FIND, ["*", big]), stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                env=env())
        proc.stdout.read(100)
        proc.stdout.close()
        self.assertEqual(proc.wait(timeout=60), 0)
        self.assertEqual(proc.stderr.read(), b"")
        proc.stderr.close()


class TolerantReading(unittest.TestCase):
    """What real catalogues hold, as small fixtures."""

    HEADING = b"**********>  GAMES 7  <**********"
    CHESS = b"CHESS.ZIP       48213 03-15-91  Chess"
    GO = b"GO.ZIP             99 04-04-92  ->>> NO DESCRIPTION FOUND <<<-"
    FOOTER = b"Number of files:  2   Total size:    48312 bytes"

    def setUp(self):
        require_find()
        self.dir = tempfile.mkdtemp(prefix="voldex-find-fixture-")
        self.addCleanup(shutil.rmtree, self.dir, True)

    def catalogue(self, data):
        path = os.path.join(self.dir, "cat.lst")
        with open(path, "wb") as f:
            f.write(data)
        return path

    def test_fixtures(self):
        H, C, G, F = self.HEADING, self.CHESS, self.GO, self.FOOTER
        cases = [
            ("LF line ends", b"\n\n\n" + H + b"\n\n" + C + b"\n" + G + b"\n\n" + F + b"\n",
             [b"GAMES 7: " + C, b"GAMES 7: " + G], [b"GAMES 7: 2 files, 48312 bytes, footer agrees"]),
            ("notes between sections",
             b"Lent to Tim: " + C + b"\r\n" + H + b"\r\n" + C + b"\r\n" + G + b"\r\n" + F +
             b"\r\nnote: " + G + b"\r\n",
             [b"GAMES 7: " + C, b"GAMES 7: " + G], [b"GAMES 7: 2 files, 48312 bytes, footer agrees"]),
            ("torn last section, last line cut",
             H + b"\r\n" + C + b"\r\n" + G[:20],
             [b"GAMES 7: " + C], [b"GAMES 7: 1 file, 48213 bytes, incomplete (no footer)"]),
            ("entries run together",
             H + b"\r\n" + C + b"\rGO.ZIP 99 04-04-92\r\n" + b"GO.ZIP 99\r\n" + G + b"\r\n" + F + b"\r\n",
             [b"GAMES 7: " + C + b"\rGO.ZIP 99 04-04-92", b"GAMES 7: " + G],
             [b"GAMES 7: 2 files, 48312 bytes, footer agrees, 1 unreadable line"]),
            ("footer that disagrees, heading twice",
             H + b"\r\n" + C + b"\r\n" + F + b"\r\n" + H + b"\r\n" + G + b"\r\n",
             [b"GAMES 7: " + C, b"GAMES 7: " + G],
             [b"GAMES 7: 1 file, 48213 bytes, footer says 2 files, 48312 bytes",
              b"GAMES 7: 1 file, 99 bytes, incomplete (no footer), seen before (line 1)"]),
            ("a footer whose count agrees and whose bytes do not",
             H + b"\r\n" + C + b"\r\n" + G + b"\r\n" + F.replace(b"48312", b"48313") + b"\r\n",
             [b"GAMES 7: " + C, b"GAMES 7: " + G],
             [b"GAMES 7: 2 files, 48312 bytes, footer says 2 files, 48313 bytes"]),
            ("binary", b"\x00\xff\r\r\n\n" * 50, [], []),
        ]
        for what, data, matches, disks in cases:
            with self.subTest(what):
                path = self.catalogue(data)
                status, out, err = find("*.zip", path)
                self.assertEqual((lines_of(out), err), (matches, b""))
                self.assertEqual(status, 0 if matches else 1)
                status, out, err = find("--disks", path)
                self.assertEqual((lines_of(out), err), (disks, b""))
                self.assertEqual(status, 0 if disks else 1)


class LinesOfEarlierVersions(unittest.TestCase):
    """Entries that earlier versions ran together on one line, and a name
    that holds a size and a date, read by the footer as voldex wrote them."""

    HEADING = TolerantReading.HEADING

    def setUp(self):
        require_find()
        self.dir = tempfile.mkdtemp(prefix="voldex-find-joined-")
        self.addCleanup(shutil.rmtree, self.dir, True)

    def catalogue(self, lines, footer):
        path = os.path.join(self.dir, "cat.lst")
        with open(path, "wb") as f:
            f.write(b"\r\n".join([self.HEADING, b""] + lines + [b"", footer, b""]))
        return path

    def test_run_together_and_split_by_the_footer(self):
        chess = b"CHESS.ZIP       48213 03-15-91  "            # no line end: the next follows
        go = b"GO.ZIP             99 04-04-92  ->>> NO DESCRIPTION FOUND <<<-"
        path = self.catalogue([chess + go], b"Number of files:  2   Total size:    48312 bytes")
        status, out, _ = find("go.zip", path)
        self.assertEqual((status, lines_of(out)), (0, [b"GAMES 7: " + go]))
        _, out, _ = find("--format=json", "*", path)
        rows = [json.loads(l) for l in out.decode().splitlines()]
        self.assertEqual([(r["name"], r["size"], r["description"], r["described"]) for r in rows],
                         [("CHESS.ZIP", 48213, "", True), ("GO.ZIP", 99, "", False)])
        self.assertEqual(rows[0]["line"], rows[1]["line"], "both on the one line")
        _, out, _ = find("--disks", path)
        self.assertEqual(lines_of(out), [b"GAMES 7: 2 files, 48312 bytes, footer agrees"])
        # Without a footer to confirm it, a line whose descriptions fit in 80
        # bytes is one entry, as ever.
        path = self.catalogue([chess + go], b"")
        status, out, _ = find("-c", "go.zip", path)
        self.assertEqual((status, out), (1, b"0\n"))

    def test_a_name_that_holds_a_size_and_a_date(self):
        name = b"Scans from 2019 1234567 01-01-99  x.zip"
        line = name + b"       5 03-15-91  scans"
        path = self.catalogue([line], b"Number of files:  1   Total size:        5 bytes")
        status, out, _ = find("x.zip", path)
        self.assertEqual((status, lines_of(out)), (0, [b"GAMES 7: " + line]))
        _, out, _ = find("--format=csv", "*", path)
        row = list(csv.DictReader(io.StringIO(out.decode(), newline="")))[0]
        self.assertEqual((row["name"], row["size"], row["description"]), (name.decode(), "5", "scans"))

    def test_descriptions_of_markers_are_none(self):
        path = self.catalogue([TolerantReading.CHESS, TolerantReading.GO],
                              b"Number of files:  2   Total size:    48312 bytes")
        status, out, _ = find("-d", "*", path)
        self.assertEqual((status, lines_of(out)), (0, [b"GAMES 7: " + TolerantReading.CHESS]))


class LargeCatalogues(unittest.TestCase):
    """A catalogue large enough that --disks and -c read it in pieces on
    several threads: the disks, their counts and their heading lines, and the
    entries counted, as one thread reads them and as the catalogue holds
    them."""

    @posix_only
    def test_read_by_threads_as_by_one(self):
        require_find()
        root = tempfile.mkdtemp(prefix="voldex-find-large-")
        self.addCleanup(shutil.rmtree, root, True)
        path = os.path.join(root, "cat.lst")

        def entry(name, size, text=b"a game"):
            return name.ljust(13) + b" " + str(size).encode().rjust(7) + b" 03-15-91  " + text

        lines, want, zips = [b"my disks"], [], 0
        for disk in range(1, 2601):
            lines.append(b"**********>  ARCHIVE %d  <**********" % disk)
            heading_line = len(lines)
            lines.append(b"")
            files = size = joined = 0
            # Some sections larger than a reading thread holds.
            large = disk % 1000 == 0
            for i in range(14000 if large else disk % 90):
                if i % 40 == 3 and (i < 40 or not large):   # run together: split where the footer says so
                    lines.append(entry(b"A.TXT", 1234, b"") + entry(b"B.TXT", 5, b"second"))
                    files, size, joined = files + 2, size + 1239, joined + 1
                else:
                    lines.append(entry(b"G%d.ZIP" % i, i * 7 + disk))
                    files, size, zips = files + 1, size + i * 7 + disk, zips + 1
            footer = disk % 9 != 0
            if footer:
                lines += [b"", b"Number of files:  %d   Total size: %8d bytes" % (files, size)]
            else:
                files, size = files - joined, size - 5 * joined
            want.append((heading_line, "ARCHIVE", disk, files, size, footer))
        with open(path, "wb") as f:
            f.write(b"\r\n".join(lines) + b"\r\n")
        self.assertGreater(os.path.getsize(path), 5 << 20)

        def run(args, cores=None):
            proc = subprocess.run(command(FIND, args + [path]), stdout=subprocess.PIPE,
                                  stderr=subprocess.PIPE, env=env(), timeout=60,
                                  preexec_fn=(lambda: os.sched_setaffinity(0, cores)) if cores else None)
            self.assertEqual((proc.returncode, proc.stderr), (0, b""))
            return proc.stdout

        def disks(fmt, cores=None):
            return run(["--disks", "--format=" + fmt], cores)

        rows = [json.loads(l) for l in disks("json").decode().splitlines()]
        self.assertEqual([(r["line"], r["label"], r["disk"], r["files"], r["bytes"], r["complete"]) for r in rows],
                         want)
        self.assertTrue(all(r["footer_agrees"] == r["complete"] for r in rows))
        one_core = {sorted(os.sched_getaffinity(0))[0]}
        for fmt in ("text", "csv", "json"):
            with self.subTest(fmt):
                self.assertEqual(disks(fmt), disks(fmt, one_core))
        # A search's count, read in pieces too.
        self.assertEqual(run(["-c", "g*.zip"]), b"%d\n" % zips)
        for pattern in ("b.txt", "a.txt", "*", "G1"):
            with self.subTest(pattern):
                self.assertEqual(run(["-c", pattern]), run(["-c", pattern], one_core))
        # With the filters, -v, several patterns, the other formats and a
        # regular expression (which one thread reads): as one thread reads.
        self.assertEqual(run(["-c", "--disk=ARCHIVE:1000", "*"]), b"%d\n" % want[999][3])
        self.assertEqual(run(["-c", "--format=json", "--disk=ARCHIVE:1000", "b.txt"]),
                         b'{"catalogue":"%s","count":1}\n' % path.encode())
        for args in (["--disk=ARCHIVE:2000", "*"], ["--disk=ARCHIVE:17", "--disk=ARCHIVE:1999", "g*"],
                     ["--size=+2000", "--size=-3000", "*"], ["--newer=1991-03-15", "-v", "g1*"],
                     ["-e", "b.txt", "-e", "g2*"], ["-d", "second"], ["--format=tsv", "a.txt"],
                     ["-E", "^G1[0-9]\\.ZIP$"]):
            with self.subTest(args=args):
                self.assertEqual(run(["-c"] + args), run(["-c"] + args, one_core))
        for args in (["--disk=ARCHIVE:1000"], ["--disk=ARCHIVE"], ["--format=tsv"]):
            with self.subTest(args=args):
                self.assertEqual(run(["--disks"] + args), run(["--disks"] + args, one_core))
        # A disk catalogued twice, far apart: seen before, wherever the
        # pieces were cut.
        with open(path, "ab") as f:
            f.write(b"**********>  ARCHIVE 3  <**********\r\n\r\n" + entry(b"X.TXT", 1) + b"\r\n")
        last = json.loads(disks("json").decode().splitlines()[-1])
        self.assertEqual((last["disk"], last["seen_before"]), (3, True))
        self.assertEqual(disks("text"), disks("text", one_core))


class Dates(unittest.TestCase):
    """A date that no calendar holds: exported as none, kept as written."""

    def test_dates_no_calendar_holds(self):
        require_find()
        root = tempfile.mkdtemp(prefix="voldex-find-dates-")
        self.addCleanup(shutil.rmtree, root, True)
        path = os.path.join(root, "cat.lst")
        entries = [b"A.TXT               1 14-00-95  ->>> NO DESCRIPTION FOUND <<<-",
                   b"B.TXT               2 02-30-95  ->>> NO DESCRIPTION FOUND <<<-",
                   b"C.TXT               3 02-29-100  ->>> NO DESCRIPTION FOUND <<<-",
                   b"D.TXT               4 02-29-200  ->>> NO DESCRIPTION FOUND <<<-"]
        with open(path, "wb") as f:
            f.write(b"\r\n".join([TolerantReading.HEADING] + entries) + b"\r\n")
        _, out, _ = find("--format=json", "*", path)
        rows = [json.loads(l) for l in out.decode().splitlines()]
        self.assertEqual([(r["date"], r["date_text"]) for r in rows],
                         [(None, "14-00-95"), (None, "02-30-95"), ("2000-02-29", "02-29-100"),
                          (None, "02-29-200")])
        _, out, _ = find("--format=csv", "*", path)
        rows = list(csv.reader(io.StringIO(out.decode(), newline="")))
        self.assertEqual(rows[0][-1], "date_text")
        self.assertEqual([(r[6], r[-1]) for r in rows[1:]],
                         [("", "14-00-95"), ("", "02-30-95"), ("2000-02-29", "02-29-100"), ("", "02-29-200")])


class Errors(unittest.TestCase):
    """Each error: status 2 and one clear line on standard error."""

    def setUp(self):
        require_find()
        self.dir = tempfile.mkdtemp(prefix="voldex-find-errors-")
        self.addCleanup(shutil.rmtree, self.dir, True)
        self.good = os.path.join(self.dir, "good.lst")
        with open(self.good, "wb") as f:
            f.write(TolerantReading.HEADING + b"\r\n" + TolerantReading.CHESS + b"\r\n")

    def test_errors(self):
        missing = os.path.join(self.dir, "missing.lst")
        cases = [
            ([], "voldex-find: no PATTERN given (try 'voldex-find --help')\n"),
            (["chess"], "voldex-find: no CATALOGUE given (try 'voldex-find --help')\n"),
            (["--frobnicate", "x", self.good], "voldex-find: unknown option '--frobnicate'"
                                               " (try 'voldex-find --help')\n"),
            (["-q", "x", self.good], "voldex-find: unknown option '-q' (try 'voldex-find --help')\n"),
            (["--format=xml", "x", self.good],
             "voldex-find: --format takes text, csv, tsv or json, not 'xml' (try 'voldex-find --help')\n"),
            (["[abc", self.good], "voldex-find: bad pattern '[abc': a '[' is not closed by a ']'\n"),
            (["chess", missing], "voldex-find: %s: cannot be opened for reading: No such file or directory\n"
             % missing),
            (["chess", self.dir], "voldex-find: %s: is a directory, not a catalogue\n" % self.dir),
        ]
        for args, message in cases:
            with self.subTest(args=args):
                status, out, err = find(*args)
                self.assertEqual((status, err.decode()), (2, message))
                self.assertEqual(out, b"")

    def test_messages_show_control_bytes_as_question_marks(self):
        evil = os.path.join(self.dir, "evil\033]0;PWNED\007dir")
        status, _, err = find("x", evil)
        self.assertEqual((status, err.decode()),
                         (2, "voldex-find: %s: cannot be opened for reading: No such file or directory\n"
                          % evil.replace("\033", "?").replace("\007", "?")))
        status, _, err = find("[\033[2J", self.good)
        self.assertEqual((status, err), (2, b"voldex-find: bad pattern '[?[2J': a '[' is not closed by a ']'\n"))
        status, _, err = find("--format=\033[2J", "x", self.good)
        self.assertEqual((status, err), (2, b"voldex-find: --format takes text, csv, tsv or json, not '?[2J'"
                                            b" (try 'voldex-find --help')\n"))

    def test_an_unreadable_catalogue_among_others(self):
        missing = os.path.join(self.dir, "missing.lst")
        status, out, err = find("chess", missing, self.good)
        self.assertEqual(status, 2, "an error outweighs a match")
        self.assertTrue(out.startswith(self.good.encode() + b": GAMES 7: CHESS.ZIP"), out)
        self.assertEqual(err.decode(), "voldex-find: %s: cannot be opened for reading: No such file or directory\n"
                         % missing)

    @posix_only
    def test_a_catalogue_that_may_not_be_read(self):
        """The reason of a failed open: a mode that binds (as user nobody,
        when the tests run as root)."""
        locked = os.path.join(self.dir, "locked.lst")
        shutil.copyfile(self.good, locked)
        os.chmod(locked, 0)
        os.chmod(self.dir, 0o755)
        argv = [FIND]
        if os.geteuid() == 0:
            if shutil.which("setpriv") is None:
                self.skipTest("running as root without setpriv: a mode of 000 binds no one here")
            copy = os.path.join(self.dir, "voldex-find")
            shutil.copyfile(FIND, copy)
            os.chmod(copy, 0o755)
            argv = ["setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", copy]
        proc = subprocess.run(argv + ["chess", locked, self.good], stdout=subprocess.PIPE,
                              stderr=subprocess.PIPE, env=env(), timeout=60)
        self.assertEqual(proc.returncode, 2)
        self.assertEqual(proc.stderr.decode(), "voldex-find: %s: cannot be opened for reading: Permission denied\n"
                         % locked)
        self.assertIn(b"GAMES 7: CHESS.ZIP", proc.stdout, "the other catalogue is still searched")

    @posix_only
    def test_output_that_cannot_be_written(self):
        """A device that is full: status 2 and one line that tells so, for
        every kind of output, the help and the version too."""
        for args in (["chess", self.good], ["-c", "chess", self.good], ["-l", "chess", self.good],
                     ["--format=json", "*", self.good], ["--disks", self.good], ["--single-copy", self.good],
                     ["--help"], ["--version"]):
            with self.subTest(args=args), open("/dev/full", "wb") as full:
                proc = subprocess.run(command(FIND, args), stdout=full, stderr=subprocess.PIPE, env=env(),
                                      timeout=60)
                self.assertEqual((proc.returncode, proc.stderr),
                                 (2, b"voldex-find: cannot write to standard output\n"))

    def test_help_and_version(self):
        status, out, err = find("--help")
        self.assertEqual((status, err), (0, b""))
        self.assertTrue(out.startswith(b"Usage: voldex-find [OPTION]... PATTERN CATALOGUE..."))
        for option in (b"--case-sensitive", b"--description", b"--any", b"--count", b"--format",
                       b"--color", b"--disks", b"--duplicates"):
            self.assertIn(option, out)
        status, out, err = find("--version")
        self.assertEqual((status, err), (0, b""))
        self.assertRegex(out.decode(), r"^voldex-find \d+\.\d+\.\d+\n$")


@posix_only
class OutOfMemory(unittest.TestCase):
    """Memory that runs out under an address-space limit: status 2, one
    line on standard error, and on standard output nothing but whole lines
    that the search finds without the limit."""

    MIB = 1024 * 1024

    def setUp(self):
        require_find()
        if shutil.which("prlimit") is None:
            self.fail("prlimit (util-linux) is needed")
        self.dir = tempfile.mkdtemp(prefix="voldex-find-memory-")
        self.addCleanup(shutil.rmtree, self.dir, True)

    def catalogue(self, name, lines):
        path = os.path.join(self.dir, name)
        with open(path, "wb") as f:
            f.write(b"\r\n".join([TolerantReading.HEADING, b""] + lines + [b""]))
        return path

    def limited(self, limit, *args):
        proc = subprocess.run(["prlimit", "--as=%d" % limit, FIND, *args], capture_output=True,
                              env=env(), timeout=60)
        return proc.returncode, proc.stdout, proc.stderr

    def test_a_line_too_long_for_the_memory_left(self):
        small = self.catalogue("small.lst", [TolerantReading.CHESS])
        # The smallest limit, in whole MiB, under which a small search
        # completes: the one below adds less than the long line needs.
        smallest = next((mib * self.MIB for mib in range(4, 257)
                         if self.limited(mib * self.MIB, "chess", small)[0] == 0), None)
        self.assertIsNotNone(smallest, "no limit up to 256 MiB lets a small search complete")
        # A line of 7 MiB, which the reader holds whole, after a match.
        long_line = b"LONG.TXT            1 03-15-91  " + b"chess " * (7 * self.MIB // 6)
        path = self.catalogue("long.lst", [TolerantReading.CHESS, long_line, TolerantReading.GO])
        _, unlimited, _ = find("--color=always", "chess", path)
        for args in (["chess", path], ["--color=always", "chess", path], ["-c", "chess", path],
                     ["--format=json", "*", path], ["--disks", path]):
            with self.subTest(args=args):
                status, out, err = self.limited(smallest + 4 * self.MIB, *args)
                self.assertEqual((status, err), (2, b"voldex-find: out of memory\n"))
                self.assertTrue(out == b"" or out.endswith(b"\n"), "no part of a line")
                if args[0] == "--color=always":
                    self.assertTrue(unlimited.startswith(out))


# The sanitizers reserve terabytes of address space at start-up, so under any
# address-space limit their binary cannot even begin: the sanitizer builds
# have no out-of-memory case, which the ordinary build runs.
if os.environ.get("VOLDEX_SANITIZED") == "1":
    del OutOfMemory


if __name__ == "__main__":
    unittest.main()
