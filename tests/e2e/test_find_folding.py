"""voldex-find's Unicode folding, the same on every host: one catalogue whose
names and descriptions are decomposed UTF-8 (as a Mac or Linux disk gives
them), searched with composed patterns given on the command line. The lines
found are fixed here, so that the POSIX build and the Windows build under
wine (which compiles utf8proc from the same sources) must find the same
ones, byte for byte."""

import os
import shutil
import tempfile
import unicodedata
import unittest

import test_find
from harness import section


def nfd(text):
    return unicodedata.normalize("NFD", text).encode("utf-8")


# (name, size, date, description): decomposed, apart from one composed name
# that a decomposed pattern must find as well.
ENTRIES = [
    (nfd("Müller.txt"), 10, "03-15-91", nfd("Brief an Frau Müller")),
    (b"STRASSE.TXT", 20, "03-15-91", nfd("Karte der Straße")),
    (nfd("σοφία.doc"), 30, "03-15-91", nfd("ΣΟΦΊΑ, a Greek word")),
    (nfd("Ångström.dat"), 40, "03-15-91", nfd("Émile's measurements")),
    ("MULLER.TXT".encode(), 50, "03-15-91", "No marks at all"),
    ("Fran\u00e7ais.txt".encode("utf-8"), 60, "03-15-91", "composed on the disk"),
]
CATALOGUE = section("FOLD", 1, ENTRIES)


def shown(*indexes):
    """The output lines for these entries, as voldex-find shows them."""
    lines = CATALOGUE.split(b"\r\n")
    return [b"FOLD 1: " + next(l for l in lines if l.startswith(ENTRIES[i][0] + b" "))
            for i in indexes]


class FoldsAlikeOnEveryHost(unittest.TestCase):

    def setUp(self):
        test_find.require_find()
        self.dir = tempfile.mkdtemp(prefix="voldex-find-fold-")
        self.addCleanup(shutil.rmtree, self.dir, True)
        self.catalogue = os.path.join(self.dir, "fold.lst")
        with open(self.catalogue, "wb") as f:
            f.write(CATALOGUE)

    def test_composed_patterns_find_decomposed_text(self):
        cases = [
            (["M\u00dcLLER"], shown(0)),                  # composed capital, decomposed name
            (["m\u00fcller.txt"], shown(0)),
            (["muller"], shown(4)),                        # the mark is no decoration
            (["stra\u00dfe"], shown(1)),                   # sharp s folds to ss
            (["\u03a3\u039f\u03a6\u038a\u0391"], shown(2)),  # Greek capitals, accented
            (["*\u00e5ngstr\u00f6m.dat"], shown(3)),       # a wildcard over the whole name
            (["?ngstr?m.dat"], shown(3)),                  # '?' is one character, marks and all
            (["fran" + "c\u0327ais"], shown(5)),           # decomposed pattern, composed name
            (["-d", "STRASSE"], shown(1)),
            (["-d", "\u00c9MILE"], shown(3)),
            (["-d", "\u03c3\u03bf\u03c6\u03af\u03b1"], shown(2)),
            (["-a", "m\u00fcller"], shown(0)),             # the name and the description
        ]
        for args, want in cases:
            with self.subTest(args=args):
                status, out, err = test_find.find(*args, self.catalogue)
                self.assertEqual(err, b"")
                self.assertEqual(test_find.lines_of(out), want)
                self.assertEqual(status, 0 if want else 1)


if __name__ == "__main__":
    unittest.main()
