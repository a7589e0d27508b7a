"""The set-up step, setup.sh, and its package list: it asks dpkg what is
installed and calls apt only for what is missing (as root itself, else
through `sudo -n`), and where it cannot install it names the packages and
ends with status 1. The documents name exactly the list's packages, part
by part.

apt-get and sudo are stand-ins on PATH here (a test cannot install from
the archive); dpkg-query is the real one, reading a package database of
the test's own (DPKG_ADMINDIR), which the stand-in apt-get adds to."""

import glob
import os
import re
import shutil
import subprocess
import tempfile
import textwrap
import unittest

SOURCE_ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
SETUP = os.path.join(SOURCE_ROOT, "setup.sh")
NOBODY = 65534

# What the stand-ins do, steered by the environment: FAKE_SUDO=refuse acts
# as sudo does for a user who needs a password; FAKE_APT=fail fails the
# install as apt does without a network, FAKE_APT=noop ends well but
# installs nothing.
FAKE_APT_GET = r"""#!/bin/bash
echo "apt-get $* frontend=${DEBIAN_FRONTEND:-}" >>"$FAKE_LOG"
[ "$1" = --version ] && { echo "apt 2.6.1 (amd64)"; exit 0; }
[ "$*" = "-q update" ] && exit 0
[ "${FAKE_APT:-}" = fail ] && { echo "E: Failed to fetch" >&2; exit 100; }
[ "${FAKE_APT:-}" = noop ] && exit 0
for name in "$@"; do
  case $name in -*|install|DPkg::*) continue ;; esac
  sed -i "/^Package: $name\$/,/^\$/d" "$DPKG_ADMINDIR/status"
  printf '\nPackage: %s\nStatus: install ok installed\nVersion: 1\nArchitecture: all\nMaintainer: m\nDescription: d\n' \
    "$name" >>"$DPKG_ADMINDIR/status"
done
"""
FAKE_SUDO = r"""#!/bin/bash
echo "sudo $*" >>"$FAKE_LOG"
[ "${FAKE_SUDO:-}" = refuse ] && { echo "sudo: a password is required" >&2; exit 1; }
[ "$1" = -n ] && shift
exec "$@"
"""
# What the script runs, besides the stand-ins (and sed, for apt-get's).
TOOLS = ["bash", "env", "awk", "grep", "id", "dirname", "dpkg-query", "sed"]

LIST = """\
# a list of the test's own
[build]
alpha      # installed
beta       # removed, its configuration files kept

[test]
gamma
alpha-tools
"""
STATUS = {"alpha": "install ok installed", "beta": "deinstall ok config-files",
          "alpha-tools": "install ok installed"}


def status_stanza(name, status):
    return ("Package: %s\nStatus: %s\nVersion: 1\nArchitecture: all\nMaintainer: m\n"
            "Description: d\n" % (name, status))


