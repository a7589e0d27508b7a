"""The journal on real FAT file systems, as removable disks and many shares
hold them, mounted through FUSE: FAT16 from mkfs.fat with fusefat, and exFAT
from mkfs.exfat with exfat-fuse over a loop device. Neither keeps owners or
modes (the mount shows its own for every file alike, here write for every
user on exFAT) nor takes a change of them, and neither has hard links; the
journal still protects every section there.

fusefat writes a file only in the open that made it (a later open cannot
append to it), so a catalogue there is one the run makes; exFAT takes
every write, and there a crash is completed.
"""

import os
import shutil
import subprocess
import time
import unittest

from harness import posix_only
from test_journal import KEPT_ASIDE, NOT_MATCHING, OLD, UNPROTECTED, JournalCase, completed


def why_missing(*tools):
    """Why these FUSE file systems cannot be mounted here, or None."""
    if os.geteuid() != 0:
        return "needs root to mount a file system image"
    for tool, package in tools:
        if shutil.which(tool) is None:
            return "needs %s (Debian package %s)" % (tool, package)
    if not os.path.exists("/dev/fuse"):
        return "needs /dev/fuse"
    return None


class MountedCase(JournalCase):
    """The catalogue in the root directory of a freshly made image."""

    def mount(self):
        """Makes and mounts the image at `mount`; an error's text, or None."""
        raise NotImplementedError

    def setUp(self):
        super().setUp()
        self.mount_point = self.path("mounted")
        os.mkdir(self.mount_point)
        why = self.mount()
        if why:
            self.skipTest(why)
        self.store = self.mount_point
        self.cat = os.path.join(self.store, "cat.lst")
        self.journal = self.cat + "-journal"

    def unmount(self, *command):
        for _ in range(50):
            if subprocess.run(list(command) + [self.mount_point], capture_output=True).returncode == 0:
                return
            time.sleep(0.1)  # a process of the test may still be going away
        subprocess.run(["umount", "-l", self.mount_point], capture_output=True)


@posix_only
class OnFat(MountedCase):
    def mount(self):
        why = why_missing(("mkfs.fat", "dosfstools"), ("fusefat", "fusefat"), ("fusermount", "fuse3"))
        if why:
            return why
        image = self.path("fat.img")
        with open(image, "wb") as f:
            f.truncate(64 << 20)
        subprocess.run(["mkfs.fat", image], check=True, capture_output=True)
        done = subprocess.run(["fusefat", "-o", "rw+,hard_remove", image, self.mount_point], capture_output=True)
        if done.returncode != 0:
            return "fusefat cannot mount here: %r" % done.stderr[-200:]
        self.addCleanup(self.unmount, "fusermount", "-u")
        return None

    def test_every_section_of_a_new_catalogue_has_its_journal(self):
        """The journal's mode and group cannot be set (ENOSYS): it keeps the
        mount's, which the catalogue shows too, and is used."""
        status, out = self.run_to_end(first=1, disks=3)
        self.assertEqual(status, 0, out[-300:])
        self.assertNotIn(UNPROTECTED, out)
        self.assertEqual(self.calls().count("writev cat.lst-journal"), 3, "each section had a journal")
        self.assertEqual(self.catalogue(), b"".join(self.reference(n) for n in (1, 2, 3)))
        self.assertEqual(os.listdir(self.store), ["cat.lst"])


@posix_only
class OnExfat(MountedCase):
    def mount(self):
        why = why_missing(("mkfs.exfat", "exfatprogs"), ("mount.exfat-fuse", "exfat-fuse"), ("losetup", "mount"))
        if why:
            return why
        image = self.path("exfat.img")
        with open(image, "wb") as f:
            f.truncate(64 << 20)
        subprocess.run(["mkfs.exfat", image], check=True, capture_output=True)
        loop = subprocess.run(["losetup", "-f", "--show", image], capture_output=True)
        if loop.returncode != 0:
            return "no loop device for the image: %r" % loop.stderr[-200:]
        device = loop.stdout.decode().strip()
        self.addCleanup(subprocess.run, ["losetup", "-d", device], capture_output=True)
        done = subprocess.run(["mount.exfat-fuse", device, self.mount_point], capture_output=True)
        if done.returncode != 0:
            return "exfat-fuse cannot mount here: %r" % done.stderr[-200:]
        self.addCleanup(self.unmount, "umount")
        return None

    def test_a_crash_is_completed_and_every_section_is_protected(self):
        self.write_old()
        self.assertEqual(os.stat(self.cat).st_mode & 0o777, 0o777, "the mount shows write for every user")
        status, out = self.run_to_end(first=1)
        self.assertEqual(status, 0)
        self.assertNotIn(UNPROTECTED, out)
        self.assertIn("writev cat.lst-journal", self.calls(), "the section had a journal")
        self.kill("writev cat.lst 2 half", first=2, disks=2)
        self.assertTrue(os.path.exists(self.journal))
        status, out = self.run_to_end(first=10)
        self.assertEqual(status, 0)
        self.assertEqual(out.count(completed(3)), 1)
        self.assertNotIn(UNPROTECTED, out)
        self.assertEqual(self.catalogue(), OLD + b"".join(self.reference(n) for n in (1, 2, 3, 10)))
        self.assertEqual(os.listdir(self.store), ["cat.lst"])

    def test_what_does_not_match_is_kept_aside_without_hard_links(self):
        """Without hard links or a rename that refuses to replace, the file
        kept aside still takes a name of its own, and replaces nothing."""
        self.write_old()
        self.kill("writev cat.lst 1 half")
        with open(self.cat, "ab") as f:
            f.write(b"20 bytes of my notes")
        journal = self.catalogue(self.journal)
        before = self.catalogue()
        status, out = self.run_to_end(first=10)
        self.assertEqual(status, 0)
        kept = self.journal + ".unsettled"
        self.assertIn(NOT_MATCHING + kept.encode(), out)
        self.assertEqual(self.catalogue(kept), journal)
        self.assertEqual(self.catalogue(), before + self.reference(10))
        self.assertNotIn(UNPROTECTED, out)
        with open(self.journal, "wb") as f:
            f.write(b"notes about the trip\n")
        status, out = self.run_to_end(first=11)
        self.assertEqual(status, 0)
        self.assertIn(KEPT_ASIDE + kept.encode() + b"-2", out)
        self.assertEqual(self.catalogue(kept), journal, "the first kept file is not replaced")
        self.assertEqual(self.catalogue(kept + "-2"), b"notes about the trip\n")


if __name__ == "__main__":
    unittest.main()
