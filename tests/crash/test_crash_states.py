"""Every state a crash can leave the catalogue's directory in, recovered.

A three-disk run is traced by the fault library (every call that changes or
flushes a file or a name below the catalogue's directory, with its bytes).
From the trace, crash_states builds each state a process kill or a power cut
after (or inside) any of those calls can leave; voldex then runs once more on
each state (the recovery run, one more disk), and the outcome is checked:

  - the recovery run ends with status 0 and leaves no file but the catalogue,
    apart from a journal whose first page a power cut lost (its header with
    it): that proves nothing, so it is kept aside, and told, never removed;
  - the catalogue holds its old bytes, every section the crashed run had
    reported finished, whole, then possibly the section it was writing,
    whole, then the recovery run's own: nothing else, no part, no zeros;
  - the recovery run tells of an interrupted run exactly when it changed
    what the catalogue held before it.

A second crash: the recovery run on a state is traced too, crashed the same
way at each of its calls, and a third run recovers and is checked.

The default checks every state of a bounded set: at most POWER_CUT_LIMIT
states per crash point (a deterministic sample beyond it), a few sets of
pages kept out of order, a kill inside a write at two points; a state
reached several ways is recovered once. VOLDEX_CRASH_LONG=1 is the long
exploration: more of each, a kill at every page boundary of a write, and
two more catalogues (old bytes filling whole pages with sections of five
pages, and sections within one page). VOLDEX_CRASH_SEED changes the sample.

KNOWN_FAULTS lists, per journal format (the first bytes of the journal the
run writes), the faults that format is known to have: while the run writes
it, a test passes when every fault it finds is a known one and it still
finds one of them (so the list cannot outlive the fault).
VOLDEX_CRASH_STRICT=1 ignores the list and shows every fault found.
"""

import os
import random
import re
import shutil
import subprocess
import sys
import tempfile
import time
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "e2e"))

from harness import BINARY, section, put  # noqa: E402
import crash_states  # noqa: E402

SHIM = os.environ.get("VOLDEX_FAULT_SHIM", "")
LONG = os.environ.get("VOLDEX_CRASH_LONG", "") == "1"
STRICT = os.environ.get("VOLDEX_CRASH_STRICT", "") == "1"
SEED = os.environ.get("VOLDEX_CRASH_SEED", "1")

# Faults known of a journal format: (configuration or "*" for all, test) ->
# patterns of the failures that stand for them.
KNOWN_FAULTS = {
    b"voldex journal 1\n": {
        # A crash during the recovery run: it removes the journal of a
        # section it found whole without flushing the section first, and
        # records the length before its own section from the size in the
        # cache, which a power cut can take back.
        ("*", "second"): [r"catalogue is not old bytes", r"left behind: cat\.lst-journal$"],
        # A catalogue the run made is not flushed into its directory before
        # the journal is: a power cut can keep the journal's name and lose
        # the catalogue's, and the next run's new catalogue is not the file
        # the journal names, so the journal stays.
        ("NewCatalogue", "one"): [r"^power cut .*: left behind: cat\.lst-journal$"],
    },
}
JOURNAL_FORMAT_BYTES = 17

OLD = b"Catalogue kept since 1994\r\n" + b"\x00\xff old lines without an end " * 150
# A file at the journal's name that holds nothing proven the program's is
# kept aside under these names; HEADER_MOST is the longest journal header
# (zeros no longer than that are a torn header's remains, and go).
KEPT_ASIDE = re.compile(r"cat\.lst-journal\.unsettled(-[0-9]+)?")
HEADER_MOST = 2806
PAGE = crash_states.PAGE
# Any wording of the recovery's notice names the interrupted run.
NOTICE = re.compile(rb"[Ii]nterrupted run")
LABEL = "CRASH"

# How many states, at most, a power cut at one call leaves (per run).
POWER_CUT_LIMIT = 1000 if LONG else 100
# How many sets of pages kept out of order a write of over 4 pages leaves.
OUT_OF_ORDER = 24 if LONG else 6


def disk_files(count):
    """The disk every run catalogues: (name, size, date, shown date, described)."""
    return [("F%03d.DAT" % i, 1000 + 37 * i, "1994-%02d-%02d" % (1 + i % 12, 1 + i % 28),
             "%02d-%02d-94" % (1 + i % 12, 1 + i % 28), i % 3 != 1) for i in range(count)]


