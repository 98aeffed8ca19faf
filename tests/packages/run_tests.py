#!/usr/bin/env python3
"""Installs the packages for real, uses what they installed, and removes them again.

    tests/packages/run_tests.py --results <folder> [--linux <build>] [--linux-arm64 <build>]
                                [--windows-x64 <build>] [--windows-x86 <build>]
                                [test names, as unittest takes them]

- msi_test: the Windows packages under Wine, each in a fresh prefix of its own (x64: install,
  launch, each browser's start, the installation check, replacement, uninstall; x86: install and
  uninstall).
- msi_folders_test: the x64 package installed into C:\Données, C:\Программы and C:\アプリ, each used at
  code pages 1252, 1251 and 932: the direct way, the desktop-client way, the check, a browser's way.
- msi_signing_test: the Windows packages signed with a throwaway CA's certificate, or unsigned and
  saying so; the permissions of the folders they make.
- deb_test: the Debian package, as root (skipped otherwise, saying so); the arm64 one read back.
- rpm_test: the RPM packages (x86_64, aarch64), each installed into a root of its own, as root.
- build_options_test: the package builder's options and scripts/package.

Each build's test-packages targets are built first. The results go to <folder>/packages.xml
(scripts/results.py), which scripts/test-summary counts; Wine prefixes are made beside <folder>.
The builds reach the tests through the environment (common.py), so a test also runs alone.
"""
import argparse
import os
import sys
import time
import unittest

import common

sys.path.insert(0, os.path.join(common.ROOT, "scripts"))
import results  # noqa: E402

MODULES = ["build_options_test", "deb_test", "rpm_test", "msi_test", "msi_folders_test", "msi_signing_test"]


class RecordingResult(unittest.TextTestResult):
    """Keeps each case's outcome for the report: a test, or each of its steps and sub-tests that
    failed, by name."""

    def __init__(self, *args, **kwargs):
        super().__init__(*args, **kwargs)
        self.cases = []
        self.started = {}

    def startTest(self, test):
        self.started[test.id()] = time.monotonic()
        super().startTest(test)

    def record(self, test, result, text=None, detail=""):
        if isinstance(test, unittest.case._SubTest):
            test, detail = test.test_case, " " + test._subDescription()
        elapsed = time.monotonic() - self.started.get(test.id(), time.monotonic())
        self.cases.append(results.Case(type(test).__name__, test._testMethodName + detail, result, text, elapsed))

    def addSuccess(self, test):
        super().addSuccess(test)
        self.record(test, "completed")

    def addFailure(self, test, err):
        super().addFailure(test, err)
        self.record(test, "completed", self._exc_info_to_string(err, test))

    def addError(self, test, err):
        super().addError(test, err)
        if isinstance(test, unittest.suite._ErrorHolder):
            # A class set-up that failed: every test of the class counts as failed.
            self.cases.append(results.Case(test.description, "setUpClass", "completed",
                                           self._exc_info_to_string(err, test), 0))
        else:
            self.record(test, "completed", self._exc_info_to_string(err, test))

    def addSkip(self, test, reason):
        super().addSkip(test, reason)
        if isinstance(test, unittest.suite._ErrorHolder):
            self.cases.append(results.Case(test.description, "all", "skipped", reason, 0))
        else:
            self.record(test, "skipped", reason)

    def addSubTest(self, test, subtest, err):
        super().addSubTest(test, subtest, err)
        if err is not None:
            self.record(subtest, "completed", self._exc_info_to_string(err, test))


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--results", required=True)
    for name in common.BUILD_NAMES:
        parser.add_argument("--" + name, help=f"the {name} build folder")
    parser.add_argument("tests", nargs="*", help="test names, as unittest takes them (msi_test.WindowsX64Package)")
    args = parser.parse_args()
    results_folder = os.path.abspath(args.results)
    os.environ["TELVIO_PACKAGE_TESTS_WORK"] = os.path.dirname(results_folder)
    for name in common.BUILD_NAMES:
        build = getattr(args, name.replace("-", "_"))
        os.environ.pop(common.build_variable(name), None)
        if build:
            os.environ[common.build_variable(name)] = os.path.abspath(build)

    loader = unittest.TestLoader()
    suite = loader.loadTestsFromNames(args.tests or MODULES)
    result = unittest.TextTestRunner(verbosity=2, resultclass=RecordingResult).run(suite)
    results.write(os.path.join(results_folder, "packages.xml"), result.cases)
    return 0 if result.wasSuccessful() else 1


if __name__ == "__main__":
    sys.exit(main())
