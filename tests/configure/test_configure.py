"""Configuring on a machine without the test tools or without voldex-find's
libraries: with no GoogleTest (none installed, no sources) and no Python,
the program configures, builds and runs, with one configure warning that
says the tests are off and why; with GoogleTest's sources but no Python,
the Python tests are one test that CTest reports as skipped, naming the
package; with utf8proc, PCRE2 or both hidden from the search, voldex alone
is built, after one warning naming the packages missing. What each expects
of the rest follows from what this machine has: the libraries' warning
comes too where the configure finds either missing."""

import os
import re
import shutil
import subprocess
import tempfile
import unittest

SOURCE_ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
GTEST_SOURCES = "/usr/src/googletest"
HIDE_TEST_TOOLS = ["-DCMAKE_DISABLE_FIND_PACKAGE_GTest=ON",
                   "-DCMAKE_DISABLE_FIND_PACKAGE_Python3=ON"]
UTF8PROC_WARNING = "voldex-find is not built: utf8proc is missing (Debian package libutf8proc-dev)"
PCRE2_WARNING = "voldex-find is not built: PCRE2 is missing (Debian package libpcre2-dev)"
BOTH_WARNING = ("voldex-find is not built: utf8proc and PCRE2 are missing "
                "(Debian packages libutf8proc-dev and libpcre2-dev)")
LIBRARIES = {"utf8proc": ("VOLDEX_UTF8PROC_INCLUDE_DIR", "VOLDEX_UTF8PROC_LIBRARY"),
             "pcre2": ("VOLDEX_PCRE2_INCLUDE_DIR", "VOLDEX_PCRE2_LIBRARY")}


def warnings_of(output):
    """Each configure warning's text, its lines joined, without the call
    stack that follows it."""
    return [" ".join(w.split("\nCall Stack (most recent call first):")[0].split()) for w in
            re.findall(r"^CMake Warning.*\n((?:.*\n)*?)\n", output, re.M)]


def cache_value(build, name):
    with open(os.path.join(build, "CMakeCache.txt")) as f:
        match = re.search(r"^%s:[A-Z]+=(.*)$" % re.escape(name), f.read(), re.M)
    return match.group(1) if match else ""


def found(build, library):
    """Whether the configure of `build` found the library's header and
    library ("utf8proc" or "pcre2"), as this machine has them or not."""
    return all(cache_value(build, name) and not cache_value(build, name).endswith("-NOTFOUND")
               for name in LIBRARIES[library])


def libraries_warning(build):
    """The warning that the configure of `build` gives for voldex-find's
    libraries, as this machine has them: none when it has both."""
    utf8proc, pcre2 = found(build, "utf8proc"), found(build, "pcre2")
    return [] if utf8proc and pcre2 else [
        PCRE2_WARNING if utf8proc else UTF8PROC_WARNING if pcre2 else BOTH_WARNING]


def run(command, **kwargs):
    return subprocess.run(command, stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                          timeout=600, **kwargs)


class WithoutTestTools(unittest.TestCase):

    def setUp(self):
        self.work = tempfile.mkdtemp(prefix="voldex-configure-")
        self.addCleanup(shutil.rmtree, self.work, True)
        self.build = os.path.join(self.work, "build")

    def configure(self, *options):
        configured = run(["cmake", "--no-warn-unused-cli", "-S", SOURCE_ROOT, "-B", self.build,
                          *options])
        self.assertEqual(configured.returncode, 0, configured.stdout.decode())
        return configured.stdout.decode()

    def test_program_builds_and_runs_without_googletest_or_python(self):
        empty = os.path.join(self.work, "no-sources")
        os.mkdir(empty)
        output = self.configure(*HIDE_TEST_TOOLS, "-DVOLDEX_GTEST_SOURCE=" + empty)
        warnings = warnings_of(output)
        self.assertEqual(warnings[1:], libraries_warning(self.build), output)
        said = warnings[0]
        for part in ("Tests are off", "libgtest-dev", "googletest", empty):
            with self.subTest(part=part):
                self.assertIn(part, said)
        self.assertNotIn("CMake Error", output)
        listed = run(["ctest", "--test-dir", self.build, "-N"])
        self.assertIn("Total Tests: 0", listed.stdout.decode())

        built = run(["cmake", "--build", self.build, "-j4"])
        self.assertEqual(built.returncode, 0, built.stdout.decode())
        disk = os.path.join(self.work, "disk")
        os.mkdir(disk)
        with open(os.path.join(disk, "A.TXT"), "wb") as f:
            f.write(b"x" * 10)
        with open(os.path.join(self.work, "list"), "w") as f:
            f.write("A.TXT".ljust(30) + "alpha\n")
        env = {k: v for k, v in os.environ.items() if k not in ("COLM", "VOLDEX")}
        ran = subprocess.run([os.path.join(self.build, "voldex")],
                             input=b"\n../list\n../cat\nT\n1\nn", cwd=disk, env=env,
                             stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=60)
        self.assertEqual((ran.returncode, ran.stderr), (0, b""), ran.stdout[-300:])
        with open(os.path.join(self.work, "cat"), "rb") as f:
            self.assertIn(b"  alpha\r\n", f.read())

    @unittest.skipUnless(os.path.exists(os.path.join(GTEST_SOURCES, "CMakeLists.txt")),
                         "needs GoogleTest's sources (Debian package googletest)")
    def test_python_tests_without_python_are_one_skipped_test(self):
        output = self.configure(*HIDE_TEST_TOOLS)
        self.assertIn("-- GoogleTest: built from " + GTEST_SOURCES, output)
        self.assertEqual(warnings_of(output), libraries_warning(self.build), output)
        tested = run(["ctest", "--test-dir", self.build, "-R", "^python_tests$", "-V"])
        text = tested.stdout.decode()
        self.assertEqual(tested.returncode, 0, text)
        self.assertRegex(text, r"python_tests \.+\*+Skipped")
        self.assertIn("SKIPPED: needs python3 (Debian package python3)", text)
        listed = run(["ctest", "--test-dir", self.build, "-N"]).stdout.decode()
        self.assertNotRegex(listed, r"Test +#\d+: (e2e|tmux|configure)\.")


