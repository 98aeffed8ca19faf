"""Runs a unittest case as the test command counts a GoogleTest program: it writes its result in
GoogleTest's form where GTEST_OUTPUT says, since a program that leaves none counts as failed."""
import os
import sys
import unittest
from xml.sax.saxutils import escape, quoteattr


def write_result(path, outcome, tests, suite_name):
    lines = ['<?xml version="1.0" encoding="UTF-8"?>', f'<testsuites tests="{len(tests)}" name="AllTests">',
             f'<testsuite name={quoteattr(suite_name)}>']
    failures = {test.id(): text for test, text in outcome.failures + outcome.errors}
    # An error outside the tests (in setting them up) fails them all.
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


def run_as_gtest(case):
    suite = unittest.defaultTestLoader.loadTestsFromTestCase(case)
    tests = list(suite)
    outcome = unittest.TextTestRunner(verbosity=2).run(suite)
    output = os.environ.get("GTEST_OUTPUT", "")
    if output.startswith("xml:"):
        write_result(output[4:], outcome, tests, case.__name__)
    sys.exit(0 if outcome.wasSuccessful() else 1)
