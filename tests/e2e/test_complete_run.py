"""Complete runs end to end, byte for byte: every screen on standard output
including the summary, and the whole catalogue."""

import os
import unittest

from harness import (CLEAR, CatalogueCase, Scan, answers, dialogue, fill_disk, loading_bytes,
                     run_disks, section, summary_bytes)

DATE = "1991-03-15"
SHOWN = "03-15-91"


class OneDisk(CatalogueCase):
    """A one-disk run with the list typed in: 3 files described and 1 not,
    1,000 bytes in all, so the average size is over all four files."""

    def test_complete_run(self):
        self.write_list(b"ARC.ZIP    an archive\r\nDOC.TXT    the manual\r\n"
                        b"GAME.EXE   a game\r\n")
        fill_disk(self.dir, [("ARC.ZIP", 600, "1995-05-05"), ("DOC.TXT", 250, DATE),
                             ("GAME.EXE", 100, "2003-10-20"), ("OTHER.DAT", 50, DATE)])
        stdin = answers(drive="c", list_path=self.list, catalogue=self.cat,
                        label="UTILITIES", number="42") + b"N"
        result = self.run_voldex(stdin, env=self.env(COLM="11"))
        summary = summary_bytes(3, 1, 1, 1000)
        self.assertEqual(result.stdout, dialogue(True) + loading_bytes(3) + Scan().disk(3, b"N") +
                         CLEAR + summary)
        self.assertEqual(result.status, 0)
        self.assertEqual(self.catalogue(), section("UTILITIES", 42, [
            ("ARC.ZIP", 600, "05-05-95", "an archive\n"),
            ("DOC.TXT", 250, SHOWN, "the manual\n"),
            ("GAME.EXE", 100, "10-20-103", "a game\n"),
            ("OTHER.DAT", 50, SHOWN, None)]))
        # The summary's figures stated literally.
        self.assertEqual(summary.split(b"\r\n\r\n\r\n", 1)[1], (
            b"\t Total number of files with descriptions:         3  files\r\n"
            b"\t Total number of files without descriptions:      1  files\r\n"
            b"\t Total number of files processed:                 4  files\r\n"
            b"\t Total number of disks processed:                 1  disks\r\n"
            b"\t Total size of files processed:                1000  bytes\r\n\r\n"
            b"\t Average number of files per disk:              4.0  files\r\n"
            b"\t Average file size:                           250.0  bytes\r\n\r\n\r\n\r\n"))
        self.assertTrue(summary.startswith(
            b"\033[2J\033[B\r\n                     Thank-you for using VOLDEX1.EXE."
            b"\r\n                      Made by the voldex developers."
            b"\r\n                       Read about it in its README."
            b"\r\n                        Report problems as issues.\r\n\r\n"))


class ThreeDisks(CatalogueCase):
    """Three disks swapped between passes, the list from VOLDEX."""

    def test_complete_run(self):
        self.write_list("".join("%-12s disk file %d\n" % ("F%d.TXT" % i, i) for i in range(6)))
        disks = [
            [("F0.TXT", 1000, DATE), ("X.TXT", 24, DATE)],
            [("F1.TXT", 11, "1980-01-01"), ("F2.TXT", 22, DATE), ("F3.TXT", 33, DATE),
             ("Y.TXT", 44, DATE)],
            [("F5.TXT", 12_345_678, "2012-12-12")],
        ]
        floppy = self.path("floppy")
        os.mkdir(floppy)
        result = run_disks(self.list_env(COLM="13", VOLDEX_DRIVE_B=floppy), self.dir,
                           self.setup(drive="b", label="ARCHIVE", number="32766"),
                           floppy, disks)
        scan = Scan()
        total = 1024 + 110 + 12_345_678
        self.assertEqual(result.stdout, dialogue(False) + loading_bytes(6) + scan.disk(1, b"y") +
                         scan.disk(3, b"y") + scan.disk(1, b"n") + CLEAR +
                         summary_bytes(5, 2, 3, total))
        self.assertEqual(result.status, 0)
        self.assertEqual(self.catalogue(),
                         section("ARCHIVE", 32766, [("F0.TXT", 1000, SHOWN, "disk file 0\n"),
                                                    ("X.TXT", 24, SHOWN, None)]) +
                         section("ARCHIVE", 32767, [("F1.TXT", 11, "01-01-80", "disk file 1\n"),
                                                    ("F2.TXT", 22, SHOWN, "disk file 2\n"),
                                                    ("F3.TXT", 33, SHOWN, "disk file 3\n"),
                                                    ("Y.TXT", 44, SHOWN, None)]) +
                         section("ARCHIVE", -32768, [("F5.TXT", 12_345_678, "12-12-112",
                                                      "disk file 5\n")]))


class SummaryFigures(CatalogueCase):
    """The summary's figures for set tallies: rounding ties, single
    precision and a total wider than its field."""

    def run_one_disk(self, sizes):
        self.write_list("".join("F%02d x\n" % i for i in range(len(sizes))))
        fill_disk(self.dir, [("F%02d" % i, size, DATE) for i, size in enumerate(sizes)])
        result = self.run_voldex(self.setup() + b"n", env=self.list_env(COLM="4"))
        self.assertEqual(result.status, 0)
        self.assertEqual(result.stdout, dialogue(False) + loading_bytes(len(sizes)) +
                         Scan().disk(len(sizes)) + CLEAR +
                         summary_bytes(len(sizes), 0, 1, sum(sizes)))
        return result.stdout

    def test_figures(self):
        cases = [
            ("tie 2.25 rounds up", [1, 2, 3, 3],
             b"\t Average file size:                             2.3  bytes"),
            ("tie 0.25 rounds up", [1, 0, 0, 0],
             b"\t Average file size:                             0.3  bytes"),
            ("tie 0.75 rounds up", [1, 1, 1, 0],
             b"\t Average file size:                             0.8  bytes"),
            ("single precision", [16_777_217],
             b"\t Average file size:                      16777216.0  bytes"),
            ("total of ten digits", [1_000_000_000, 5 * 2**30],
             b"\t Total size of files processed:           6368709120  bytes"),
            ("average of ten digits", [1_000_000_000, 5 * 2**30],
             b"\t Average file size:                    3184354560.0  bytes"),
        ]
        for name, sizes, line in cases:
            with self.subTest(name):
                if os.path.exists(self.cat):
                    os.unlink(self.cat)
                self.assertIn(b"\r\n" + line + b"\r\n", self.run_one_disk(sizes))

    def test_files_per_disk_tie(self):
        # 9 files on 4 disks: 2.25 files per disk, written 2.3.
        self.write_list("".join("F%d x\n" % i for i in range(9)))
        counts = [3, 2, 2, 2]
        disks, n = [], 0
        for count in counts:
            disks.append([("F%d" % (n + i), 10, DATE) for i in range(count)])
            n += count
        result = run_disks(self.list_env(COLM="3"), self.dir, self.setup(), self.dir, disks)
        self.assertEqual(result.status, 0)
        scan = Scan()
        self.assertEqual(result.stdout, dialogue(False) + loading_bytes(9) +
                         b"".join(scan.disk(c, b"y") for c in counts[:-1]) +
                         scan.disk(counts[-1], b"n") + CLEAR + summary_bytes(9, 0, 4, 90))
        self.assertIn(b"\r\n\t Average number of files per disk:              2.3  files\r\n",
                      result.stdout)


if __name__ == "__main__":
    unittest.main()
