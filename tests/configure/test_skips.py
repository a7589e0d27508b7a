"""Tests that cannot run here are reported by CTest as skipped, never as
passed: the Python tests' runner ends with the skip status exactly when
tests were skipped and none failed, and names each skip; a test registered
as unavailable is reported by CTest as skipped with the package it needs."""

import os
import shutil
import subprocess
import sys
import tempfile
import textwrap
import unittest

SOURCE_ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
RUNNER = os.path.join(SOURCE_ROOT, "tests/support/unittest_main.py")
SKIPPED = 77

PASSING = """
    def test_passes(self):
        self.assertTrue(True)
"""
SKIPPING = """
    def test_skips(self):
        self.skipTest("needs frob (Debian package frobnicator)")
"""
FAILING = """
    def test_fails(self):
        self.fail("planted")
"""
ERRING = """
    def test_errs(self):
        raise OSError("planted")
"""


def temporary_folder(case):
    folder = tempfile.mkdtemp(prefix="voldex-skips-")
    case.addCleanup(shutil.rmtree, folder, True)
    return folder


class PythonRunner(unittest.TestCase):

    def run_module(self, body, prelude=""):
        folder = temporary_folder(self)
        with open(os.path.join(folder, "test_sample.py"), "w") as f:
            f.write("import unittest\n" + textwrap.dedent(prelude) +
                    "\nclass Sample(unittest.TestCase):\n    pass\n" + body)
        return subprocess.run([sys.executable, RUNNER, "test_sample"], cwd=folder,
                              stdout=subprocess.PIPE, stderr=subprocess.STDOUT, timeout=60)

    def test_status_for_each_outcome(self):
        for name, body, status in [
                ("passed", PASSING, 0),
                ("skipped", PASSING + SKIPPING, SKIPPED),
                ("failed", PASSING + SKIPPING + FAILING, 1),
                ("error", SKIPPING + ERRING, 1),
                ("no tests", "", 1)]:
            with self.subTest(name):
                proc = self.run_module(body)
                self.assertEqual(proc.returncode, status, proc.stdout.decode())

    def test_skip_is_named_with_its_reason(self):
        proc = self.run_module(PASSING + SKIPPING)
        self.assertIn(b"SKIPPED: test_sample.Sample.test_skips: needs frob "
                      b"(Debian package frobnicator)\n", proc.stdout)

    def test_module_that_skips_whole(self):
        proc = self.run_module(PASSING, prelude="""
            def setUpModule():
                raise unittest.SkipTest("needs frob (Debian package frobnicator)")
            """)
        self.assertEqual(proc.returncode, SKIPPED, proc.stdout.decode())
        self.assertIn(b"Debian package frobnicator", proc.stdout)


class CtestReport(unittest.TestCase):
    """A small project that uses the skip helpers: CTest reports both kinds
    of skip as skipped (not passed, not failed), with their messages."""

    def test_both_kinds_are_skipped(self):
        folder = temporary_folder(self)
        with open(os.path.join(folder, "CMakeLists.txt"), "w") as f:
            f.write(textwrap.dedent("""\
                cmake_minimum_required(VERSION 3.25)
                project(skips NONE)
                enable_testing()
                include(%s/cmake/skipped_tests.cmake)
                add_test(NAME runs_and_skips COMMAND %s %s test_sample)
                set_tests_properties(runs_and_skips PROPERTIES WORKING_DIRECTORY %s)
                voldex_skippable_tests(runs_and_skips)
                voldex_add_unavailable_test(cannot_be_set_up frob frobnicator)
                add_test(NAME passes COMMAND ${CMAKE_COMMAND} -E true)
                """ % (SOURCE_ROOT, sys.executable, RUNNER, folder)))
        with open(os.path.join(folder, "test_sample.py"), "w") as f:
            f.write("import unittest\nclass Sample(unittest.TestCase):\n" + SKIPPING)
        build = os.path.join(folder, "build")
        configured = subprocess.run(["cmake", "-S", folder, "-B", build],
                                    stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
        self.assertEqual(configured.returncode, 0, configured.stdout.decode())
        tested = subprocess.run(["ctest", "--test-dir", build, "--output-on-failure", "-V"],
                                stdout=subprocess.PIPE, stderr=subprocess.STDOUT, timeout=120)
        output = tested.stdout.decode()
        self.assertEqual(tested.returncode, 0, output)
        self.assertIn("100% tests passed, 0 tests failed out of 3", output)
        for name in ("runs_and_skips", "cannot_be_set_up"):
            with self.subTest(name):
                self.assertRegex(output, r"Test +#\d+: %s \.+\s*\*+Skipped" % name)
                self.assertRegex(output, r"\d+ - %s \(Skipped\)" % name)
        self.assertIn("SKIPPED: needs frob (Debian package frobnicator)", output)
        self.assertIn("(Debian package frobnicator)", output)
        self.assertRegex(output, r"Test +#\d+: passes \.+ +Passed")


if __name__ == "__main__":
    unittest.main()
