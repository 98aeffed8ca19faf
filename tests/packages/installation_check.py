"""What the installation check, installed by a package, must say of a fresh install and of each
link broken in turn: shared by the MSI's and the .deb's tests."""
import re

from common import read, replace_file


def check_findings(output):
    """The installation check's lines as (finding, subject, text), and its summary line."""
    findings, summary = [], None
    for line in output.splitlines():
        match = re.match(r"^(ok|warning|problem) +(.+?): (.*)$", line)
        if match:
            findings.append(match.groups())
        elif line.startswith("summary: "):
            summary = line
    return findings, summary


class InstallationCheckMixin:
    """What the installed check must say of a fresh install and of each link broken in turn."""

    def assert_healthy(self, result):
        findings, summary = check_findings(result.stdout)
        self.assertEqual(result.returncode, 0, result.stdout + result.stderr)
        # The stand-in session library is the one warning of a package built without options.
        self.assertEqual([(finding, subject) for finding, subject, _ in findings if finding != "ok"],
                         [("warning", "Session library")], result.stdout)
        self.assertIn("stand-in, which starts no session", dict((s, t) for _, s, t in findings)["Session library"])
        subjects = {subject for _, subject, _ in findings}
        for browser in ("Chrome", "Edge", "Chromium", "Firefox"):
            for link in ("host registration", "manifest", "program", "allowed extensions"):
                self.assertIn(f"{browser} {link}", subjects)
        self.assertIn("Firefox start", subjects)
        self.assertRegex(summary, r"^summary: \d+ ok, 1 warning, 0 problems\. A launch can work\.$")

    def assert_broken(self, result, expected):
        """Exit code 1, and each (subject, words) of `expected` a problem line holding those words;
        no other problem."""
        findings, summary = check_findings(result.stdout)
        self.assertEqual(result.returncode, 1, result.stdout + result.stderr)
        problems = [(subject, text) for finding, subject, text in findings if finding == "problem"]
        self.assertEqual(sorted({subject for subject, _ in problems}), sorted({subject for subject, _ in expected}),
                         result.stdout)
        for subject, words in expected:
            texts = [text for problem_subject, text in problems if problem_subject == subject]
            for word in words:
                self.assertTrue(any(word in text for text in texts), f"{subject}: no {word!r} in\n{result.stdout}")
        self.assertRegex(summary, r"problems?\. A launch cannot work until the problems above are fixed\.$")

    def assert_each_break_found(self, run_check, cases, files, library, restore_rest, also=lambda name, result: None):
        """Breaks each link of `cases` ((what breaks, how, the problems it must show: (subject,
        words of the line))) in turn and checks what the check says, with `also` for anything more.
        After each, `files` and `library` are put back as they were and `restore_rest` puts back the
        rest; at the end the install must be healthy again."""
        saved = {path: read(path) for path in files}
        with open(library, "rb") as data:
            library_bytes = data.read()
        for name, breaking, expected in cases:
            with self.subTest(broken=name):
                try:
                    breaking()
                    result = run_check()
                    self.assert_broken(result, expected)
                    also(name, result)
                finally:
                    for path, text in saved.items():
                        replace_file(path, text)
                    with open(library, "wb") as out:
                        out.write(library_bytes)
                    restore_rest()
        self.assert_healthy(run_check())

