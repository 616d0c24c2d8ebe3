#!/usr/bin/env python3
"""Runs scripts/list-skips over skips.junit.xml, which ctest 3.25 wrote for a small project:
a pass, a failure, GTEST_SKIP with a reason, with none and with one of two lines, a
SKIP_RETURN_CODE, and a test whose program is missing (ctest counts that one failed).

    list_skips_test.py LIST_SKIPS JUNIT
"""
import subprocess
import sys

want = [
    "Fx.SkipsWithReason: root reads every file",
    "Fx.SkipsSilently: (no reason given)",
    "Fx.SkipsOnTwoLines: no /proc in this sandbox",
    "by_code: no tool here",
]
got = subprocess.run([sys.executable, sys.argv[1], sys.argv[2]], check=True, text=True,
                     capture_output=True).stdout.splitlines()
if got != want:
    print("list-skips gave:", *got, "wanted:", *want, sep="\n  ")
    sys.exit(1)