class WithoutLibraries(unittest.TestCase):
    """voldex-find's libraries hidden from the configure: both at once by
    ignoring the folders the search finds them in (as many as it does), so
    that the machine seems to have neither; one alone by naming an empty
    folder and no library for it, since both live in the same folders. Each
    time one warning names what is missing, and voldex alone is built."""

    def configure(self, work, *options):
        build = os.path.join(work, "build")
        configured = run(["cmake", "--no-warn-unused-cli", "--fresh", "-S", SOURCE_ROOT, "-B", build,
                          "-DVOLDEX_TESTS=OFF", *options])
        output = configured.stdout.decode()
        self.assertEqual(configured.returncode, 0, output)
        self.assertNotIn("CMake Error", output)
        return build, output

    def test_voldex_alone_with_one_warning_naming_both(self):
        work = tempfile.mkdtemp(prefix="voldex-configure-")
        self.addCleanup(shutil.rmtree, work, True)
        ignored = []
        for _ in range(8):
            build, output = self.configure(work, "-DCMAKE_IGNORE_PATH=" + ";".join(ignored))
            paths = [cache_value(build, name) for names in LIBRARIES.values() for name in names]
            paths = [p for p in paths if p and not p.endswith("-NOTFOUND")]
            if not paths:
                break
            ignored += [p if os.path.isdir(p) else os.path.dirname(p) for p in paths]
        self.assertEqual(paths, [], "the libraries are still found with %r ignored" % ignored)
        self.assertEqual(warnings_of(output), [BOTH_WARNING], output)

        built = run(["cmake", "--build", build, "-j4"])
        self.assertEqual(built.returncode, 0, built.stdout.decode())
        self.assertTrue(os.access(os.path.join(build, "voldex"), os.X_OK))
        self.assertFalse(os.path.exists(os.path.join(build, "voldex-find")))
        prefix = os.path.join(work, "prefix")
        installed = run(["cmake", "--install", build, "--prefix", prefix])
        self.assertEqual(installed.returncode, 0, installed.stdout.decode())
        self.assertEqual(sorted(os.listdir(os.path.join(prefix, "bin"))), ["voldex"])
        self.assertEqual(sorted(os.listdir(os.path.join(prefix, "share/man/man1"))),
                         ["voldex.1.gz"])

    def test_one_missing_is_named_alone(self):
        for library, warning in (("utf8proc", UTF8PROC_WARNING), ("pcre2", PCRE2_WARNING)):
            with self.subTest(library=library):
                work = tempfile.mkdtemp(prefix="voldex-configure-")
                self.addCleanup(shutil.rmtree, work, True)
                empty = os.path.join(work, "empty")
                os.mkdir(empty)
                include, lib = LIBRARIES[library]
                build, output = self.configure(work, "-D%s=%s" % (include, empty),
                                               "-D%s=%s" % (lib, os.path.join(empty, "lib.so")))
                other = "pcre2" if library == "utf8proc" else "utf8proc"
                if not found(build, other):
                    self.skipTest("this machine lacks %s as well" % other)
                self.assertEqual(warnings_of(output), [warning], output)
                targets = run(["cmake", "--build", build, "--target", "help"]).stdout.decode()
                self.assertIn("voldex", targets)
                self.assertNotIn("voldex-find", targets)


if __name__ == "__main__":
    unittest.main()
