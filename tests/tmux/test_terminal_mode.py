"""The terminal is left as it was found, however the another-disk question ends."""

import os
import shlex
import signal
import termios
import time
import unittest

from term import (CATALOGUE, CATEGORY, NUMBER, POLL, PROMPT, TIMEOUT, WIDE_BOX, TmuxCase, list_line,
                  setup_screen)

SANE = {"icanon", "echo", "isig"}


class TerminalAfterTheRun(TmuxCase):
    """After each way out of the key read, the shell in the same pane finds
    line mode and echo on, the whole mode as before the run, and an empty
    command line."""

    def setUp(self):
        super().setUp()
        with open(os.path.join(self.disk, "ALPHA.DOC"), "wb") as f:
            f.write(b"x" * 10)
        self.write("list.bbs", list_line("ALPHA.DOC", "A file"))
        self.before = self.mode()
        self.assertEqual(self.before[0], SANE, "the shell starts in line mode with echo")
        self.setup(VOLDEX="../list.bbs")
        self.wait_question()

    def mode(self):
        """The pane's shell runs stty: (its line-mode flags, the whole mode as
        stty saves it)."""
        flags, saved = self.path("stty.flags"), self.path("stty.saved")
        self.term.shell("stty -a > %s; stty -g > %s" % (shlex.quote(flags), shlex.quote(saved)))
        with open(flags) as f:
            words = f.read().replace(";", " ").split()
        with open(saved) as f:
            return {w for w in words if w.lstrip("-") in SANE}, f.read().strip()

    def expect_line_mode(self):
        flags = self.term.local_flags() & (termios.ICANON | termios.ECHO)
        self.assertEqual(flags, termios.ICANON | termios.ECHO, "line mode and echo are on")

    def expect_sane(self):
        self.expect_line_mode()
        # Nothing left over in the terminal's input: the next command runs as typed.
        self.term.shell("echo clean-command-line")
        rows = self.term.screen()
        self.assertTrue("clean-command-line" in rows,
                        "bytes were left for the shell:\n" + self.term.dump(rows))
        self.assertEqual(self.mode(), self.before, "the whole mode, as stty in the pane sees it")

    def test_normal_end(self):
        self.term.type("n")
        self.term.wait_text("Thank-you for using VOLDEX1.EXE.")
        self.wait_status(0)
        self.expect_sane()

    def test_cursor_key_at_the_question(self):
        self.term.press("Up")   # an escape sequence of three bytes
        self.term.wait_text("Thank-you for using VOLDEX1.EXE.")
        self.wait_status(0)
        self.expect_sane()

    def expect_death(self, signal_number):
        self.term.wait_prompt()
        if not any(r.startswith("rc=") for r in self.term.screen()):
            self.term.line('echo "rc=$?"')   # the shell dropped the rest of the line
        self.wait_status(128 + signal_number)
        self.expect_sane()

    def test_ctrl_c_at_the_question(self):
        self.term.press("C-c")
        self.expect_death(signal.SIGINT)

    def test_other_ending_signals_at_the_question(self):
        for n, sig in enumerate((signal.SIGTERM, signal.SIGHUP, signal.SIGQUIT)):
            with self.subTest(sig.name):
                if n > 0:
                    self.setup(VOLDEX="../list.bbs")
                    self.wait_question()
                pids = self.term.voldex_pids()
                self.assertEqual(len(pids), 1, "one voldex waits for the key")
                os.kill(pids[0], sig)
                self.expect_death(sig)

    def test_ctrl_z_at_the_question_then_fg(self):
        self.term.press("C-z")
        self.term.wait_prompt()
        self.expect_line_mode()
        self.assertEqual(self.mode(), self.before, "the mode while voldex is stopped")
        self.term.line("fg")
        self.term.wait_key_read()   # voldex takes the terminal back for the key
        # The question again, below what the shell wrote, the cursor under it.
        def asked_again(rows):
            fg = [n for n, r in enumerate(rows) if r.startswith(PROMPT + "fg")]
            return [n for n, r in enumerate(rows) if fg and n > fg[-1] and r.startswith("If you want to process")]
        rows = self.term.wait_for(lambda s: len(asked_again(s)) == 1 and asked_again(s)[0] + 1 < len(s) and
                                  "any other key now." in s[asked_again(s)[0] + 1], "the question again")
        asked = asked_again(rows)[0]
        self.assertEqual(rows[asked + 1].rstrip(), "and press 'y'.  If not, press any other key now.")
        deadline = time.monotonic() + TIMEOUT   # the cursor may come a moment after the text
        while self.term.cursor() != (asked + 4, 1):
            self.assertLess(time.monotonic(), deadline, "the cursor: %r" % (self.term.cursor(),))
            time.sleep(POLL)
        self.term.type("n")
        self.term.wait_text("Thank-you for using VOLDEX1.EXE.")
        self.term.wait_prompt()
        self.term.line('echo "rc=$?"')
        self.wait_status(0)
        self.expect_sane()

    def test_ctrl_z_at_the_question_then_bg(self):
        """Sent on in the background, voldex leaves the terminal to the shell
        (dash restores no mode of its own); brought back, it reads its key."""
        pids = self.term.voldex_pids()
        self.term.press("C-z")
        self.term.wait_prompt()
        self.term.line("bg")
        self.term.wait_prompt()
        wait_stopped(pids[0])   # its read stopped it again (SIGTTIN)
        self.expect_line_mode()
        self.assertEqual(self.mode(), self.before, "the mode while voldex is in the background")
        self.term.line("fg")
        self.term.wait_key_read()
        self.term.type("n")
        self.term.wait_text("Thank-you for using VOLDEX1.EXE.")
        self.term.wait_prompt()
        self.term.line('echo "rc=$?"')
        self.wait_status(0)
        self.expect_sane()


