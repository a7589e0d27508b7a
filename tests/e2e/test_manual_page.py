"""The manual page and the README's example run: the page renders
without warnings and has every section, and what both say of a run (the
screens' texts, the exit statuses and their messages, the example's answers,
statistics and catalogue) is what the real binary does."""

import calendar
import os
import re
import shutil
import subprocess
import tempfile
import time
import unittest

import documents
from harness import device_node, needed

BINARY = os.environ.get("VOLDEX_BINARY", "")
SOURCE_ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
MANUAL = os.path.join(SOURCE_ROOT, "voldex.1")

SECTIONS = ["NAME", "SYNOPSIS", "DESCRIPTION", "ENVIRONMENT", "FILES", "EXIT STATUS", "EXAMPLES",
            "SEE ALSO"]
DESCRIPTION_PARTS = ["The drive screen", "The description-list screen", "The catalogue screen",
                     "The category screen", "The starting-number screen",
                     "The another-disk question", "The statistics screen"]
FILES_PARTS = ["The description list", "The catalogue"]
VARIABLES = ["COLM", "VOLDEX", "VOLDEX_DRIVE_A", "VOLDEX_DRIVE_B"]

# The example's disk: the listing shows the names; sizes and dates are set here.
EXAMPLE_FILES = {"CHESS.ZIP": (48213, "1991-03-15"), "GO.ZIP": (20480, "1992-06-02"),
                 "README.TXT": (1024, "2001-01-01")}

ANSI = re.compile(rb"\033\[[0-9;]*[A-Za-z]")


def setUpModule():
    if not BINARY or not os.path.exists(BINARY):
        raise AssertionError("VOLDEX_BINARY must name the built voldex binary")


def clean_env(**extra):
    env = {k: v for k, v in os.environ.items()
           if k not in ("COLM", "VOLDEX", "VOLDEX_DRIVE_A", "VOLDEX_DRIVE_B")}
    env["TZ"] = "UTC"
    env.update(extra)
    return env


def run_voldex(stdin_bytes, cwd, env):
    proc = subprocess.run([BINARY], input=stdin_bytes, stdout=subprocess.PIPE,
                          stderr=subprocess.PIPE, cwd=cwd, env=env, timeout=60)
    if proc.stderr:
        raise AssertionError("voldex wrote to standard error: %r" % proc.stderr)
    return proc.returncode, proc.stdout


def put(path, size, date):
    with open(path, "wb") as f:
        f.truncate(size)
    stamp = calendar.timegm(time.strptime(date + " 12:00", "%Y-%m-%d %H:%M"))
    os.utime(path, (stamp, stamp))


def render():
    """The page as plain text, each paragraph on one line."""
    proc = subprocess.run([needed("groff"), "-man", "-Tascii", "-P-cbou", "-rLL=2000n", MANUAL],
                          stdout=subprocess.PIPE, stderr=subprocess.PIPE, check=True)
    return proc.stdout.decode("ascii")


def section_text(rendered, name):
    """The rendered lines of one section, without its heading."""
    lines = rendered.splitlines()
    start = lines.index(name) + 1
    end = next((i for i in range(start, len(lines))
                if lines[i] and not lines[i][0].isspace()), len(lines))
    return lines[start:end]


def blocks(lines):
    """The example blocks of a rendered section: runs of lines indented deeper
    than the text, dedented by the example indent."""
    indent = min(len(l) - len(l.lstrip()) for l in lines if l.strip().startswith("$ "))
    found, current = [], []
    for line in lines + [""]:
        deep = line.strip() and len(line) - len(line.lstrip()) >= indent
        if deep or (current and not line.strip()):
            current.append(line[indent:].rstrip())
        elif current:
            while current and not current[-1]:
                current.pop()
            found.append(current)
            current = []
    while current and not current[-1]:
        current.pop()
    if current:
        found.append(current)
    return found


def squeeze(text):
    return " ".join(text.split())


