"""A run killed at any moment loses nothing but the disk it was on.

A multi-disk run is first made without interruption; its catalogue is the
reference. The same run is then started again, on a catalogue that holds the
same old content, and killed at seeded random moments: while it waits at a
setup screen or at the another-disk question, right after a key, after some
bytes of output, or after some time. Each time the catalogue must be the old
content followed by the first m sections of the reference, byte for byte, and
the process must have died of the signal sent.
"""

import calendar
import os
import pty
import random
import re
import select
import signal
import subprocess
import termios
import time
import unittest

from harness import BINARY, QUESTION, VoldexCase

DISKS = 6
HEADING = re.compile(rb"\r\n\r\n\r\n\*{10}>  ")
OLD_CONTENT = (b"Catalogue kept since 1994\r\n\r\n**********>  OLD 1  <**********\r\n"
               b"\x00\xff binary tail without a line end \x1a")
SCREEN_BOXES = (b"> <\033[D\033[D", b"<\033[10;2H")
ENDING = (signal.SIGINT, signal.SIGTERM, signal.SIGHUP, signal.SIGQUIT)


def default_signals():
    """In the child: the ending signals at their default action and unblocked,
    whatever the test runner inherited (a shell may start it with SIGINT
    ignored)."""
    for sig in ENDING + (signal.SIGPIPE,):
        signal.signal(sig, signal.SIG_DFL)
    signal.pthread_sigmask(signal.SIG_SETMASK, [])


def disk_files(disk, count):
    """The files of one disk: (name, size, UTC date), in a fixed pattern."""
    return [("D%dF%03d.DAT" % (disk, i), 100 * disk + 7 * i, (1990 + i % 30, 1 + i % 12, 1 + i % 28))
            for i in range(count)]


def described(disk, index):
    return index % 5 != 4


