"""The manual page voldex-find.1: groff and man take it as it is, it tells
of every option that --help lists, and its examples, and those of the README
and the reference, are what runs of the real voldex-find give on a catalogue
that the real voldex wrote."""

import csv
import os
import re
import shlex
import shutil
import subprocess
import tempfile
import unittest

import documents
from harness import needed
from test_find import FIND, env, require_find, write_catalogue

SOURCE_ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
MANUAL = os.path.join(SOURCE_ROOT, "voldex-find.1")


def render():
    proc = subprocess.run([needed("groff"), "-man", "-Tascii", "-P-cbou", "-rLL=2000n", MANUAL],
                          stdout=subprocess.PIPE, stderr=subprocess.PIPE, check=True)
    return proc.stdout.decode("ascii")


def section_lines(rendered, name):
    lines = rendered.splitlines()
    start = lines.index(name) + 1
    end = next((i for i in range(start, len(lines)) if lines[i] and not lines[i][0].isspace()),
               len(lines))
    return lines[start:end]


class Rendering(unittest.TestCase):

    def test_groff_reports_nothing(self):
        proc = subprocess.run([needed("groff"), "-man", "-ww", "-z", MANUAL], stdout=subprocess.PIPE,
                              stderr=subprocess.PIPE)
        self.assertEqual((proc.returncode, proc.stdout, proc.stderr), (0, b"", b""))

    def test_man_shows_it_within_80_columns(self):
        menv = dict(os.environ, MANPAGER="cat", PAGER="cat", MANWIDTH="80")
        proc = subprocess.run([needed("man"), "./voldex-find.1"], cwd=SOURCE_ROOT, env=menv,
                              stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        self.assertEqual(proc.returncode, 0, proc.stderr)
        text = proc.stdout.decode("utf-8")
        self.assertTrue(text.startswith("VOLDEX-FIND(1)"), text[:100])
        for heading in ("NAME", "SYNOPSIS", "DESCRIPTION", "OPTIONS", "ENVIRONMENT",
                        "EXIT STATUS", "EXAMPLES", "SEE ALSO"):
            self.assertIn("\n" + heading + "\n", text)
        self.assertEqual([l for l in text.splitlines() if len(l) > 80], [])

    def test_every_option_of_help_is_told(self):
        require_find()
        shown = subprocess.run([FIND, "--help"], stdout=subprocess.PIPE, check=True).stdout.decode()
        in_help = set(re.findall(r"--[a-z-]+", shown))
        options = " ".join(section_lines(render(), "OPTIONS"))
        in_page = set(re.findall(r"--[a-z-]+", options))
        self.assertEqual(in_help - {"--colour"}, in_page - {"--colour"})
        for short in re.findall(r"^  (-[a-z]),", shown, re.M):
            self.assertIn(short + ",", options)


# The collection of the EXAMPLES' questions: all.txt.
COLLECTION = [
    ("BACKUP", 1, [("DEBIAN.ISO", 650 * 1024 * 1024, "2003-06-10"), ("README.TXT", 100, "2001-01-01"),
                   ("demo.zip", 1000, "2003-01-01"), ("tools.zip", 2000, "2002-12-31")]),
    ("BACKUP", 2, [("README.TXT", 100, "2001-01-01"), ("debian.iso", 650 * 1024 * 1024, "2003-06-10"),
                   ("photos.zip", 5000, "2004-02-29")]),
    ("GAMES", 12, [("chess.zip", 48213, "1991-03-15"), ("demo2.zip", 300, "1995-05-05")]),
]
COLLECTION_LIST = "".join(name.ljust(30) + text + "\n" for name, text in [
    ("DEBIAN.ISO", "Debian 3.0, disk 1"), ("debian.iso", "Debian 3.0, a copy"),
    ("README.TXT", "Read me first"), ("demo.zip", "A demo of the game"), ("tools.zip", "Disk tools"),
    ("photos.zip", "Holiday photos"), ("chess.zip", "Chess against the computer"),
    ("demo2.zip", "Another demo")])


class Examples(unittest.TestCase):
    """The EXAMPLES, run in a directory holding the catalogues they tell of."""

    def test_examples(self):
        require_find()
        root = tempfile.mkdtemp(prefix="voldex-find-manual-")
        self.addCleanup(shutil.rmtree, root, True)
        write_catalogue(root, os.path.join(root, "catalog.txt"),
                        [("GAMES", 7, [("CHESS.ZIP", 48213, "1991-03-15"),
                                       ("README.TXT", 1024, "2001-01-01")])],
                        list_text="CHESS.ZIP".ljust(30) + "Chess against the computer\n")
        write_catalogue(root, os.path.join(root, "all.txt"), COLLECTION, list_text=COLLECTION_LIST)
        text = section_lines(render(), "EXAMPLES")
        # The examples are indented deeper than the text around them.
        indent = min(len(l) - len(l.lstrip()) for l in text if l.strip().startswith("$ "))
        lines = [l.strip() for l in text if l.strip() and len(l) - len(l.lstrip()) >= indent]
        commands = [i for i, l in enumerate(lines) if l.startswith("$ ")]
        self.assertGreaterEqual(len(commands), 5)
        for n, i in enumerate(commands):
            end = commands[n + 1] if n + 1 < len(commands) else len(lines)
            expected = lines[i + 1:end]
            words = shlex.split(lines[i][2:])
            self.assertEqual(words[0], "voldex-find")
            out_file = None
            if ">" in words:
                out_file = words[words.index(">") + 1]
                words = words[:words.index(">")]
            with self.subTest(command=lines[i]):
                proc = subprocess.run([FIND] + words[1:], cwd=root, env=env(),
                                      stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=60)
                self.assertEqual((proc.returncode, proc.stderr), (0, b""))
                if out_file:
                    with open(os.path.join(root, out_file), "wb") as f:
                        f.write(proc.stdout)
                    with open(os.path.join(root, out_file), newline="") as f:
                        rows = list(csv.DictReader(f))
                    self.assertEqual([r["name"] for r in rows], ["CHESS.ZIP", "README.TXT"])
                else:
                    # The page's lines are compared without their indent.
                    self.assertEqual([l.strip() for l in proc.stdout.decode().splitlines()], expected)


class ReadmeExamples(unittest.TestCase):
    """The README's search and the voldex-find examples of the reference, run
    on the catalogue that the README's example run makes with the real
    voldex."""

    def test_examples(self):
        require_find()
        root = tempfile.mkdtemp(prefix="voldex-find-readme-")
        self.addCleanup(shutil.rmtree, root, True)
        status, _, errors = documents.example_run(root, os.environ["VOLDEX_BINARY"], env())
        self.assertEqual((status, errors), (0, b""))
        for name, heading, least in (("README.md", "A search", 1),
                                     ("docs/voldex-find.md", None, 5)):
            text = documents.section(name, heading) if heading else documents.read(name)
            # Every console block: each command, and the lines up to the next.
            runs = []
            for block in documents.fenced(text, "console"):
                commands = [i for i, l in enumerate(block) if l.startswith("$ ")]
                runs += [(block[i], block[i + 1:commands[n + 1] if n + 1 < len(commands) else len(block)])
                         for n, i in enumerate(commands)]
            self.assertGreaterEqual(len(runs), least, name)
            for line, expected in runs:
                words = shlex.split(line[2:])
                self.assertEqual(words[0], "voldex-find")
                with self.subTest(document=name, command=line):
                    proc = subprocess.run([FIND] + words[1:], cwd=root, env=env(),
                                          stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                          timeout=60)
                    self.assertEqual((proc.returncode, proc.stderr), (0, b""))
                    self.assertEqual(proc.stdout.decode().splitlines(), expected)


if __name__ == "__main__":
    unittest.main()
