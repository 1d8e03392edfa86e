#!/usr/bin/python3
"""check-binaries on binaries that each break one of its rules, and on good
ones: the exit status and the line it gives.

    check_binaries_test.py CHECK_BINARIES NAME=PATH...

NAME=PATH names the binaries the cases use: dll (our wbtrv32.dll), program
(one of ours that imports it), and the fixtures that check_binaries/ makes:
extra_dll, ordinal_dll, writer_dll, extra_user, ordinal_user, helper_user.
A name that starts with "--" is passed as it stands.
"""
import os
import subprocess
import sys
import tempfile

CASES = [
    # (case, binaries, exit status, lines that must be in the output)
    ("ours", ["dll", "program"], 0,
     ["exports BTRCALL alone; imports are system DLLs and wbtrv32.dll"]),
    ("a second export", ["extra_dll"], 1,
     ["{extra_dll} exports 'BTRCALL Extra', not BTRCALL alone"]),
    ("BTRCALL by ordinal alone", ["ordinal_dll"], 1,
     ["{ordinal_dll} exports '#1', not BTRCALL alone"]),
    ("a program that imports a second function", ["dll", "extra_user"], 1,
     ["{extra_user} imports 'BTRCALL Extra' from wbtrv32.dll, not BTRCALL by name"]),
    ("a program that imports BTRCALL by ordinal", ["dll", "ordinal_user"], 1,
     ["{ordinal_user} imports '#1' from wbtrv32.dll, not BTRCALL by name"]),
    ("a program that imports another DLL", ["dll", "helper_user"], 1,
     ["{helper_user} imports helper.dll, which is not a system DLL"]),
    ("every broken rule, each named", ["extra_dll", "extra_user", "helper_user"], 1,
     ["{extra_dll} exports 'BTRCALL Extra'", "{extra_user} imports 'BTRCALL Extra'",
      "{helper_user} imports helper.dll"]),
    ("our record manager takes none of the writers' calls", ["--record-manager", "dll"], 0,
     ["exports BTRCALL alone"]),
    ("a record manager that replaces files", ["--record-manager", "writer_dll"], 1,
     ["{writer_dll} imports MoveFileExW: the writers' Env came into the DLL"]),
    ("a file that is no PE file", ["dll", "text"], 2, ["{text}: not a PE file"]),
]


def main(argv):
    check, files = argv[0], dict(arg.split("=", 1) for arg in argv[1:])
    failures = 0
    with tempfile.TemporaryDirectory() as tmp:
        files["text"] = os.path.join(tmp, "readme.txt")
        with open(files["text"], "w") as f:
            f.write("MZ is not enough\n")
        for case, names, want_status, want_lines in CASES:
            run = subprocess.run([check, *[n if n.startswith("--") else files[n] for n in names]],
                                 capture_output=True, text=True)
            output = run.stdout + run.stderr
            missing = [line.format(**files) for line in want_lines
                       if line.format(**files) not in output]
            if run.returncode != want_status or missing:
                failures += 1
                print(f"FAIL {case}: exit status {run.returncode} (want {want_status});"
                      f" missing {missing} in:\n{output}")
            else:
                print(f"ok   {case}")
    print(f"{len(CASES) - failures} passed, {failures} failed")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
