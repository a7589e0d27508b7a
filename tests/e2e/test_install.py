"""Installing voldex: `cmake --install` into a prefix, and the Debian package
that cpack builds, installed by dpkg into a throwaway root. Each puts the
program, the manual page and the README in place, and the installed program
runs."""

import calendar
import os
import re
import shutil
import subprocess
import tempfile
import time
import unittest

BINARY = os.environ.get("VOLDEX_BINARY", "")
BUILD_DIR = os.path.dirname(os.path.abspath(BINARY)) if BINARY else ""
SOURCE_ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))

INSTALLED = {"bin/voldex": "voldex", "share/man/man1/voldex.1": "voldex.1",
             "share/doc/voldex/README.md": "README.md"}
SUMMARY = "catalogue the files of a series of disks into one text catalogue"


def source_bytes(name):
    with open(os.path.join(SOURCE_ROOT, name), "rb") as f:
        return f.read()


def file_bytes(path):
    with open(path, "rb") as f:
        return f.read()


def files_under(root):
    found = set()
    for base, _, names in os.walk(root):
        for name in names:
            found.add(os.path.relpath(os.path.join(base, name), root))
    return found


def project_version():
    with open(os.path.join(BUILD_DIR, "CMakeCache.txt")) as f:
        match = re.search(r"^CMAKE_PROJECT_VERSION:STATIC=(.*)$", f.read(), re.M)
    return match.group(1)


def run(command, **kwargs):
    return subprocess.run(command, stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                          timeout=120, **kwargs)


def check_one_disk_run(case, binary):
    """A whole piped run of `binary` over a disk of one described file: status
    0, nothing on standard error, and the catalogue's section byte for byte."""
    root = tempfile.mkdtemp(prefix="voldex-install-run-")
    case.addCleanup(shutil.rmtree, root, True)
    disk = os.path.join(root, "disk")
    os.mkdir(disk)
    with open(os.path.join(disk, "A.TXT"), "wb") as f:
        f.write(b"x" * 100)
    stamp = calendar.timegm(time.strptime("1991-03-15 12:00", "%Y-%m-%d %H:%M"))
    os.utime(os.path.join(disk, "A.TXT"), (stamp, stamp))
    with open(os.path.join(root, "list.txt"), "w") as f:
        f.write("A.TXT".ljust(30) + "alpha file\n")
    env = {k: v for k, v in os.environ.items()
           if k not in ("COLM", "VOLDEX", "VOLDEX_DRIVE_A", "VOLDEX_DRIVE_B")}
    env["TZ"] = "UTC"
    proc = subprocess.run([binary], input=b"\n../list.txt\n../cat.lst\nDISKS\n1\nn",
                          stdout=subprocess.PIPE, stderr=subprocess.PIPE, cwd=disk, env=env,
                          timeout=60)
    case.assertEqual(proc.stderr, b"")
    case.assertEqual(proc.returncode, 0, proc.stdout[-300:])
    case.assertIn(b"Average file size:", proc.stdout)
    expected = ("\r\n\r\n\r\n**********>  DISKS 1  <**********\r\n\r\n" +
                "%-13s %7d 03-15-91  alpha file\r\n" % ("A.TXT", 100) +
                "\r\nNumber of files:  1   Total size: %8d bytes\r\n" % 100).encode()
    case.assertEqual(file_bytes(os.path.join(root, "cat.lst")), expected)


def require_build():
    if not BINARY or not os.path.exists(os.path.join(BUILD_DIR, "CMakeCache.txt")):
        raise AssertionError("VOLDEX_BINARY must name the voldex of a CMake build directory")


class CmakeInstall(unittest.TestCase):
    """`cmake --install` of the build into a fresh prefix."""

    @classmethod
    def setUpClass(cls):
        require_build()
        cls.prefix = tempfile.mkdtemp(prefix="voldex-prefix-")
        cls.install = run(["cmake", "--install", BUILD_DIR, "--prefix", cls.prefix])

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.prefix, ignore_errors=True)

    def setUp(self):
        self.assertEqual(self.install.returncode, 0, self.install.stdout.decode())

    def test_files_in_place(self):
        self.assertEqual(files_under(self.prefix), set(INSTALLED))
        self.assertTrue(os.access(os.path.join(self.prefix, "bin/voldex"), os.X_OK))
        for path in ("share/man/man1/voldex.1", "share/doc/voldex/README.md"):
            with self.subTest(path=path):
                self.assertEqual(file_bytes(os.path.join(self.prefix, path)),
                                 source_bytes(INSTALLED[path]))

    def test_installed_program_runs(self):
        check_one_disk_run(self, os.path.join(self.prefix, "bin/voldex"))

    def test_man_finds_the_installed_page(self):
        manpath = os.path.join(self.prefix, "share/man")
        env = dict(os.environ, MANPAGER="cat", PAGER="cat", MANWIDTH="80")
        where = run(["man", "-M", manpath, "-w", "voldex"], env=env)
        self.assertEqual(where.stdout.decode().strip(),
                         os.path.join(manpath, "man1/voldex.1"))
        shown = run(["man", "-M", manpath, "voldex"], env=env)
        self.assertEqual(shown.returncode, 0, shown.stdout.decode())
        self.assertTrue(shown.stdout.decode().startswith("VOLDEX(1)"), shown.stdout[:200])


