"""Every screen of a run as it looks in a real 80x25 terminal."""

import errno
import fcntl
import os
import re
import signal
import struct
import termios
import time
import unittest

from term import (CATALOGUE, CATEGORY, DRIVE, LIST, NUMBER, QUESTION_1, QUESTION_2,
                  SCAN_LINE, TIMEOUT, TmuxCase, layout, list_line, setup_screen)

# One disk: three files with a description, one without, 1000 bytes in all.
DISK_FILES = {"ALPHA.DOC": 100, "BETA.TXT": 200, "GAMMA.ZIP": 300, "NOTE.TXT": 400}
LIST_TEXT = (list_line("ALPHA.DOC", "The first letter") +
             list_line("BETA.TXT", "The second letter") +
             list_line("GAMMA.ZIP", "The third letter"))

QUESTION_SCREEN = layout({1: " ", 8: SCAN_LINE, 10: " Finished!", 13: QUESTION_1, 14: QUESTION_2})


class RunCase(TmuxCase):
    def setUp(self):
        super().setUp()
        for name, size in DISK_FILES.items():
            with open(os.path.join(self.disk, name), "wb") as f:
                f.write(b"x" * size)
        self.write("list.bbs", LIST_TEXT)


class SetupScreens(RunCase):
    """The five setup screens, typed into one by one."""

    def test_every_screen_while_it_waits(self):
        self.start()
        # The typing is echoed in the box, from its first cell.
        self.term.type("c")
        rows = self.term.wait_row(10, ">c<")
        self.assertEqual(rows, setup_screen((DRIVE[0], DRIVE[1], ">c<")))
        self.assertEqual(self.term.cursor(), (10, 3))
        self.term.press("Enter")
        self.expect_screen(LIST)
        self.answer("../list.bbs", CATALOGUE)
        self.answer("../cat.lst", CATEGORY)
        self.answer("DISKS", NUMBER)
        self.answer("7")
        self.assertEqual(self.wait_question(), QUESTION_SCREEN)

    def test_no_list_screen_when_voldex_names_the_list(self):
        self.start(VOLDEX="../list.bbs")
        self.answer("", CATALOGUE)
        self.answer("../cat.lst", CATEGORY)
        self.answer("DISKS", NUMBER)
        self.answer("1")
        self.assertEqual(self.wait_question(), QUESTION_SCREEN)
        with open(self.path("cat.lst"), "rb") as f:
            self.assertIn(b"The first letter", f.read(), "the run used the list that VOLDEX names")


class LoadingCaption(RunCase):
    """The caption and its mark while the list is still being read (the list
    is a FIFO, so the test decides when each line arrives)."""

    def open_writer(self, fifo):
        deadline = time.monotonic() + TIMEOUT
        while True:
            try:
                fd = os.open(fifo, os.O_WRONLY | os.O_NONBLOCK)
                os.set_blocking(fd, True)
                return fd
            except OSError as e:
                if e.errno != errno.ENXIO or time.monotonic() > deadline:
                    raise
            time.sleep(0.02)

    def test_caption_and_mark_cell_mid_load(self):
        """Every 30th line read draws the next mark in column 22; while the
        run waits for more of the list the mark is the one its count gives,
        also where marks fell due too close together for a terminal to be
        shown each (the 90th and the 120th line, read at once: the 120th's
        mark is drawn before the run waits again)."""
        fifo = self.path("list.fifo")
        os.mkfifo(fifo)
        self.setup(VOLDEX="../list.fifo")
        fd = self.open_writer(fifo)
        try:
            caption = " Reading input file:  "   # column 1 is untouched
            rows = self.term.wait_row(6, caption)
            self.assertEqual(rows, layout({1: " ", 6: caption}))
            self.assertEqual(self.term.cursor(), (6, 23))
            filler = "".join(list_line("FILLER%d.XXX" % n, "nothing") for n in range(117))
            lines = (LIST_TEXT + filler).encode("latin-1").splitlines(keepends=True)
            # Each write is one read of the run's, which then waits for more.
            for written, mark in ((lines[:30], "|"), (lines[30:60], "/"), (lines[60:120], "\\")):
                os.write(fd, b"".join(written))
                rows = self.term.wait_row(6, " Reading input file: " + mark)
                self.assertEqual(rows, layout({1: " ", 6: " Reading input file: " + mark}))
                self.assertEqual(self.term.cursor(), (6, 23))
        finally:
            os.close(fd)
        self.assertEqual(self.wait_question(), QUESTION_SCREEN)


