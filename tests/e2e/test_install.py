"""Installing voldex: `cmake --install` into a prefix, and the Debian package
that cpack builds, installed by dpkg into a throwaway root. Each puts the
program, the compressed manual page and the documents in place, and the
installed program runs. The package is hardened, stripped and accepted by
lintian."""

import calendar
import gzip
import os
import re
import shutil
import subprocess
import tempfile
import time
import unittest

from harness import needed

BINARY = os.environ.get("VOLDEX_BINARY", "")
BUILD_DIR = os.path.dirname(os.path.abspath(BINARY)) if BINARY else ""
SOURCE_ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))


def documents():
    """The README and the reference of docs/, each where it is installed:
    compressed when it is larger than 4 KiB, as Debian's policy asks, plain
    otherwise."""
    sources = ["README.md"] + sorted("docs/" + name for name in
                                     os.listdir(os.path.join(SOURCE_ROOT, "docs"))
                                     if name.endswith(".md"))
    return {"share/doc/voldex/" + source +
            (".gz" if os.path.getsize(os.path.join(SOURCE_ROOT, source)) > 4096 else ""): source
            for source in sources}


# Installed path: the source it comes from (gzipped where the path says so).
INSTALLED = dict({"bin/voldex": None, "share/man/man1/voldex.1.gz": "voldex.1",
                  "share/doc/voldex/copyright": "packaging/copyright",
                  "share/doc/voldex/changelog.gz": "packaging/changelog"}, **documents())
# voldex-find and its page, where the build has it (it needs utf8proc and PCRE2).
FIND_BUILT = bool(os.environ.get("VOLDEX_FIND_BINARY"))
PROGRAMS = ["bin/voldex"] + (["bin/voldex-find"] if FIND_BUILT else [])
if FIND_BUILT:
    INSTALLED.update({"bin/voldex-find": None, "share/man/man1/voldex-find.1.gz": "voldex-find.1"})
# The package alone also carries its lintian overrides.
PACKAGED = dict(INSTALLED, **{"share/lintian/overrides/voldex": "packaging/lintian-overrides"})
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


def packaging_output(tree):
    """What packaging runs have left anywhere in a tree: .deb files and
    what cpack's working folders hold, each with its size and modification
    time (the repository's own records are not looked at)."""
    found = {}
    for base, dirs, files in os.walk(tree):
        dirs[:] = [d for d in dirs if d != ".git"]
        inside = "_CPack_Packages" in os.path.relpath(base, tree).split(os.sep)
        for name in dirs + files:
            path = os.path.join(base, name)
            if inside or name.endswith(".deb") or name == "_CPack_Packages":
                stat = os.lstat(path)
                found[os.path.relpath(path, tree)] = (stat.st_size, stat.st_mtime_ns)
    return found


def cache_value(name):
    with open(os.path.join(BUILD_DIR, "CMakeCache.txt")) as f:
        match = re.search(r"^%s:[A-Z]+=(.*)$" % re.escape(name), f.read(), re.M)
    return match.group(1) if match else ""


def project_version():
    return cache_value("CMAKE_PROJECT_VERSION")


def check_installed_files(case, root, expected):
    """The files under `root` are exactly `expected`'s, each with its
    source's bytes; a .gz one compressed as Debian's policy asks (gzip -9n:
    best compression, no file name, no time stamp)."""
    case.assertEqual(files_under(root), set(expected))
    for program in PROGRAMS:
        case.assertTrue(os.access(os.path.join(root, program), os.X_OK), program)
    for path, source in expected.items():
        if source is None:
            continue
        with case.subTest(path=path):
            data = file_bytes(os.path.join(root, path))
            if path.endswith(".gz"):
                flags, mtime, extra = data[3], data[4:8], data[8]
                case.assertEqual((data[:3], flags & 0x08, mtime, extra),
                                 (b"\x1f\x8b\x08", 0, b"\0\0\0\0", 2))
                data = gzip.decompress(data)
            case.assertEqual(data, source_bytes(source))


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
    if not FIND_BUILT:
        return
    # voldex-find, installed beside it, reads that catalogue.
    found = subprocess.run([os.path.join(os.path.dirname(binary), "voldex-find"), "--disks",
                            os.path.join(root, "cat.lst")], stdout=subprocess.PIPE,
                           stderr=subprocess.PIPE, timeout=60)
    case.assertEqual((found.returncode, found.stdout, found.stderr),
                     (0, b"DISKS 1: 1 file, 100 bytes, footer agrees\n", b""))


