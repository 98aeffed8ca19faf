#!/usr/bin/env python3
"""The test command's closing count, fed with a real CTest run of a program that ends early, and
the one writer of the results it counts.

Usage: test_summary_test.py CMAKE CTEST CXX SOURCE_DIR

Builds the fixture project tests/scripts/early_exit, whose programs are registered as the tree's
own are, runs them with CTest as the test command does (one left out, as the emulated PC leaves
programs out) and counts them with scripts/test-summary. Writes its own result through
scripts/results.py where GTEST_OUTPUT says.
"""
import os
import shutil
import subprocess
import sys
import tempfile
import unittest
import xml.etree.ElementTree as ET

from gtest_result import run_as_gtest

CMAKE, CTEST, CXX, SOURCE = sys.argv[1:5]
sys.path.insert(0, os.path.join(SOURCE, "scripts"))
import results  # noqa: E402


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


class ResultWriter(unittest.TestCase):
    """A failure text that XML must escape reads back whole, from Python and from a shell script."""

    TEXT = 'Traceback\n  in "a <b> & c"\nAssertionError: \'x\' != "<y & z>"\tat\r\nthe end: a "quote" <tag/> & more'

    def setUp(self):
        self.build = tempfile.mkdtemp(prefix="telvio-results-")
        self.file = os.path.join(self.build, "test-results", "written.xml")

    def tearDown(self):
        shutil.rmtree(self.build)

    def test_failure_text_reads_back_whole_and_counts(self):
        results.write(self.file, [results.Case("Suite <1>", "passes & ends", seconds=0.5),
                                  results.Case("Suite <1>", 'fails "here"', failure=self.TEXT),
                                  results.Case("Other", "skipped", result="skipped", failure="no build <given>")])
        root = ET.parse(self.file).getroot()
        self.assertEqual([suite.get("name") for suite in root.iter("testsuite")], ["Suite <1>", "Other"])
        passes, fails, skipped = root.iter("testcase")
        self.assertEqual((passes.get("name"), passes.get("status"), passes.get("result"), passes.get("time")),
                         ("passes & ends", "run", "completed", "0.500"))
        self.assertIsNone(passes.find("failure"))
        self.assertEqual(fails.get("name"), 'fails "here"')
        self.assertEqual(fails.find("failure").get("message"), 'the end: a "quote" <tag/> & more')
        # An XML reader takes a CR and LF in text for one line feed, as XML's rules say.
        self.assertEqual(fails.find("failure").text, self.TEXT.replace("\r\n", "\n"))
        self.assertEqual(skipped.get("result"), "skipped")
        self.assertEqual(skipped.find("skipped").get("message"), "no build <given>")
        self.assertIsNone(skipped.find("failure"))
        summary = run(os.path.join(SOURCE, "scripts", "test-summary"), self.build)
        self.assertEqual(summary.stdout.splitlines()[-1], "1 passed, 1 failed", summary.stdout)

    def test_command_writes_the_cases_in_the_order_given(self):
        message = 'exit 1: "a <b> & c"\nsecond line'
        written = run(sys.executable, os.path.join(SOURCE, "scripts", "results.py"), self.file, "--suite", "fuzz",
                      "--passed", "first", "--failed", "second", message, "--passed", "third")
        self.assertEqual(written.returncode, 0, written.stdout)
        cases = list(ET.parse(self.file).getroot().iter("testcase"))
        self.assertEqual([case.get("name") for case in cases], ["first", "second", "third"])
        self.assertEqual([case.find("failure") is None for case in cases], [True, False, True])
        self.assertEqual(cases[1].find("failure").get("message"), "second line")
        self.assertEqual(cases[1].find("failure").text, message)
        summary = run(os.path.join(SOURCE, "scripts", "test-summary"), self.build)
        self.assertEqual(summary.stdout.splitlines()[-1], "2 passed, 1 failed", summary.stdout)


if __name__ == "__main__":
    run_as_gtest(TestSummary, ResultWriter)