class Example:
    """Runs a documented example: the list's lines, the disk's file names, the
    printf argument that gives the answers (with drive A as the disk)."""

    def __init__(self, case, list_lines, names, printf_argument):
        self.root = tempfile.mkdtemp(prefix="voldex-manual-")
        case.addCleanup(shutil.rmtree, self.root, True)
        disk = os.path.join(self.root, "disk")
        os.mkdir(disk)
        with open(os.path.join(self.root, "files.bbs"), "w") as f:
            f.write("".join(line + "\n" for line in list_lines))
        case.assertEqual(sorted(names), sorted(EXAMPLE_FILES))
        for name, (size, date) in EXAMPLE_FILES.items():
            put(os.path.join(disk, name), size, date)
        answers = subprocess.run(["printf", printf_argument], stdout=subprocess.PIPE,
                                 check=True).stdout
        self.status, self.stdout = run_voldex(answers, self.root,
                                              clean_env(VOLDEX_DRIVE_A=disk))
        with open(os.path.join(self.root, "catalog.txt"), "rb") as f:
            self.catalogue = f.read()

    def statistics(self):
        """The seven statistic lines of the final screen and the empty line
        among them, as a terminal shows them."""
        screen = self.stdout[self.stdout.rindex(b"\033[2J\033[B"):].decode("ascii")
        lines = [l.expandtabs(8).rstrip() for l in screen.split("\r\n")]
        first = next(i for i, l in enumerate(lines) if "Total number of files with" in l)
        return lines[first:first + 8]

    def section_lines(self, case):
        """The catalogue's lines after the three empty lines that begin it."""
        case.assertTrue(self.catalogue.startswith(b"\r\n\r\n\r\n**********>"), self.catalogue)
        case.assertTrue(self.catalogue.endswith(b" bytes\r\n"), self.catalogue)
        case.assertNotIn(b"\n", self.catalogue.replace(b"\r\n", b""), "every line end is CR LF")
        return self.catalogue[6:-2].decode("ascii").split("\r\n")


