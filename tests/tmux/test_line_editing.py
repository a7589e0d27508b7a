"""Answers typed at a real terminal: the keys that edit a line do so inside
the answer's box, every other key's escape sequence is dropped whole, and
the screen shows exactly the answer that reaches the catalogue."""

import os
import subprocess
import time
import unittest

from term import (CATALOGUE, CATEGORY, DRIVE, LIST, NUMBER, TIMEOUT, WIDE_BOX, Terminal, TmuxCase,
                  layout, list_line, setup_screen)


def box_row(text):
    """Row 10 with `text` typed into the wide box, over its spaces and '<'."""
    row = ">" + text
    return row + WIDE_BOX[len(row):]


class Utf8Terminal(Terminal):
    """The same terminal, with tmux told that it shows UTF-8."""

    def tmux(self, *args):
        return super().tmux("-u", *args) if args and args[0] != "-u" else super().tmux(*args)

    def screen(self):
        text = self.tmux("capture-pane", "-p", "-N", "-t", self.target)
        rows = text.encode("latin-1").decode("utf-8").split("\n")[:25]
        return rows + [""] * (25 - len(rows))


class EditingCase(TmuxCase):
    def setUp(self):
        super().setUp()
        with open(os.path.join(self.disk, "ALPHA.DOC"), "wb") as f:
            f.write(b"x" * 10)
        self.write("list.bbs", list_line("ALPHA.DOC", "A file"))

    def to_category(self):
        self.start(VOLDEX="../list.bbs")
        self.answer("", CATALOGUE)
        self.answer("../cat.lst", CATEGORY)

    def finish(self, number="7"):
        """Answers the number, ends the run at the question, and gives the
        catalogue's heading line."""
        self.answer(number)
        return self.end_at_the_question().split(b"\r\n")[3]

    def end_at_the_question(self):
        """Ends the run at the question once the number is in; gives the catalogue."""
        self.wait_question()
        self.term.type("n")
        self.wait_status(0)
        with open(self.path("cat.lst"), "rb") as f:
            return f.read()

    def expect_box(self, text, column):
        rows = self.term.wait_row(10, box_row(text))
        self.assertEqual(rows, setup_screen((CATEGORY[0], CATEGORY[1], box_row(text))))
        self.assertEqual(self.term.cursor(), (10, column))


