"""Runs one Python test module as `python3 -m unittest -v MODULE` does, from
the module's folder, and ends with a status CTest reads: 0 when every test
passed, 1 when any failed (or none ran), and 77 (the tests' skip status)
when some were skipped and none failed, after one line per skipped test that
says why. So a test that cannot run here is reported as skipped, never as
passed."""

import os
import sys
import unittest

SKIPPED = 77


def main(argv):
    if len(argv) != 2:
        print("usage: unittest_main.py MODULE", file=sys.stderr)
        return 2
    sys.path.insert(0, os.getcwd())
    suite = unittest.defaultTestLoader.loadTestsFromName(argv[1])
    result = unittest.TextTestRunner(stream=sys.stdout, verbosity=2).run(suite)
    if not result.wasSuccessful() or (result.testsRun == 0 and not result.skipped):
        return 1
    if result.skipped:
        for test, why in result.skipped:
            print("SKIPPED: %s: %s" % (test.id(), why))
        return SKIPPED
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
