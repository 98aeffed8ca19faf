"""Runs unittest cases as the test command counts a GoogleTest program: their results go where
GTEST_OUTPUT says, in the form the closing count reads, since a program that leaves none counts as
failed."""
import os
import sys
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__)))),
                                "scripts"))
import results  # noqa: E402


def run_as_gtest(*cases):
    suite = unittest.TestSuite(unittest.defaultTestLoader.loadTestsFromTestCase(case) for case in cases)
    tests = [test for group in suite for test in group]
    outcome = unittest.TextTestRunner(verbosity=2).run(suite)
    output = os.environ.get("GTEST_OUTPUT", "")
    if output.startswith("xml:"):
        failures = {test.id(): text for test, text in outcome.failures + outcome.errors}
        # An error outside the tests (in setting them up) fails them all.
        ids = [test.id() for test in tests]
        for holder, text in outcome.errors:
            if holder.id() not in ids:
                failures.update((id, text) for id in ids if id not in failures)
        results.write(output[4:], [results.Case(test.id().split(".")[-2], test.id().split(".")[-1],
                                                failure=failures.get(test.id())) for test in tests])
    sys.exit(0 if outcome.wasSuccessful() else 1)
