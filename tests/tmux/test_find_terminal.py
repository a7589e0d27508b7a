"""voldex-find on a real terminal: matches highlighted unless NO_COLOR or
--color=never says otherwise, and control bytes of names and descriptions
shown as '?', so that a catalogue cannot send the terminal sequences."""

import os
import shlex
import subprocess
import unittest

from term import TmuxCase

FIND = os.environ.get("VOLDEX_FIND_BINARY", "")

CATALOGUE = (b"\r\n\r\n\r\n**********>  GAMES 7  <**********\r\n\r\n"
             b"CHESS.ZIP       48213 03-15-91  Chess\x1b[2J\x07 \xc2\x9b31m\r\n"
             b"\r\nNumber of files:  1   Total size:    48213 bytes\r\n")
SHOWN = "GAMES 7: CHESS.ZIP       48213 03-15-91  Chess?[2J? ?31m"


class FindOnATerminal(TmuxCase):

    def setUp(self):
        super().setUp()
        if not FIND:
            self.skipTest("needs voldex-find, built with utf8proc and PCRE2 (Debian packages libutf8proc-dev, libpcre2-dev)")
        with open(self.path("cat.lst"), "wb") as f:
            f.write(CATALOGUE)
        self.log = self.path("pane.log")
        self.term.record(self.log)

    def run_find(self, command):
        self.term.shell(command.replace("FIND", shlex.quote(FIND)) + " ../cat.lst")
        rows = self.term.screen()
        with open(self.log, "rb") as f:
            written = f.read()
        return rows, written

    def test_colour_by_default_and_control_bytes_as_question_marks(self):
        rows, written = self.run_find("FIND chess")
        self.assertIn(SHOWN, rows, self.term.dump(rows))
        self.assertIn(b"\033[1;31mCHESS\033[m", written)
        self.assertNotIn(b"\033[2J", written)
        self.assertNotIn(b"\x07", written)
        self.assertNotIn(b"\xc2\x9b", written)

    def test_no_colour_when_asked(self):
        for command in ("NO_COLOR=1 FIND chess", "FIND --color=never chess"):
            with self.subTest(command=command):
                open(self.log, "wb").close()
                rows, written = self.run_find(command)
                self.assertIn(SHOWN, rows, self.term.dump(rows))
                self.assertNotIn(b"\033[1;31m", written)
                self.assertNotIn(b"\033[2J", written)
        open(self.log, "wb").close()
        _, written = self.run_find("NO_COLOR=1 FIND --color=always chess")
        self.assertIn(b"\033[1;31mCHESS\033[m", written, "the option outweighs NO_COLOR")

    def test_exports_on_a_terminal_show_control_bytes_as_question_marks(self):
        """Every format: the label, the name and the description alike, the
        rows' own tabs and line ends kept."""
        with open(self.path("cat.lst"), "wb") as f:
            f.write(CATALOGUE.replace(b"GAMES 7", b"GA\x1b[2JMES 7"))
        for form, shown in (("csv", b"GA?[2JMES,7,CHESS.ZIP,48213,1991-03-15,Chess?[2J? ?31m,"),
                            ("tsv", b"GA?[2JMES\t7\tCHESS.ZIP\t48213\t1991-03-15\tChess?[2J? ?31m\t"),
                            ("json", b'"label":"GA\\u001b[2JMES"')):
            with self.subTest(form=form):
                open(self.log, "wb").close()
                rows, written = self.run_find(f"FIND --format={form} chess")
                self.assertIn(shown, written, self.term.dump(rows))
                self.assertIn(b"\\u009b31m" if form == "json" else b"? ?31m", written)
                self.assertNotIn(b"\033[2J", written)
                self.assertNotIn(b"\x07", written)
                self.assertNotIn(b"\xc2\x9b", written)
        piped = subprocess.run([FIND, "--format=tsv", "chess", self.path("cat.lst")],
                               stdout=subprocess.PIPE, check=True).stdout
        self.assertIn(b"GA\x1b[2JMES\t", piped, "a pipe keeps every byte")
        self.assertIn(b"Chess\x1b[2J\x07 \xc2\x9b31m\t", piped)

    def test_a_regular_expression_highlights_whole_characters(self):
        """A decomposed name matched by a composed pattern: the highlight
        takes the e and its accent together, never one without the other."""
        with open(self.path("cat.lst"), "wb") as f:
            f.write(b"**********>  GAMES 7  <**********\r\n"
                    b"Cafe\xcc\x81.TXT          1 03-15-91  Menu\r\n")
        rows, written = self.run_find("FIND -E 'caf\u00e9'")
        self.assertIn(b"\033[1;31mCafe\xcc\x81\033[m.TXT", written)
        self.assertTrue(any(r.startswith("GAMES 7: Caf") and r.endswith("Menu") for r in rows), self.term.dump(rows))
        open(self.log, "wb").close()
        rows, written = self.run_find("FIND -v zip")
        self.assertNotIn(b"\033[1;31m", written, "-v has no match to highlight")
        self.assertTrue(any(r.startswith("GAMES 7: Caf") for r in rows), self.term.dump(rows))


if __name__ == "__main__":
    unittest.main()
