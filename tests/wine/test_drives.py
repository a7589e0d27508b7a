"""The Windows build under wine: drives A: and B: are real drives of the
wine prefix (each test's own directories), names travel through the wide
character API as UTF-8, and the variables still name other directories."""

import os
import unittest

from harness import (DIRECTORY_FAILURE, WINE, CatalogueCase, drive_note, fill_disk, section)

DATE = "1991-03-15"
SHOWN = "03-15-91"


@unittest.skipUnless(WINE, "needs the Windows build under wine (VOLDEX_WINE)")
class Drives(CatalogueCase):

    def setUp(self):
        super().setUp()
        self.write_list("ON-A.TXT  on a\nON-B.TXT  on b\nHERE.TXT  here\n")
        fill_disk(self.drive_a, [("ON-A.TXT", 1, DATE)])
        fill_disk(self.drive_b, [("ON-B.TXT", 22, DATE)])
        fill_disk(self.dir, [("HERE.TXT", 333, DATE)])

    def run_drive(self, answer, **env):
        if os.path.exists(self.cat):
            os.unlink(self.cat)
        result = self.run_voldex(self.setup(drive=answer) + b"n", env=self.list_env(COLM="10", **env))
        return result.status, self.catalogue()

    def test_answers_name_the_drives_themselves(self):
        on_a = section("DISKS", 1, [("ON-A.TXT", 1, SHOWN, "on a\n")])
        on_b = section("DISKS", 1, [("ON-B.TXT", 22, SHOWN, "on b\n")])
        here = section("DISKS", 1, [("HERE.TXT", 333, SHOWN, "here\n")])
        for answer, expected in [("a", on_a), ("A:", on_a), ("b", on_b), ("B", on_b),
                                 ("c", here), ("", here)]:
            with self.subTest(answer=answer):
                self.assertEqual(self.run_drive(answer), (0, expected))

    def test_variables_name_other_directories(self):
        other = self.path("stick")
        os.mkdir(other)
        fill_disk(other, [("HERE.TXT", 4, DATE)])
        # As a Windows path: wine's drive Z: is the host's root.
        windows_path = "Z:" + other.replace("/", "\\") + "\\"
        status, catalogue = self.run_drive("a", VOLDEX_DRIVE_A=windows_path)
        self.assertEqual((status, catalogue), (0, section("DISKS", 1, [("HERE.TXT", 4, SHOWN, "here\n")])))
        status, catalogue = self.run_drive("b", VOLDEX_DRIVE_B=other)
        self.assertEqual(status, 0)
        self.assertIn(b"HERE.TXT            4 ", catalogue)

    def test_an_empty_drive_or_variable_is_no_disk(self):
        # The failure names on standard error the directory the drive stands
        # for: the drive itself while its variable is unset.
        fill_disk(self.drive_b, [])
        for answer, env, note in [("b", {}, drive_note("B")),
                                  ("a", {"VOLDEX_DRIVE_A": ""}, drive_note("A", ""))]:
            with self.subTest(answer=answer, env=env):
                result = self.run_voldex(self.setup(drive=answer) + b"n", env=self.list_env(**env),
                                         stderr=note)
                self.assertEqual(result.status, 255)
                self.assertTrue(result.stdout.endswith(DIRECTORY_FAILURE))


@unittest.skipUnless(WINE, "needs the Windows build under wine (VOLDEX_WINE)")
class UnicodeNames(CatalogueCase):

    def test_names_and_paths_are_utf8(self):
        names = ["caf\u00e9.txt", "\u65e5\u672c.txt", "\U0001F600.txt"]
        self.write_list("".join(name + "  " + name[:2] + "\n" for name in names).encode())
        fill_disk(self.dir, [(name.encode(), 5, DATE) for name in names])
        # The catalogue's own name, typed as UTF-8, is not ASCII either.
        self.cat = self.path("katalog-\u00e9.lst")
        setup = b"\n" + self.cat.encode() + b"\nDISKS\n1\n"
        result = self.run_voldex(setup + b"n", env=self.list_env(COLM="0"))
        self.assertEqual(result.status, 0)
        expected = [(n.encode(), 5, SHOWN, (n + "  " + n[:2] + "\n").encode())
                    for n in sorted(names, key=lambda n: n.encode())]
        self.assertEqual(self.catalogue(), section("DISKS", 1, expected))
