"""Runs the real voldex binary in a temporary directory with piped answers.

Everything here is real: a real temporary directory with files of set sizes,
dates and kinds, a real pipe for standard input and standard output, and the
binary that the build produced (VOLDEX_BINARY).
"""

import os
import select
import shutil
import subprocess
import tempfile
import time
import unittest

BINARY = os.environ.get("VOLDEX_BINARY", "")
FIXTURES = os.environ.get("VOLDEX_FIXTURES", "")

CLEAR = b"\033[2J \033[5B"
QUESTION = (b"\r\n\r\n\a Finished!\r\n\r\n\r\n"
            b"If you want to process another disk, put new disk in the drive\r\n"
            b"and press 'y'.  If not, press any other key now.\r\n\r\n")

DRIVE_SCREEN = (CLEAR + b"\r\nPlease enter the letter of the drive to log:"
                b"\r\n<example:> A\r\n\r\n> <\033[D\033[D")
LIST_SCREEN = (CLEAR + b"\r\nEnter the path and name of the file that contains your file"
               b"\r\ndescriptions.\r\n\r\n>" + b" " * 35 + b"<\033[10;2H")
CATALOGUE_SCREEN = (CLEAR + b"\r\nEnter the path and name of the file you want your catalogue"
                    b"\r\nsaved to.\r\n\r\n>" + b" " * 35 + b"<\033[10;2H")
CATEGORY_SCREEN = (CLEAR + b"\r\nPlease enter a name that would be a suitable category"
                   b"\r\nfor the disks you are about to catalogue.\r\n\r\n>" + b" " * 35 +
                   b"<\033[10;2H")
NUMBER_SCREEN = (CLEAR + b"\r\nNow enter a starting number.  This will be added to the label"
                 b"\r\nyou have chosen and will be incremented with each new disk.\r\n\r\n"
                 b">   <\033[10;2H")


def dialogue(with_list_screen=True):
    """The console bytes of a whole setup dialogue."""
    out = CLEAR + DRIVE_SCREEN
    if with_list_screen:
        out += LIST_SCREEN
    return out + CATALOGUE_SCREEN + CLEAR + CATEGORY_SCREEN + NUMBER_SCREEN + CLEAR


def answers(drive="", list_path=None, catalogue="cat.lst", label="DISKS", number="1"):
    """Setup answers, one per line; list_path None when VOLDEX supplies it."""
    lines = [drive] + ([] if list_path is None else [list_path]) + [catalogue, label, number]
    return "".join(line + "\n" for line in lines).encode("latin-1")


def make_file(path, size=0, date=None, content=None):
    """A regular file of `size` bytes (or `content`), last modified at `date`
    ("YYYY-MM-DD" or "YYYY-MM-DD HH:MM", local time)."""
    with open(path, "wb") as f:
        f.write(content if content is not None else b"x" * size)
    if date is not None:
        fmt = "%Y-%m-%d %H:%M" if " " in date else "%Y-%m-%d"
        stamp = time.mktime(time.strptime(date, fmt))
        os.utime(path, (stamp, stamp))


class Result:
    def __init__(self, status, stdout):
        self.status = status
        self.stdout = stdout


class VoldexCase(unittest.TestCase):
    """A test case with its own temporary directory, removed afterwards.

    self.dir is the run's working directory (the "*.*" disk)."""

    maxDiff = None

    def setUp(self):
        if not BINARY or not os.path.exists(BINARY):
            self.fail("VOLDEX_BINARY must name the built voldex binary")
        self.root = tempfile.mkdtemp(prefix="voldex-e2e-")
        self.dir = os.path.join(self.root, "disk")
        os.mkdir(self.dir)

    def tearDown(self):
        for base, dirs, _ in os.walk(self.root):
            for d in dirs:
                try:
                    os.chmod(os.path.join(base, d), 0o755)
                except OSError:
                    pass
        shutil.rmtree(self.root, ignore_errors=True)

    def path(self, *parts):
        return os.path.join(self.root, *parts)

    def env(self, **extra):
        """A clean environment: none of the variables voldex reads, unless given."""
        env = {k: v for k, v in os.environ.items()
               if k not in ("COLM", "VOLDEX", "VOLDEX_DRIVE_A", "VOLDEX_DRIVE_B")}
        env["TZ"] = "UTC"
        env.update(extra)
        return env

    def run_voldex(self, stdin_bytes, env=None, cwd=None, args=(), timeout=60):
        """Runs voldex with all of standard input given at once."""
        proc = subprocess.run([BINARY, *args], input=stdin_bytes, stdout=subprocess.PIPE,
                              stderr=subprocess.PIPE, env=env if env is not None else self.env(),
                              cwd=cwd or self.dir, timeout=timeout)
        self.assertEqual(proc.stderr, b"", "voldex writes nothing to standard error")
        return Result(proc.returncode, proc.stdout)


class Interactive:
    """voldex with pipes, driven step by step: wait for output, then answer."""

    def __init__(self, env, cwd, args=()):
        self.proc = subprocess.Popen([BINARY, *args], stdin=subprocess.PIPE,
                                     stdout=subprocess.PIPE, env=env, cwd=cwd)
        self.out = b""

    def wait_for(self, needle, count=1, timeout=30):
        """Reads standard output until `needle` has appeared `count` times."""
        deadline = time.monotonic() + timeout
        fd = self.proc.stdout.fileno()
        while self.out.count(needle) < count:
            left = deadline - time.monotonic()
            if left <= 0:
                raise AssertionError("timed out waiting for %r; have %r" % (needle, self.out[-300:]))
            ready, _, _ = select.select([fd], [], [], left)
            if ready:
                chunk = os.read(fd, 65536)
                if not chunk:
                    raise AssertionError("output ended waiting for %r; have %r" % (needle, self.out[-300:]))
                self.out += chunk
        return self.out

    def send(self, data):
        self.proc.stdin.write(data)
        self.proc.stdin.flush()

    def finish(self, timeout=30):
        """Closes standard input, reads the rest and returns the exit status."""
        try:
            self.proc.stdin.close()
        except BrokenPipeError:
            pass
        rest, _ = self.proc.communicate(timeout=timeout)
        self.out += rest
        return self.proc.returncode