def description(name):
    return b"described %s\n" % name[:4].encode()


def list_line(name):
    """The list's line for `name`, its description from column 13 on."""
    return name.encode().ljust(13) + description(name)


def expected_section(number, files):
    return section(LABEL, number, [(name, size, shown, description(name) if described else None)
                                   for name, size, _, shown, described in disk_files(files)])


class CrashStates:
    """The checks, for a catalogue that holds `old` before the crashed run
    (None: there is none yet) and disks of `files` files."""

    maxDiff = None
    old = OLD
    files = 130  # a section of 7 KiB: two 4 KiB pages or three, and parts

    @classmethod
    def setUpClass(cls):
        if not BINARY or not os.path.exists(BINARY):
            raise AssertionError("VOLDEX_BINARY must name the built voldex binary")
        cls.runs = 0
        cls.started = time.monotonic()
        cls.root = os.path.realpath(tempfile.mkdtemp(prefix="voldex-crash-"))
        cls.disk = os.path.join(cls.root, "disk")
        cls.store = os.path.join(cls.root, "store")
        cls.keep = os.path.join(cls.root, "keep")
        for d in (cls.disk, cls.store, cls.keep):
            os.mkdir(d)
        cls.list = os.path.join(cls.root, "list.txt")
        with open(cls.list, "wb") as f:
            f.write(b"".join(list_line(name) for name, _, _, _, described in disk_files(cls.files)
                             if described))
        for name, size, date, _, _ in disk_files(cls.files):
            put(os.path.join(cls.disk, name), size, date)
        cls.cat = os.path.join(cls.store, "cat.lst")
        cls.old_bytes = cls.old or b""
        if cls.old is not None:
            with open(cls.cat, "wb") as f:
                f.write(cls.old)
        cls.sections = {n: expected_section(n, cls.files) for n in (1, 2, 3, 10, 20)}
        # The crashed run, traced once: a crash at any call leaves what the
        # trace up to that call left.
        status, _, calls = cls.run_voldex(1, 3, trace=True)
        if status != 0:
            raise AssertionError("the traced run failed: status %d" % status)
        with open(cls.cat, "rb") as f:
            whole = f.read()
        cls.first_calls = calls
        cls.whole_run = whole
        # The journal's format: the first bytes written to another file.
        cls.journal_format = next((c[3][:JOURNAL_FORMAT_BYTES] for c in calls if c[0] == "write"
                                   and c[1] != os.stat(cls.cat).st_ino), b"")
        # The files the run leaves keep their file numbers in every state.
        model = cls.start_model()
        cls.keep_at_end(model, calls, "")
        cls.first_states = list(crash_states.crash_points(calls, model, POWER_CUT_LIMIT, SEED,
                                                          OUT_OF_ORDER, LONG))

    @classmethod
    def keep_at_end(cls, model, calls, tag):
        """Keeps the files a traced run left, by their file numbers."""
        # The catalogue only: its journal names it by its file number. A
        # file kept aside is left with one name, as the run left it (a
        # second name would make it a file the run may not use).
        for name, kept in model.keep_at_end(calls, tag, names={"cat.lst"}):
            os.link(os.path.join(cls.store, name), os.path.join(cls.keep, kept))

    @classmethod
    def start_model(cls):
        return crash_states.FileSystem({} if cls.old is None else {"cat.lst": cls.old})

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.root, ignore_errors=True)
        print("\n%d states after one crash, %d voldex runs, %.1f s" %
              (len(cls.first_states), cls.runs, time.monotonic() - cls.started))

    @classmethod
    def run_voldex(cls, first, disks, trace=False):
        """A run of `disks` disks numbered from `first` on the catalogue:
        its status, output and (traced) calls."""
        cls.runs += 1
        env = {k: v for k, v in os.environ.items() if not k.startswith(("VOLDEX", "COLM"))}
        env.update(TZ="UTC", VOLDEX=cls.list, COLM="13")
        trace_path = os.path.join(cls.root, "trace")
        if trace:
            if os.path.exists(trace_path):
                os.unlink(trace_path)
            env.update(LD_PRELOAD=SHIM, VOLDEX_SHIM_ROOT=cls.store, VOLDEX_SHIM_TRACE=trace_path,
                       ASAN_OPTIONS="verify_asan_link_order=0:" + os.environ.get("ASAN_OPTIONS", ""))
        answers = b"\n" + cls.cat.encode() + b"\n" + LABEL.encode() + b"\n%d\n" % first
        answers += b"y" * (disks - 1) + b"n"
        proc = subprocess.run([BINARY], input=answers, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                              env=env, cwd=cls.disk, timeout=60)
        if proc.stderr:
            raise AssertionError("voldex wrote to standard error: %r" % proc.stderr[:300])
        calls = crash_states.parse_trace(trace_path) if trace else None
        return proc.returncode, proc.stdout, calls

    def catalogue(self):
        try:
            with open(self.cat, "rb") as f:
                return f.read()
        except FileNotFoundError:
            return None

    def outcome(self, crashed, own, before, status, out):
        """What is wrong after a run that recovered: `crashed` lists, for
        each run that crashed in turn, (its sections, how many it reported
        finished); `own` the sections of the run that recovered."""
        problems = []
        if status != 0:
            problems.append("status %d" % status)
        left = sorted(set(os.listdir(self.store)) - {"cat.lst"} - set(self.kept_aside(out, problems)))
        if status == 0 and left:
            problems.append("left behind: %s" % ", ".join(left))
        after = self.catalogue()
        allowed = [self.old_bytes]
        for sections, finished in crashed:
            reported = b"".join(sections[:finished])
            grown = [a + reported for a in allowed]
            if finished < len(sections):
                grown += [g + sections[finished] for g in grown]
            allowed = grown
        own_bytes = b"".join(own)
        allowed = [a + own_bytes for a in allowed]
        if after not in allowed:
            problems.append("catalogue is not old bytes + whole sections: %s" % self.describe(after))
        if after is not None and after.endswith(own_bytes):
            changed = after[:len(after) - len(own_bytes)] != (before or b"")
            if bool(NOTICE.search(out)) != changed:
                problems.append("notice %s though the catalogue %s" % (
                    "shown" if not changed else "missing", "changed" if changed else "did not change"))
        return problems

    def kept_aside(self, out, problems):
        """The files kept aside as a journal's remains that prove nothing: a
        power cut before the journal's flush that lost its first page (and
        with it the header) but kept its length or later pages. Such a file
        may be this program's torn journal or anyone's, so it is kept, never
        removed; the run that keeps it says so. Any other kept file is a
        problem."""
        kept = []
        for name in sorted(os.listdir(self.store)):
            if not KEPT_ASIDE.fullmatch(name):
                continue
            with open(os.path.join(self.store, name), "rb") as f:
                data = f.read()
            if data[:PAGE].strip(b"\0") or len(data) <= HEADER_MOST:
                problems.append("kept aside though it holds a journal's header or is only its remains: " + name)
            elif name not in self.names_before and b"was kept as " + os.path.join(self.store, name).encode() not in out:
                problems.append("kept aside without a word: " + name)
            kept.append(name)
        return kept

    def describe(self, data):
        """The catalogue's bytes as old bytes, known sections and the rest."""
        if data is None:
            return "no catalogue"
        parts = []
        if self.old and data.startswith(self.old):
            parts.append("old")
            data = data[len(self.old):]
        while data:
            for number, sec in self.sections.items():
                if data.startswith(sec):
                    parts.append("disk %d" % number)
                    data = data[len(sec):]
                    break
            else:
                run = len(data) - len(data.lstrip(b"\0"))
                if run:
                    parts.append("%d zero bytes" % run)
                    data = data[run:]
                    continue
                # Up to the next heading or zero byte.
                ends = [i for i in (data.find(b"\r\n\r\n\r\n*", 1), data.find(b"\0")) if i > 0]
                end = min(ends or [len(data)])
                parts.append("%d other bytes" % end)
                data = data[end:]
        return " + ".join(parts) or "empty"

    def first_run(self):
        return [self.sections[n] for n in (1, 2, 3)]

    def test_the_traced_run_wrote_its_sections(self):
        """The shim's trace stands for the run: replayed, it gives the file."""
        self.assertEqual(self.whole_run, self.old_bytes + b"".join(self.first_run()))
        model = self.start_model()
        for call in self.first_calls:
            model.apply(call)
        state, _ = model.after_kill()
        self.assertEqual([(name, data) for name, data, _, _ in state], [("cat.lst", self.whole_run)])
        self.assertEqual(sum(c[0] == "finished" for c in self.first_calls), 3)
        kinds = {how for how, *_ in self.first_states}
        self.assertEqual(kinds, {"kill", "kill inside", "power cut"})

    def recover(self, state, crashed, first):
        """Builds the state, runs the recovery (traced), and returns its
        problems and calls."""
        crash_states.build(state, self.store, self.keep)
        before = self.catalogue()
        self.names_before = set(os.listdir(self.store))
        status, out, calls = self.run_voldex(first, 1, trace=True)
        return self.outcome(crashed, [self.sections[first]], before, status, out), calls

    def test_one_crash_anywhere(self):
        failures = []
        for how, index, finished, state, _ in self.first_states:
            problems, _ = self.recover(state, [(self.first_run(), finished)], 10)
            if problems:
                failures.append("%s %s, %d reported: %s" % (
                    how, self.call_text(self.first_calls, index), finished, "; ".join(problems)))
        self.judge("one", failures)

    def judge(self, test, failures):
        """Fails on any fault but the known ones of this journal format, and
        when a known fault is no longer found."""
        faults = {} if STRICT else KNOWN_FAULTS.get(self.journal_format, {})
        known = faults.get((type(self).__name__, test), []) + faults.get(("*", test), [])
        if not known:
            self.assertEqual(failures, [], "%d states fail:\n%s" % (len(failures), "\n".join(failures)))
            return
        expected = [f for f in failures if any(re.search(k, f) for k in known)]
        print("\n%d states fail as known of journal format %r:\n%s" %
              (len(expected), self.journal_format, "\n".join(expected)))
        others = [f for f in failures if f not in expected]
        self.assertEqual(others, [], "%d states fail:\n%s" % (len(others), "\n".join(others)))
        self.assertNotEqual(expected, [], "a known fault of journal format %r is no longer found: "
                            "take it off KNOWN_FAULTS" % self.journal_format)

    @staticmethod
    def call_text(calls, index):
        """The call a crash came before, its file named as opened."""
        if index >= len(calls):
            return "after the run's last call"
        names = {}
        for call in calls[:index + 1]:
            if call[0] == "open":
                names[call[3]] = call[4]
        call = calls[index]
        kind = call[0]
        if kind == "write":
            what = "write of %d bytes at %d to %s" % (len(call[3]), call[2], names.get(call[1], "?"))
        elif kind == "truncate":
            what = "truncate of %s to %d" % (names.get(call[1], "?"), call[2])
        elif kind == "fsync":
            what = "fsync of %s" % names.get(call[1], "?")
        elif kind == "open":
            what = "open of %s" % call[4]
        else:
            what = " ".join(call)
        return "before call %d, the %s" % (index, what)

    def second_crash_faults(self):
        """Crashes the recovery run of every state at each of its calls,
        recovers with a third run and returns what went wrong."""
        failures = []
        checked = {}
        for number, (how, index, finished, state, model) in enumerate(self.first_states):
            model = model.copy()
            crash_states.build(state, self.store, self.keep)
            model.rebind(self.store)
            status, _, calls = self.run_voldex(10, 1, trace=True)
            if status != 0:
                failures.append("the recovery run failed: %d" % status)
                continue
            self.keep_at_end(model, calls, "after-%d-" % number)
            second = list(crash_states.crash_points(calls, model, POWER_CUT_LIMIT, SEED + ":%d" % index,
                                                     OUT_OF_ORDER, LONG))
            for how2, index2, finished2, state2, _ in second:
                # The same state with the same reports behind it is checked once.
                key = (crash_states.state_key(state2), finished, finished2)
                if key not in checked:
                    crash_states.build(state2, self.store, self.keep)
                    before = self.catalogue()
                    self.names_before = set(os.listdir(self.store))
                    status, out, _ = self.run_voldex(20, 1)
                    crashed = [(self.first_run(), finished), ([self.sections[10]], finished2)]
                    checked[key] = self.outcome(crashed, [self.sections[20]], before, status, out)
                problems = checked[key]
                if problems:
                    failures.append("%s %s, then in the recovery run %s %s: %s" % (
                        how, self.call_text(self.first_calls, index), how2,
                        self.call_text(calls, index2), "; ".join(problems)))
        return failures

    def test_a_second_crash_during_recovery(self):
        self.judge("second", self.second_crash_faults())


