"""voldex in a real terminal: a tmux server of its own, one pane of 80x25.

Each test gets a fresh temporary directory and a tmux server on a socket
inside it (so nothing is shared with any other tmux), started without any
configuration file. The pane runs a plain shell with a clean environment;
the test types into it as a person would and reads the screen back.

The shell is dash where it exists: it leaves the terminal mode alone, so what
`stty` shows after a run is what voldex left behind (bash would quietly put
back its own saved mode after a job dies of a signal or is stopped).
"""

import os
import re
import resource
import shlex
import shutil
import subprocess
import tempfile
import termios
import time
import unittest

BINARY = os.environ.get("VOLDEX_BINARY", "")
TMUX = shutil.which("tmux")
SHELL = shutil.which("dash") or "/bin/sh"

ROWS, COLUMNS = 25, 80
PROMPT = "$ "
TIMEOUT = 60.0   # seconds to wait for any one thing to show (a loaded machine is slow)
POLL = 0.02

WIDE_BOX = ">" + " " * 35 + "<"

# The setup screens: first prompt line (row 7), second (row 8), box (row 10).
DRIVE = ("Please enter the letter of the drive to log:", "<example:> A", "> <")
LIST = ("Enter the path and name of the file that contains your file",
        "descriptions.", WIDE_BOX)
CATALOGUE = ("Enter the path and name of the file you want your catalogue",
             "saved to.", WIDE_BOX)
CATEGORY = ("Please enter a name that would be a suitable category",
            "for the disks you are about to catalogue.", WIDE_BOX)
NUMBER = ("Now enter a starting number.  This will be added to the label",
          "you have chosen and will be incremented with each new disk.", ">   <")

QUESTION_1 = "If you want to process another disk, put new disk in the drive"
QUESTION_2 = "and press 'y'.  If not, press any other key now."
SCAN_LINE = " Finding file matches  "   # from column 1: the blank, the words, two blanks


def layout(rows):
    """A whole screen: {row: text} with every other row empty (1-based rows)."""
    return [rows.get(n, "") for n in range(1, ROWS + 1)]


def setup_screen(screen):
    first, second, box = screen
    return layout({1: " ", 7: first, 8: second, 10: box})


def list_line(name, description, column=30):
    """One line of a description list: the name, the description from `column`."""
    return name.ljust(column) + description + "\n"


def no_core_files():
    """The server, and so everything in its pane, writes no core file (SIGQUIT)."""
    resource.setrlimit(resource.RLIMIT_CORE, (0, 0))


