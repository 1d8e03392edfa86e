#!/usr/bin/python3
"""Runs the Windows build's window benchmarks under Wine and prints each
figure beside its peer.

  run_benchmarks.py --bench BENCH_WIN32.EXE --wine-exec scripts/wine-exec
                    --prefix PREFIX [--linux-append build/bin/bench_ui_append]
                    [--startup-runs N] [--append-runs N]

Needs a display (scripts/bench-win32 gives it a private Xvfb). Start-up runs
alternate between the program's window and a bare window with the same
controls; every figure is the median of its runs. Appending 100,000 lines to
Wine's EDIT control takes minutes a run, so it runs once by default.
"""

import argparse
import os
import statistics
import subprocess
import sys


def child(args, what, mode):
    r = subprocess.run([args.wine_exec, "--prefix", args.prefix, "--timeout", "1800", args.bench, what, mode],
                       capture_output=True, text=True, timeout=1900)
    if r.returncode != 0:
        sys.exit(f"bench_win32 {what} {mode} exited {r.returncode}: {r.stderr.strip()}")
    return [float(v) for v in r.stdout.split()]


def linux_append(program):
    """The Linux build's append run (offscreen Qt): ns early, late, total."""
    env = dict(os.environ, QT_QPA_PLATFORM="offscreen")
    r = subprocess.run([program, "window"], capture_output=True, text=True, env=env, timeout=600)
    if r.returncode != 0:
        sys.exit(f"{program} window exited {r.returncode}")
    return [float(v) for v in r.stdout.split()[:3]]


def figure(name, ours, peer, unit):
    ratio = ours / peer if peer else float("nan")
    print(f"{name:<58} {ours:12.3f} {unit:<2} {peer:12.3f} {unit:<2} {ratio:8.2f}x")


def main():
    p = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    p.add_argument("--bench", required=True)
    p.add_argument("--wine-exec", required=True)
    p.add_argument("--prefix", required=True)
    p.add_argument("--linux-append", help="the Linux build's bench_ui_append")
    p.add_argument("--startup-runs", type=int, default=7)
    p.add_argument("--append-runs", type=int, default=1)
    args = p.parse_args()

    startup = {"window": [], "bare": []}
    for _ in range(args.startup_runs):
        for mode in startup:
            startup[mode].append(child(args, "startup", mode)[0])
    append = {"window": [], "bare": []}
    for _ in range(args.append_runs):
        for mode in append:
            append[mode].append(child(args, "append", mode))

    def med(runs, k):
        return statistics.median(run[k] for run in runs)

    print(f"\nWindows build under Wine ({os.path.basename(args.bench)}), medians of "
          f"{args.startup_runs} start-up and {args.append_runs} append runs")
    print(f"{'figure':<58} {'ours':>15} {'peer':>15} {'ratio':>9}")
    figure("start-up to window shown vs bare Win32 window, same controls",
           statistics.median(startup["window"]), statistics.median(startup["bare"]), "ms")
    w, b = append["window"], append["bare"]
    figure("list: per line, last 1000 vs first 1000 of 100,000", med(w, 1) / 1000, med(w, 0) / 1000, "us")
    figure("bare EDIT: per line, last 1000 vs first 1000", med(b, 1) / 1000, med(b, 0) / 1000, "us")
    figure("list: per line, last 1000 vs bare EDIT's last 1000", med(w, 1) / 1000, med(b, 1) / 1000, "us")
    figure("list total vs bare EDIT total", med(w, 2) / 1e9, med(b, 2) / 1e9, "s")
    if args.linux_append:
        linux = linux_append(args.linux_append)
        figure("list total: Windows build under Wine vs Linux build", med(w, 2) / 1e9, linux[2] / 1e9, "s")


if __name__ == "__main__":
    main()
