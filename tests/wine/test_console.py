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
CLOSE = "Press any key to close this window."


class ConsoleBase(TmuxCase):
    """voldex.exe in a tmux pane, and the steps of its run."""

    def setUp(self):
        super().setUp()
        self.write("list.txt", "A.TXT" + " " * 25 + "a file\r\n")
        with open(os.path.join(self.disk, "A.TXT"), "wb") as f:
            f.write(b"x")

    def start_exe(self, through_cmd=False, list_path="../list.txt"):
        """Starts voldex.exe in a console of its own, as wine gives a program
        started from a terminal; through_cmd shares that console with wine's
        command interpreter, as a run started from a Command Prompt does."""
        env = dict(WINE_PREFIX.env(), VOLDEX=list_path)
        assigns = " ".join("%s=%s" % (k, shlex.quote(v)) for k, v in env.items())
        exe = '"$V"'
        if through_cmd:
            exe = "cmd /c " + shlex.quote("Z:" + os.environ["VOLDEX_BINARY"].replace("/", "\\"))
        self.term.line('%s %s %s; echo "rc=$?"' % (assigns, shlex.quote(WINE), exe))
        self.term.wait_text("Please enter the letter of the drive to log:", timeout=60)

    def answer(self, text, next_prompt):
        self.term.line(text)
        self.term.wait_text(next_prompt, timeout=30)

    def setup_to_number(self, **start):
        self.start_exe(**start)
        self.answer("", "saved to.")
        self.answer("../cat.lst", "for the disks you are about to catalogue.")
        self.answer("DISKS", "you have chosen and will be incremented with each new disk.")

    def press_until_status(self, key, shown=QUESTION):
        """Presses `key` once `shown` is on the screen until the run ends: a
        key that comes before the key read has begun is one typed before the
        question, and is rightly dropped. Returns the exit status."""
        self.term.wait_text(shown, timeout=30)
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


@unittest.skipUnless(WINE, "needs the Windows build under wine (VOLDEX_WINE)")
class ConsoleCase(ConsoleBase):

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


@unittest.skipUnless(WINE, "needs the Windows build under wine (VOLDEX_WINE)")
class EndOfRun(ConsoleBase):
    """A console made for the run alone closes with it, as the window of a
    double-click does: the run waits for a key first. One shared with a
    shell stays, and the run ends at once."""

    def assert_waits_then_ends(self, status):
        self.term.wait_text(CLOSE, timeout=30)
        time.sleep(1)
        self.assertFalse(any(STATUS.search(r) for r in self.term.screen()), "the run waits for the key")
        self.assertEqual(self.press_until_status("x", shown=CLOSE), status)
        # The request's line ends with the key: what the shell writes after
        # the run starts a line of its own.
        rows = self.term.screen()
        close = next(n for n, r in enumerate(rows) if CLOSE in r)
        self.assertEqual(rows[close].rstrip(), CLOSE, "\n" + self.term.dump(rows))
        self.assertRegex(rows[close + 1], r"^rc=\d+$", "\n" + self.term.dump(rows))

    def test_a_complete_run_waits_for_a_key(self):
        self.setup_to_number()
        self.term.line("1")
        self.term.wait_text(QUESTION, timeout=30)
        time.sleep(1)
        self.term.press("n")
        self.term.wait_text("Total number of disks processed:", timeout=30)
        self.assert_waits_then_ends(0)

    def test_an_error_end_waits_for_a_key_after_its_message(self):
        self.start_exe(list_path="../missing.txt")
        for answer in ("", "../cat.lst", "DISKS", "1"):
            self.term.line(answer)
        rows = self.term.wait_text(CLOSE, timeout=30)
        message = next(n for n, r in enumerate(rows) if "Can't open input file  ../missing.txt" in r)
        self.assertIn(CLOSE, rows[message + 1], "right after the last message")
        self.assert_waits_then_ends(255)

    def test_a_console_shared_with_a_shell_ends_at_once(self):
        self.setup_to_number(through_cmd=True)
        self.term.line("1")
        self.assertEqual(self.press_until_status("n"), 0)
        self.assertFalse(any(CLOSE in r for r in self.term.screen()))


if __name__ == "__main__":
    unittest.main()
