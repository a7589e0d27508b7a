"""Signals from outside the run: every signal that would end the program waits
while a section is written and then ends it; a signal that the parent blocked
stays blocked through the run, and one that it ignored stays ignored, also
while the another-disk question holds the terminal."""

import os
import pty
import resource
import select
import signal
import subprocess
import tempfile
import termios
import time
import unittest

from harness import BINARY, QUESTION, VoldexCase, posix_only, put, read_fifo_slowly

# Every signal whose default action ends the program and that a process can
# block: each is held while a section is written. (SIGPIPE and SIGXFSZ are
# ignored by the program itself; SIGKILL and SIGSTOP cannot be held; the
# faults of the program's own, SIGSEGV and the like, are never held.)
HELD = ([signal.SIGTERM, signal.SIGINT, signal.SIGHUP, signal.SIGQUIT, signal.SIGUSR1,
         signal.SIGUSR2, signal.SIGALRM, signal.SIGVTALRM, signal.SIGPROF, signal.SIGPWR,
         signal.SIGXCPU, signal.SIGIO, signal.SIGSTKFLT] +
        list(range(signal.SIGRTMIN, signal.SIGRTMAX + 1)))


def signal_name(sig):
    try:
        return signal.Signals(sig).name
    except ValueError:
        return "SIGRTMIN+%d" % (sig - signal.SIGRTMIN)


def plain_start(blocked=(), ignored=()):
    """In the child: every signal at its default action, none blocked but
    `blocked`, `ignored` ignored, and no core files (SIGQUIT, SIGXCPU)."""
    for sig in HELD + [signal.SIGPIPE, signal.SIGXFSZ]:
        signal.signal(sig, signal.SIG_IGN if sig in ignored else signal.SIG_DFL)
    signal.pthread_sigmask(signal.SIG_SETMASK, list(blocked))
    resource.setrlimit(resource.RLIMIT_CORE, (0, 0))


def proc_status(pid, field):
    """A signal-set field of /proc/PID/status (SigBlk, SigIgn, ShdPnd) as a set."""
    with open("/proc/%d/status" % pid) as f:
        for line in f:
            if line.startswith(field + ":"):
                mask = int(line.split()[1], 16)
                return {n for n in range(1, 65) if mask & (1 << (n - 1))}
    raise AssertionError("no %s in /proc/%d/status" % (field, pid))


class SignalCase(VoldexCase):
    """A disk, a description list naming its first file, the catalogue path."""

    def setUp(self):
        super().setUp()
        self.list = self.path("list.txt")
        self.cat = self.path("cat.lst")

    def make_disk(self, names):
        for name in names:
            put(os.path.join(self.dir, name), 100, "1996-05-20")
        with open(self.list, "wb") as f:
            f.write(b"%-30sthe first file\r\n" % names[0].encode())

    def answers(self, catalogue=None, first=1):
        return b"\n" + (catalogue or self.cat).encode() + b"\nSIGNALS\n%d\n" % first

    def start(self, preexec, catalogue=None, stdin=None, stdout=None):
        return subprocess.Popen([BINARY], stdin=stdin or subprocess.PIPE,
                                stdout=stdout or subprocess.PIPE, stderr=subprocess.PIPE,
                                env=self.env(VOLDEX=self.list), cwd=self.dir, preexec_fn=preexec)


@posix_only
class HeldDuringTheSection(SignalCase):
    """A catalogue on a FIFO read slowly: the section is several times what
    the pipe holds, so its write blocks; each signal, sent while it does,
    ends the run only once the whole section is through."""

    def test_every_ending_signal_waits_for_the_whole_section(self):
        self.make_disk(["F%04d_%s.DAT" % (i, "n" * 60) for i in range(3000)])
        with tempfile.TemporaryFile() as out:
            proc = self.start(plain_start, stdout=out)
            proc.communicate(self.answers() + b"n", timeout=120)
        self.assertEqual(proc.returncode, 0)
        with open(self.cat, "rb") as f:
            section = f.read()
        self.assertGreater(len(section), 4 * 65536, "the section must not fit into the pipe")
        fifo = self.path("slow.fifo")
        for sig in HELD:
            with self.subTest(signal=signal_name(sig)):
                if os.path.exists(fifo):
                    os.unlink(fifo)
                os.mkfifo(fifo)
                with tempfile.TemporaryFile() as stdin, tempfile.TemporaryFile() as out:
                    stdin.write(self.answers(fifo) + b"n")
                    stdin.seek(0)
                    proc = self.start(plain_start, catalogue=fifo, stdin=stdin, stdout=out)
                    got = read_fifo_slowly(fifo, proc, sig)
                    proc.wait(timeout=60)
                    self.assertEqual(proc.stderr.read(), b"")
                    proc.stderr.close()
                self.assertEqual(proc.returncode, -sig)
                self.assertEqual(got, section)


