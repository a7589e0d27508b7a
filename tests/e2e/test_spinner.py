"""The scan's mark on a terminal: drawn at most every few milliseconds,
however many files are described, while a pipe gets one mark per described
file (as the other tests check byte for byte). The terminal is a real
pseudo-terminal; the answers come through a pipe, so nothing waits for
keys."""

import os
import pty
import select
import subprocess
import time
import tty
import unittest

from harness import FINDING, MARKS, WINE, CatalogueCase, command, fill_disk

INTERVAL_MS = 5


@unittest.skipIf(WINE, "a POSIX pseudo-terminal")
class MarkOnATerminal(CatalogueCase):

    def test_marks_come_at_most_every_few_milliseconds(self):
        count = 4000
        files = [("F%05d.ZIP" % i, i, "1991-03-15") for i in range(count)]
        fill_disk(self.dir, files)
        self.write_list(b"".join(b"F%05d.ZIP" % i + b" " * 21 + b"described\r\n" for i in range(count)))
        master, slave = pty.openpty()
        tty.setraw(slave)  # the bytes as written, no CR added before each LF
        started = time.monotonic()
        proc = subprocess.Popen(command(), stdin=subprocess.PIPE, stdout=slave, stderr=subprocess.PIPE,
                                env=self.list_env(), cwd=self.dir)
        os.close(slave)
        proc.stdin.write(self.setup() + b"n")
        proc.stdin.close()
        out = b""
        while True:
            ready, _, _ = select.select([master], [], [], 30)
            self.assertTrue(ready, "the terminal got nothing for 30 s")
            try:
                chunk = os.read(master, 65536)
            except OSError:  # the other end is closed
                break
            if not chunk:
                break
            out += chunk
        self.assertEqual(proc.wait(timeout=30), 0)
        elapsed_ms = (time.monotonic() - started) * 1000
        os.close(master)
        self.assertEqual(proc.stderr.read(), b"")
        self.assertIn(FINDING, out, out[-300:])
        scan = out[out.index(FINDING):]
        drawn = sum(scan.count(mark) for mark in MARKS)
        self.assertGreater(drawn, 0, "the mark turns")
        # However slow the machine, no more marks than its intervals.
        self.assertLessEqual(drawn, elapsed_ms / INTERVAL_MS + 1, "%d marks in %d ms" % (drawn, elapsed_ms))
        self.assertLess(drawn, count)
        with open(self.cat, "rb") as f:
            self.assertEqual(f.read().count(b"described\r\n"), count)


if __name__ == "__main__":
    unittest.main()
