#!/usr/bin/python3
"""End-to-end check of the Windows build of btrvtest under Wine: the real
program and our wbtrv32.dll on the sample data file.

On the display that it is given (CTest runs it on a private Xvfb, through
tests/support/with-xvfb), it runs the driver (btrvtest_driver.exe) in the
build tree's Wine prefix (--prefix, made by scripts/wine-prefix when
missing), whose drive e: it points at a temporary folder holding the sample
data file for the time of the run. The driver starts the program, presses
its buttons and keys with real input, reads its boxes and its list, and
checks the record manager's trace; it also checks that a copy of the
program without wbtrv32.dll beside it does not start. The prefix is the one
the other tests use, so that where scripts/wine-exec keeps Wine's session
for the whole run (under CPU emulation, where starting it takes minutes)
this test does not start another.

With --recorder, the program runs with the call recorder in front of our
record manager, as a Windows user sets it up: the recorder as wbtrv32.dll
beside the program, ours renamed to wbtrv32-target.dll and named by
WBTRV32_RECORD_TARGET. The recorder's trace must then hold the same calls,
with the same statuses and in the same order, as our record manager's own
trace, whose one call per click the driver checks.

With --package (btrvtest-win32.zip), the program, the DLL and the recorder
are the package's own, stripped as shipped; a package older than the build's
--program or --library is refused (scripts/package-win32 makes it again).

--check picks what the driver checks (btrvtest_driver.cpp says how):
  scenario  the user's scenario above (the default);
  dpi       the window started at 96, 144 and 192 pixels per inch: the
            same window at each, multiplied by DPI / 96; with --shots, the
            window's picture at each DPI as PNG files (SHOTS-DPI.png);
  random    random clicks and keys (--actions of them, from --seed, which
            is printed) against --scripted, a wbtrv32.dll that answers at
            random from the same seed, in place of ours.

Exits with the driver's status, or 77 (skipped) when this machine cannot run
the program's kind of Windows executable. Every run of Wine has a time limit,
stretched by scripts/wine-mode's factor where 32-bit code is emulated;
every Windows process started from the temporary folder is stopped when it
ends, and drive e: put back as it was.
"""

import argparse
import contextlib
import os
import re
import shutil
import signal
import struct
import subprocess
import sys
import tempfile
import zipfile

DATA_FILE = os.path.join("v4dat1", "ahshnf.btr")
SKIP = 77


class Failure(Exception):
    pass


def windows_path(path):
    """The path as a Windows program in the prefix sees it (drive z: is /)."""
    return "Z:" + os.path.abspath(path).replace("/", "\\")


def pe_arch(program):
    with open(program, "rb") as f:
        header = f.read(4096)
    offset = struct.unpack_from("<I", header, 60)[0]
    machine = struct.unpack_from("<H", header, offset + 4)[0]
    return {0x14C: "win32", 0x8664: "win64"}.get(machine)


def list_lines(args, data_file):
    """Bytes 20-71 of every record of the sample in key 1 order."""
    stat = subprocess.run([args.btrvutil, "stat", data_file], capture_output=True,
                          check=True, timeout=30).stdout
    m = re.search(rb"^record length\s+(\d+)", stat, re.M)
    if not m:
        raise Failure(f"btrvutil stat shows no record length: {stat!r}")
    length = int(m.group(1))
    raw = subprocess.run([args.btrvutil, "dump", data_file, "--key", "1", "--format", "fixed"],
                         capture_output=True, check=True, timeout=30).stdout
    if length < 72 or len(raw) % length:
        raise Failure(f"btrvutil dump gave {len(raw)} bytes for records of {length}")
    return b"".join(raw[at + 20:at + 72] for at in range(0, len(raw), length))


def trace_calls(path, pattern):
    """(operation, status) of every line of a trace that `pattern` matches
    (its groups: the operation and the status), in file order."""
    calls = []
    if os.path.exists(path):
        with open(path, encoding="utf-8", errors="replace") as f:
            for line in f:
                m = re.search(pattern, line)
                if m:
                    calls.append((int(m.group(1)), int(m.group(2))))
    return calls


