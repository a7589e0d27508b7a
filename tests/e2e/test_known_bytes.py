"""Catalogues and screens of known disks, byte for byte as an earlier build
wrote them: names with control bytes, C1 controls, bytes that are not
UTF-8, UTF-8, blanks and long names; sizes and dates at the edges of what a
line shows; moments around the daylight-saving changes of three time zones
(one of them by half an hour) and their local midnights; a description list
with prefixes, repeats, long lines and odd line ends; and a disk of 1,500
files catalogued twice in one run. Every file is made here with set sizes
and dates; only the expected bytes are kept, in fixtures/known-bytes/.

The expected files were made once, with the build that came before the
scan's rewrite for speed, by running this file with VOLDEX_KNOWN_BYTES=remake
(and VOLDEX_BINARY naming that build); a change that means to alter what
voldex writes makes them again the same way."""

import gzip
import os
import random
import unittest

from harness import WINE, CatalogueCase

KNOWN = os.path.join(os.environ.get("VOLDEX_FIXTURES", ""), "known-bytes")
REMAKE = os.environ.get("VOLDEX_KNOWN_BYTES") == "remake"

# Moments around the changes of 2021 in Europe/Berlin, America/New_York and
# Australia/Lord_Howe: each change a second and half an hour either side,
# and the local midnights of the days around it a second either side.
MOMENTS = [
    1615611599, 1615611600, 1615611601, 1615697999, 1615698000, 1615698001, 1615703400, 1615705199,
    1615705200, 1615705201, 1615707000, 1615780799, 1615780800, 1615780801, 1615867199, 1615867200,
    1615867201, 1616799599, 1616799600, 1616799601, 1616885999, 1616886000, 1616886001, 1616891400,
    1616893199, 1616893200, 1616893201, 1616895000, 1616968799, 1616968800, 1616968801, 1617055199,
    1617055200, 1617055201, 1617368399, 1617368400, 1617368401, 1617454799, 1617454800, 1617454801,
    1617460200, 1617461999, 1617462000, 1617462001, 1617463800, 1617542999, 1617543000, 1617543001,
    1617629399, 1617629400, 1617629401, 1633094999, 1633095000, 1633095001, 1633181399, 1633181400,
    1633181401, 1633186800, 1633188599, 1633188600, 1633188601, 1633190400, 1633265999, 1633266000,
    1633266001, 1633352399, 1633352400, 1633352401, 1635544799, 1635544800, 1635544801, 1635631199,
    1635631200, 1635631201, 1635640200, 1635641999, 1635642000, 1635642001, 1635643800, 1635721199,
    1635721200, 1635721201, 1635807599, 1635807600, 1635807601, 1636171199, 1636171200, 1636171201,
    1636257599, 1636257600, 1636257601, 1636263000, 1636264799, 1636264800, 1636264801, 1636266600,
    1636347599, 1636347600, 1636347601, 1636433999, 1636434000, 1636434001,
]

# Dates at the edges of the catalogue's years (before 1980, the last day of
# 2107 and past it, far past what a calendar holds) and of a UTC day.
EDGE_MOMENTS = [-2208988800, -1, 0, 315532799, 315532800, 946684799, 946684800, 951782400,
                4354819199, 4354819200, 1 << 40]

# Sizes around the column's seven digits and far beyond it (sparse files).
SIZES = [0, 1, 9, 10, 999999, 1000000, 9999999, 10000000, 123456789012, (1 << 40) + 5]

ODD_NAMES = [
    b"A", b"a", b"AB", b"B.TXT", b"GAME", b"GAME0001.ZIP", b"GAME0001.ZIPX", b"README",
    b"CTRL\x01\x1b[31m.TXT", b"DEL\x7f.TXT", b"C1\xc2\x9b2J.TXT", b"LONEC2\xc2", b"\xc2\xc2\x85X",
    b"NL\nX", b"TAB\tX", b"CR\rX",
    b"\xff\xfe.BIN", b"\x80LEAD", b"LATIN\xe9.TXT",
    "\u00e9t\u00e9.txt".encode(), "\u65e5\u672c\u8a9e.txt".encode(), "\u00dcn\u00efc\u00f6d\u00e9".encode(),
    b"TWELVE.CHARS", b"THIRTEEN.CHAR", b"FOURTEEN.CHARS", b"N" * 80, b"M" * 81, b"L" * 255,
    b"WITH SPACE.TXT", b" LEAD", b"TRAIL ", b"~tilde", b"{brace}",
]


def odd_files():
    """(name, size, moment) for every file of the odd disk."""
    files = []
    for i, name in enumerate(ODD_NAMES):
        files.append((name, SIZES[i % len(SIZES)], EDGE_MOMENTS[i % len(EDGE_MOMENTS)]))
    for i, moment in enumerate(MOMENTS):
        files.append(((b"T%03d" % i) + (b".DST" if i % 2 else b".dst"), i * 37, moment))
    for i, moment in enumerate(EDGE_MOMENTS):
        files.append((b"EDGE%02d" % i, SIZES[-1 - i % len(SIZES)], moment))
    return files