class EditingKeys(EditingCase):
    def test_keys_edit_the_label_in_its_box(self):
        self.to_category()
        # Each step: the keys, then the box and the cursor's column.
        steps = [
            (["GAMES"], "GAMES", 7),
            (["Left", "Left"], "GAMES", 5),
            (["X"], "GAMXES", 6),
            (["Home"], "GAMXES", 2),
            (["DC"], "AMXES", 2),
            (["End"], "AMXES", 7),
            (["BSpace"], "AMXE", 6),
            (["Left", "Right", "Right"], "AMXE", 6),    # Right stops at the end
            (["F5", "Up", "Down", "PageUp", "C-Left", "Escape", "Tab"], "AMXE", 6),
            (["!"], "AMXE!", 7),
        ]
        for keys, box, column in steps:
            with self.subTest(keys=keys):
                for key in keys:
                    if len(key) == 1:
                        self.term.type(key)
                    else:
                        self.term.press(key)
                self.expect_box(box, column)
        self.term.press("Enter")
        self.expect_screen(NUMBER)
        self.assertEqual(self.finish(), b"**********>  AMXE! 7  <**********")

    def test_an_answer_past_the_box_and_back(self):
        self.to_category()
        long = "L" * 38   # over the box's spaces and its '<'
        self.term.type(long)
        self.expect_box(long, 40)
        self.term.press("Home", "DC", "DC")
        self.expect_box("L" * 36 + "  ", 2)
        # Fitting in the box again, the answer has its '<' back.
        self.term.press("DC")
        self.expect_box("L" * 35 + "<  ", 2)
        self.term.press("Enter")
        self.expect_screen(NUMBER)
        self.assertEqual(self.finish(), b"**********>  " + b"L" * 35 + b" 7  <**********")

    def test_an_answer_over_two_rows(self):
        """An answer that runs past the end of its row wraps onto the next,
        and the keys still move and erase over it on both rows."""
        self.to_category()
        text = "".join(chr(ord("a") + i % 26) for i in range(100))
        self.term.type(text)
        self.term.press("Home")
        self.term.type("X")
        self.term.press("End", *["Left"] * 10, "BSpace")
        label = "X" + text[:89] + text[90:]
        rows = self.term.wait_row(11, label[79:] + " ")
        self.assertEqual(rows, layout({1: " ", 7: CATEGORY[0], 8: CATEGORY[1], 10: ">" + label[:79],
                                       11: label[79:] + " "}))
        self.assertEqual(self.term.cursor(), (11, 12))
        self.term.press("Enter")
        self.expect_screen(NUMBER)
        self.assertEqual(self.finish(), b"**********>  " + label.encode() + b" 7  <**********")

    def test_the_drive_box_closes_again(self):
        """The drive's box has one cell: a longer answer runs over its '<',
        which comes back once the answer fits again."""
        self.start(VOLDEX="../list.bbs")
        steps = [(["abc"], ">abc", 5), (["BSpace"], ">ab ", 4), (["BSpace"], ">a< ", 3),
                 (["BSpace"], "> < ", 2), (["x"], ">x< ", 3)]
        for keys, row, column in steps:
            with self.subTest(keys=keys, row=row):
                for key in keys:
                    if key == "BSpace":
                        self.term.press(key)
                    else:
                        self.term.type(key)
                rows = self.term.wait_row(10, row)
                self.assertEqual(rows, setup_screen((DRIVE[0], DRIVE[1], row)))
                self.assertEqual(self.term.cursor(), (10, column))
        self.term.press("BSpace", "Enter")
        self.expect_screen(CATALOGUE)

    def test_the_number_is_edited_too(self):
        self.to_category()
        self.answer("DISKS", NUMBER)
        self.term.type("12")
        self.term.press("Left", "BSpace")
        self.term.type("4")
        self.term.wait_row(10, ">42 <")
        self.assertEqual(self.term.cursor(), (10, 3))
        self.term.press("Enter")
        self.assertIn(b"**********>  DISKS 42  <**********", self.end_at_the_question())

    def test_enter_alone_leaves_the_number_in_its_box(self):
        """Enter on nothing, then on a blank: the cursor stays in the box, and
        the number typed after it shows there."""
        self.to_category()
        self.answer("DISKS", NUMBER)
        self.term.press("Enter")
        self.term.type(" ")
        self.term.press("Enter")
        self.term.type("5")
        rows = self.term.wait_row(10, "> 5 <")
        self.assertEqual(rows, setup_screen((NUMBER[0], NUMBER[1], "> 5 <")))
        self.assertEqual(self.term.cursor(), (10, 4))
        self.term.press("Enter")
        self.assertIn(b"**********>  DISKS 5  <**********", self.end_at_the_question())

    def test_keys_typed_ahead_are_answers(self):
        """What is typed before a screen shows answers it, as in line mode."""
        self.term.line('VOLDEX=../list.bbs "$V"; echo "rc=$?"')
        # The whole dialogue at once, the edits among it, while voldex starts.
        self.term.type("\r../cat.lsX")
        self.term.press("BSpace")
        self.term.type("t\rDISK")
        self.term.press("Left")
        self.term.type("S\r5\r")
        self.wait_question()
        self.term.type("n")
        self.wait_status(0)
        with open(self.path("cat.lst"), "rb") as f:
            self.assertEqual(f.read().split(b"\r\n")[3], b"**********>  DISSK 5  <**********")


class SequencesDropped(EditingCase):
    """What a terminal sends that is no key of the editor's goes whole, up to
    its last byte: strings that end at their terminator (OSC with BEL or ST,
    DCS, APC, PM) and Alt with a key, which sends ESC before it."""

    def test_nothing_of_them_stays_in_the_answer(self):
        self.to_category()
        pieces = [("A", None), (None, "1b 5d 30 3b 78 07"),          # OSC 0;x BEL: a title
                  ("B", None), (None, "1b 5d 31 31 3b 3f 1b 5c"),    # OSC 11;? ST
                  ("C", None), (None, "1b 50 31 24 72 30 6d 1b 5c"),  # DCS 1$r0m ST
                  ("D", None), (None, "1b 5f 61 70 63 1b 5c"),       # APC
                  ("E", None), (None, "1b 5e 70 6d 1b 5c"),          # PM
                  ("F", None), ("M-x", None), ("G", None)]
        for text, hex_bytes in pieces:
            if hex_bytes:
                self.term.press("-H", *hex_bytes.split())
            elif len(text) > 1:
                self.term.press(text)
            else:
                self.term.type(text)
        self.expect_box("ABCDEFG", 9)
        self.term.press("Enter")
        self.expect_screen(NUMBER)
        self.assertEqual(self.finish(), b"**********>  ABCDEFG 7  <**********")


class OutputElsewhere(EditingCase):
    def test_answers_echoed_by_the_terminal_when_output_goes_to_a_file(self):
        """The editor's echo would go into the file and the user type blind:
        the terminal's line mode takes the answers, its echo on the screen."""
        self.term.line('VOLDEX=../list.bbs "$V" > ../out.txt; echo "rc=$?"')
        self.term.wait_for(lambda s: os.path.exists(self.path("out.txt"))
                           and os.path.getsize(self.path("out.txt")) > 0, "the first screen")
        self.term.line("")
        self.term.type("../cat.lst")
        self.term.wait_row(3, "../cat.lst")
        self.term.press("Enter")
        self.term.line("LOG")
        self.term.line("4")
        self.term.wait_for(lambda s: b"press any other key" in open(self.path("out.txt"), "rb").read(),
                           "the another-disk question")
        self.term.wait_key_read()
        self.term.type("n")
        self.wait_status(0)
        with open(self.path("out.txt"), "rb") as f:
            out = f.read()
        for answer in (b"../cat.lst", b"LOG", b"4\r\n"):
            self.assertNotIn(answer, out)
        with open(self.path("cat.lst"), "rb") as f:
            self.assertEqual(f.read().split(b"\r\n")[3], b"**********>  LOG 4  <**********")


