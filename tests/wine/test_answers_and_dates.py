"""The Windows build under wine: path answers as Explorer's "Copy as path"
gives them, and dates of past years under the daylight-saving rules of
their own year."""

import calendar
import os
import time
import unittest

from harness import (WINE, CatalogueCase, answers, can_open_input, fill_disk, section)


@unittest.skipUnless(WINE, "needs the Windows build under wine (VOLDEX_WINE)")
class QuotedPaths(CatalogueCase):

    def test_a_path_in_double_quotes_is_taken_without_them(self):
        self.list = self.path("my files.bbs")
        self.cat = self.path("my catalogue.lst")
        self.write_list("HERE.TXT  here\n")
        fill_disk(self.dir, [("HERE.TXT", 3, "1991-03-15")])
        setup = answers(list_path='"%s"' % self.list, catalogue='"%s"' % self.cat)
        result = self.run_voldex(setup + b"n", env=self.env(COLM="10"))
        self.assertEqual(result.status, 0)
        self.assertEqual(self.catalogue(), section("DISKS", 1, [("HERE.TXT", 3, "03-15-91", "here\n")]))

    def test_the_path_refused_is_the_one_inside_the_quotes(self):
        missing = self.path("no such.bbs")
        for answer, shown in [('"%s"' % missing, missing), ('"%s' % missing, '"' + missing)]:
            with self.subTest(answer=answer):
                result = self.run_voldex(answers(list_path=answer, catalogue=self.cat), env=self.env())
                self.assertEqual(result.status, 255)
                self.assertTrue(result.stdout.endswith(can_open_input(shown.encode())))


@unittest.skipUnless(WINE, "needs the Windows build under wine (VOLDEX_WINE)")
class PastYearDates(CatalogueCase):
    """New York kept daylight saving from the first Sunday of April until
    2006 and has kept it from the second Sunday of March since 2007: at
    04:30 UTC on March 20 it was 23:30 on the 19th in 2006, 00:30 on the
    20th in 2007 and later."""

    def test_each_year_has_its_own_rules(self):
        self.write_list("")
        fill_disk(self.dir, [])
        for name, moment in [("Y2006", "2006-03-20 04:30"), ("Y2007", "2007-03-20 04:30"),
                             ("Y2024", "2024-03-20 04:30"), ("WINTER", "2006-01-10 04:30"),
                             ("Z2006", "2006-03-20 04:30")]:
            path = os.path.join(self.dir, name)
            with open(path, "wb") as f:
                f.write(b"x")
            stamp = calendar.timegm(time.strptime(moment, "%Y-%m-%d %H:%M"))
            os.utime(path, (stamp, stamp))
        result = self.run_voldex(self.setup() + b"n", env=self.list_env(TZ="America/New_York"))
        self.assertEqual(result.status, 1)  # nothing described
        self.assertEqual(self.catalogue(), section("DISKS", 1, [
            ("WINTER", 1, "01-09-106"), ("Y2006", 1, "03-19-106"), ("Y2007", 1, "03-20-107"),
            ("Y2024", 1, "03-20-124"), ("Z2006", 1, "03-19-106")]))


if __name__ == "__main__":
    unittest.main()
