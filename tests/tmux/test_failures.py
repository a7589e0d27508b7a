"""The screens that a failed run ends on, with the status the shell sees."""

import os
import unittest

from term import TmuxCase, layout, list_line


class FailureScreens(TmuxCase):
    """Each failure leaves a cleared screen with its message; the shell's
    "rc=" line shows where voldex left the cursor and its exit status."""

    def setUp(self):
        super().setUp()
        os.mkdir(self.path("empty"))
        self.write("list.bbs", list_line("OTHER.DOC", "not on this disk"))
        with open(os.path.join(self.disk, "FILE.TXT"), "wb") as f:
            f.write(b"12345")

    def expect_end(self, message_row, message, cursor_row, status, note=None):
        """The message on its row, and `note`, from standard error, on the
        row after it."""
        rc_row = self.wait_status(status)
        rows = self.term.screen()
        expected = layout({1: " ", message_row: message, rc_row: "rc=%d" % status})
        if note is not None:
            expected[message_row] = note
        self.assertEqual(rows[:rc_row], expected[:rc_row], "\n" + self.term.dump(rows))
        self.assertEqual(rc_row, cursor_row, "voldex leaves the cursor on row %d" % cursor_row)

    def test_directory_search_fails(self):
        self.setup(drive="a", VOLDEX="../list.bbs", VOLDEX_DRIVE_A="../empty")
        self.expect_end(7, "Can't get directory info!", 9, 255,
                        note="voldex: drive A stands for ../empty, as VOLDEX_DRIVE_A says.")

    def test_no_file_with_a_description(self):
        self.setup(VOLDEX="../list.bbs")
        self.wait_question()
        self.term.type("n")
        self.expect_end(9, "No files processed!!!", 13, 1)

    def test_list_cannot_be_opened(self):
        self.setup(VOLDEX="../missing.bbs")
        self.expect_end(7, "Can't open input file  ../missing.bbs", 8, 255)


if __name__ == "__main__":
    unittest.main()
