"""Configuring on a machine without the test tools: with no GoogleTest (none
installed, no sources) and no Python, the program configures, builds and
runs, with one configure warning that says the tests are off and why; with
GoogleTest's sources but no Python, the Python tests are one test that CTest
reports as skipped, naming the package."""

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
        warnings = re.findall(r"^CMake Warning.*\n((?:.*\n)*?)\n", output, re.M)
        self.assertEqual(len(warnings), 1, output)
        said = " ".join(warnings[0].split())
        for part in ("Tests are off", "libgtest-dev", "googletest", empty):
            with self.subTest(part=part):
                self.assertIn(part, said)
        self.assertNotIn("CMake Error", output)
        listed = run(["ctest", "--test-dir", self.build, "-N"])
        self.assertIn("Total Tests: 0", listed.stdout.decode())

        built = run(["cmake", "--build", self.build, "-j"])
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
        self.assertNotIn("CMake Warning", output)
        tested = run(["ctest", "--test-dir", self.build, "-R", "^python_tests$", "-V"])
        text = tested.stdout.decode()
        self.assertEqual(tested.returncode, 0, text)
        self.assertRegex(text, r"python_tests \.+\*+Skipped")
        self.assertIn("SKIPPED: needs python3 (Debian package python3)", text)
        listed = run(["ctest", "--test-dir", self.build, "-N"]).stdout.decode()
        self.assertNotRegex(listed, r"Test +#\d+: (e2e|tmux|configure)\.")


if __name__ == "__main__":
    unittest.main()
