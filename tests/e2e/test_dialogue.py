"""The setup dialogue end to end: its exact screens, how each answer is
read and what it selects, and answers that end early or carry odd bytes."""

import os
import shutil
import subprocess
import unittest

from harness import (BINARY, CLEAR, DIRECTORY_FAILURE, QUESTION, WINE, CatalogueCase, posix_only, Scan, answers, can_open_input,
                     can_open_output, dialogue, drive_note, entry_line, fill_disk, loading_bytes,
                     section, summary_bytes)

DATE = "1991-03-15"
SHOWN = "03-15-91"


class WholeDialogue(CatalogueCase):
    """The exact bytes of a run with and without VOLDEX."""

    def setUp(self):
        super().setUp()
        self.write_list("A.TXT  alpha file\n")
        fill_disk(self.dir, [("A.TXT", 100, DATE)])
        self.expected_section = section("DISKS", 1, [("A.TXT", 100, SHOWN, "alpha file\n")])

    def expected_run(self, with_list_screen):
        return (dialogue(with_list_screen) + loading_bytes(1) + Scan().disk(1) + CLEAR +
                summary_bytes(1, 0, 1, 100))

    def test_without_voldex_all_five_screens(self):
        result = self.run_voldex(answers(list_path=self.list, catalogue=self.cat) + b"n",
                                 env=self.env(COLM="7"))
        self.assertEqual(result.stdout, self.expected_run(True))
        self.assertEqual(result.status, 0)
        self.assertEqual(self.catalogue(), self.expected_section)

    def test_with_voldex_no_list_screen(self):
        result = self.run_voldex(self.setup() + b"n", env=self.list_env(COLM="7"))
        self.assertEqual(result.stdout, self.expected_run(False))
        self.assertEqual(result.status, 0)
        self.assertEqual(self.catalogue(), self.expected_section)

    def test_voldex_empty_is_an_empty_path_not_asked_for(self):
        # The second answer line is taken as the catalogue path.
        result = self.run_voldex(self.setup(), env=self.env(VOLDEX=""))
        self.assertEqual(result.stdout, dialogue(False) + can_open_input(""))
        self.assertEqual(result.status, 255)
        self.assertIsNone(self.catalogue())

    def test_arguments_are_ignored(self):
        result = self.run_voldex(self.setup() + b"n", env=self.list_env(COLM="7"),
                                 args=("-h", "--version", self.path("other.lst"), "B:"))
        self.assertEqual(result.stdout, self.expected_run(False))
        self.assertEqual(result.status, 0)
        self.assertEqual(self.catalogue(), self.expected_section)
        self.assertFalse(os.path.exists(self.path("other.lst")))