def bmp_to_png(bmp, png):
    """A 24-bit bottom-up BMP file (what the driver writes) as a PNG file."""
    import zlib
    with open(bmp, "rb") as f:
        data = f.read()
    offset = struct.unpack_from("<I", data, 10)[0]
    width, height = struct.unpack_from("<ii", data, 18)
    row = (width * 3 + 3) & ~3
    raw = bytearray()
    for y in range(height - 1, -1, -1):
        line = data[offset + y * row:offset + y * row + width * 3]
        raw.append(0)
        for x in range(0, len(line), 3):
            raw += bytes((line[x + 2], line[x + 1], line[x]))

    def chunk(kind, body):
        return struct.pack(">I", len(body)) + kind + body + struct.pack(">I", zlib.crc32(kind + body))

    with open(png, "wb") as f:
        f.write(b"\x89PNG\r\n\x1a\n")
        f.write(chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0)))
        f.write(chunk(b"IDAT", zlib.compress(bytes(raw), 9)))
        f.write(chunk(b"IEND", b""))


def driver_command(args, app, alone, name, records, trace):
    """The driver's arguments for args.check (not dpi: run_dpi)."""
    program = windows_path(os.path.join(app, name))
    if args.check == "random":
        return [args.driver, "--random", str(args.seed), str(args.actions), program, windows_path(trace)]
    return [args.driver, program, windows_path(os.path.join(alone, name)), windows_path(records),
            windows_path(trace)]


def run(args):
    arch = pe_arch(args.program)
    if arch is None:
        raise Failure(f"{args.program} is not an x86 Windows program")
    wine_mode = os.path.join(os.path.dirname(args.wine_exec), "wine-mode")
    mode = subprocess.run([wine_mode, arch], capture_output=True, text=True, check=True,
                          timeout=30).stdout.split(maxsplit=2)
    if mode[0] == "none":
        print(f"skipped: this machine cannot run {arch} programs: {mode[2].strip()}")
        return SKIP
    factor = int(mode[1])
    if args.package:
        for built in (args.program, args.library) + ((args.recorder,) if args.recorder else ()):
            if os.path.getmtime(args.package) < os.path.getmtime(built):
                raise Failure(f"{args.package} is older than {built}: scripts/package-win32 makes it again")

    tmp = tempfile.mkdtemp(prefix="btrvtest-win32-e2e-")
    env = dict(os.environ, WINEDEBUG="-all", WINEDLLOVERRIDES="mscoree,mshtml=")
    prefix = args.prefix
    try:
        subprocess.run([args.wine_prefix, "--arch", arch, prefix], env=env, check=True,
                       timeout=300 * factor)
        drive = os.path.join(tmp, "drive-e")
        os.makedirs(os.path.join(drive, "v4dat1"))
        with drive_e(prefix, drive):
            return run_in_prefix(args, env, prefix, tmp, drive, factor)
    finally:
        stop_processes_under(tmp)
        if args.keep:
            print(f"kept {tmp}")
        else:
            shutil.rmtree(tmp, ignore_errors=True)


@contextlib.contextmanager
def drive_e(prefix, folder):
    """Points the prefix's drive e: at `folder` for the time of the block,
    then puts back the drive e: the prefix had (or none)."""
    link = os.path.join(prefix, "dosdevices", "e:")
    before = os.readlink(link) if os.path.islink(link) else None
    if os.path.lexists(link):
        os.remove(link)
    os.symlink(folder, link)
    try:
        yield
    finally:
        if os.path.islink(link) and os.readlink(link) == folder:
            os.remove(link)
            if before is not None:
                os.symlink(before, link)


