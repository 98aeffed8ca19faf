#!/usr/bin/env python3
"""Every #include "..." of the tree runs downward through the layers, and no program includes another.

Usage: layers_test.py SOURCE_DIR

Layers, lowest first: base/ < platform/ < utl/ < options/ < product/ < the programs (launcher/,
connection/, check/). What stands beside them (standins/, tests/, fuzz/, bench/) may use any
layer, and no layer may use it. Writes its own result in GoogleTest's form where GTEST_OUTPUT says.
"""
import os
import re
import sys
import tempfile
import unittest

from gtest_result import run_as_gtest

LAYERS = [["base"], ["platform"], ["utl"], ["options"], ["product"], ["launcher", "connection", "check"]]
PROGRAMS = set(LAYERS[-1])
BESIDE = ["standins", "tests", "fuzz", "bench"]
SOURCE_SUFFIXES = (".h", ".hpp", ".c", ".cc", ".cpp", ".inc")
INCLUDE = re.compile(r'^\s*#\s*include\s*"([^"]+)"')


def level(folder):
    for rank, layer in enumerate(LAYERS):
        if folder in layer:
            return rank
    return len(LAYERS) if folder in BESIDE else None


def included_folder(root, source, included):
    """The top folder of what `source` (relative to `root`) includes; None for a file outside the tree."""
    top = included.split("/")[0]
    if "/" in included and level(top) is not None:
        return top
    beside = os.path.normpath(os.path.join(os.path.dirname(source), included))
    return beside.split(os.sep)[0] if os.path.isfile(os.path.join(root, beside)) else None


def wrong_includes(root):
    """Each include that runs up a layer or from one program into another, as a line for a reader."""
    wrong = []
    for folder in sorted(os.listdir(root)):
        if level(folder) is None or not os.path.isdir(os.path.join(root, folder)):
            continue
        for directory, _, names in sorted(os.walk(os.path.join(root, folder))):
            for name in sorted(names):
                if not name.endswith(SOURCE_SUFFIXES):
                    continue
                path = os.path.join(directory, name)
                source = os.path.relpath(path, root)
                with open(path, encoding="utf-8", errors="replace") as text:
                    for number, line in enumerate(text, 1):
                        match = INCLUDE.match(line)
                        target = match and included_folder(root, source, match.group(1))
                        if target is None or target == folder:
                            continue
                        where = f"{source}:{number} includes {match.group(1)}"
                        if folder in PROGRAMS and target in PROGRAMS:
                            wrong.append(f"{where}: {folder}/ and {target}/ are two programs")
                        elif level(target) > level(folder):
                            wrong.append(f"{where}: {target}/ lies above {folder}/")
    return wrong


class Layers(unittest.TestCase):
    def test_every_include_of_the_tree_runs_downward(self):
        wrong = wrong_includes(SOURCE)
        if wrong:
            self.fail("includes against the layers:\n" + "\n".join(wrong))

    def test_an_include_up_a_layer_or_into_another_program_is_named(self):
        files = {
            "base/text.h": '#include <string>\n',
            "platform/files.h": '#include "base/text.h"\n#include "utl/utl_string.h"\n',
            "platform/posix/files.cpp": '#include "platform/files.h"\n  #  include "tests/fake.h"\n',
            "utl/utl_string.h": '#include "platform/files.h"\n',
            "check/report.cpp": '#include "report.h"\n#include "connection/recent_list.h"\n#include "product/key.h"\n',
            "check/report.h": '#include "gtest/gtest.h"\n',
            "connection/recent_list.h": '#include "options/options.h"\n',
            "tests/fake.h": '#include "check/report.h"\n#include "launcher/entry.h"\n',
        }
        with tempfile.TemporaryDirectory() as root:
            for name, text in files.items():
                os.makedirs(os.path.dirname(os.path.join(root, name)), exist_ok=True)
                with open(os.path.join(root, name), "w", encoding="utf-8") as file:
                    file.write(text)
            self.assertEqual(wrong_includes(root), [
                "check/report.cpp:2 includes connection/recent_list.h: check/ and connection/ are two programs",
                "platform/files.h:2 includes utl/utl_string.h: utl/ lies above platform/",
                "platform/posix/files.cpp:2 includes tests/fake.h: tests/ lies above platform/",
            ])


if __name__ == "__main__":
    SOURCE = sys.argv.pop(1)
    run_as_gtest(Layers)