class EndOfInput(EditingCase):
    def test_ctrl_d_on_an_empty_answer_ends_input(self):
        """As in line mode: the rest of the dialogue goes by with its answers
        empty, and the run ends where an empty list path leads."""
        self.start()
        self.answer("", LIST)
        self.term.press("C-d")
        row = self.wait_status(255)
        self.assertEqual(self.term.screen()[row - 2], "Can't open input file  ")

    def test_ctrl_d_within_an_answer_does_nothing(self):
        self.to_category()
        self.term.type("AB")
        self.term.press("Left", "C-d")
        self.expect_box("AB", 3)
        self.term.press("End", "C-d")
        self.term.type("C")
        self.expect_box("ABC", 5)
        self.term.press("Enter")
        self.expect_screen(NUMBER)
        self.assertEqual(self.finish(), b"**********>  ABC 7  <**********")


class Utf8Answers(EditingCase):
    """On a UTF-8 terminal a character of several bytes moves and erases as
    one, in one cell."""

    def setUp(self):
        super().setUp()
        self.term.kill()
        self.term = Utf8Terminal(self.root)
        self.term.open(self.disk)

    def test_characters_of_several_bytes(self):
        self.start(VOLDEX="../list.bbs", LC_ALL="C.UTF-8")
        self.answer("", CATALOGUE)
        self.answer("../cat.lst", CATEGORY)
        self.term.type("Sp\u00e9l\u20ac")
        self.expect_box("Sp\u00e9l\u20ac", 7)
        self.term.press("Left", "Left", "BSpace")
        self.expect_box("Spl\u20ac", 4)
        self.term.type("\u00e8")
        self.expect_box("Sp\u00e8l\u20ac", 5)
        self.term.press("Enter")
        self.expect_screen(NUMBER)
        self.assertEqual(self.finish(), "**********>  Sp\u00e8l\u20ac 7  <**********".encode())

    def test_a_wide_character_erased(self):
        """A character two cells wide leaves both blank when it goes."""
        self.start(VOLDEX="../list.bbs", LC_ALL="C.UTF-8")
        self.answer("", CATALOGUE)
        self.answer("../cat.lst", CATEGORY)
        self.term.type("a\u6f22b")
        self.term.press("Left", "BSpace")
        self.expect_box("ab", 3)
        self.term.press("Enter")
        self.expect_screen(NUMBER)
        self.assertEqual(self.finish(), b"**********>  ab 7  <**********")

    def test_the_cursor_follows_an_early_wrap(self):
        """39 wide characters fill row 10 from column 2 to 79; the 40th does
        not fit in column 80 and goes to row 11, as the terminal wraps it.
        The cursor stands on it there, not in the row's last cell."""
        self.start(VOLDEX="../list.bbs", LC_ALL="C.UTF-8")
        self.answer("", CATALOGUE)
        self.answer("../cat.lst", CATEGORY)
        row = "\u65e5" * 39
        self.term.type(row + "\u65e5\u672c")
        self.term.wait_row(11, "\u65e5\u672c")
        self.assertEqual(self.term.cursor(), (11, 5))
        self.term.press("Left", "Left")
        self.term.wait_for(lambda s: self.term.cursor() == (11, 1), "the cursor on the 40th character")
        self.assertEqual(self.term.screen()[9], ">" + row + " ")
        # A narrow character fits in the last cell; the cursor goes down
        # with the wide one it pushes on.
        self.term.type("X")
        self.term.wait_row(10, ">" + row + "X")
        self.assertEqual(self.term.cursor(), (11, 1))
        self.term.press("Enter")
        self.expect_screen(NUMBER)
        self.assertEqual(self.finish(), ("**********>  " + row + "X\u65e5\u672c 7  <**********").encode())

    def test_the_cursor_after_a_full_row(self):
        """An answer that fills its row to column 80 leaves the cursor on the
        next row's first cell, where the next character goes."""
        self.to_category()
        self.term.type("x" * 79)
        self.term.wait_row(10, ">" + "x" * 79)
        self.term.wait_for(lambda s: self.term.cursor() == (11, 1), "the cursor on row 11")
        self.term.type("y")
        self.term.wait_row(11, "y")
        self.assertEqual(self.term.cursor(), (11, 2))


if __name__ == "__main__":
    unittest.main()
