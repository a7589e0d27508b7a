"""The journal among real users: who may make a journal that changes the
catalogue, and what other users' files at its name can do.

A journal is used only when nobody could have made or changed it who could
not have written the catalogue. The suite runs as root, for whom the rule's
answer is always yes, so these runs are made as the users themselves: the
users and groups exist only inside a private mount namespace (unshare -m),
with copies of the password and group files bound over the real ones, so
that the machine's own are never changed; setpriv then runs voldex as one of
them, with the groups the copies give it.
"""

import os
import pwd
import struct
import subprocess
import sys
import tempfile
import unittest

from harness import posix_only
from test_journal import (OLD, OTHER_USER, UNPROTECTED, JournalCase, completed, fnv1a, journal_bytes,
                          section_checksum)

# name: (user number, own group number, other groups)
USERS = {
    "own2": (2801, 2900, ["vxshared"]),   # owns a catalogue shared with vxshared
    "eve": (2802, 2900, []),              # in vxusers only: may not write that catalogue
    "cat1": (2803, 2903, ["vxshared"]),
    "mate": (2804, 2904, ["vxshared"]),
    "mate2": (2805, 2905, ["vxshared"]),
    "lone": (2806, 2906, []),             # owns a catalogue whose group it is not in
    "writer": (2807, 2907, []),           # may write a catalogue by its access list alone
}
GROUPS = {"vxusers": 2900, "vxshared": 2901}
SHARED = GROUPS["vxshared"]
USERS_GROUP = GROUPS["vxusers"]

NOT_USED_GROUP = b"A journal that users who may not write the catalogue may write was not used: "
NOT_USED_LINKS = b"A journal with more than one name was not used: "

# Another user's write into a file that exists: no O_CREAT, which a sticky
# directory refuses for a file of someone else's (protected_regular).
OVERWRITE = ("import os, sys\nwith open(sys.argv[1], 'r+b') as f:\n"
             "    f.truncate(0)\n    f.write(sys.stdin.buffer.read())")

# Another user's new file at a name, given group argv[2].
PLANT = ("import os, sys\nfd = os.open(sys.argv[1], os.O_WRONLY | os.O_CREAT | os.O_EXCL, 0o600)\n"
         "os.fchown(fd, -1, int(sys.argv[2]))\nos.fchmod(fd, 0o644)\nos.write(fd, sys.stdin.buffer.read())")


def unknown_user():
    """A user number that the copies of the lists do not know."""
    made = {uid for uid, _, _ in USERS.values()}
    for uid in (uid for uid in range(2899, 2700, -1) if uid not in made):
        try:
            pwd.getpwuid(uid)
        except KeyError:
            return uid
    raise AssertionError("every user number from 2700 to 2899 is taken")


# Runs "$@" with the copies bound over the real files, in a mount namespace
# of its own: the binds are gone with it.
BIND = 'mount --bind "$1" /etc/passwd && mount --bind "$2" /etc/group && shift 2 && exec "$@"'


class Accounts:
    """The copies of the password and group files, with the users above."""

    def __init__(self, directory):
        self.passwd = os.path.join(directory, "passwd")
        self.group = os.path.join(directory, "group")
        with open("/etc/passwd") as f:
            passwd = f.read()
        with open("/etc/group") as f:
            group = f.read()
        for name, (uid, gid, _) in USERS.items():
            passwd += "%s:x:%d:%d::/nonexistent:/usr/sbin/nologin\n" % (name, uid, gid)
        members = {g: [u for u, (_, _, groups) in USERS.items() if g in groups] for g in GROUPS}
        for name, gid in GROUPS.items():
            group += "%s:x:%d:%s\n" % (name, gid, ",".join(members[name]))
        for name, (_, gid, _) in USERS.items():
            if gid not in GROUPS.values():
                group += "%s:x:%d:\n" % (name, gid)
        for path, text in ((self.passwd, passwd), (self.group, group)):
            with open(path, "w") as f:
                f.write(text)
            os.chmod(path, 0o644)

    def as_user(self, name):
        """The command that runs what follows it as user `name`."""
        uid, gid, _ = USERS[name]
        return ["unshare", "-m", "--propagation", "private", "sh", "-c", BIND, "sh", self.passwd, self.group,
                "setpriv", "--reuid=%d" % uid, "--regid=%d" % gid, "--init-groups", "--"]

    def why_not(self):
        """Why users cannot be had here, or None when they can."""
        if os.geteuid() != 0:
            return "needs root, for a private mount namespace and to run voldex as other users"
        try:
            probe = subprocess.run(self.as_user("own2") + ["id", "-G"], capture_output=True, timeout=30)
        except (OSError, subprocess.TimeoutExpired) as e:
            return "unshare or setpriv cannot be run: %s" % e
        if probe.returncode != 0 or probe.stdout.split() != [b"2900", b"2901"]:
            return "no private mount namespace with users of its own (unshare -m): %r" % (
                (probe.stdout + probe.stderr)[:200],)
        return None