class DriveAnswer(CatalogueCase):
    """Only a first letter a/A or b/B picks a drive; all else is the
    working directory."""

    def three_disks(self):
        """Drive directories for A and B and the working directory, one file
        each (ON_A.TXT, ON_B.TXT, HERE.TXT), all three described by the list.
        Returns the two drive directories."""
        drive_a, drive_b = self.path("floppy-a"), self.path("floppy-b")
        os.mkdir(drive_a)
        os.mkdir(drive_b)
        fill_disk(drive_a, [("ON_A.TXT", 1, DATE)])
        fill_disk(drive_b, [("ON_B.TXT", 2, DATE)])
        fill_disk(self.dir, [("HERE.TXT", 3, DATE)])
        self.write_list("ON_A.TXT a\nON_B.TXT b\nHERE.TXT h\n")
        return drive_a, drive_b

    def test_drive_answers(self):
        drive_a, drive_b = self.three_disks()
        env = self.list_env(COLM="9", VOLDEX_DRIVE_A=drive_a, VOLDEX_DRIVE_B=drive_b)
        on_a = ("ON_A.TXT", 1, SHOWN, "a\n")
        on_b = ("ON_B.TXT", 2, SHOWN, "b\n")
        here = ("HERE.TXT", 3, SHOWN, "h\n")
        for answer, files in [("a", on_a), ("A:", on_a), ("b", on_b), ("B", on_b),
                              ("bx", on_b), ("c", here), (" a", here), ("", here),
                              ("\x00a", here)]:
            with self.subTest(answer=answer):
                if os.path.exists(self.cat):
                    os.unlink(self.cat)
                result = self.run_voldex(self.setup(drive=answer), env=env)
                self.assertEqual(result.status, 0)
                self.assertEqual(self.catalogue(), section("DISKS", 1, [files]))

    @posix_only
    def test_unset_drive_variables_name_the_floppy_mount_points(self):
        """Drive A is /media/floppy0 and drive B /media/floppy1 when the
        variables are unset: each gets a disk of its own under those names in
        a private mount namespace, so the host's /media is not touched. On a
        machine without them, the failure tells which directory was meant
        and which variable names another."""
        if os.geteuid() != 0 or shutil.which("unshare") is None:
            self.skipTest("private mounts on /media need root and unshare")
        if not os.path.isdir("/media"):
            self.skipTest("no /media to mount over")
        drive_a, drive_b = self.three_disks()
        script = ('mount -t tmpfs voldex-media /media || exit 99; [ "$4" = without ] || '
                  '{ mkdir /media/floppy0 /media/floppy1 && '
                  'mount --bind "$1" /media/floppy0 && mount --bind "$2" /media/floppy1 || exit 99; }; '
                  'exec "$3"')
        probe = subprocess.run(["unshare", "-m", "--propagation", "private", "sh", "-c",
                                "mount -t tmpfs voldex-probe /media"], capture_output=True)
        if probe.returncode != 0:
            self.skipTest("no private mounts here: %r" % probe.stderr)
        # A variable set to the empty value names no directory at all: the
        # default is taken only when it is unset.
        cases = [("a", "with", {}, ("ON_A.TXT", 1, SHOWN, "a\n"), b""),
                 ("b", "with", {}, ("ON_B.TXT", 2, SHOWN, "b\n"), b""),
                 ("a", "with", {"VOLDEX_DRIVE_A": ""}, None, drive_note("A", "")),
                 ("b", "with", {"VOLDEX_DRIVE_B": ""}, None, drive_note("B", "")),
                 ("a", "without", {}, None, drive_note("A")),
                 ("b", "without", {}, None, drive_note("B"))]
        for answer, floppies, extra, files, note in cases:
            with self.subTest(answer=answer, floppies=floppies, **extra):
                if os.path.exists(self.cat):
                    os.unlink(self.cat)
                proc = subprocess.run(
                    ["unshare", "-m", "--propagation", "private", "sh", "-c", script, "sh",
                     drive_a, drive_b, BINARY, floppies],
                    input=self.setup(drive=answer) + b"n", capture_output=True,
                    env=self.list_env(COLM="9", **extra), cwd=self.dir, timeout=60)
                self.assertEqual(proc.stderr, note)
                if files is None:
                    self.assertEqual(proc.returncode, 255)
                    self.assertTrue(proc.stdout.endswith(DIRECTORY_FAILURE), proc.stdout[-100:])
                    self.assertEqual(self.catalogue(), b"")
                else:
                    self.assertEqual(proc.returncode, 0)
                    self.assertEqual(self.catalogue(), section("DISKS", 1, [files]))