class Terminal:
    """A tmux server on a private socket with one 80x25 pane running a shell."""

    def __init__(self, home):
        self.home = home
        self.socket = os.path.join(home, "tmux.sock")
        self.target = "voldex"
        self.tty = None
        self._marks = 0

    def open(self, cwd):
        """Starts the server and the shell in `cwd`; waits for its prompt."""
        env = ["PATH=/usr/local/bin:/usr/bin:/bin", "HOME=" + self.home, "TERM=screen",
               "TZ=UTC", "LC_ALL=C", "PS1=" + PROMPT, "V=" + BINARY]
        start = ("new-session", "-d", "-s", self.target, "-x", str(COLUMNS), "-y", str(ROWS),
                 "-c", cwd, "--", "env", "-i", *env, SHELL,
                 ";", "set-option", "-g", "status", "off",
                 ";", "set-option", "-g", "default-size", "%dx%d" % (COLUMNS, ROWS),
                 ";", "set-option", "-g", "window-size", "manual")
        try:
            self.tmux(*start)
        except AssertionError as e:
            # Under a full parallel load a new tmux server has been seen to
            # die before it answered its first client; that is tmux's, not
            # the program's: it is started once more.
            if "server exited unexpectedly" not in str(e):
                raise
            self.kill()
            time.sleep(0.5)
            self.tmux(*start)
        self.tty = self.tmux("display-message", "-p", "-t", self.target, "#{pane_tty}").strip()
        self.wait_prompt()
        size = self.tmux("display-message", "-p", "-t", self.target,
                         "#{pane_width}x#{pane_height}").strip()
        if size != "%dx%d" % (COLUMNS, ROWS):
            raise AssertionError("the pane is %s, not 80x25" % size)

    # -- tmux itself --

    def tmux(self, *args):
        env = {k: v for k, v in os.environ.items() if k not in ("TMUX", "TMUX_PANE")}
        proc = subprocess.run([TMUX, "-S", self.socket, "-f", "/dev/null", *args],
                              stdout=subprocess.PIPE, stderr=subprocess.PIPE, env=env, timeout=30,
                              preexec_fn=no_core_files)
        if proc.returncode != 0:
            raise AssertionError("tmux %s: %s" % (" ".join(args), proc.stderr.decode(errors="replace")))
        return proc.stdout.decode("latin-1")

    def kill(self):
        """Ends this test's server (by its own socket) and everything in it."""
        subprocess.run([TMUX, "-S", self.socket, "kill-server"],
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=30)

    def record(self, path):
        """Copies everything the pane's programs write from now on into `path`."""
        self.tmux("pipe-pane", "-o", "-t", self.target, "cat >> " + shlex.quote(path))

    # -- typing --

    def type(self, text):
        """Types `text` literally, without Enter."""
        self.tmux("send-keys", "-t", self.target, "-l", "--", text)

    def press(self, *keys):
        """Presses named keys: Enter, Up, C-c, C-z ..."""
        self.tmux("send-keys", "-t", self.target, *keys)

    def line(self, text):
        self.type(text)
        self.press("Enter")

    def shell(self, command):
        """Runs a shell command at the prompt and waits until it has finished."""
        self._marks += 1
        self.line("%s; echo \"done-$((%d+1))\"" % (command, self._marks))
        mark = "done-%d" % (self._marks + 1)
        self.wait_for(lambda s: any(r.endswith(mark) for r in s), "the end of %r" % command)
        self.wait_prompt()

    # -- reading --

    def screen(self):
        """The 25 rows of the pane; blanks that were written are kept."""
        text = self.tmux("capture-pane", "-p", "-N", "-t", self.target)
        rows = text.split("\n")[:ROWS]
        return rows + [""] * (ROWS - len(rows))

    def cursor(self):
        """(row, column), both from 1."""
        x, y = self.tmux("display-message", "-p", "-t", self.target,
                         "#{cursor_x} #{cursor_y}").split()
        return int(y) + 1, int(x) + 1

    def wait_for(self, test, what, timeout=TIMEOUT):
        """Polls the screen until test(rows) holds; returns those rows."""
        deadline = time.monotonic() + timeout
        while True:
            rows = self.screen()
            if test(rows):
                return rows
            if time.monotonic() > deadline:
                raise AssertionError("timed out waiting for %s; the screen:\n%s"
                                     % (what, self.dump(rows)))
            time.sleep(POLL)

    def wait_row(self, row, text, timeout=TIMEOUT):
        """Waits until `row` (from 1) holds exactly `text`."""
        return self.wait_for(lambda s: s[row - 1] == text, "%r on row %d" % (text, row), timeout)

    def wait_text(self, text, timeout=TIMEOUT):
        return self.wait_for(lambda s: any(text in r for r in s), repr(text), timeout)

    def wait_prompt(self):
        """Waits until the shell waits at an empty command line."""
        deadline = time.monotonic() + TIMEOUT
        while True:
            row, col = self.cursor()
            rows = self.screen()
            if rows[row - 1] == PROMPT and col == len(PROMPT) + 1:
                return row
            if time.monotonic() > deadline:
                raise AssertionError("timed out waiting for the shell prompt; cursor %r, screen:\n%s"
                                     % ((row, col), self.dump(rows)))
            time.sleep(POLL)

    @staticmethod
    def dump(rows):
        return "\n".join("%2d|%s" % (n, r) for n, r in enumerate(rows, 1))

    def voldex_pids(self):
        """The voldex processes that the pane's shell has started, itself or
        through a shell of their own."""
        shell = int(self.tmux("display-message", "-p", "-t", self.target, "#{pane_pid}"))
        binary = os.path.realpath(BINARY)
        parents, voldex = {}, []
        for entry in os.listdir("/proc"):
            if not entry.isdigit():
                continue
            try:
                with open("/proc/%s/stat" % entry) as f:
                    parents[int(entry)] = int(f.read().rsplit(")", 1)[1].split()[1])
                if os.readlink("/proc/%s/exe" % entry) == binary:
                    voldex.append(int(entry))
            except (OSError, ValueError, IndexError):
                pass
        return [pid for pid in voldex
                if parents.get(pid) == shell or parents.get(parents.get(pid)) == shell]

    # -- the terminal's mode, seen from outside --

    def local_flags(self):
        fd = os.open(self.tty, os.O_RDONLY | os.O_NOCTTY | os.O_NONBLOCK)
        try:
            return termios.tcgetattr(fd)[3]
        finally:
            os.close(fd)

    def wait_key_read(self):
        """Waits until voldex has put the terminal into single-key mode, so
        that a key sent now is read by it and not echoed by the terminal."""
        deadline = time.monotonic() + TIMEOUT
        while self.local_flags() & (termios.ICANON | termios.ECHO):
            if time.monotonic() > deadline:
                raise AssertionError("the terminal never left line mode for the key read")
            time.sleep(POLL)


