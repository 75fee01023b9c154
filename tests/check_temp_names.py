#!/usr/bin/env python3
"""Fails on any temporary file of the tests, fuzzers or benchmarks whose name
the C runtime chooses (tmpfile, tmpnam, tempnam, mktemp) or that is fixed
(a literal path in /tmp, or a name joined to the temporary folder by hand).

Tests run side by side, many at once: the Windows runtime names tmpfile()'s
files so that two processes started together can meet on one, and a fixed
name is shared by every run. Scratch files and folders come from the shared
helper (temp_dir in tests/support/fixtures.h), or from Python's tempfile
(mkstemp, mkdtemp, TemporaryDirectory) and pytest's tmp_path, and from
`mktemp -d` in shell, each of which makes a name no other process holds.

    check_temp_names.py ROOT
"""

import os
import re
import sys

FOLDERS = ("tests", "fuzz", "bench", "python/tests")
SUFFIXES = (".c", ".cpp", ".h", ".py", ".sh", ".cmake")
# The helper that makes every scratch folder of the C++ tests is the one
# place that names the temporary folder itself.
HELPER = os.path.join("tests", "support", "fixtures.h")
THIS = os.path.join("tests", "check_temp_names.py")

RULES = [
    # (pytest's tmp_path_factory.mktemp() is not one: it numbers its folders.)
    (re.compile(r"(?<![\w.>])(?:std::|::)?(?:tmpfile|tmpnam|tempnam|_tempnam|mktemp|_mktemp)\s*\("),
     "a temporary file named by the runtime"),
    (re.compile(r"\btempfile\.mktemp\s*\("), "a temporary name that another process may take"),
    (re.compile(r"""["'](?:/tmp|/var/tmp)(?:/|["'])"""), "a fixed temporary path"),
    (re.compile(r"\btemp_directory_path\s*\("), "a name joined to the temporary folder by hand"),
    (re.compile(r"\bgettempdir\s*\(\s*\)\s*[,+/]"), "a name joined to the temporary folder by hand"),
]


def offences(root):
    for folder in FOLDERS:
        for base, _, names in os.walk(os.path.join(root, folder)):
            for name in sorted(names):
                path = os.path.join(base, name)
                relative = os.path.relpath(path, root)
                if not name.endswith(SUFFIXES) or relative in (HELPER, THIS):
                    continue
                with open(path, encoding="utf-8", errors="replace") as f:
                    for number, line in enumerate(f, 1):
                        for pattern, why in RULES:
                            if pattern.search(line):
                                yield f"{relative}:{number}: {why}: {line.strip()}"


def main():
    if len(sys.argv) != 2:
        sys.exit(__doc__)
    found = list(offences(sys.argv[1]))
    for line in found:
        print(line)
    if found:
        print(f"{len(found)} temporary name(s) that runs side by side can share; "
              "use temp_dir (tests/support/fixtures.h) or Python's tempfile.mkdtemp")
        return 1
    print("every temporary file is one of its process's own")
    return 0


if __name__ == "__main__":
    sys.exit(main())