class Machine:
    """A copy of setup.sh beside a list, a package database and a PATH of
    the stand-ins and the tools the script needs (with or without sudo)."""

    def __init__(self, case, list_text=LIST, sudo=True):
        self.root = tempfile.mkdtemp(prefix="voldex-setup-")
        case.addCleanup(shutil.rmtree, self.root, True)
        self.case = case
        self.script = os.path.join(self.root, "setup.sh")
        shutil.copy(SETUP, self.script)
        self.write("packages.txt", list_text)
        self.admin = os.path.join(self.root, "dpkg")
        os.mkdir(self.admin)
        self.write("dpkg/status", "\n".join(status_stanza(n, s) for n, s in STATUS.items()))
        self.log = os.path.join(self.root, "log")
        self.write("log", "")
        self.bin = os.path.join(self.root, "bin")
        os.mkdir(self.bin)
        for tool in TOOLS:
            os.symlink(shutil.which(tool), os.path.join(self.bin, tool))
        self.write("bin/apt-get", FAKE_APT_GET, 0o755)
        if sudo:
            self.write("bin/sudo", FAKE_SUDO, 0o755)

    def write(self, name, text, mode=0o644):
        path = os.path.join(self.root, name)
        with open(path, "w") as f:
            f.write(text)
        os.chmod(path, mode)

    def run(self, *parts, as_root=False, **env):
        """setup.sh PARTS as root or as a user that is not (nobody, where
        the test runs as root): (status, standard error, calls logged)."""
        prefix = []
        if as_root and os.geteuid() != 0:
            self.case.skipTest("needs root to run the set-up as root")
        if not as_root and os.geteuid() == 0:
            for base, dirs, files in os.walk(self.root):
                for name in [base] + [os.path.join(base, n) for n in dirs + files]:
                    os.lchown(name, NOBODY, NOBODY)
            prefix = [shutil.which("setpriv"), "--reuid=%d" % NOBODY, "--regid=%d" % NOBODY, "--clear-groups"]
        environment = {"PATH": self.bin, "DPKG_ADMINDIR": self.admin, "FAKE_LOG": self.log,
                       "LC_ALL": "C", **env}
        proc = subprocess.run(prefix + [self.script, *parts], env=environment,
                              stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                              stderr=subprocess.PIPE, timeout=60)
        with open(self.log) as f:
            calls = f.read().splitlines()
        return proc.returncode, proc.stdout.decode() + proc.stderr.decode(), calls

    def installed(self, name):
        query = subprocess.run(["dpkg-query", "--admindir=" + self.admin, "-W",
                                "-f=${db:Status-Status}", name],
                               stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
        return query.stdout == b"installed"


UPDATE, INSTALL = "-q update", "-q -y -o DPkg::Lock::Timeout=300 install beta gamma"
BY_HAND = "install these Debian packages by hand: beta gamma"


def apt_calls(as_root, *arguments):
    """The calls logged for apt-get runs with these arguments: as root
    directly, in a noninteractive frontend; as a user, each through sudo
    after sudo's leave was asked (apt-get --version)."""
    if as_root:
        return ["apt-get %s frontend=noninteractive" % a for a in arguments]
    return [call for a in ("--version",) + arguments
            for call in ("sudo -n apt-get " + a, "apt-get %s frontend=" % a)]


class SetupScript(unittest.TestCase):

    def test_nothing_missing_calls_no_apt(self):
        for as_root in (True, False):
            with self.subTest(as_root=as_root):
                machine = Machine(self)
                machine.write("packages.txt", "[build]\nalpha\nalpha-tools\n")
                self.assertEqual(machine.run("build", as_root=as_root), (0, "", []))

    def test_what_is_missing_and_how_it_is_installed(self):
        """(as root, sudo there, sudo's answer, apt's behaviour): the status,
        the calls made, and what the output must say. beta, whose
        configuration files alone are left, counts as missing."""
        installing = "installing for build test: beta gamma"
        cases = [
            ("root", True, True, "", "", 0, apt_calls(True, UPDATE, INSTALL), installing),
            ("a user sudo lets in", False, True, "", "", 0, apt_calls(False, UPDATE, INSTALL),
             installing),
            ("a user sudo asks for a password", False, True, "refuse", "", 1,
             ["sudo -n apt-get --version"], BY_HAND),
            ("a user without sudo", False, False, "", "", 1, [], BY_HAND),
            ("no network", False, True, "", "fail", 1, apt_calls(False, UPDATE, INSTALL),
             "apt-get could not install them (no network to the archive? see above); " + BY_HAND),
            ("apt installed something else", False, True, "", "noop", 1,
             apt_calls(False, UPDATE, INSTALL), "dpkg does not have these installed; " + BY_HAND),
        ]
        for name, as_root, sudo, sudo_answer, apt, status, calls, said in cases:
            with self.subTest(name):
                machine = Machine(self, sudo=sudo)
                ran, output, logged = machine.run("build", "test", as_root=as_root,
                                                  FAKE_SUDO=sudo_answer, FAKE_APT=apt)
                self.assertEqual((ran, logged), (status, calls), output)
                self.assertIn(said, output)
                self.assertEqual([machine.installed(n) for n in ("beta", "gamma")],
                                 [status == 0] * 2, output)

    def test_list_and_its_errors(self):
        machine = Machine(self)
        self.assertEqual(machine.run("--list", "test", "build", "test")[:2],
                         (0, "gamma\nalpha-tools\nalpha\nbeta\n"))
        for text, said in [
                ("alpha\n[build]\n", "packages.txt:1: a package before the first [part]"),
                ("[build]\nalpha\n[test]\nalpha\n", "packages.txt:4: alpha is in [build] already"),
                ("[build]\nAlpha beta\n", "packages.txt:2: not a package name: Alpha beta")]:
            with self.subTest(text):
                machine.write("packages.txt", text)
                status, output, calls = machine.run("build")
                self.assertEqual((status, calls), (2, []), output)
                self.assertIn(said, output)
        machine.write("packages.txt", LIST)
        for parts in [(), ("doc",), ("--list",)]:
            with self.subTest(parts=parts):
                status, output, calls = machine.run(*parts)
                self.assertEqual((status, calls), (2, []), output)
                self.assertIn("parts: build test", output)


def documented_lists():
    """The packages named per part in the README and the documents under
    docs/, as list items `- Part \`NAME\`, for ...: \`package\`, ...`
    (continued on lines indented by two blanks): (file, part, [package, ...])
    for each item."""
    found = []
    for path in [os.path.join(SOURCE_ROOT, "README.md")] + sorted(
            glob.glob(os.path.join(SOURCE_ROOT, "docs", "**", "*.md"), recursive=True)):
        with open(path, encoding="utf-8") as f:
            text = f.read()
        for part, body in re.findall(r"^- Part `([^`]+)`[^:\n]*:((?:.*)(?:\n  .*)*)", text, re.M):
            found.append((os.path.relpath(path, SOURCE_ROOT), part, re.findall(r"`([^`]+)`", body)))
    return found


class DocumentedPackages(unittest.TestCase):

    def test_the_readme_names_the_lists_packages_per_part(self):
        parts = subprocess.run([SETUP, "--list"], stdout=subprocess.PIPE,
                               stderr=subprocess.PIPE).stderr.decode()
        parts = re.search(r"^parts: (.*)$", parts, re.M).group(1).split()
        listed = {}
        for part in parts:
            names = subprocess.run([SETUP, "--list", part], stdout=subprocess.PIPE, check=True)
            listed[part] = names.stdout.decode().split()
        self.assertIn("libutf8proc-dev", listed["build"])
        items = documented_lists()
        where = sorted({name for name, _, _ in items})
        self.assertEqual(len(where), 1, "the parts are listed in one document: %r" % where)
        documented = {}
        for _, part, names in items:
            self.assertNotIn(part, documented, "part %s listed twice in %s" % (part, where[0]))
            documented[part] = names
        self.assertEqual(sorted(documented), sorted(listed),
                         "%s lists each part of packages.txt" % where[0])
        for part in parts:
            with self.subTest(part=part):
                self.assertEqual(sorted(documented[part]), sorted(listed[part]),
                                 "%s's part %s names packages.txt's [%s]" % (where[0], part, part))

if __name__ == "__main__":
    unittest.main()