class StartingNumber(CatalogueCase):
    """The number answer, seen in the disk headings; the rest of its line is
    consumed, so the first key is the byte after it."""

    def test_starting_numbers(self):
        self.write_list("A.TXT x\n")
        fill_disk(self.dir, [("A.TXT", 5, DATE)])
        files = [("A.TXT", 5, SHOWN, "x\n")]
        cases = [
            (b"12\nn", [12]),
            (b"  -3\nn", [-3]),
            (b"+5\nn", [5]),
            (b"7abc\nn", [7]),
            (b"7yy\nn", [7]),           # the y's on the number's line are no keys
            (b"abc\nn", [0]),
            (b"-\nn", [0]),
            (b"40000\nn", [-25536]),
            (b"70000\nn", [4464]),
            (b"\n\n9\nn", [9]),        # empty lines do not end the read
            (b"\t 32767\nyn", [32767, -32768]),
            (b"3\nyYn", [3, 4, 5]),
            (b"-32769\nn", [32767]),    # below -32768 it wraps too
            (b"-65537\nn", [-1]),
            (b"3\n\ny", [3]),          # Enter is a key: it ends the run, the y is never read
        ]
        for number, disks in cases:
            with self.subTest(number=number):
                if os.path.exists(self.cat):
                    os.unlink(self.cat)
                stdin = b"\n" + self.cat.encode() + b"\nDISKS\n" + number
                result = self.run_voldex(stdin, env=self.list_env(COLM="6"))
                self.assertEqual(result.status, 0)
                self.assertEqual(self.catalogue(),
                                 b"".join(section("DISKS", n, files) for n in disks))
                self.assertEqual(result.stdout.count(QUESTION), len(disks))


class DescriptionColumn(CatalogueCase):
    """COLM picks where a list line's description starts; out-of-range
    columns are clamped."""

    def test_colm_values(self):
        line = b"F.TXT" + bytes(ord("0") + i % 10 for i in range(5, 79)) + b"\n"
        self.assertEqual(len(line), 80)
        self.write_list(line)
        fill_disk(self.dir, [("F.TXT", 9, DATE)])
        cases = [
            ({}, line[30:]),
            ({"COLM": "45"}, line[45:]),
            ({"COLM": "  +12abc"}, line[12:]),
            ({"COLM": "abc"}, line),
            ({"COLM": ""}, line),
            ({"COLM": "-3"}, line),            # negative: the whole stored text
            ({"COLM": "70000"}, b""),          # 4464: beyond the text
            ({"COLM": "80"}, b""),
            ({"COLM": "79"}, b"\n"),
            # Not COLM, so the default stays; but Windows does not tell
            # upper from lower case in variable names.
            ({"colm": "45"}, line[45:] if WINE else line[30:]),
        ]
        for extra, description in cases:
            with self.subTest(env=extra):
                if os.path.exists(self.cat):
                    os.unlink(self.cat)
                result = self.run_voldex(self.setup(), env=self.list_env(**extra))
                self.assertEqual(result.status, 0)
                self.assertEqual(self.catalogue(),
                                 section("DISKS", 1, [("F.TXT", 9, SHOWN, description)]))


class InputEnding(CatalogueCase):
    """Standard input ending at each prompt: every screen is still shown and
    the run goes on with what it has."""

    def test_input_ending_at_each_prompt(self):
        self.write_list("A.TXT  alpha\n")
        fill_disk(self.dir, [("A.TXT", 10, DATE)])
        env = self.env(COLM="7")
        lst, cat = self.list.encode(), self.cat.encode()
        head = dialogue(True) + loading_bytes(1)
        described = [("A.TXT", 10, SHOWN, "alpha\n")]

        def full_run(label, number, key):
            return (head + Scan().disk(1, key) + CLEAR + summary_bytes(1, 0, 1, 10),
                    0, section(label, number, described))

        cases = [
            (b"", (dialogue(True) + can_open_input(""), 255, None)),
            (b"b\n", (dialogue(True) + can_open_input(""), 255, None)),
            (b"\n" + lst + b"\n", (head + can_open_output(""), 255, None)),
            (b"\n" + lst + b"\n" + cat + b"\n", full_run("", 0, b"")),
            (b"\n" + lst + b"\n" + cat + b"\nLBL", full_run("LBL", 0, b"")),
            (b"\n" + lst + b"\n" + cat + b"\nLBL\n", full_run("LBL", 0, b"")),
            (b"\n" + lst + b"\n" + cat + b"\nLBL\n  ", full_run("LBL", 0, b"")),
            (b"\n" + lst + b"\n" + cat + b"\nLBL\n4", full_run("LBL", 4, b"")),
            (b"\n" + lst + b"\n" + cat + b"\nLBL\n4\n", full_run("LBL", 4, b"")),
        ]
        for stdin, (stdout, status, catalogue) in cases:
            with self.subTest(stdin=stdin):
                if os.path.exists(self.cat):
                    os.unlink(self.cat)
                result = self.run_voldex(stdin, env=env)
                self.assertEqual(result.stdout, stdout)
                self.assertEqual(result.status, status)
                self.assertEqual(self.catalogue(), catalogue)


