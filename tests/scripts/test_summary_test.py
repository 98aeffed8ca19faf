#!/usr/bin/env python3
"""The test command's closing count, fed with a real CTest run of a program that ends early.

Usage: test_summary_test.py CMAKE CTEST CXX SOURCE_DIR

Builds the fixture project tests/scripts/early_exit, whose programs are registered as the tree's
own are, runs them with CTest as the test command does (one left out, as the emulated PC leaves
programs out) and counts them with scripts/test-summary. Writes its own result in GoogleTest's
form where GTEST_OUTPUT says.
"""
import os
import shutil
import subprocess
import sys
import tempfile
import unittest
from xml.sax.saxutils import escape, quoteattr

CMAKE, CTEST, CXX, SOURCE = sys.argv[1:5]


def run(*command):
    return subprocess.run(command, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)


class TestSummary(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.build = tempfile.mkdtemp(prefix="telvio-early-exit-")
        for step in ([CMAKE, "-S", os.path.join(SOURCE, "tests", "scripts", "early_exit"), "-B", cls.build, "-G",
                      "Ninja", f"-DCMAKE_CXX_COMPILER={CXX}", f"-DTELVIO_SOURCE_DIR={SOURCE}"],
                     [CMAKE, "--build", cls.build]):
            done = run(*step)
            if done.returncode != 0:
                raise RuntimeError(done.stdout)
        cls.ctest = run(CTEST, "--test-dir", cls.build, "--exclude-regex", "^left_out$", "--output-junit",
                        os.path.join(cls.build, "ctest-report.xml"))

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.build)

    def test_program_that_ends_early_with_exit_code_zero_counts_as_failed(self):
        # CTest itself takes it as passed: the program printed a failed case and ended with 0.
        self.assertEqual(self.ctest.returncode, 0, self.ctest.stdout)
        summary = run(os.path.join(SOURCE, "scripts", "test-summary"), self.build)
        lines = summary.stdout.splitlines()
        self.assertEqual(summary.returncode, 1, summary.stdout)
        self.assertEqual(lines[-1], "1 passed, 1 failed")
        self.assertIn(f"{self.build}: early_exit: ran but left no result: counted as failed", lines)
        self.assertNotIn("left_out", summary.stdout)


def write_result(path, outcome, tests):
    lines = ['<?xml version="1.0" encoding="UTF-8"?>', f'<testsuites tests="{len(tests)}" name="AllTests">',
             '<testsuite name="TestSummary">']
    failures = {test.id(): text for test, text in outcome.failures + outcome.errors}
    # An error outside the tests (the fixture's build) fails them all.
    ids = [test.id() for test in tests]
    for holder, text in outcome.errors:
        if holder.id() not in ids:
            failures.update((id, text) for id in ids if id not in failures)
    for test in tests:
        attributes = f'name={quoteattr(test.id().split(".")[-1])} status="run" result="completed"'
        if test.id() in failures:
            lines.append(f"<testcase {attributes}><failure message={quoteattr(failures[test.id()].splitlines()[-1])}>"
                         f"{escape(failures[test.id()])}</failure></testcase>")
        else:
            lines.append(f"<testcase {attributes}/>")
    lines += ["</testsuite>", "</testsuites>"]
    with open(path, "w", encoding="utf-8") as result:
        result.write("\n".join(lines) + "\n")


if __name__ == "__main__":
    suite = unittest.defaultTestLoader.loadTestsFromTestCase(TestSummary)
    tests = list(suite)
    outcome = unittest.TextTestRunner(verbosity=2).run(suite)
    output = os.environ.get("GTEST_OUTPUT", "")
    if output.startswith("xml:"):
        write_result(output[4:], outcome, tests)
    sys.exit(0 if outcome.wasSuccessful() else 1)