def run_in_prefix(args, env, prefix, tmp, drive, factor):
    """The run itself, with drive e: pointed at `drive`."""
    data_file = os.path.join(drive, DATA_FILE)
    subprocess.run([args.make_sample, data_file], env=dict(env, BTRVUTIL=args.btrvutil),
                   check=True, capture_output=True, timeout=60)
    records = os.path.join(tmp, "records.bin")
    with open(records, "wb") as f:
        f.write(list_lines(args, data_file))

    if args.package:
        shipped = os.path.join(tmp, "package")
        with zipfile.ZipFile(args.package) as z:
            z.extractall(shipped)
        args.program = os.path.join(shipped, os.path.basename(args.program))
        args.library = os.path.join(shipped, os.path.basename(args.library))
        if args.recorder:
            args.recorder = os.path.join(shipped, "recorder", "wbtrv32.dll")

    app = os.path.join(tmp, "app")
    alone = os.path.join(tmp, "alone")
    os.makedirs(app)
    os.makedirs(alone)
    shutil.copy(args.program, app)
    shutil.copy(args.program, alone)
    name = os.path.basename(args.program)
    trace = os.path.join(tmp, "wbtrv32.trace")
    env["WBTRV32_TRACE"] = windows_path(trace)
    recorded = os.path.join(tmp, "calls.trace")
    if args.check == "random":
        # The scripted record manager in place of ours, from the seed.
        print(f"random input and answers from seed {args.seed} (--seed {args.seed} repeats them)")
        shutil.copy(args.scripted, os.path.join(app, "wbtrv32.dll"))
        env["BTRV_SCRIPT_SEED"] = str(args.seed)
        env["BTRV_SCRIPT_TRACE"] = windows_path(trace)
        args.recorder = None
    elif args.recorder:
        target = os.path.join(app, "wbtrv32-target.dll")
        shutil.copy(args.recorder, os.path.join(app, "wbtrv32.dll"))
        shutil.copy(args.library, target)
        env["WBTRV32_RECORD_TARGET"] = windows_path(target)
        env["WBTRV32_RECORD_TO"] = windows_path(recorded)
    else:
        shutil.copy(args.library, app)

    if args.check == "dpi":
        return run_dpi(args, env, prefix, tmp, windows_path(os.path.join(app, name)), factor)
    r = subprocess.run([args.wine_exec, "--prefix", prefix, "--timeout", str(args.timeout)] +
                       driver_command(args, app, alone, name, records, trace),
                       env=env, timeout=args.timeout * factor + 30)
    if r.returncode != 0 or args.check != "scenario" or not args.recorder:
        return r.returncode
    ours = trace_calls(trace, r"\bop=(\d+)\b.*\bstatus=(-?\d+)")
    theirs = trace_calls(recorded, r"^call .* op=(\d+) .* => status=(-?\d+) ")
    if not ours or theirs != ours:
        raise Failure("the recorder's trace does not hold the record manager's calls in order:\n"
                      f"  recorded: {theirs}\n  wbtrv32.dll's trace: {ours}")
    print(f"the recorder recorded the run's {len(theirs)} calls, in order")
    return 0


def run_dpi(args, env, prefix, tmp, program, factor):
    """--check dpi: the user's LogPixels set to each density in turn, as a
    user sets it on Windows, where it takes effect at the next sign-in: Wine
    from version 10 reads it when its desktop starts, once a session, so
    each density gets a session of its own, in which the driver measures the
    program (--measure). Then the driver compares the measures. LogPixels is
    taken out of the prefix again at the end, whatever happened (the
    prefix's own setting, 96, then holds), and the session that the tests
    share is started again where there was one."""
    if not args.reg_exe:
        raise Failure("--check dpi needs --reg-exe, Wine's reg.exe, to set the screen's density")
    arch = pe_arch(args.driver)
    server_env = dict(env, WINEPREFIX=prefix)
    shared_session = session_running(prefix)

    def wine(command, seconds, **kwargs):
        return subprocess.run([args.wine_exec, "--prefix", prefix, "--timeout", str(seconds)] + command,
                              env=env, timeout=seconds * factor + 30, **kwargs)

    def new_session():
        subprocess.run(["wineserver", "-k"], env=server_env, capture_output=True, timeout=60)
        subprocess.run(["wineserver", "-w"], env=server_env, capture_output=True, timeout=60 * factor)
        if shared_session:
            wine(["--start-session", arch], 120, check=True)

    key = ["HKCU\\Control Panel\\Desktop", "/v", "LogPixels"]
    measures = []
    try:
        for dpi in (96, 144, 192):
            r = wine([args.reg_exe, "add"] + key + ["/t", "REG_DWORD", "/d", str(dpi), "/f"], 60,
                     capture_output=True)
            if r.returncode != 0:
                raise Failure(f"reg.exe could not set LogPixels to {dpi}: {r.stderr.decode(errors='replace')}")
            new_session()
            measure = os.path.join(tmp, f"measure-{dpi}.txt")
            command = [args.driver, "--measure", program, windows_path(measure)]
            if args.shots:
                command.append(windows_path(os.path.join(tmp, f"shot-{dpi}.bmp")))
            r = wine(command, args.timeout)
            if r.returncode != 0:
                return r.returncode
            measures.append(windows_path(measure))
    finally:
        wine([args.reg_exe, "delete"] + key + ["/f"], 60, capture_output=True)
        new_session()
    r = wine([args.driver, "--dpi"] + measures, 60)
    if args.shots and r.returncode == 0:
        for dpi in (96, 144, 192):
            png = f"{args.shots}-{dpi}.png"
            bmp_to_png(os.path.join(tmp, f"shot-{dpi}.bmp"), png)
            print(f"wrote {png}")
    return r.returncode