def odd_list():
    """A list that describes some of the odd names exactly, some through a
    longer line that begins with them, some twice; with long lines, an empty
    description, one cut by a NUL, a CR LF and a last line without its end."""
    lines = [
        b"GAME0001.ZIP                  The first game\r\n",
        b"GAME                          Whatever begins with GAME\n",
        b"GAME0001.ZIP                  Never: an earlier line describes it\n",
        b"README.1ST                    Describes README through its prefix\n",
        b"A                             One letter\n",
        b"a                             One small letter\n",
        b"CTRL\x01\x1b[31m.TXT             Control \x1b[0mbytes\n",
        b"\xff\xfe.BIN                      Not UTF-8 \xff\n",
        "\u00e9t\u00e9.txt                      Summer \u00e9t\u00e9\n".encode(),
        b"T001.DST                      " + b"long " * 30 + b"\n",
        b"T002.dst                      \n",
        b"T003.DST                      cut\x00here\n",
        b"N" * 80 + b"more after the eightieth\n",
        b"THIRTEEN.CHAR                 Thirteen\n",
        b"FOURTEEN.CHAR                 Not fourteen: a prefix of it\n",
        b"EDGE03                        The last line, without its end",
    ]
    return b"".join(lines)


def many_files(count=1500, seed=30):
    rng = random.Random(seed)
    files = []
    for i in range(count):
        stem = rng.choice([b"GAME", b"game", b"Util", b"ZIP", b"a", b"\xe9t\xe9", b"_x", b"\x7fDEL"])
        files.append((b"%s%05d.%s" % (stem, i, rng.choice([b"ZIP", b"TXT", b"arj"])),
                      rng.randrange(0, 3000000), rng.randrange(300000000, 1700000000)))
    return files


def make(directory, files):
    for name, size, moment in files:
        path = os.path.join(os.fsencode(directory), name)
        with open(path, "wb") as f:
            f.truncate(size)
        os.utime(path, (moment, moment))


@unittest.skipIf(WINE, "names a Windows disk cannot hold")
class KnownBytes(CatalogueCase):

    def check(self, name, catalogue, screen):
        """Compares with the kept bytes, or keeps them when remaking."""
        for kind, got in (("catalogue", catalogue), ("screen", screen)):
            path = os.path.join(KNOWN, "%s.%s.gz" % (name, kind))
            if REMAKE:
                os.makedirs(KNOWN, exist_ok=True)
                with gzip.GzipFile(path, "wb", mtime=0) as f:
                    f.write(got)
                continue
            with gzip.open(path, "rb") as f:
                expected = f.read()
            if got != expected:
                at = next((i for i, (a, b) in enumerate(zip(got, expected)) if a != b),
                          min(len(got), len(expected)))
                self.fail("%s of %s differs at byte %d: %r, expected %r" % (
                    kind, name, at, got[max(0, at - 60):at + 60], expected[max(0, at - 60):at + 60]))

    def run_disk(self, keys, **env):
        if os.path.exists(self.cat):
            os.unlink(self.cat)
        result = self.run_voldex(self.setup(label="KNOWN", number="32766") + keys, env=self.list_env(**env))
        self.assertIn(result.status, (0, 1))
        # The list's path is the test's own: the screen never shows it.
        self.assertNotIn(os.fsencode(self.root), result.stdout)
        return self.catalogue(), result.stdout

    def test_odd_names_sizes_and_dates_in_four_time_zones(self):
        make(self.dir, odd_files())
        os.mkdir(os.path.join(self.dir, "SUBDIR"))
        os.mkfifo(os.path.join(self.dir, "FIFO"))
        os.symlink("GAME", os.path.join(self.dir, "LINK-TO-GAME"))
        os.symlink("nowhere", os.path.join(self.dir, "DANGLING"))
        make(self.dir, [(b".hidden", 5, 0)])
        self.write_list(odd_list())
        for zone in ("UTC", "Europe/Berlin", "America/New_York", "Australia/Lord_Howe"):
            with self.subTest(zone=zone):
                self.check("odd-" + zone.replace("/", "-"), *self.run_disk(b"n", TZ=zone))
        with self.subTest(column=12):
            self.check("odd-column-12", *self.run_disk(b"n", TZ="Europe/Berlin", COLM="12"))

    def test_a_disk_of_many_files_twice_in_one_run(self):
        files = many_files()
        make(self.dir, files)
        self.write_list(b"".join(name.ljust(30) + b"about " + name + b"\r\n" for name, _, _ in files[::2]))
        self.check("many", *self.run_disk(b"yn", TZ="Europe/Berlin"))


if __name__ == "__main__":
    unittest.main()