class OddAnswers(CatalogueCase):
    """Huge lines and binary bytes in answers: no crash, no hang, and a NUL
    never shortens a path."""

    def setUp(self):
        super().setUp()
        self.write_list("A.TXT  alpha\n")
        fill_disk(self.dir, [("A.TXT", 10, DATE)])
        self.entries = entry_line("A.TXT", 10, SHOWN, "alpha\n")

    def test_ten_megabyte_answers(self):
        label = b"L" * 10_000_000
        stdin = b"b" * 10_000_000 + b"\n" + self.cat.encode() + b"\n" + label + b"\n1\n"
        env = self.list_env(COLM="7", VOLDEX_DRIVE_B=self.dir)
        result = self.run_voldex(stdin, env=env, cwd=self.root)
        self.assertEqual(result.status, 0)
        self.assertEqual(self.catalogue(),
                         section(label, 1, [("A.TXT", 10, SHOWN, "alpha\n")]))

    def test_binary_label(self):
        label = b"\x00\x01\x7f\xfe\xff\x1b[2J\r"
        stdin = b"\n" + self.cat.encode() + b"\n" + label + b"\n1\nn"
        result = self.run_voldex(stdin, env=self.list_env(COLM="7"))
        self.assertEqual(result.status, 0)
        catalogue = self.catalogue()
        self.assertTrue(catalogue.startswith(b"\r\n\r\n\r\n**********>  "), catalogue[:40])
        self.assertTrue(catalogue.endswith(b" 1  <**********\r\n\r\n" + self.entries +
                                           b"\r\nNumber of files:  1   Total size: "
                                           b"      10 bytes\r\n"), catalogue)

    def test_nul_in_catalogue_path_opens_nothing(self):
        stdin = b"\n" + self.cat.encode() + b"\x00.more\nLBL\n1\nn"
        result = self.run_voldex(stdin, env=self.list_env(COLM="7"))
        self.assertEqual(result.status, 255, result.stdout[-600:])
        head = dialogue(False) + loading_bytes(1)
        self.assertTrue(result.stdout.startswith(head))
        message = result.stdout[len(head):]
        self.assertTrue(message.startswith(b"\r\nCan't open output file " + self.cat.encode()),
                        message)
        self.assertTrue(message.endswith(b"\r\n"), message)
        self.assertIsNone(self.catalogue())
        self.assertEqual(sorted(os.listdir(self.root)), ["disk", "list.txt"])

    def test_nul_in_list_path_opens_nothing(self):
        stdin = b"\n" + self.list.encode() + b"\x00x\n" + self.cat.encode() + b"\nLBL\n1\nn"
        result = self.run_voldex(stdin, env=self.env(COLM="7"))
        self.assertEqual(result.status, 255)
        self.assertTrue(result.stdout.startswith(dialogue(True) + b"\r\nCan't open input file  " +
                                                 self.list.encode()), result.stdout[-200:])
        self.assertNotIn(b"Reading input file:", result.stdout)
        self.assertIsNone(self.catalogue())


if __name__ == "__main__":
    unittest.main()