def session_running(prefix):
    """Whether a wineserver serves `prefix` (a session that the tests share,
    started by scripts/windows-tests), as scripts/wine-exec tells it."""
    for pid in filter(str.isdigit, os.listdir("/proc")):
        try:
            with open(f"/proc/{pid}/comm") as f:
                if not f.read().startswith("wineserver"):
                    continue
            with open(f"/proc/{pid}/environ", "rb") as f:
                if f"WINEPREFIX={prefix}".encode() in f.read().split(b"\0"):
                    return True
        except OSError:
            continue
    return False


def stop_processes_under(folder):
    """Kills the processes started from `folder` (a program that outlived a
    driver that ran out of time), and none of the session's others. Each
    thread is looked at: under qemu a process whose first thread has ended
    lives on in its others."""
    markers = (folder.encode(), windows_path(folder).encode().lower())
    for pid in filter(str.isdigit, os.listdir("/proc")):
        try:
            tasks = os.listdir(f"/proc/{pid}/task")
        except OSError:
            continue
        for task in tasks:
            try:
                with open(f"/proc/{pid}/task/{task}/cmdline", "rb") as f:
                    cmdline = f.read()
            except OSError:
                continue
            if markers[0] in cmdline or markers[1] in cmdline.lower():
                try:
                    os.kill(int(pid), signal.SIGKILL)
                except OSError:
                    pass
                break

def main():
    p = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    p.add_argument("--program", required=True, help="btrvtest.exe")
    p.add_argument("--library", required=True, help="our wbtrv32.dll")
    p.add_argument("--driver", required=True, help="btrvtest_driver.exe")
    p.add_argument("--recorder", help="the call recorder's wbtrv32.dll, to run the program through")
    p.add_argument("--btrvutil", required=True, help="the Linux btrvutil")
    p.add_argument("--make-sample", required=True, help="scripts/make-sample")
    p.add_argument("--wine-exec", required=True, help="scripts/wine-exec")
    p.add_argument("--wine-prefix", required=True, help="scripts/wine-prefix")
    p.add_argument("--prefix", required=True, help="the Wine prefix to run in (absolute)")
    p.add_argument("--package", help="btrvtest-win32.zip: run its program, DLL and recorder instead")
    p.add_argument("--check", choices=("scenario", "dpi", "random"), default="scenario",
                   help="what the driver checks")
    p.add_argument("--shots", help="with --check dpi: write the window's pictures to SHOTS-DPI.png")
    p.add_argument("--scripted", help="with --check random: the wbtrv32.dll that answers at random")
    p.add_argument("--seed", type=int, default=20261215, help="with --check random: the seed")
    p.add_argument("--actions", type=int, default=100, help="with --check random: how many clicks and keys")
    p.add_argument("--reg-exe", help="Wine's reg.exe, with which --check dpi sets LogPixels and removes it")
    p.add_argument("--timeout", type=int, default=120, help="seconds for the driver's run")
    p.add_argument("--keep", action="store_true", help="keep the temporary folder")
    args = p.parse_args()
    # CTest's time limit and an interrupted run end the harness with SIGTERM:
    # the same clean-up as any other end (the drive put back, the folder and
    # its processes gone).
    signal.signal(signal.SIGTERM, lambda signum, frame: sys.exit(128 + signum))
    if args.check == "random" and not args.scripted:
        p.error("--check random needs --scripted")
    try:
        sys.exit(run(args))
    except (Failure, subprocess.SubprocessError, OSError) as e:
        print(f"FAILED: {e}")
        sys.exit(1)


if __name__ == "__main__":
    main()