class QuestionScreen(RunCase):
    """The scan screen with the question, and the single key without Enter."""

    def test_y_and_n_need_no_enter(self):
        out = self.path("pane.out")
        self.term.record(out)
        self.setup(list_path="../list.bbs")
        rows = self.wait_question()
        self.assertEqual(rows, QUESTION_SCREEN)
        self.assertEqual(self.term.cursor(), (16, 1), "the key is echoed at row 16, column 1")

        self.term.type("y")   # no Enter: the next disk is scanned at once
        question = QUESTION_2.encode()
        data = self.wait_output(out, lambda d: d.count(question) == 2)
        self.assertEqual(self.wait_question(), QUESTION_SCREEN)
        self.assertEqual(self.term.cursor(), (16, 1))
        # Echoed once, by voldex and not by the terminal, then the next disk's clear.
        # (The terminal adds its own CR to each line end.)
        self.assertRegex(data, re.escape(question) + rb"(\r+\n){2}y\033\[2J")
        self.assertNotIn(b"yy", data)

        self.term.type("n")
        self.term.wait_text("Thank-you for using VOLDEX1.EXE.")
        self.wait_status(0)
        with open(self.path("cat.lst"), "rb") as f:
            catalogue = f.read()
        self.assertIn(b"DISKS1", catalogue.replace(b" ", b""))
        self.assertIn(b"DISKS2", catalogue.replace(b" ", b""))

    def wait_output(self, path, test):
        deadline = time.monotonic() + TIMEOUT
        while True:
            with open(path, "rb") as f:
                data = f.read()
            if test(data):
                return data
            if time.monotonic() > deadline:
                self.fail("the pane's output never got there: %r" % data[-400:])
            time.sleep(0.02)


class ScanMark(RunCase):
    """The mark on the scan line at the end of a disk is the one its count
    gives, also where the disk's last marks fell due too close together for
    a terminal to be shown each."""

    def test_the_disks_last_mark_stays_while_its_section_waits(self):
        # Names of 25 bytes, enough of them for the listing to come in two
        # parts (a part holds 256 KiB of names and details): the first and
        # the last name are described, one in each part, so that each part
        # draws one mark, the second within microseconds of the first.
        names = ["F%024d" % n for n in range(7000)]
        for name in names:
            open(os.path.join(self.disk, name), "wb").close()
        self.write("list.bbs", list_line(names[0], "first") + list_line(names[-1], "last"))
        self.setup(list_path="../list.bbs")
        self.wait_question()
        # The second disk's section waits for the catalogue's lock, held
        # here, with its two marks drawn: the third and the fourth.
        with open(self.path("cat.lst"), "rb") as catalogue:
            fcntl.flock(catalogue, fcntl.LOCK_EX)
            self.term.type("y")
            self.term.wait_row(8, SCAN_LINE[:-1] + "\\")
            fcntl.flock(catalogue, fcntl.LOCK_UN)
        self.assertEqual(self.wait_question(), QUESTION_SCREEN)
        self.term.type("n")
        self.wait_status(0)


