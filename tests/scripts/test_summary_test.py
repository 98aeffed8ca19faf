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

from gtest_result import run_as_gtest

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


if __name__ == "__main__":
    run_as_gtest(TestSummary)
