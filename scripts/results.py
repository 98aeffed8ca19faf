#!/usr/bin/env python3
"""Writes a result file in the form scripts/test-summary counts, GoogleTest's XML report:
testsuites, then testsuite, then testcase with its status and result, a failed case holding a
failure whose message is its text's last line. Every producer of results that is not a GoogleTest
program writes through this, from Python (write) or from a shell script:

    scripts/results.py FILE --suite NAME (--passed CASE | --failed CASE MESSAGE)...

which writes FILE with the cases in the order given, all in the suite NAME.
"""
import argparse
import collections
import os
import xml.etree.ElementTree as ET

# result is "completed" or "skipped"; failure, the text of a failed case (None when it passed), or
# the reason of a skipped one; seconds, how long it ran, when known.
Case = collections.namedtuple("Case", "suite name result failure seconds", defaults=("completed", None, None))


def write(path, cases):
    """Writes the cases to path, each suite in the order of its first case."""
    root = ET.Element("testsuites")
    suites = {}
    for case in cases:
        if case.suite not in suites:
            suites[case.suite] = ET.SubElement(root, "testsuite", name=case.suite)
        element = ET.SubElement(suites[case.suite], "testcase", name=case.name, status="run", result=case.result)
        if case.seconds is not None:
            element.set("time", f"{case.seconds:.3f}")
        if case.failure is not None:
            lines = case.failure.strip().splitlines() or [""]
            tag = "skipped" if case.result == "skipped" else "failure"
            ET.SubElement(element, tag, message=lines[-1]).text = case.failure
    os.makedirs(os.path.dirname(os.path.abspath(path)), exist_ok=True)
    ET.ElementTree(root).write(path, encoding="UTF-8", xml_declaration=True)


class _AddCase(argparse.Action):
    def __call__(self, parser, namespace, values, option_string=None):
        failed = option_string == "--failed"
        namespace.cases.append((values[0], values[1] if failed else None))


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("file")
    parser.add_argument("--suite", required=True)
    parser.add_argument("--passed", nargs=1, action=_AddCase, metavar="CASE", dest="cases")
    parser.add_argument("--failed", nargs=2, action=_AddCase, metavar=("CASE", "MESSAGE"), dest="cases")
    parser.set_defaults(cases=[])
    args = parser.parse_args()
    write(args.file, [Case(args.suite, name, failure=failure) for name, failure in args.cases])


if __name__ == "__main__":
    main()