def process_state(pid):
    with open("/proc/%d/stat" % pid) as f:
        return f.read().rsplit(")", 1)[1].split()[0]


def wait_stopped(pid):
    """Waits until the process is stopped (by a signal or at a terminal read)."""
    deadline = time.monotonic() + TIMEOUT
    while process_state(pid) != "T":
        if time.monotonic() > deadline:
            raise AssertionError("voldex never stopped: state %s" % process_state(pid))
        time.sleep(POLL)


class TerminalAfterAnAnswer(TerminalAfterTheRun):
    """The same while an answer is being typed, which is read in raw mode as
    well: the shell finds line mode after every way out of it, and the
    answer goes on where it stood when voldex is back."""

    def setUp(self):
        TmuxCase.setUp(self)
        with open(os.path.join(self.disk, "ALPHA.DOC"), "wb") as f:
            f.write(b"x" * 10)
        self.write("list.bbs", list_line("ALPHA.DOC", "A file"))
        self.before = self.mode()
        self.start(VOLDEX="../list.bbs")
        self.answer("", CATALOGUE)
        self.answer("../cat.lst", CATEGORY)
        self.term.type("GAM")
        self.term.wait_key_read()

    def finish(self):
        """Ends the answer and the run; the label is the one typed in two goes."""
        self.term.type("ES")
        self.term.press("Enter")
        self.term.wait_row(7, NUMBER[0])
        self.term.line("1")
        self.wait_question()
        self.term.type("n")
        self.term.wait_text("Thank-you for using VOLDEX1.EXE.")
        self.term.wait_prompt()
        self.term.line('echo "rc=$?"')
        self.wait_status(0)
        self.expect_sane()
        with open(self.path("cat.lst"), "rb") as f:
            self.assertIn(b"**********>  GAMES 1  <**********", f.read())

    def expect_redrawn(self):
        """Back in the foreground, the screen is the answer's again, with
        what was typed of it and the cursor after that."""
        box = ">GAM" + WIDE_BOX[4:]
        rows = self.term.wait_row(10, box)
        self.assertEqual(rows, setup_screen((CATEGORY[0], CATEGORY[1], box)))
        self.assertEqual(self.term.cursor(), (10, 5))

    def test_normal_end(self):
        self.finish()

    test_cursor_key_at_the_question = None

    def test_other_ending_signals_at_the_question(self):
        pids = self.term.voldex_pids()
        self.assertEqual(len(pids), 1, "one voldex reads the answer")
        os.kill(pids[0], signal.SIGTERM)
        self.expect_death(signal.SIGTERM)

    def test_ctrl_z_at_the_question_then_fg(self):
        self.term.press("C-z")
        self.term.wait_prompt()
        self.expect_line_mode()
        self.assertEqual(self.mode(), self.before, "the mode while voldex is stopped")
        self.term.line("fg")
        self.term.wait_key_read()
        self.expect_redrawn()
        self.finish()

    def test_ctrl_z_at_the_question_then_bg(self):
        pids = self.term.voldex_pids()
        self.term.press("C-z")
        self.term.wait_prompt()
        self.term.line("bg")
        self.term.wait_prompt()
        wait_stopped(pids[0])
        self.expect_line_mode()
        self.assertEqual(self.mode(), self.before, "the mode while voldex is in the background")
        self.term.line("fg")
        self.term.wait_key_read()
        self.expect_redrawn()
        self.finish()


class StartedInTheBackground(TmuxCase):
    def test_raw_mode_once_brought_to_the_foreground(self):
        """Started with &, voldex stops at its first change of the mode; the
        SIGCONT of fg interrupts that change, which must then be made."""
        self.write("list.bbs", list_line("ALPHA.DOC", "A file"))
        self.term.line('VOLDEX=../list.bbs "$V" &')
        deadline = time.monotonic() + TIMEOUT
        while not self.term.voldex_pids() and time.monotonic() < deadline:
            time.sleep(POLL)
        pids = self.term.voldex_pids()
        self.assertEqual(len(pids), 1, "one voldex in the background")
        wait_stopped(pids[0])
        self.term.line("fg")
        self.term.wait_key_read()
        self.term.type("x")
        self.term.press("BSpace", "Enter")
        self.expect_screen(CATALOGUE)
        self.term.press("C-c")
        self.term.wait_prompt()


class QuestionWithOutputElsewhere(TmuxCase):
    def test_the_question_goes_once_into_a_file(self):
        """Output to a file: back from Ctrl-Z, the question is not written
        into it again (only a screen is drawn again)."""
        with open(os.path.join(self.disk, "ALPHA.DOC"), "wb") as f:
            f.write(b"x" * 10)
        self.write("list.bbs", list_line("ALPHA.DOC", "A file"))
        out = self.path("out.txt")
        self.term.line('VOLDEX=../list.bbs "$V" > ../out.txt')
        for answer in ("", "../cat.lst", "GAMES", "1"):   # line mode, echoed by the terminal
            self.term.line(answer)
        def written():
            try:
                with open(out, "rb") as f:
                    return f.read()
            except FileNotFoundError:
                return b""
        deadline = time.monotonic() + TIMEOUT
        while b"any other key now." not in written():
            self.assertLess(time.monotonic(), deadline, "the question never came")
            time.sleep(POLL)
        self.term.wait_key_read()
        self.term.press("C-z")
        self.term.wait_prompt()
        self.term.line("fg")
        self.term.wait_key_read()
        self.term.type("n")
        self.term.wait_prompt()
        self.term.line('echo "rc=$?"')
        self.wait_status(0)
        self.assertEqual(written().count(b"If you want to process another disk"), 1)


if __name__ == "__main__":
    unittest.main()