def fortified_build():
    """Whether the build uses the C library's checked functions: hardened,
    optimised and without the sanitizers (as cmake/hardening.cmake decides).
    A build configured without a build type is RelWithDebInfo."""
    build_type = cache_value("CMAKE_BUILD_TYPE") or "RelWithDebInfo"
    return (cache_value("VOLDEX_HARDEN") == "ON" and cache_value("VOLDEX_SANITIZE") != "ON"
            and build_type.lower() in ("release", "relwithdebinfo", "minsizerel"))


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
        check_installed_files(self, self.prefix, INSTALLED)

    def test_installed_program_runs(self):
        check_one_disk_run(self, os.path.join(self.prefix, "bin/voldex"))

    def test_man_finds_the_installed_page(self):
        manpath = os.path.join(self.prefix, "share/man")
        env = dict(os.environ, MANPAGER="cat", PAGER="cat", MANWIDTH="80")
        where = run([needed("man"), "-M", manpath, "-w", "voldex"], env=env)
        self.assertEqual(where.stdout.decode().strip(),
                         os.path.join(manpath, "man1/voldex.1.gz"))
        shown = run([needed("man"), "-M", manpath, "voldex"], env=env)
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
        cls.before = {tree: packaging_output(tree) for tree in (BUILD_DIR, SOURCE_ROOT)}
        cls.cpack = run(["cpack", "-G", "DEB", "-B", cls.output,
                         "--config", os.path.join(BUILD_DIR, "CPackConfig.cmake")],
                        cwd=cls.work)
        cls.after = {tree: packaging_output(tree) for tree in (BUILD_DIR, SOURCE_ROOT)}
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
        """The package goes where it is asked to; the build and source trees
        keep what packaging runs of their own (as the README's) left there."""
        debs = [n for n in os.listdir(self.output) if n.endswith(".deb")]
        self.assertEqual(debs, [self.name])
        for tree in (BUILD_DIR, SOURCE_ROOT):
            with self.subTest(tree=tree):
                self.assertEqual(self.after[tree], self.before[tree])

    def test_readme_builds_and_installs_one_package(self):
        """The README's pair of commands: cpack puts the package in a folder,
        from the README's build, and apt installs it from there by name."""
        with open(os.path.join(SOURCE_ROOT, "README.md")) as f:
            lines = [line.strip() for line in f if line.startswith("    ")]
        pairs = [(a, b) for a, b in zip(lines, lines[1:])
                 if "cpack -G DEB" in a and re.match(r"(sudo )?apt install ", b)]
        self.assertEqual(len(pairs), 1, "one pair of cpack and apt install commands")
        cpack, apt = pairs[0]
        within = re.fullmatch(r"\(cd (\S+) && cpack -G DEB\)", cpack)
        elsewhere = re.fullmatch(r"cpack -G DEB --config (\S+)/CPackConfig\.cmake -B (\S+)", cpack)
        self.assertTrue(within or elsewhere, cpack)
        build, folder = within.group(1, 1) if within else elsewhere.group(1, 2)
        self.assertEqual(build, "build", "the build of the README's commands")
        path = re.fullmatch(r"(?:sudo )?apt install (\./\S+)", apt)
        self.assertTrue(path, "apt takes a file only with a path: " + apt)
        self.assertEqual(os.path.normpath(os.path.dirname(path.group(1))), os.path.normpath(folder))
        self.assertRegex(os.path.basename(path.group(1)),
                         r"^voldex_%s_[a-z0-9]+\.deb$" % re.escape(project_version()))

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
        if FIND_BUILT:
            self.assertIn("libutf8proc2", depends, "voldex-find links the shared libutf8proc")
            self.assertIn("libpcre2-8-0", depends, "voldex-find links the shared libpcre2-8")

    def test_contents(self):
        listing = run(["dpkg-deb", "-c", self.deb])
        self.assertEqual(listing.returncode, 0, listing.stdout.decode())
        files = {}
        for line in listing.stdout.decode().splitlines():
            mode, owner, _, _, _, path = line.split(None, 5)
            self.assertEqual(owner, "root/root", line)
            if not mode.startswith("d"):
                files[path] = mode
        self.assertEqual(files, {"./usr/" + path: "-rwxr-xr-x" if path.startswith("bin/")
                                 else "-rw-r--r--" for path in PACKAGED})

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
        check_installed_files(self, usr, PACKAGED)
        check_one_disk_run(self, os.path.join(usr, "bin/voldex"))

        removed = run(dpkg + ["-r", "voldex"])
        self.assertEqual(removed.returncode, 0, removed.stdout.decode())
        self.assertEqual({p for p in files_under(root) if not p.startswith("var/")}, set())

    def packaged_binary(self, name="voldex"):
        """A program as the package holds it, unpacked into the work folder."""
        tree = os.path.join(self.work, "unpacked")
        if not os.path.isdir(tree):
            unpacked = run(["dpkg-deb", "-x", self.deb, tree])
            self.assertEqual(unpacked.returncode, 0, unpacked.stdout.decode())
        return os.path.join(tree, "usr/bin", name)

    def test_binary_is_hardened_and_stripped(self):
        for program in PROGRAMS:
            with self.subTest(program):
                self.check_hardened_and_stripped(self.packaged_binary(os.path.basename(program)))

    def check_hardened_and_stripped(self, binary):
        elf = run(["readelf", "--file-header", "--program-headers", "--dynamic",
                   "--dyn-syms", "--section-headers", "--wide", binary])
        self.assertEqual(elf.returncode, 0, elf.stdout.decode())
        text = elf.stdout.decode()
        checks = [("a position-independent executable", r"Type:\s+DYN .*\n(?s:.*)FLAGS_1\).*\bPIE\b"),
                  ("a read-only GOT after relocation", r"\bGNU_RELRO\b"),
                  ("bound at start-up", r"\(FLAGS\)\s+BIND_NOW"),
                  ("a stack protector", r"\b__stack_chk_fail\b")]
        # voldex-find calls none of the functions the fortified headers
        # check (see packaging/lintian-overrides); voldex does.
        if fortified_build() and os.path.basename(binary) == "voldex":
            checks.append(("checked C library functions", r"\b__\w+_chk\b"))
        for what, pattern in checks:
            with self.subTest(what):
                self.assertIsNotNone(re.search(pattern, text), "not " + what)
        sections = set(re.findall(r"^\s*\[\s*\d+\]\s+(\S+)", text, re.M))
        self.assertIn(".text", sections)
        self.assertFalse(sections & {".comment", ".note", ".symtab", ".debug_info"}, sections)

    def test_lintian_finds_nothing(self):
        """No error or warning, none of the informational tags that an
        unstripped or unhardened build gets, and only the overrides the package states."""
        checked = run([needed("lintian"), "--pedantic", "--display-info", "--show-overrides",
                       "--fail-on", "none", self.deb])
        self.assertEqual(checked.returncode, 0, checked.stdout.decode())
        output = checked.stdout.decode()
        tags = re.findall(r"^([EWIPXO]): voldex(?: [a-z]+)?: (\S+)", output, re.M)
        self.assertIn(("O", "malformed-contact"), tags, output)
        unfit = {"binary-has-unneeded-section", "hardening-no-bindnow", "hardening-no-relro",
                 "hardening-no-pie", "hardening-no-fortify-functions"}
        if not fortified_build():
            unfit.discard("hardening-no-fortify-functions")
        overridden = {"malformed-contact", "hardening-no-fortify-functions"}
        found = [(kind, tag) for kind, tag in tags
                 if kind in "EW" or (kind != "O" and tag in unfit) or (kind == "O" and tag not in overridden)]
        self.assertEqual(found, [], output)

if __name__ == "__main__":
    unittest.main()