@unittest.skipUnless(SHIM and os.path.exists(SHIM), "needs the fault library (Linux builds)")
class OldCatalogue(CrashStates, unittest.TestCase):
    """A catalogue with old bytes that end inside a 4 KiB page."""


@unittest.skipUnless(SHIM and os.path.exists(SHIM), "needs the fault library (Linux builds)")
class NewCatalogue(CrashStates, unittest.TestCase):
    """A catalogue that the crashed run made."""

    old = None


if LONG:
    @unittest.skipUnless(SHIM and os.path.exists(SHIM), "needs the fault library (Linux builds)")
    class AlignedCatalogue(CrashStates, unittest.TestCase):
        """Old bytes that fill whole pages, and sections of five pages."""

        old = OLD + b"\r\n" * ((2 * 4096 - len(OLD)) // 2) + b"." * (len(OLD) % 2)
        files = 330

    @unittest.skipUnless(SHIM and os.path.exists(SHIM), "needs the fault library (Linux builds)")
    class SmallSections(CrashStates, unittest.TestCase):
        """Sections that fit in one page."""

        files = 3


class TheModel(unittest.TestCase):
    """The states the model builds from a small trace of its own."""

    def test_a_write_since_the_last_fsync(self):
        page = crash_states.PAGE
        durable = b"o" * (page + 100)
        new = b"n" * (2 * page)
        model = crash_states.FileSystem({"f": durable})
        model.apply(("open", 3, 0o2001, 7, "f"))
        model.apply(("write", 7, len(durable), new))
        now = durable + new
        killed, _ = model.after_kill()
        self.assertEqual([d for _, d, _, _ in killed], [now])
        left = [state[0][1] for state, _ in model.after_power_cuts(100, random.Random(1))]
        end = 2 * page  # the end of the first page the write reached
        zeros = durable + bytes(len(new))
        expected = [durable, now, zeros,
                    now[:end], now[:end] + zeros[end:],            # the first page, in order
                    now[:3 * page] + zeros[3 * page:],             # two pages, the size at its end
                    now[:3 * page],                                # two pages, the size with them
                    zeros[:end] + now[end:3 * page] + zeros[3 * page:],  # the middle page alone
                    zeros[:3 * page] + now[3 * page:]]             # the last page alone
        for data in expected:
            self.assertIn(data, left)
        self.assertEqual(len(left), len(set(left)), "no state twice")
        for data in left:
            self.assertTrue(data.startswith(durable), "bytes flushed before stay")

    def test_names_since_the_directory_was_flushed(self):
        model = crash_states.FileSystem({"cat": b"old"})
        model.apply(("open", 3, 0o301, 8, "new"))     # O_CREAT | O_EXCL | O_WRONLY
        model.apply(("write", 8, 0, b"journal"))
        model.apply(("fsync", 8))
        model.apply(("unlink", "cat"))
        killed, _ = model.after_kill()
        self.assertEqual([(n, d) for n, d, _, _ in killed], [("new", b"journal")])
        names = sorted(tuple(n for n, _, _, _ in state)
                       for state, _ in model.after_power_cuts(100, random.Random(1)))
        self.assertEqual(names, [(), ("cat",), ("cat", "new"), ("new",)])
        model.apply(("fsyncdir", "."))
        self.assertEqual([[(n, d) for n, d, _, _ in state]
                          for state, _ in model.after_power_cuts(100, random.Random(1))],
                         [[("new", b"journal")]])

    def test_a_rename_is_kept_or_lost_whole(self):
        model = crash_states.FileSystem({"a": b"first", "b": b"second"})
        model.apply(("rename", "a", "b"))
        model.apply(("link", "b", "c"))
        killed, _ = model.after_kill()
        self.assertEqual([(n, d) for n, d, _, _ in killed], [("b", b"first"), ("c", b"first")])
        states = sorted(tuple((n, d) for n, d, _, _ in state)
                        for state, _ in model.after_power_cuts(100, random.Random(1)))
        self.assertEqual(states, [
            (("a", b"first"), ("b", b"second")),                      # both lost
            (("a", b"first"), ("b", b"second"), ("c", b"first")),     # the link alone: c is a's file
            (("b", b"first"),),                                       # the rename alone
            (("b", b"first"), ("c", b"first")),                       # both kept
        ])


if __name__ == "__main__":
    unittest.main()
