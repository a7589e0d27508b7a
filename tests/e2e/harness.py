"""Runs the real voldex binary in a temporary directory with piped answers.

Everything here is real: a real temporary directory with files of set sizes,
dates and kinds, a real pipe for standard input and standard output, and the
binary that the build produced (VOLDEX_BINARY).

When VOLDEX_WINE names wine, the binary is the Windows build and runs under
it, in a wine prefix of this test run's own (made at the first run, in a
temporary folder, removed at the end) whose drives A: and B: are each test's
own directories drive-a and drive-b.
"""

import atexit
import os
import select
import shutil
import stat
import subprocess
import tempfile
import time
import unittest

BINARY = os.environ.get("VOLDEX_BINARY", "")
FIXTURES = os.environ.get("VOLDEX_FIXTURES", "")
WINE = os.environ.get("VOLDEX_WINE", "")

# The programs that some tests run, with the Debian packages that bring them.
PACKAGES = {"groff": "groff-base", "man": "man-db", "lintian": "lintian"}


def needed(program):
    """PROGRAM's name, for a command line, where it is installed; where it is
    not, the running test is skipped, naming the Debian package."""
    if shutil.which(program) is None:
        raise unittest.SkipTest("needs %s (Debian package %s)" % (program, PACKAGES[program]))
    return program


def posix_only(test):
    """Marks a test of what exists only on a POSIX host: FIFOs, sockets,
    signals, file modes bound by setpriv, file-size limits, /dev/full, the
    POSIX drive defaults. Under wine such a test is not defined at all, since
    it has no meaning there (it is not skipped: a skip fails CI)."""
    return None if WINE else test


def device_node(case, path, device):
    """Makes at `path`, in a test's own directory, a character device that is
    the system's /dev/DEVICE ("null", "zero" or "full"), so that a catalogue
    or list on a device never names one of the machine's own nodes: whatever
    voldex does beside it stays in the test's directory. The test is skipped
    where no such node can be made or opened (not root; a file system
    mounted nodev)."""
    try:
        os.mknod(path, stat.S_IFCHR | 0o666, os.stat("/dev/" + device).st_rdev)
        os.chmod(path, 0o666)
        os.close(os.open(path, os.O_RDONLY))
    except PermissionError as e:
        case.skipTest("cannot make a device node of its own here: %s" % e)
    return path


