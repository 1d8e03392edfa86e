#!/usr/bin/python3
"""junit-counts on CTest's JUnit reports, as CTest writes them: a skipped
test (SKIP_RETURN_CODE, SKIP_REGULAR_EXPRESSION) or a disabled one counts as
skipped, never as passed; a report that cannot be read is an error, never a
run of no tests."""
import os
import subprocess
import sys
import tempfile

COUNTS = os.path.join(os.path.dirname(os.path.abspath(__file__)), "junit-counts")

# What CTest 3.25 writes for each outcome (ctest --output-junit).
PASSED = '<testcase name="a" classname="a" time="0.1" status="run"><system-out></system-out></testcase>'
FAILED = ('<testcase name="b" classname="b" time="0.1" status="fail"><failure message=""/>'
          '<system-out></system-out></testcase>')
SKIPPED_77 = ('<testcase name="c" classname="c" time="0.1" status="notrun">'
              '<skipped message="SKIP_RETURN_CODE=77"/><system-out>why</system-out></testcase>')
SKIPPED_GTEST = ('<testcase name="d" classname="d" time="0.1" status="notrun">'
                 '<skipped message="SKIP_REGULAR_EXPRESSION_MATCHED"/>'
                 '<system-out>[  SKIPPED ] d</system-out></testcase>')
DISABLED = '<testcase name="e" classname="e" time="0" status="disabled"><system-out>Disabled</system-out></testcase>'


def report(*cases):
    return ('<?xml version="1.0" encoding="UTF-8"?>\n<testsuite name="x" tests="%d">%s</testsuite>\n'
            % (len(cases), "".join(cases)))


CASES = [
    # (case, reports, exit status, output)
    ("every outcome", [report(PASSED, FAILED, SKIPPED_77, SKIPPED_GTEST, DISABLED)], 0, "1 1 3"),
    ("only skipped tests: none passed", [report(SKIPPED_77, SKIPPED_77)], 0, "0 0 2"),
    ("no test at all", [report()], 0, "0 0 0"),
    ("two reports added up", [report(PASSED, PASSED), report(PASSED, FAILED)], 0, "3 1 0"),
    ("a report cut short", [report(PASSED)[:60]], 1, ""),
    ("no report", [None], 1, ""),
]


def main():
    failures = 0
    with tempfile.TemporaryDirectory() as tmp:
        for n, (name, reports, want_status, want) in enumerate(CASES):
            paths = []
            for i, text in enumerate(reports):
                path = os.path.join(tmp, f"case{n}-report{i}.xml")
                if text is not None:
                    with open(path, "w") as f:
                        f.write(text)
                paths.append(path)
            run = subprocess.run([sys.executable, COUNTS, *paths], capture_output=True, text=True)
            if run.returncode != want_status or run.stdout.strip() != want:
                failures += 1
                print(f"FAIL {name}: exit status {run.returncode}, printed {run.stdout.strip()!r};"
                      f" want {want_status} and {want!r} ({run.stderr.strip()})")
            else:
                print(f"ok   {name}")
    print(f"{len(CASES) - failures} passed, {failures} failed")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
