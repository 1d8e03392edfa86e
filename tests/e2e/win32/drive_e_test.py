#!/usr/bin/python3
"""The Windows end-to-end harness's drive e: (btrvtest_win32_e2e.drive_e):
pointed at the run's folder for the run, and the prefix's own drive e: (or
none) put back afterwards, however the run ends. No Wine: a prefix's
dosdevices folder is all it touches."""
import importlib.util
import os
import sys
import tempfile

spec = importlib.util.spec_from_file_location(
    "btrvtest_win32_e2e", os.path.join(os.path.dirname(os.path.abspath(__file__)), "btrvtest_win32_e2e.py"))
harness = importlib.util.module_from_spec(spec)
spec.loader.exec_module(harness)


class RunFailed(Exception):
    pass


def case(before, fail):
    """Runs drive_e over a prefix whose e: points at `before` (None: no e:),
    the block raising when `fail`; returns (e: inside, e: after)."""
    with tempfile.TemporaryDirectory() as tmp:
        prefix = os.path.join(tmp, "prefix")
        os.makedirs(os.path.join(prefix, "dosdevices"))
        link = os.path.join(prefix, "dosdevices", "e:")
        if before is not None:
            os.symlink(before, link)
        run = os.path.join(tmp, "run-drive")
        inside = None
        try:
            with harness.drive_e(prefix, run):
                inside = os.readlink(link)
                if fail:
                    raise RunFailed()
        except RunFailed:
            pass
        after = os.readlink(link) if os.path.islink(link) else None
        return inside == run, after


CASES = [
    # (case, e: before, the run fails)
    ("the user's drive e: put back", "/home/someone/drive-e", False),
    ("put back after a failed run", "/home/someone/drive-e", True),
    ("no drive e: before, none after", None, False),
    ("none after a failed run either", None, True),
]


def main():
    failures = 0
    for name, before, fail in CASES:
        pointed, after = case(before, fail)
        if not pointed or after != before:
            failures += 1
            print(f"FAIL {name}: e: pointed at the run's folder: {pointed}; after: {after!r}, want {before!r}")
        else:
            print(f"ok   {name}")
    print(f"{len(CASES) - failures} passed, {failures} failed")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