class KeysTypedAhead(RunCase):
    """Only a key pressed after the another-disk question has appeared
    answers it: a y and an Enter typed before, by habit, are dropped, so the
    user always gets the chance to put in the next disk."""

    def sections(self):
        with open(self.path("cat.lst"), "rb") as f:
            return f.read().count(b"**********>  DISKS ")

    def finish_with_n(self, out, questions):
        """Answers the waiting question with n; the run ends at it, having
        shown `questions` questions, and the shell gets no stray key."""
        self.term.type("n")
        self.term.wait_text("Thank-you for using VOLDEX1.EXE.")
        self.wait_status(0)
        with open(out, "rb") as f:
            data = f.read()
        question = QUESTION_2.encode()
        self.assertEqual(data.count(question), questions)
        # The n is the key that ended the run, echoed right after the last
        # question; the statistics screen follows.
        self.assertRegex(data, re.escape(question) + rb"(\r+\n){2}n\033\[2J")
        self.assertFalse(any("not found" in r for r in self.term.screen()),
                         "a key was left for the shell:\n" + self.term.dump(self.term.screen()))

    def test_y_and_enter_at_the_question(self):
        out = self.path("pane.out")
        self.term.record(out)
        self.setup(list_path="../list.bbs")
        self.wait_question()
        self.term.press("y", "Enter")   # both keys at once, the Enter by habit
        QuestionScreen.wait_output(self, out, lambda d: d.count(QUESTION_2.encode()) == 2)
        self.wait_question()
        self.assertEqual(self.sections(), 2, "the y catalogued one more disk")
        self.finish_with_n(out, 2)
        self.assertEqual(self.sections(), 2)

    def test_y_and_enter_typed_before_the_question(self):
        # The list is a FIFO: the run waits for it after the last answer, and
        # the y and Enter typed then sit in the terminal before the question.
        out = self.path("pane.out")
        fifo = self.path("list.fifo")
        os.mkfifo(fifo)
        self.term.record(out)
        self.setup(VOLDEX="../list.fifo")
        self.term.press("y", "Enter")
        self.term.wait_for(lambda s: "y" in [r.strip() for r in s], "the terminal's echo of the y")
        with open(fifo, "wb") as f:
            f.write(LIST_TEXT.encode("latin-1"))
        self.wait_question()
        self.assertEqual(self.sections(), 1)
        self.finish_with_n(out, 1)
        self.assertEqual(self.sections(), 1, "the y typed ahead catalogued no further disk")


    def test_a_y_read_with_the_last_answer_does_not_answer(self):
        """The number, its Enter and a y reach voldex in one read: the y is
        in voldex's own buffer, not the terminal's, when the question comes,
        and must not answer it either."""
        out = self.path("pane.out")
        self.term.record(out)
        # Run by a shell without job control, so that stopping voldex does
        # not give the terminal back to the pane's shell.
        self.term.line("sh -c 'VOLDEX=../list.bbs \"$V\"; echo \"rc=$?\"'")
        self.expect_screen(DRIVE)
        self.answer("", CATALOGUE)
        self.answer("../cat.lst", CATEGORY)
        self.answer("DISKS", NUMBER)
        # Stopped, voldex reads nothing until all three bytes wait for it.
        (pid,) = self.term.voldex_pids()
        os.kill(pid, signal.SIGSTOP)
        try:
            self.term.type("1\ry")
            self.wait_pending_input(3)
        finally:
            os.kill(pid, signal.SIGCONT)
        self.wait_question()
        self.assertEqual(self.sections(), 1)
        self.finish_with_n(out, 1)
        self.assertEqual(self.sections(), 1, "the y read ahead catalogued no further disk")

    def test_a_character_of_several_bytes_is_one_key(self):
        """A UTF-8 character at the question is one key, echoed whole; none
        of its bytes is left for the shell after the run."""
        out = self.path("pane.out")
        self.term.record(out)
        self.setup(list_path="../list.bbs")
        self.wait_question()
        self.term.press("-H", "c3", "a9")   # é
        self.wait_status(0)
        data = QuestionScreen.wait_output(self, out, lambda d: b"rc=0" in d)
        self.assertRegex(data, re.escape(QUESTION_2.encode()) + rb"(\r+\n){2}\xc3\xa9\033\[2J")
        self.term.line("echo left-nothing")
        self.term.wait_text("left-nothing", timeout=TIMEOUT)
        self.term.wait_prompt()
        rows = self.term.screen()
        self.assertIn("left-nothing", [r.strip() for r in rows], "the shell ran the command as typed")
        self.assertFalse(any("not found" in r for r in rows), "a byte was left for the shell")

    def wait_pending_input(self, count):
        """Waits until the terminal holds `count` bytes that nothing has read."""
        fd = os.open(self.term.tty, os.O_RDONLY | os.O_NOCTTY | os.O_NONBLOCK)
        try:
            deadline = time.monotonic() + TIMEOUT
            while struct.unpack("i", fcntl.ioctl(fd, termios.FIONREAD, b"\0" * 4))[0] < count:
                self.assertLess(time.monotonic(), deadline, "the keys never reached the terminal")
                time.sleep(0.02)
        finally:
            os.close(fd)


class SummaryScreen(RunCase):
    """The statistics screen of a complete run, and where it leaves the cursor."""

    STATISTICS = [   # row, label, value, unit
        (9, "Total number of files with descriptions:", "3", "files"),
        (10, "Total number of files without descriptions:", "1", "files"),
        (11, "Total number of files processed:", "4", "files"),
        (12, "Total number of disks processed:", "1", "disks"),
        (13, "Total size of files processed:", "1000", "bytes"),
        (15, "Average number of files per disk:", "4.0", "files"),
        (16, "Average file size:", "250.0", "bytes"),
    ]

    def test_layout(self):
        self.setup(list_path="../list.bbs")
        self.wait_question()
        self.term.type("n")
        rc_row = self.wait_status(0)
        rows = self.term.screen()
        self.assertEqual((rc_row, rows[rc_row - 1]), (20, "rc=0"),
                         "the summary leaves the cursor on row 20, column 1:\n" + self.term.dump(rows))

        thanks = "Thank-you for using VOLDEX1.EXE."
        self.assertEqual(rows[2], " " * 21 + thanks)
        centre = 22 + 53   # twice the middle of columns 22 to 53
        for n in (4, 5, 6):
            text = rows[n - 1].strip()
            self.assertTrue(text, "credit line on row %d" % n)
            start = rows[n - 1].index(text) + 1
            self.assertLessEqual(abs(start + (start + len(text) - 1) - centre), 1,
                                 "row %d is centred under the thank-you line" % n)
        for n in (1, 2, 7, 8, 14, 17, 18, 19):
            self.assertEqual(rows[n - 1].strip(), "", "row %d is empty" % n)

        for row, label, value, unit in self.STATISTICS:
            with self.subTest(row=row):
                text = rows[row - 1]
                m = re.fullmatch(r"( {9})(\S.*:)( +)(\S+)(  )(\S+)", text)
                self.assertIsNotNone(m, "row %d: %r" % (row, text))
                self.assertEqual((m.group(2), m.group(4), m.group(6)), (label, value, unit))
                self.assertEqual(m.end(4), 59, "the number ends in column 59")
                self.assertEqual(m.start(6) + 1, 62, "the unit starts in column 62")


if __name__ == "__main__":
    unittest.main()