@posix_only
class KeptFromTheParent(SignalCase):
    """What the parent set up for a signal is what the run keeps."""

    def test_a_blocked_signal_stays_blocked(self):
        """SIGUSR1 blocked at the start and sent at the first question: two
        sections are written (each hold puts the mask back as it found it),
        the signal stays pending, and the run ends normally."""
        self.make_disk(["A.TXT", "B.TXT"])
        proc = self.start(lambda: plain_start(blocked=[signal.SIGUSR1]))
        try:
            proc.stdin.write(self.answers())
            proc.stdin.flush()
            out = self.read_until(proc, QUESTION, 1)
            proc.send_signal(signal.SIGUSR1)
            proc.stdin.write(b"y")
            proc.stdin.flush()
            out = self.read_until(proc, QUESTION, 2, out)
            self.assertIn(signal.SIGUSR1, proc_status(proc.pid, "SigBlk"))
            self.assertIn(signal.SIGUSR1, proc_status(proc.pid, "ShdPnd"), "the signal is pending")
            proc.stdin.write(b"n")
            proc.stdin.close()
            proc.wait(timeout=30)
        finally:
            if proc.poll() is None:
                proc.kill()
                proc.wait()
            proc.stdout.close()
            err = proc.stderr.read()
            proc.stderr.close()
        self.assertEqual((proc.returncode, err), (0, b""))
        with open(self.cat, "rb") as f:
            self.assertEqual(f.read().count(b"**********>  SIGNALS "), 2)

    def read_until(self, proc, needle, count, out=b""):
        deadline = time.monotonic() + 30
        while out.count(needle) < count:
            ready, _, _ = select.select([proc.stdout], [], [], max(0, deadline - time.monotonic()))
            self.assertTrue(ready, "voldex hangs: %r" % out[-200:])
            chunk = os.read(proc.stdout.fileno(), 65536)
            self.assertTrue(chunk, "output ended: %r" % out[-200:])
            out += chunk
        return out

    def test_an_ignored_hangup_stays_ignored_at_the_question(self):
        """Started as nohup would start it, on a terminal: the key read, which
        catches the ending signals to put the terminal back, leaves SIGHUP
        ignored; one sent at the question changes nothing, and the key then
        ends the run."""
        self.make_disk(["A.TXT"])
        master, slave = pty.openpty()
        try:
            mode = termios.tcgetattr(slave)
            mode[3] |= termios.ICANON | termios.ECHO
            termios.tcsetattr(slave, termios.TCSANOW, mode)
            proc = subprocess.Popen([BINARY], stdin=slave, stdout=slave, stderr=subprocess.PIPE,
                                    env=self.env(VOLDEX=self.list), cwd=self.dir,
                                    preexec_fn=lambda: plain_start(ignored=[signal.SIGHUP]),
                                    start_new_session=True)
            os.write(master, self.answers())
            out = b""
            deadline = time.monotonic() + 30

            def drain(wait):
                nonlocal out
                ready, _, _ = select.select([master], [], [], wait)
                if ready:
                    out += os.read(master, 65536)
            while not (b"press any other key now." in out and
                       not termios.tcgetattr(slave)[3] & termios.ICANON):
                self.assertLess(time.monotonic(), deadline, "no key read: %r" % out[-200:])
                drain(0.01)
            proc.send_signal(signal.SIGHUP)
            settle = time.monotonic() + 0.5
            while time.monotonic() < settle:
                drain(0.01)
            self.assertIsNone(proc.poll(), "SIGHUP ended the run")
            self.assertIn(signal.SIGHUP, proc_status(proc.pid, "SigIgn"))
            os.write(master, b"n")
            while proc.poll() is None:
                self.assertLess(time.monotonic(), deadline, "voldex did not end")
                drain(0.01)
            # What it wrote just before it ended is still in the terminal.
            while True:
                before = len(out)
                drain(0.1)
                if len(out) == before:
                    break
            self.assertEqual(proc.stderr.read(), b"")
            proc.stderr.close()
        finally:
            os.close(master)
            os.close(slave)
        self.assertEqual(proc.returncode, 0)
        self.assertIn(b"Thank-you for using VOLDEX1.EXE.", out)


if __name__ == "__main__":
    unittest.main()
