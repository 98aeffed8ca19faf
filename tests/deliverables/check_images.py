#!/usr/bin/env python3
"""Checks the Windows deliverables as a user's machine will meet them, without running them.

Usage: check_images.py OBJDUMP FORMAT REPORT IMAGE...

Each image must be of the object format FORMAT ("pei-i386" for the 32-bit programs we ship,
"pei-x86-64" for their twin) and may import only system libraries and, for the connection program,
the session library. Writes a report in GoogleTest's XML form to REPORT; exits non-zero on a failure.
"""
import os
import subprocess
import sys
from xml.sax.saxutils import escape, quoteattr

# What Windows itself provides; anything else would have to ship beside the programs.
SYSTEM_LIBRARIES = {"kernel32.dll", "user32.dll", "advapi32.dll", "shell32.dll", "ws2_32.dll",
                    "iphlpapi.dll", "msvcrt.dll", "gdi32.dll"}
OUR_LIBRARIES = {"hollin.dll"}


def check(objdump, expected_format, image):
    problems = []
    header = subprocess.run([objdump, "-f", image], capture_output=True, text=True)
    if header.returncode != 0:
        return [f"{objdump} -f failed: {header.stderr.strip()}"]
    formats = [line.split("file format", 1)[1].strip() for line in header.stdout.splitlines()
               if "file format" in line]
    if formats != [expected_format]:
        problems.append(f"file format {formats}, expected {expected_format}")
    private = subprocess.run([objdump, "-p", image], capture_output=True, text=True).stdout
    imports = {line.split("DLL Name:", 1)[1].strip().lower() for line in private.splitlines()
               if "DLL Name:" in line}
    if not imports:
        problems.append("no imports found")
    foreign = sorted(imports - SYSTEM_LIBRARIES - OUR_LIBRARIES)
    if foreign:
        problems.append(f"needs libraries that are not the system's: {', '.join(foreign)}")
    return problems


def main():
    objdump, expected_format, report, *images = sys.argv[1:]
    cases = []
    for image in images:
        problems = check(objdump, expected_format, image) if os.path.exists(image) else ["missing"]
        cases.append((os.path.basename(image), problems))
        for problem in problems:
            print(f"{image}: {problem}")
    failures = sum(1 for _, problems in cases if problems)
    with open(report, "w") as out:
        out.write('<?xml version="1.0" encoding="UTF-8"?>\n')
        out.write(f'<testsuites tests="{len(cases)}" failures="{failures}" name="deliverable_images">\n')
        out.write(f'  <testsuite name="DeliverableImages" tests="{len(cases)}" failures="{failures}">\n')
        for name, problems in cases:
            out.write(f'    <testcase name={quoteattr(name)} status="run" result="completed" classname="DeliverableImages"')
            if problems:
                out.write(f'>\n      <failure message={quoteattr("; ".join(problems))}>{escape(chr(10).join(problems))}</failure>\n    </testcase>\n')
            else:
                out.write("/>\n")
        out.write("  </testsuite>\n</testsuites>\n")
    print(f"{len(cases) - failures} of {len(cases)} images as expected ({expected_format})")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