class _WinePrefix:
    """The wine prefix of this test run: made once, on first use."""

    def __init__(self):
        self.path = None

    def env(self):
        if self.path is None:
            self.path = tempfile.mkdtemp(prefix="voldex-wine-")
            atexit.register(self.remove)
            subprocess.run([WINE, "wineboot", "-i"], env=self._env(os.environ),
                           stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=300)
        return self._env({})

    def _env(self, base):
        env = dict(base)
        # Quiet, and no prompts to install the .NET and HTML engines.
        env.update(WINEPREFIX=self.path, WINEDEBUG="-all", WINEDLLOVERRIDES="mscoree,mshtml=")
        return env

    def map_drive(self, letter, directory):
        """Makes drive LETTER: of the prefix name `directory`."""
        link = os.path.join(self.path, "dosdevices", letter + ":")
        if os.path.lexists(link):
            os.unlink(link)
        os.symlink(directory, link)

    def remove(self):
        subprocess.run(["wineserver", "-k"], env=self._env(os.environ),
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        shutil.rmtree(self.path, ignore_errors=True)


WINE_PREFIX = _WinePrefix()


def command(binary=None, args=()):
    """The command line that runs `binary` (the built one by default)."""
    return ([WINE] if WINE else []) + [binary or BINARY, *args]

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


def read_fifo_slowly(fifo, proc, sig):
    """Reads the catalogue FIFO `fifo` slowly, so that `proc`'s section
    write blocks on it, sends `sig` to `proc` once the writer is blocked, and
    reads on to the end. Returns every byte the FIFO gave."""
    got = []
    with open(fifo, "rb", buffering=0) as reader:
        got.append(reader.read(4096))
        time.sleep(0.05)  # the writer is blocked in the section's write
        proc.send_signal(sig)
        while True:
            chunk = reader.read(65536)
            if not chunk:
                break
            got.append(chunk)
            time.sleep(0.002)
    return b"".join(got)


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
        if WINE:
            # Drives A: and B: are real drives of the prefix.
            WINE_PREFIX.env()
            self.drives = tempfile.mkdtemp(prefix="voldex-drives-")
            self.drive_a = os.path.join(self.drives, "drive-a")
            self.drive_b = os.path.join(self.drives, "drive-b")
            for letter, directory in (("a", self.drive_a), ("b", self.drive_b)):
                os.mkdir(directory)
                WINE_PREFIX.map_drive(letter, directory)

    def tearDown(self):
        for base, dirs, _ in os.walk(self.root):
            for d in dirs:
                try:
                    os.chmod(os.path.join(base, d), 0o755)
                except OSError:
                    pass
        shutil.rmtree(self.root, ignore_errors=True)
        if WINE:
            shutil.rmtree(self.drives, ignore_errors=True)

    def path(self, *parts):
        return os.path.join(self.root, *parts)

    def env(self, **extra):
        """A clean environment: none of the variables voldex reads, unless given."""
        env = {k: v for k, v in os.environ.items()
               if k not in ("COLM", "VOLDEX", "VOLDEX_DRIVE_A", "VOLDEX_DRIVE_B")}
        env["TZ"] = "UTC"
        if WINE:
            env.update(WINE_PREFIX.env())
        env.update(extra)
        return env

    def run_voldex(self, stdin_bytes, env=None, cwd=None, args=(), timeout=60, stderr=b""):
        """Runs voldex with all of standard input given at once; its standard
        error must be `stderr` (nothing but a drive's note is ever there)."""
        proc = subprocess.run(command(args=args), input=stdin_bytes, stdout=subprocess.PIPE,
                              stderr=subprocess.PIPE, env=env if env is not None else self.env(),
                              cwd=cwd or self.dir, timeout=timeout)
        self.assertEqual(proc.stderr, stderr, "voldex's standard error")
        return Result(proc.returncode, proc.stdout)


class Interactive:
    """voldex with pipes, driven step by step: wait for output, then answer."""

    def __init__(self, env, cwd, args=()):
        self.proc = subprocess.Popen(command(args=args), stdin=subprocess.PIPE,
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
        self.proc.stdin = None  # communicate() must not flush it again
        rest, _ = self.proc.communicate(timeout=timeout)
        self.out += rest
        return self.proc.returncode


# ---------------------------------------------------------------------------
# Expected bytes, stated independently of the program: the catalogue pieces,
# the loading and scanning marks, the summary screen, and multi-disk runs.

import calendar
import struct
from decimal import Decimal, ROUND_HALF_UP

MARKS = (b"\033[D|", b"\033[D/", b"\033[D-", b"\033[D\\")
ERASE = b"\033[D "
READING = b"Reading input file:  "
FINDING = b"\r\n\r\n Finding file matches  "
NO_FILES = b"\r\n\r\n\r\nNo files processed!!!\r\n\r\n\r\n\r\n\a\a"
DIRECTORY_FAILURE = b"\r\nCan't get directory info!\r\n"


def drive_note(drive, value=None):
    """The line on standard error that goes with a directory failure of drive
    "A" or "B": the directory it stands for, given by its variable's value
    (None when the variable is unset: the host's default), and the variable."""
    variable = b"VOLDEX_DRIVE_" + drive.encode()
    head = b"voldex: drive " + drive.encode() + b" stands for "
    if value is None:
        default = (drive + ":\\") if WINE else ("/media/floppy0" if drive == "A" else "/media/floppy1")
        return head + default.encode() + b"; set " + variable + b" to use another directory.\n"
    if value == "":
        return head + b"no directory: " + variable + b" is set but empty.\n"
    return head + os.fsencode(value) + b", as " + variable + b" says.\n"
NO_DESCRIPTION = b"->>> NO DESCRIPTION FOUND <<<-\r\n"


def _bytes(text):
    return text if isinstance(text, bytes) else text.encode("latin-1")


def crlf(text):
    """Text with every line feed written as CR LF, as voldex writes line ends."""
    return _bytes(text).replace(b"\n", b"\r\n")


def loading_bytes(records):
    """The console bytes of loading a list that gives `records` records: the
    caption, a mark at every 30th read (the final read, which finds the end,
    counts), then the erase."""
    out, phase = READING, 0
    for _ in range(records + 1):
        phase += 1
        if phase % 30 == 0:
            out += MARKS[phase // 30 - 1]
            if phase == 120:
                phase = 0
    return out + ERASE


def can_open_input(path):
    return b"\r\nCan't open input file  " + _bytes(path) + b"\r\n"


def can_open_output(path):
    return b"\r\nCan't open output file " + _bytes(path) + b"\r\n"


def can_write_output(path):
    return b"\r\nCan't write output file " + _bytes(path) + b"\r\n"


class Scan:
    """The console bytes of the disk loop. The scan's marks run on from disk
    to disk: one mark per described file, cycling through the four."""

    def __init__(self):
        self.phase = 0

    def disk(self, described, key=b"n"):
        """One disk pass with `described` described files and the key typed
        at the question (b"" for ended input, which echoes nothing)."""
        out = CLEAR + FINDING
        for _ in range(described):
            out += MARKS[self.phase]
            self.phase = (self.phase + 1) % 4
        return out + ERASE + QUESTION + key


def put(path, size=0, date="1991-03-15", content=None):
    """A regular file of `size` bytes (sparse, so sizes of many GiB are
    cheap) or of `content`, last modified at 12:00 UTC of `date`."""
    with open(path, "wb") as f:
        if content is not None:
            f.write(content)
        else:
            f.truncate(size)
    stamp = calendar.timegm(time.strptime(date + " 12:00", "%Y-%m-%d %H:%M"))
    os.utime(path, (stamp, stamp))


def fill_disk(directory, files):
    """Empties `directory` and puts `files` in it: (name, size, date) or
    (name, size, date, content) tuples; names are str or bytes."""
    for entry in os.listdir(os.fsencode(directory)):
        full = os.path.join(os.fsencode(directory), entry)
        if os.path.isdir(full) and not os.path.islink(full):
            shutil.rmtree(full)
        else:
            os.unlink(full)
    for item in files:
        name, size, date = item[:3]
        content = item[3] if len(item) > 3 else None
        put(os.path.join(os.fsencode(directory), os.fsencode(name)), size, date, content)


def heading(label, number):
    return b"\r\n\r\n\r\n**********>  " + _bytes(label) + b" " + str(number).encode() + \
        b"  <**********\r\n\r\n"


def entry_line(name, size, date, description=None):
    """One entry line: `date` as written (e.g. "03-15-91"); `description`
    None gives the no-description line, else the text as the list holds it,
    its line end written as CR LF; a text without line end gets one."""
    out = _bytes(name).ljust(13) + b" " + str(size).encode().rjust(7) + b" " + \
        _bytes(date) + b"  "
    if description is None:
        return out + NO_DESCRIPTION
    text = _bytes(description)
    return out + crlf(text if text.endswith(b"\n") else text + b"\n")


def footer(count, total):
    return b"\r\nNumber of files:  %d   Total size: %8d bytes\r\n" % (count, total)


def section(label, number, entries):
    """A whole disk section; `entries` are entry_line argument tuples."""
    return heading(label, number) + b"".join(entry_line(*e) for e in entries) + \
        footer(len(entries), sum(e[1] for e in entries))


def _one_decimal(value, width):
    text = str(Decimal(value).quantize(Decimal("0.1"), rounding=ROUND_HALF_UP))
    return text.rjust(width).encode()


def _single(value):
    return struct.unpack("f", struct.pack("f", value))[0]


def summary_bytes(with_description, without_description, disks, total):
    """The summary screen for the run's tallies: the averages held in single
    precision, written with one decimal rounded half up; the average size is
    over all files."""
    files = with_description + without_description
    thanks = "Thank-you for using VOLDEX1.EXE."
    out = "\033[2J\033[B\n" + " " * 21 + thanks
    for credit in ("Made by the voldex developers.", "Read about it in its README.",
                   "Report problems as issues."):
        out += "\n" + " " * (21 + (len(thanks) - len(credit)) // 2) + credit
    out += "\n\n"
    out += "\n\t Total number of files with descriptions:    %6d  files" % with_description
    out += "\n\t Total number of files without descriptions: %6d  files" % without_description
    out += "\n\t Total number of files processed:            %6d  files" % files
    out += "\n\t Total number of disks processed:            %6d  disks" % disks
    out += "\n\t Total size of files processed:           %9d  bytes" % total
    out = crlf(out)
    out += b"\r\n\r\n\t Average number of files per disk:           " + \
        _one_decimal(_single(files / disks), 6) + b"  files"
    out += b"\r\n\t Average file size:                    " + \
        _one_decimal(_single(total / files), 12) + b"  bytes\r\n\r\n\r\n\r\n"
    return out


def run_disks(env, cwd, setup, disk_dir, disks, last_key=b"n"):
    """A multi-disk run: `disks` lists the file tuples of each disk (see
    fill_disk). The first is in `disk_dir` before the start; for each further
    one the run's question block is awaited, the directory rebuilt, and "y"
    sent. Returns Result(status, stdout)."""
    fill_disk(disk_dir, disks[0])
    run = Interactive(env, cwd)
    try:
        run.send(setup)
        try:
            for number, files in enumerate(disks[1:], start=1):
                run.wait_for(QUESTION, number)
                fill_disk(disk_dir, files)
                run.send(b"y")
            run.wait_for(QUESTION, len(disks))
            run.send(last_key)
        except (AssertionError, BrokenPipeError):
            pass  # the run ended early; its output and status tell how
        try:
            run.proc.stdin.close()
        except BrokenPipeError:
            pass
        run.out += run.proc.stdout.read()
        run.proc.stdout.close()
        status = run.proc.wait(timeout=30)
    finally:
        if run.proc.poll() is None:
            run.proc.kill()
            run.proc.wait()
    return Result(status, run.out)


class CatalogueCase(VoldexCase):
    """A VoldexCase with a description list (self.list) and a catalogue
    path (self.cat), both in the temporary root, outside the disk."""

    def setUp(self):
        super().setUp()
        self.list = self.path("list.txt")
        self.cat = self.path("cat.lst")

    def write_list(self, data):
        with open(self.list, "wb") as f:
            f.write(_bytes(data))

    def catalogue(self):
        """The catalogue's bytes, or None when there is no such file."""
        try:
            with open(self.cat, "rb") as f:
                return f.read()
        except FileNotFoundError:
            return None

    def list_env(self, **extra):
        """The clean environment with VOLDEX naming self.list."""
        return self.env(VOLDEX=self.list, **extra)

    def setup(self, drive="", label="DISKS", number="1"):
        """Setup answers for a run whose list comes from VOLDEX."""
        return answers(drive=drive, catalogue=self.cat, label=label, number=number)