class KillCase(VoldexCase):
    """One set of disks, its description list and its uninterrupted run."""

    files_per_disk = 5

    def setUp(self):
        super().setUp()
        self.catalogue = self.path("cat.lst")
        self.list_path = self.path("files.bbs")
        lines = []
        for disk in range(DISKS):
            for i, (name, _, _) in enumerate(disk_files(disk, self.files_per_disk)):
                if described(disk, i):
                    lines.append("%-30sdisk %d, file %d\r\n" % (name, disk, i))
        with open(self.list_path, "wb") as f:
            f.write("".join(lines).encode("ascii"))
        self.setup_answers = [b"\n", self.list_path.encode() + b"\n", self.catalogue.encode() + b"\n",
                              b"KILL TEST\n", b"1\n"]

    def load_disk(self, disk):
        """Makes the disk directory hold exactly the files of `disk`."""
        for name in os.listdir(self.dir):
            os.unlink(os.path.join(self.dir, name))
        for name, size, (y, m, d) in disk_files(disk, self.files_per_disk):
            path = os.path.join(self.dir, name)
            with open(path, "wb") as f:
                f.write(b"x" * size)
            stamp = calendar.timegm((y, m, d, 12, 0, 0))
            os.utime(path, (stamp, stamp))

    def fresh_start(self):
        # A journal that the last kill left belongs to the catalogue that is
        # replaced here: it goes with it.
        for name in os.listdir(self.root):
            if name.startswith("cat.lst-journal"):
                os.unlink(os.path.join(self.root, name))
        with open(self.catalogue, "wb") as f:
            f.write(OLD_CONTENT)
        self.load_disk(0)

    def drive(self, plan=None, sig=None):
        """Runs the whole multi-disk run, killing it with `sig` as `plan` says.

        plan: None, or (kind, k, t) with kind one of
          "setup"     kill while it waits at the k-th setup screen (1..5)
          "question"  kill while it waits at the k-th another-disk question
          "after_key" kill t seconds after the key sent at question k
          "bytes"     kill as soon as k bytes of output have been read
          "delay"     kill t seconds after the start
        Returns (status, output before the kill, whole output, seconds per pass)."""
        env = self.env()
        if plan:
            # A sanitizer build checks for leaks at exit; killed in that check,
            # its helper thread reports on standard error. A killed run has no
            # leaks to tell of.
            env["ASAN_OPTIONS"] = ":".join(filter(None, [env.get("ASAN_OPTIONS"), "detect_leaks=0"]))
        proc = subprocess.Popen([BINARY], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                stderr=subprocess.PIPE, env=env, cwd=self.dir,
                                preexec_fn=default_signals)
        kind, k, t = plan if plan else (None, 0, 0.0)
        fd = proc.stdout.fileno()
        out = b""
        answered = 0
        started = time.monotonic()
        pass_started = None
        pass_times = []
        killed_at = None

        def kill():
            nonlocal killed_at
            killed_at = len(out)
            proc.send_signal(sig)

        def send(data):
            try:
                proc.stdin.write(data)
                proc.stdin.flush()
            except BrokenPipeError:
                pass

        if kind == "setup":
            for screen in range(1, 6):
                while out.count(SCREEN_BOXES[0]) + out.count(SCREEN_BOXES[1]) < screen:
                    out += self.read_some(fd, out)
                if screen == k:
                    break
                send(self.setup_answers[screen - 1])
            kill()
        else:
            send(b"".join(self.setup_answers))
        deadline = started + 30
        while killed_at is None:
            if kind == "bytes" and len(out) >= k:
                kill()
                break
            if kind == "delay" and time.monotonic() - started >= t:
                kill()
                break
            if out.count(QUESTION) > answered:
                question = answered + 1
                if pass_started is not None:
                    pass_times.append(time.monotonic() - pass_started)
                if kind == "question" and question == k:
                    kill()
                    break
                if question < DISKS:
                    self.load_disk(question)
                    pass_started = time.monotonic()
                    send(b"y")
                else:
                    send(b"n")
                answered = question
                if kind == "after_key" and question == k:
                    time.sleep(t)
                    kill()
                    break
            wait = deadline - time.monotonic()
            if kind == "delay":
                wait = min(wait, max(0.0, started + t - time.monotonic()))
            self.assertGreater(deadline - time.monotonic(), 0, "the run hangs: %r" % out[-200:])
            ready, _, _ = select.select([fd], [], [], wait)
            if ready:
                chunk = os.read(fd, 65536)
                if not chunk:
                    break
                out += chunk
        rest, err = proc.communicate(timeout=30)  # closes standard input
        self.assertEqual(err, b"")
        whole = out + rest
        before_kill = whole[:killed_at] if killed_at is not None else whole
        return proc.returncode, before_kill, whole, pass_times

    def read_some(self, fd, out):
        ready, _, _ = select.select([fd], [], [], 30)
        self.assertTrue(ready, "no output: %r" % out[-200:])
        chunk = os.read(fd, 65536)
        self.assertTrue(chunk, "output ended early: %r" % out[-200:])
        return chunk

    def reference(self):
        """The uninterrupted run: its output, its section boundaries, its pace."""
        self.fresh_start()
        status, _, out, pass_times = self.drive()
        self.assertEqual(status, 0, out[-300:])
        with open(self.catalogue, "rb") as f:
            whole = f.read()
        self.assertTrue(whole.startswith(OLD_CONTENT))
        added = whole[len(OLD_CONTENT):]
        starts = [m.start() for m in HEADING.finditer(added)]
        self.assertEqual(len(starts), DISKS)
        self.assertEqual(starts[0], 0)
        return out, added, starts + [len(added)], sorted(pass_times)[len(pass_times) // 2]

    def sections_kept(self, added, bounds):
        """The m for which the catalogue is the old content plus m whole sections."""
        with open(self.catalogue, "rb") as f:
            now = f.read()
        for m, end in enumerate(bounds):
            if now == OLD_CONTENT + added[:end]:
                return m
        common = next((i for i, (a, b) in enumerate(zip(now, OLD_CONTENT + added)) if a != b),
                      min(len(now), len(OLD_CONTENT + added)))
        self.fail("catalogue is not old content plus whole sections: %d bytes, differs from the "
                  "reference at %d; section ends at %r" % (len(now), common,
                                                            [len(OLD_CONTENT) + b for b in bounds]))

    def kill_many(self, signals_and_counts, seed):
        ref_out, added, bounds, pass_time = self.reference()
        rng = random.Random(seed)
        seen = []
        for sig, count in signals_and_counts:
            # Half of the kills go right after a key, where the scan and the
            # section's write happen; the rest are spread over the run.
            kinds = ["setup", "question", "bytes", "delay"] * (count // 8)
            kinds += ["after_key"] * (count - len(kinds))
            for kind in kinds:
                if kind == "setup":
                    plan = (kind, rng.randint(1, 5), 0.0)
                elif kind == "question":
                    plan = (kind, rng.randint(1, DISKS), 0.0)
                elif kind == "after_key":
                    plan = (kind, rng.randint(1, DISKS - 1), rng.uniform(0, pass_time))
                elif kind == "bytes":
                    plan = (kind, rng.randrange(1, len(ref_out)), 0.0)
                else:
                    plan = (kind, 0, rng.uniform(0, DISKS * pass_time))
                with self.subTest(signal=sig.name, plan=plan):
                    self.fresh_start()
                    status, before, whole, _ = self.drive(plan, sig)
                    m = self.sections_kept(added, bounds)
                    seen.append(m)
                    self.assertEqual(whole, ref_out[:len(whole)], "output strays from the reference")
                    if status == 0:
                        self.assertEqual((m, whole), (DISKS, ref_out), "a run that ended by itself")
                    else:
                        self.assertEqual(status, -sig, "death by the signal sent")
                    # A section is written after its scan is announced and
                    # before its "Finished!" block.
                    self.assertGreaterEqual(m, before.count(QUESTION))
                    self.assertLessEqual(m, whole.count(b" Finding file matches  "))
                    if plan[0] == "setup":
                        self.assertEqual(m, 0)
                    if plan[0] == "question":
                        self.assertEqual(m, plan[1])
                    if plan[0] == "after_key":
                        self.assertIn(m, (plan[1], plan[1] + 1))
        # Not vacuous: kills landed before the first section and after some.
        self.assertIn(0, seen)
        self.assertTrue(any(0 < m < DISKS for m in seen), seen)
        return seen, bounds


class SigkillTest(KillCase):
    """SIGKILL at random moments, with the whole catalogue inside one page,
    checked as the kill left it, before any later run.

    SIGKILL cannot be held off; a write that crosses a page boundary may be
    cut there when it arrives, and only the next run's look at the journal
    takes such a section out (test_journal.py kills large sections). Every
    section here is small and the whole catalogue stays below 4096 bytes, so
    no write crosses a page and the file is whole even before that look."""

    files_per_disk = 5

    def test_sigkill_leaves_whole_sections(self):
        seen, bounds = self.kill_many([(signal.SIGKILL, 16)], seed=6002)
        self.assertLess(len(OLD_CONTENT) + bounds[-1], 4096)
        print("\nSIGKILL: sections of %s bytes; m seen %s" % (
            [b - a for a, b in zip(bounds, bounds[1:])], sorted(seen)))


class CatchableSignalTest(KillCase):
    """SIGINT, SIGTERM and SIGHUP at random moments, with sections of many
    pages: the signal waits until the section is in the file whole."""

    files_per_disk = 250

    def test_catchable_signals_leave_whole_sections(self):
        seen, bounds = self.kill_many([(signal.SIGINT, 8), (signal.SIGTERM, 8), (signal.SIGHUP, 8)],
                                      seed=6003)
        self.assertGreater(min(b - a for a, b in zip(bounds, bounds[1:])), 3 * 4096)
        print("\nSIGINT/SIGTERM/SIGHUP: sections of %s bytes; m seen %s" % (
            [b - a for a, b in zip(bounds, bounds[1:])], sorted(seen)))


class TerminalRestoredTest(KillCase):
    """On a terminal, a catchable signal at the another-disk question (the key
    read switches the terminal out of canonical mode) ends voldex with the
    terminal restored and the first disk's section whole."""

    files_per_disk = 5

    def test_signal_at_question_restores_terminal(self):
        for sig in (signal.SIGINT, signal.SIGTERM, signal.SIGHUP):
            with self.subTest(signal=sig.name):
                self.fresh_start()
                master, slave = pty.openpty()
                try:
                    mode = termios.tcgetattr(slave)
                    mode[3] |= termios.ICANON | termios.ECHO
                    termios.tcsetattr(slave, termios.TCSANOW, mode)
                    proc = subprocess.Popen([BINARY], stdin=slave, stdout=slave,
                                            stderr=subprocess.PIPE, env=self.env(), cwd=self.dir,
                                            preexec_fn=default_signals, start_new_session=True)
                    os.write(master, b"".join(self.setup_answers))
                    out = b""
                    deadline = time.monotonic() + 30
                    while not (b"press any other key now." in out and
                               not termios.tcgetattr(slave)[3] & termios.ICANON):
                        self.assertLess(time.monotonic(), deadline, "no key read: %r" % out[-200:])
                        ready, _, _ = select.select([master], [], [], 0.01)
                        if ready:
                            out += os.read(master, 65536)
                    proc.send_signal(sig)
                    while proc.poll() is None:
                        self.assertLess(time.monotonic(), deadline, "voldex did not end")
                        ready, _, _ = select.select([master], [], [], 0.01)
                        if ready:
                            os.read(master, 65536)
                    self.assertEqual(proc.stderr.read(), b"")
                    proc.stderr.close()
                    self.assertEqual(proc.returncode, -sig)
                    lflag = termios.tcgetattr(slave)[3]
                    self.assertEqual(lflag & (termios.ICANON | termios.ECHO),
                                     termios.ICANON | termios.ECHO, "terminal left raw")
                finally:
                    os.close(master)
                    os.close(slave)
                with open(self.catalogue, "rb") as f:
                    now = f.read()
                self.assertTrue(now.startswith(OLD_CONTENT))
                self.assertEqual([m.start() for m in HEADING.finditer(now[len(OLD_CONTENT):])], [0])
                self.assertTrue(now.endswith(b" bytes\r\n"), now[-100:])


if __name__ == "__main__":
    unittest.main()
