"""voldex.exe on a real console: wine gives a program started from a terminal
a console of its own, drawn in that terminal (here a tmux pane), so the key
read, the flush of keys typed before the question and Ctrl-C meet the
console calls themselves."""

import os
import re
import shlex
import time
import unittest

from harness import WINE, WINE_PREFIX
from term import TmuxCase

QUESTION = "and press 'y'.  If not, press any other key now."
STATUS = re.compile(r"rc=(\d+)$")


@unittest.skipUnless(WINE, "needs the Windows build under wine (VOLDEX_WINE)")
class ConsoleCase(TmuxCase):

    def setUp(self):
        super().setUp()
        self.write("list.txt", "A.TXT" + " " * 25 + "a file\r\n")
        with open(os.path.join(self.disk, "A.TXT"), "wb") as f:
            f.write(b"x")

    def start_exe(self):
        env = dict(WINE_PREFIX.env(), VOLDEX="../list.txt")
        assigns = " ".join("%s=%s" % (k, shlex.quote(v)) for k, v in env.items())
        self.term.line('%s %s "$V"; echo "rc=$?"' % (assigns, shlex.quote(WINE)))
        self.term.wait_text("Please enter the letter of the drive to log:", timeout=60)

    def answer(self, text, next_prompt):
        self.term.line(text)
        self.term.wait_text(next_prompt, timeout=30)

    def setup_to_number(self):
        self.start_exe()
        self.answer("", "saved to.")
        self.answer("../cat.lst", "for the disks you are about to catalogue.")
        self.answer("DISKS", "you have chosen and will be incremented with each new disk.")

    def press_until_status(self, key):
        """Presses `key` at the question until the run ends: a key that comes
        before the key read has begun is one typed before the question, and
        is rightly dropped. Returns the exit status."""
        self.term.wait_text(QUESTION, timeout=30)
        deadline = time.monotonic() + 30
        while True:
            self.term.press(key)
            try:
                rows = self.term.wait_for(lambda s: any(STATUS.search(r) for r in s), "the status", 1.0)
                return int(next(STATUS.search(r).group(1) for r in rows if STATUS.search(r)))
            except AssertionError:
                self.assertLess(time.monotonic(), deadline, "the key was never taken")

    def sections(self):
        with open(self.path("cat.lst"), "rb") as f:
            return f.read().count(b"<**********")

    def test_keys_typed_before_the_question_do_not_answer_it(self):
        self.setup_to_number()
        # "y" typed right behind the last answer, before the question shows.
        self.term.press("1", "Enter", "y")
        self.assertEqual(self.press_until_status("n"), 0)
        self.assertEqual(self.sections(), 1, "the early y catalogued no second disk")

    def test_one_key_without_enter_answers_the_question(self):
        self.setup_to_number()
        self.term.line("1")
        self.term.wait_text(QUESTION, timeout=30)
        time.sleep(1)  # past the flush of what came before the question
        self.term.press("y")
        self.assertEqual(self.press_until_status("n"), 0)
        self.assertEqual(self.sections(), 2)

    def test_ctrl_c_at_the_question_ends_as_windows_ends_on_ctrl_c(self):
        self.setup_to_number()
        self.term.line("1")
        # 0xC000013A, the status of a program ended by Ctrl-C, as 8 bits.
        self.assertEqual(self.press_until_status("C-c"), 0x3A)
        self.assertEqual(self.sections(), 1, "the section before it is whole")


if __name__ == "__main__":
    unittest.main()