class TmuxCase(unittest.TestCase):
    """A test with a temporary directory and a terminal of its own.

    self.root holds the list and catalogue files; self.disk is the shell's
    working directory and so the "*.*" disk. Both go at the end, after the
    tmux server has been killed, whatever the outcome."""

    maxDiff = None

    def setUp(self):
        if TMUX is None:
            raise unittest.SkipTest("needs tmux (Debian package tmux)")
        if not BINARY or not os.path.exists(BINARY):
            self.fail("VOLDEX_BINARY must name the built voldex binary")
        self.root = tempfile.mkdtemp(prefix="voldex-tmux-")
        self.addCleanup(shutil.rmtree, self.root, True)
        self.disk = os.path.join(self.root, "disk")
        os.mkdir(self.disk)
        self.term = Terminal(self.root)
        self.addCleanup(self.term.kill)
        self.term.open(self.disk)

    def path(self, *parts):
        return os.path.join(self.root, *parts)

    def write(self, name, content):
        with open(self.path(name), "w", encoding="latin-1") as f:
            f.write(content)

    def start(self, **env):
        """Types the command that runs voldex, then prints its status."""
        assigns = "".join("%s=%s " % (k, shlex.quote(v)) for k, v in env.items())
        self.term.line(assigns + '"$V"; echo "rc=$?"')
        self.expect_screen(DRIVE)

    def expect_screen(self, screen):
        """Waits for a setup screen, all of it (voldex draws it in several
        writes, which a loaded machine may show one by one), and for the
        cursor in the first cell of its box."""
        self.term.wait_for(lambda rows: rows == setup_screen(screen), "the whole screen of %r" % screen[0])
        self.term.wait_for(lambda rows: self.term.cursor() == (10, 2), "the cursor on row 10, column 2")

    def answer(self, text, next_screen=None):
        self.term.line(text)
        if next_screen is not None:
            self.expect_screen(next_screen)

    def setup(self, list_path=None, drive="", catalogue="../cat.lst", label="DISKS", number="1",
              **env):
        """Runs voldex and answers the whole dialogue; list_path None when
        VOLDEX names the list."""
        self.start(**env)
        if list_path is None:
            self.answer(drive, CATALOGUE)
        else:
            self.answer(drive, LIST)
            self.answer(list_path, CATALOGUE)
        self.answer(catalogue, CATEGORY)
        self.answer(label, NUMBER)
        self.answer(number)

    def wait_question(self):
        """Waits for the another-disk question and the key read behind it."""
        rows = self.term.wait_row(14, QUESTION_2)
        self.term.wait_key_read()
        return rows

    def wait_status(self, status):
        """Waits for the shell's "rc=" line and checks the status; returns its
        row (the row where voldex left the cursor, when the line is "rc=N")."""
        pattern = re.compile(r"rc=(\d+)$")
        rows = self.term.wait_for(lambda s: any(pattern.search(r) for r in s), "the exit status")
        row = next(n for n, r in enumerate(rows, 1) if pattern.search(r))
        self.assertEqual(int(pattern.search(rows[row - 1]).group(1)), status,
                         "exit status\n" + self.term.dump(rows))
        self.term.wait_prompt()
        return row