class DebianPackage(unittest.TestCase):
    """`cpack -G DEB` with the build's configuration, the package put in a
    temporary directory: its fields, its contents, and dpkg installing,
    running and removing it in a throwaway root."""

    @classmethod
    def setUpClass(cls):
        require_build()
        cls.work = tempfile.mkdtemp(prefix="voldex-deb-")
        cls.output = os.path.join(cls.work, "out")
        cls.cpack = run(["cpack", "-G", "DEB", "-B", cls.output,
                         "--config", os.path.join(BUILD_DIR, "CPackConfig.cmake")],
                        cwd=cls.work)
        arch = run(["dpkg", "--print-architecture"]).stdout.decode().strip()
        cls.name = "voldex_%s_%s.deb" % (project_version(), arch)
        cls.arch = arch
        cls.deb = os.path.join(cls.output, cls.name)

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.work, ignore_errors=True)

    def setUp(self):
        self.assertEqual(self.cpack.returncode, 0, self.cpack.stdout.decode())

    def field(self, name):
        return run(["dpkg-deb", "-f", self.deb, name]).stdout.decode().rstrip("\n")

    def test_package_is_built_outside_the_trees(self):
        debs = [n for n in os.listdir(self.output) if n.endswith(".deb")]
        self.assertEqual(debs, [self.name])
        for tree in (BUILD_DIR, SOURCE_ROOT):
            with self.subTest(tree=tree):
                left = [n for n in os.listdir(tree) if n.endswith(".deb") or n == "_CPack_Packages"]
                self.assertEqual(left, [])

    def test_control_fields(self):
        for name, value in [("Package", "voldex"), ("Version", project_version()),
                            ("Architecture", self.arch), ("Maintainer", "voldex developers"),
                            ("Section", "utils"), ("Priority", "optional")]:
            with self.subTest(field=name):
                self.assertEqual(self.field(name), value)
        description = self.field("Description").split("\n")
        self.assertEqual(description[0], SUMMARY)
        self.assertGreater(len(description), 1, "a long description follows the summary")
        depends = {re.match(r"\s*([a-z0-9.+-]+)", d).group(1)
                   for d in re.split(r"[,|]", self.field("Depends"))}
        self.assertLessEqual({"libc6", "libstdc++6"}, depends)

    def test_contents(self):
        listing = run(["dpkg-deb", "-c", self.deb])
        self.assertEqual(listing.returncode, 0, listing.stdout.decode())
        files = {}
        for line in listing.stdout.decode().splitlines():
            mode, owner, _, _, _, path = line.split(None, 5)
            self.assertEqual(owner, "root/root", line)
            if not mode.startswith("d"):
                files[path] = mode
        self.assertEqual(files, {"./usr/bin/voldex": "-rwxr-xr-x",
                                 "./usr/share/man/man1/voldex.1": "-rw-r--r--",
                                 "./usr/share/doc/voldex/README.md": "-rw-r--r--"})

    def test_dpkg_installs_runs_and_removes(self):
        root = os.path.join(self.work, "root")
        admin = os.path.join(root, "var/lib/dpkg")
        os.makedirs(os.path.join(admin, "updates"))
        os.makedirs(os.path.join(admin, "info"))
        # The root's package records hold this system's records of the
        # packages the package depends on, so that dpkg checks them.
        names = [re.match(r"\s*([a-z0-9.+-]+)", d).group(1)
                 for d in re.split(r"[,|]", self.field("Depends"))]
        records = [run(["dpkg-query", "-s", n]) for n in names]
        with open(os.path.join(admin, "status"), "wb") as f:
            f.write(b"\n".join(r.stdout.rstrip(b"\n") + b"\n" for r in records
                               if r.returncode == 0))
        dpkg = ["dpkg", "--root=" + root, "--log=/dev/null", "--force-not-root"]
        installed = run(dpkg + ["-i", self.deb])
        self.assertEqual(installed.returncode, 0, installed.stdout.decode())
        status = run(["dpkg-query", "--admindir=" + admin, "-W", "-f=${Status} ${Version}",
                      "voldex"])
        self.assertEqual(status.stdout.decode(), "install ok installed " + project_version())
        usr = os.path.join(root, "usr")
        self.assertEqual(files_under(usr), set(INSTALLED))
        self.assertEqual(file_bytes(os.path.join(usr, "share/man/man1/voldex.1")),
                         source_bytes("voldex.1"))
        self.assertEqual(file_bytes(os.path.join(usr, "share/doc/voldex/README.md")),
                         source_bytes("README.md"))
        check_one_disk_run(self, os.path.join(usr, "bin/voldex"))

        removed = run(dpkg + ["-r", "voldex"])
        self.assertEqual(removed.returncode, 0, removed.stdout.decode())
        self.assertEqual({p for p in files_under(root) if not p.startswith("var/")}, set())

if __name__ == "__main__":
    unittest.main()
