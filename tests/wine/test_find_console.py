"""voldex-find.exe on a console of wine's own, drawn in a tmux pane: on a
console it colours its matches (a console is its terminal) unless told not
to, and shows a name's control bytes as '?' so that a catalogue cannot send
the console sequences."""

import os
import re
import shlex
import unittest

from harness import WINE, WINE_PREFIX
from term import TmuxCase

FIND = os.environ.get("VOLDEX_FIND_BINARY", "")

CATALOGUE = (b"\r\n\r\n\r\n**********>  GAMES 7  <**********\r\n\r\n"
             b"CHESS.ZIP       48213 03-15-91  Chess\x1b[2J\x07 against\r\n"
             b"\r\nNumber of files:  1   Total size:    48213 bytes\r\n")
SHOWN = "GAMES 7: CHESS.ZIP       48213 03-15-91  Chess?[2J? against"
STATUS = re.compile(r"rc=(\d+)$")


@unittest.skipUnless(WINE, "needs the Windows build under wine (VOLDEX_WINE)")
class FindOnAConsole(TmuxCase):

    def setUp(self):
        super().setUp()
        if not FIND or not os.path.exists(FIND):
            self.fail("VOLDEX_FIND_BINARY must name the built voldex-find.exe")
        with open(self.path("cat.lst"), "wb") as f:
            f.write(CATALOGUE)

    def run_find(self, args, **env):
        """Runs voldex-find.exe in the pane; returns its status and the
        screen's rows with their colours as tmux holds them."""
        assigns = " ".join("%s=%s" % (k, shlex.quote(v))
                           for k, v in dict(WINE_PREFIX.env(), **env).items())
        self.term.line("clear; %s %s %s %s ../cat.lst; echo \"rc=$?\""
                       % (assigns, shlex.quote(WINE), shlex.quote(FIND), args))
        rows = self.term.wait_for(lambda s: any(STATUS.search(r) for r in s), "the status", 60)
        status = int(next(STATUS.search(r).group(1) for r in rows if STATUS.search(r)))
        coloured = self.term.tmux("capture-pane", "-p", "-e", "-t", self.term.target)
        return status, rows, coloured

    def test_matches_coloured_on_a_console(self):
        status, rows, coloured = self.run_find("chess")
        self.assertEqual(status, 0)
        self.assertIn(SHOWN, rows, self.term.dump(rows))
        self.assertRegex(coloured, r"\033\[[0-9;]*31[0-9;]*mCHESS\033\[", coloured)

    def test_no_colour_when_asked(self):
        for args, env in (("chess", {"NO_COLOR": "1"}), ("--color=never chess", {})):
            with self.subTest(args=args, env=env):
                status, rows, coloured = self.run_find(args, **env)
                self.assertEqual(status, 0)
                self.assertIn(SHOWN, rows, self.term.dump(rows))
                self.assertNotIn("\033[", coloured, coloured)


if __name__ == "__main__":
    unittest.main()