class Rendering(unittest.TestCase):
    """groff and man take the page as it is, and its structure is complete."""

    def test_groff_reports_nothing(self):
        proc = subprocess.run([needed("groff"), "-man", "-ww", "-z", MANUAL], stdout=subprocess.PIPE,
                              stderr=subprocess.PIPE)
        self.assertEqual((proc.returncode, proc.stdout, proc.stderr), (0, b"", b""))

    def test_man_shows_the_file_within_80_columns(self):
        env = dict(os.environ, MANPAGER="cat", PAGER="cat", MANWIDTH="80")
        proc = subprocess.run([needed("man"), "./voldex.1"], cwd=SOURCE_ROOT, env=env,
                              stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        self.assertEqual(proc.returncode, 0, proc.stderr)
        text = proc.stdout.decode("utf-8")
        self.assertTrue(text.startswith("VOLDEX(1)"), text[:200])
        for heading in SECTIONS:
            self.assertIn("\n" + heading + "\n", text)
        wide = [line for line in text.splitlines() if len(line) > 80]
        self.assertEqual(wide, [])

    def test_no_line_is_stretched_at_80_columns(self):
        """Justified at 80 columns, no gap between two words is more than two
        blanks wider than the same line set ragged (the page with .na): a
        longer gap is a line stretched around a piece that could not break."""
        def show(path):
            env = dict(os.environ, MANPAGER="cat", PAGER="cat", MANWIDTH="80")
            proc = subprocess.run([needed("man"), path], env=env, stdout=subprocess.PIPE,
                                  stderr=subprocess.PIPE, check=True)
            return proc.stdout.decode("utf-8").splitlines()
        root = tempfile.mkdtemp(prefix="voldex-manual-")
        self.addCleanup(shutil.rmtree, root, True)
        with open(MANUAL) as f:
            source = f.read()
        ragged_path = os.path.join(root, "voldex.1")
        with open(ragged_path, "w") as f:
            f.write(re.sub(r"^(\.TH .*\n)", r"\1.na\n", source, count=1, flags=re.M))
        justified, ragged = show(os.path.join(SOURCE_ROOT, "voldex.1")), show(ragged_path)
        self.assertEqual(len(justified), len(ragged), "adjusting the lines moves no break")
        gap = re.compile(r"(?<=\S) +(?=\S)")
        stretched = []
        for line, plain in zip(justified, ragged):
            self.assertEqual(line.split(), plain.split())
            widened = [len(a) - len(b) for a, b in zip(gap.findall(line), gap.findall(plain))]
            if widened and max(widened) > 2:
                stretched.append(line)
        self.assertEqual(stretched, [])

    def test_sections_and_subsections_in_order(self):
        with open(MANUAL) as f:
            source = f.read()
        headings = re.findall(r"^\.(SH|SS) +\"?([^\"\n]*)\"?$", source, re.M)
        self.assertEqual([name for kind, name in headings if kind == "SH"], SECTIONS)
        shown = [tuple(h) for h in headings]
        description = shown.index(("SH", "DESCRIPTION"))
        environment = shown.index(("SH", "ENVIRONMENT"))
        subsections = [name for kind, name in shown[description:environment] if kind == "SS"]
        self.assertEqual([s for s in subsections if s in DESCRIPTION_PARTS], DESCRIPTION_PARTS)
        files = shown.index(("SH", "FILES"))
        self.assertEqual([name for kind, name in shown[files + 1:files + 3]], FILES_PARTS)
        rendered = render()
        tags = [line.strip() for line in section_text(rendered, "ENVIRONMENT")
                if re.match(r"^ {7}[A-Z_]+( |$)", line)]
        self.assertEqual([t.split()[0] for t in tags], VARIABLES)
        self.assertEqual(set(re.findall(r"\b(COLM|VOLDEX\w*)\b", rendered)),
                         set(VARIABLES))
        self.assertIn("voldex - catalogue the files", section_text(rendered, "NAME")[0])
        self.assertIn("voldex-find(1)", " ".join(section_text(rendered, "SEE ALSO")))


class QuotedScreens(unittest.TestCase):
    """Every screen text that the page quotes in DESCRIPTION is one that a run
    shows (quotes of a few characters are answers, such as "A:", not screens)."""

    def test_quotes_are_on_the_screens(self):
        root = tempfile.mkdtemp(prefix="voldex-manual-")
        self.addCleanup(shutil.rmtree, root, True)
        with open(os.path.join(root, "list.txt"), "w") as f:
            f.write("A.TXT  a file\n")
        os.mkdir(os.path.join(root, "disk"))
        put(os.path.join(root, "disk", "A.TXT"), 10, "1991-03-15")
        status, out = run_voldex(b"\n../list.txt\n../cat.lst\nL\n1\nn", os.path.join(root, "disk"),
                                 clean_env(COLM="7"))
        self.assertEqual(status, 0)
        # A quote is a whole piece of text between line ends and control
        # sequences, or two such pieces in a row (the prompts of two lines).
        pieces = re.split(rb"\033\[[0-9;]*[A-Za-z]|\r\n|\a", out)
        lines = [squeeze(p.decode("ascii")) for p in pieces if p.strip()]
        screens = set(lines) | {a + " " + b for a, b in zip(lines, lines[1:])}
        description = " ".join(section_text(render(), "DESCRIPTION"))
        quotes = [squeeze(q) for q in re.findall(r'"([^"]*)"', description)]
        long_quotes = [q for q in quotes if len(q) >= 8]
        self.assertGreaterEqual(len(long_quotes), 9, quotes)
        for quote in long_quotes:
            with self.subTest(quote=quote):
                self.assertIn(quote, screens)


class ExitStatuses(unittest.TestCase):
    """Each case of EXIT STATUS, brought about for real: the status and the
    last message are those that the page gives (PATH standing for the path)."""

    def setUp(self):
        self.root = tempfile.mkdtemp(prefix="voldex-manual-")
        self.addCleanup(shutil.rmtree, self.root, True)
        self.disk = os.path.join(self.root, "disk")
        os.mkdir(self.disk)
        self.list = os.path.join(self.root, "list.txt")
        with open(self.list, "w") as f:
            f.write("A.TXT  a file\n")
        entries = section_text(render(), "EXIT STATUS")
        self.entries = [(int(m.group(1)), m.group(2)) for m in
                        (re.match(r"^ {7}(\d+) +(.*)$", line) for line in entries) if m]

    def entry_quoting(self, status, message):
        texts = [text for number, text in self.entries if number == status]
        self.assertTrue(any('"%s"' % message in text for text in texts),
                        "no entry %d quotes %r: %r" % (status, message, texts))

    def run_case(self, catalogue, list_path=None, files=("A.TXT",)):
        for name in files:
            put(os.path.join(self.disk, name), 10, "1991-03-15")
        env = clean_env(COLM="7", VOLDEX=list_path or self.list)
        return run_voldex(b"\n" + catalogue.encode() + b"\nL\n1\nn", self.disk, env)

    def test_every_status(self):
        catalogue = os.path.join(self.root, "cat.lst")
        missing = os.path.join(self.root, "none", "list.txt")
        full = device_node(self, os.path.join(self.root, "full"), "full")
        cases = [
            ("no file has a description", dict(catalogue=catalogue, files=("B.TXT",)), 1, None),
            ("list missing", dict(catalogue=catalogue, list_path=missing), 255, missing),
            ("list is a directory", dict(catalogue=catalogue, list_path=self.disk), 255,
             self.disk),
            ("catalogue cannot be opened", dict(catalogue=os.path.join(self.root, "no", "c")),
             255, os.path.join(self.root, "no", "c")),
            ("write fails", dict(catalogue=full), 255, full),
            ("empty disk", dict(catalogue=catalogue, files=()), 255, None),
            ("catalogue is the list", dict(catalogue=self.list), 255, None),
        ]
        for name, args, status, path in cases:
            with self.subTest(case=name):
                for entry in os.listdir(self.disk):
                    os.unlink(os.path.join(self.disk, entry))
                got_status, out = self.run_case(**args)
                self.assertEqual(got_status, status)
                last = ANSI.sub(b"", out).rstrip(b"\r\n\a").split(b"\r\n")[-1].decode()
                if path is not None:
                    self.assertTrue(last.endswith(" " + path), last)
                    last = last[:-len(path)] + "PATH"
                self.entry_quoting(status, last)

    def test_complete_run(self):
        status, out = self.run_case(os.path.join(self.root, "cat.lst"))
        self.assertEqual(status, 0)
        self.assertIn(b"Average file size:", out[out.rindex(b"\033[2J"):])
        self.assertTrue(any(number == 0 and "statistics screen" in text
                            for number, text in self.entries), self.entries)


class ManualExample(unittest.TestCase):
    """The EXAMPLES run, with the page's own list and answers: its
    statistics, status and catalogue are the ones shown."""

    def test_example(self):
        session, statistics, catalogue = blocks(section_text(render(), "EXAMPLES"))
        list_lines = session[session.index("$ cat files.bbs") + 1:]
        list_lines = list_lines[:next(i for i, l in enumerate(list_lines) if l.startswith("$"))]
        names = session[session.index("$ ls /mnt/disk") + 1].split()
        self.assertIn("$ export VOLDEX_DRIVE_A=/mnt/disk", session)
        command = re.fullmatch(r"\$ printf '([^']*)' \| voldex", session[-1])
        self.assertIsNotNone(command, session[-1])
        run = Example(self, list_lines, names, command.group(1))
        self.assertEqual(run.status, 0)
        self.assertEqual(statistics, run.statistics())
        self.assertEqual(catalogue, run.section_lines(self))


class ReadmeExample(unittest.TestCase):
    """The README's example run, carried out as printed on a machine without
    a floppy drive, the scripted use of the reference, and the README's
    pointers to the manual pages."""

    def test_example_run_as_printed(self):
        root = tempfile.mkdtemp(prefix="voldex-readme-")
        self.addCleanup(shutil.rmtree, root, True)
        status, _, errors = documents.example_run(root, BINARY, clean_env())
        self.assertEqual((status, errors), (0, b""))
        text = documents.section("README.md", "An example run")
        shown = documents.fenced(text, "text")
        list_lines = next(b for b in shown if b[0].startswith("CHESS.ZIP"))
        with open(os.path.join(root, "files.bbs")) as f:
            self.assertEqual(f.read().split("\n"), list_lines + [""])
        self.assertEqual(sorted(os.listdir(os.path.join(root, "disk"))), sorted(EXAMPLE_FILES))
        with open(os.path.join(root, "catalog.txt"), "rb") as f:
            catalogue = f.read()
        self.assertTrue(catalogue.startswith(b"\r\n\r\n\r\n**********>"), catalogue)
        self.assertNotIn(b"\n", catalogue.replace(b"\r\n", b""), "every line end is CR LF")
        section_lines = catalogue[6:].decode("ascii").split("\r\n")
        self.assertEqual(section_lines,
                         next(b for b in shown if b[0].startswith("**********>")) + [""])
        readme = documents.read("README.md")
        for pointer in ("`man ./voldex.1`", "`man voldex`", "`man ./voldex-find.1`"):
            self.assertIn(pointer, readme)

    def test_scripted_use(self):
        """The current-directory example, run from the disk's directory as it
        says: three sections that list the disk's files alone."""
        text = documents.section("docs/screens.md", "Scripted use")
        example = re.search(r"^    cd (\S+)\n    printf '([^']*)' \| voldex\n", text, re.M)
        self.assertIsNotNone(example, text)
        root = tempfile.mkdtemp(prefix="voldex-scripted-")
        self.addCleanup(shutil.rmtree, root, True)
        disk = os.path.join(root, example.group(1).lstrip("/"))
        os.makedirs(disk)
        list_path = os.path.join(os.path.dirname(disk), "files.bbs")
        with open(list_path, "w") as f:
            f.write("CHESS.ZIP".ljust(30) + "Chess against the computer\n")
        for name, (size, date) in EXAMPLE_FILES.items():
            put(os.path.join(disk, name), size, date)
        answers = subprocess.run(["printf", example.group(2)], stdout=subprocess.PIPE,
                                 check=True).stdout
        status, _ = run_voldex(answers, disk, clean_env())
        self.assertEqual(status, 0)
        self.assertEqual(sorted(os.listdir(disk)), sorted(EXAMPLE_FILES))
        with open(os.path.join(os.path.dirname(disk), "catalog.txt"), "rb") as f:
            catalogue = f.read().decode("ascii")
        self.assertEqual(re.findall(r"GAMES (\d+)", catalogue), ["7", "8", "9"])
        listed = re.findall(r"^(\S+) +\d+ \d\d-\d\d-\d+ ", catalogue, re.M)
        self.assertEqual(listed, sorted(EXAMPLE_FILES) * 3)


if __name__ == "__main__":
    unittest.main()