def acl_with_user(uid, mode):
    """An access list (the kernel's xattr form) that gives user `uid` read
    and write on top of the file's own bits `mode`."""
    entries = [(0x01, (mode >> 6) & 7, 0xFFFFFFFF),   # the owner
               (0x02, 6, uid),                        # the named user
               (0x04, (mode >> 3) & 7, 0xFFFFFFFF),   # the group
               (0x10, 6, 0xFFFFFFFF),                 # the mask
               (0x20, mode & 7, 0xFFFFFFFF)]          # others
    return struct.pack("<I", 2) + b"".join(struct.pack("<HHI", *e) for e in entries)


@posix_only
class JournalsAmongUsers(JournalCase):
    """Catalogues owned by, shared by and planted on by real users."""

    @classmethod
    def setUpClass(cls):
        cls.home = tempfile.mkdtemp(prefix="voldex-users-")
        cls.accounts = Accounts(cls.home)
        cls.unavailable = cls.accounts.why_not()

    def setUp(self):
        if self.unavailable:
            self.skipTest(self.unavailable)
        super().setUp()
        self.shared_binary()

    def user(self, name):
        return self.accounts.as_user(name)

    def as_user_do(self, name, code, *args, stdin=b""):
        """Runs Python `code` as user `name`; its status."""
        done = subprocess.run(self.user(name) + [sys.executable, "-c", code, *args], input=stdin,
                              capture_output=True, timeout=60)
        return done.returncode, done.stderr

    def shared_store(self, owner, group, mode):
        os.chown(self.store, USERS[owner][0] if owner else 0, group)
        os.chmod(self.store, mode)

    def catalogue_of(self, owner, group, mode, disks=0):
        """The catalogue with old bytes, owned so; `disks` finished disks."""
        self.write_old()
        os.chown(self.cat, USERS[owner][0], group)
        os.chmod(self.cat, mode)
        if disks:
            self.assertEqual(self.run_to_end(first=1, disks=disks, as_user=self.user(owner))[0], 0)

    def test_a_group_that_shares_a_catalogue_recovers_each_others_crashes(self):
        """cat1's catalogue, group vxshared, mode 0664, in a directory the
        group shares: a member's crash is completed by the catalogue's owner,
        by the member, and by another member; the journal takes the
        catalogue's group, so every one of them may use it."""
        for recoverer in ("cat1", "mate", "mate2"):
            with self.subTest(recoverer=recoverer):
                for name in os.listdir(self.store):
                    os.unlink(os.path.join(self.store, name))
                self.shared_store("cat1", SHARED, 0o2775)
                self.catalogue_of("cat1", SHARED, 0o664)
                self.kill("writev cat.lst 2 half", disks=2, as_user=self.user("mate"))
                st = os.stat(self.journal)
                self.assertEqual((st.st_uid, st.st_gid, st.st_mode & 0o7777), (USERS["mate"][0], SHARED, 0o664))
                status, out = self.run_to_end(first=10, as_user=self.user(recoverer))
                self.assertEqual(status, 0, out[-300:])
                self.assertEqual(out.count(completed(2)), 1)
                self.assertNotIn(UNPROTECTED, out)
                self.assertEqual(self.catalogue(),
                                 OLD + self.reference(1) + self.reference(2) + self.reference(10))
                self.assertEqual(os.listdir(self.store), ["cat.lst"])

    def test_users_who_may_write_the_catalogue_otherwise_than_as_members_are_trusted(self):
        """A journal made by the catalogue's owner, who is not in its group,
        used by a member; one made by a user who may write the catalogue
        only through its access list, used by that user itself; and one
        made by a user outside the group beside a catalogue that every user
        may write, used by its owner."""
        def owner_outside_its_group():
            self.shared_store(None, 0, 0o777)
            self.catalogue_of("lone", SHARED, 0o664)
            return "lone", "mate"

        def writer_by_access_list():
            self.shared_store(None, 0, 0o777)
            self.catalogue_of("cat1", SHARED, 0o644)
            try:
                os.setxattr(self.cat, "system.posix_acl_access", acl_with_user(USERS["writer"][0], 0o644))
            except OSError as e:
                self.skipTest("the file system takes no access lists: %s" % e)
            return "writer", "writer"

        def anyone_where_every_user_may_write():
            self.shared_store(None, 0, 0o777)
            self.catalogue_of("own2", SHARED, 0o666)
            return "eve", "own2"

        for what, make in (("the owner, outside its group", owner_outside_its_group),
                           ("a writer by the access list", writer_by_access_list),
                           ("anyone, where every user may write it", anyone_where_every_user_may_write)):
            with self.subTest(what):
                for name in os.listdir(self.store):
                    os.unlink(os.path.join(self.store, name))
                crasher, recoverer = make()
                self.kill("writev cat.lst 2 half", disks=2, as_user=self.user(crasher))
                st = os.stat(self.journal)
                self.assertEqual((st.st_uid, st.st_mode & 0o777), (USERS[crasher][0], 0o644),
                                 "no group write for a group that is not the catalogue's")
                status, out = self.run_to_end(first=10, as_user=self.user(recoverer))
                self.assertEqual(status, 0, out[-300:])
                self.assertEqual(out.count(completed(2)), 1)
                self.assertEqual(self.catalogue(),
                                 OLD + self.reference(1) + self.reference(2) + self.reference(10))

    EVIL = b"\r\n\r\n\r\n**********>  EVIL 666  <**********\r\n\r\nplanted by another user\r\n"

    def planted_fields(self, text):
        """The header of a journal whose section (`text`, another user's)
        has not reached the catalogue at all, as it stands now."""
        data = self.catalogue()
        st = os.stat(self.cat)
        n = min(4096, len(data))
        return {b"catalogue": [b"cat.lst".hex().encode()],
                b"identity": [b"%d" % st.st_dev, b"%d" % st.st_ino],
                b"length-before": [b"%d" % len(data)],
                b"anchor": [b"%d" % n, b"%016x" % fnv1a(data[len(data) - n:])],
                b"section-length": [b"%d" % len(text)],
                b"section-checksum": [b"%016x" % section_checksum(text)],
                b"disk": [b"666", b"EVIL".hex().encode()]}

    def test_a_user_who_may_not_write_the_catalogue_changes_nothing_through_its_journal(self):
        """own2's catalogue is own2:vxshared 0664, in a sticky directory that
        every user may write. eve, in vxusers but not in vxshared, may not
        write it; she rewrites a journal of own2's that a build which gave
        journals the creator's group left as own2:vxusers 0664, and she
        links a journal of the previous version, which would cut two
        finished disks, to a file of own2's that vxusers may write. mate,
        in vxshared, plants a journal once the catalogue is 0644, which the
        group may read but not write; and a journal of a user the lists do
        not know is no member's."""
        self.shared_store(None, 0, 0o1777)
        self.catalogue_of("own2", SHARED, 0o664, disks=3)
        first_end = len(OLD) + len(self.reference(1))

        def rewritten_journal():
            self.kill("writev cat.lst 1 half", first=4, as_user=self.user("own2"))
            st = os.stat(self.journal)
            self.assertEqual((st.st_gid, st.st_mode & 0o777), (SHARED, 0o664), "the catalogue's group")
            os.chown(self.journal, USERS["own2"][0], USERS_GROUP)
            status, err = self.as_user_do("eve", OVERWRITE, self.journal,
                                          stdin=journal_bytes(self.planted_fields(self.EVIL), self.EVIL))
            self.assertEqual(status, 0, err)
            return NOT_USED_GROUP

        def linked_journal():
            data = self.catalogue()
            st = os.stat(self.cat)
            cut = journal_bytes({b"identity": [b"%d" % st.st_dev, b"%d" % st.st_ino],
                                 b"length-before": [b"%d" % first_end],
                                 b"anchor": [b"4096", b"%016x" % fnv1a(data[first_end - 4096:first_end])],
                                 b"section-length": [b"%d" % (len(data) - first_end + 1)],
                                 b"section-checksum": [b"%016x" % 1]}, b"", version=1)
            victim = os.path.join(self.store, "notes.txt")
            with open(victim, "wb") as f:
                f.write(b"own2's notes\n")
            os.chown(victim, USERS["own2"][0], USERS_GROUP)
            os.chmod(victim, 0o664)
            status, err = self.as_user_do("eve", OVERWRITE + "\nos.link(sys.argv[1], sys.argv[2])", victim,
                                          self.journal, stdin=cut)
            self.assertEqual(status, 0, err)
            return NOT_USED_LINKS

        def members_journal_where_the_group_may_only_read():
            os.chmod(self.cat, 0o644)
            status, err = self.as_user_do("mate", PLANT, self.journal, "%d" % SHARED,
                                          stdin=journal_bytes(self.planted_fields(self.EVIL), self.EVIL))
            self.assertEqual(status, 0, err)
            st = os.stat(self.journal)
            self.assertEqual((st.st_uid, st.st_gid, st.st_mode & 0o777), (USERS["mate"][0], SHARED, 0o644))
            return OTHER_USER

        def unknown_users_journal():
            with open(self.journal, "wb") as f:
                f.write(journal_bytes(self.planted_fields(self.EVIL), self.EVIL))
            os.chown(self.journal, unknown_user(), SHARED)
            os.chmod(self.journal, 0o644)
            return OTHER_USER

        for what, make in (("rewritten", rewritten_journal), ("hard-linked", linked_journal),
                           ("a member's, the group may only read", members_journal_where_the_group_may_only_read),
                           ("an unknown user's", unknown_users_journal)):
            with self.subTest(what):
                told = make()
                planted = self.catalogue(self.journal)
                expected = self.catalogue()
                for number in (10, 11):  # every run says so while it stays
                    status, out = self.run_to_end(first=number, as_user=self.user("own2"))
                    self.assertEqual(status, 0, out[-300:])
                    expected += self.reference(number)
                    self.assertEqual(self.catalogue(), expected, "nothing but the run's own section")
                    self.assertIn(told + self.journal.encode(), out)
                    self.assertIn(UNPROTECTED, out)
                    self.assertNotIn(b"EVIL", out)
                self.assertEqual(self.catalogue(self.journal), planted, "not used, not moved")
                for name in os.listdir(self.store):
                    if name != "cat.lst":
                        os.unlink(os.path.join(self.store, name))
                os.chmod(self.cat, 0o664)

    def test_a_file_another_user_plants_neither_stops_nor_stalls_the_owners_runs(self):
        """In a sticky directory, eve's file at the journal's name: one of
        mode 000, which own2 cannot read, and a sparse one of 6 GiB whose
        header counts its whole length. own2's runs go on, unprotected and
        saying so; not a byte of eve's file is read."""
        self.shared_store(None, 0, 0o1777)
        self.catalogue_of("own2", SHARED, 0o664)

        def unreadable():
            with open(self.journal, "wb") as f:
                f.write(b"eve's\n")
            os.chmod(self.journal, 0)

        def huge():
            size = 6 << 30
            fields = self.planted_fields(b"")
            for _ in range(3):  # until the length's digits hold still
                fields[b"section-length"] = [b"%d" % (size - len(journal_bytes(fields, b"")))]
            with open(self.journal, "wb") as f:
                f.write(journal_bytes(fields, b""))
            os.truncate(self.journal, size)
            os.chmod(self.journal, 0o644)

        for what, make in (("mode 000", unreadable), ("6 GiB", huge)):
            with self.subTest(what):
                make()
                os.chown(self.journal, USERS["eve"][0], USERS_GROUP)
                reads = self.path("reads.log")
                with open(reads, "wb"):
                    os.chmod(reads, 0o666)
                expected = self.catalogue() + self.reference(10)
                status, out = self.run_to_end(first=10, as_user=self.user("own2"),
                                               extra_env={"VOLDEX_SHIM_READS": reads})
                self.assertEqual(status, 0, out[-300:])
                self.assertIn(OTHER_USER + self.journal.encode(), out)
                self.assertIn(UNPROTECTED + b"that journal's name is taken.", out)
                self.assertEqual(self.catalogue(), expected)
                with open(reads) as f:
                    journal_reads = [line for line in f.read().splitlines() if line.startswith("cat.lst-journal ")]
                self.assertEqual(journal_reads, [], "none of another user's file is read")
                os.unlink(self.journal)


if __name__ == "__main__":
    unittest.main()
