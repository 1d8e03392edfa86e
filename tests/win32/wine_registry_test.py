#!/usr/bin/python3
"""scripts/wine-registry on small registry files in Wine's own text format:
what the template's boot writes with it must be what wineserver reads back,
in the key it belongs to, and nothing may be written under a running
server."""

import fcntl
import os
import subprocess
import sys
import tempfile
import unittest

TOOL = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "scripts", "wine-registry")

HIVE = """WINE REGISTRY Version 2
;; All keys relative to \\\\Machine

#arch=win32

[Software\\\\Wine\\\\Fonts\\\\Replacements] 1700000000
#time=1da0000
"\\xff2d\\xff33 \\x30b4\\x30b7\\x30c3\\x30af"="Old"

[System\\\\CurrentControlSet\\\\Services\\\\PlugPlay] 1700000000
#time=1da0000
"DisplayName"="Plug and Play Service"
"Start"=dword:00000002
"Type"=dword:00000020

[System\\\\CurrentControlSet\\\\Services\\\\PlugPlay\\\\Security] 1700000000
"Start"=dword:00000003
"""


class WineRegistryTest(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.TemporaryDirectory()
        self.prefix = self.dir.name
        self.hive = os.path.join(self.prefix, "system.reg")
        self.reset()

    def reset(self):
        with open(self.hive, "w", newline="") as f:
            f.write(HIVE)

    def tearDown(self):
        self.dir.cleanup()

    def run_tool(self, *args):
        return subprocess.run([TOOL, self.hive, *args], capture_output=True, text=True, timeout=30)

    def sections(self):
        """{key line: [value lines]} of the hive as it is now."""
        out, key = {}, None
        with open(self.hive, newline="") as f:
            for line in f.read().split("\n"):
                if line.startswith("["):
                    key = line.rsplit("]", 1)[0] + "]"
                    out[key] = []
                elif key and line.startswith(('"', "@")):
                    out[key].append(line)
        return out

    def test_values_land_in_their_key_and_nowhere_else(self):
        plugplay = "[System\\\\CurrentControlSet\\\\Services\\\\PlugPlay]"
        security = "[System\\\\CurrentControlSet\\\\Services\\\\PlugPlay\\\\Security]"
        fonts = "[Software\\\\Wine\\\\Fonts\\\\Replacements]"
        x11 = "[Software\\\\Wine\\\\X11 Driver]"
        cases = [
            # (arguments, key, the value lines it must then hold)
            (["System\\CurrentControlSet\\Services\\PlugPlay", "Start=dword:4"], plugplay,
             ['"DisplayName"="Plug and Play Service"', '"Start"=dword:00000004', '"Type"=dword:00000020']),
            # Keys and value names match regardless of case; the match is
            # the whole key, not a prefix of a deeper one.
            (["system\\currentcontrolset\\services\\PLUGPLAY", "start=dword:4"], plugplay,
             ['"DisplayName"="Plug and Play Service"', '"Start"=dword:00000004', '"Type"=dword:00000020']),
            # A new value joins the key's own lines.
            (["System\\CurrentControlSet\\Services\\PlugPlay", "ErrorControl=dword:1"], plugplay,
             ['"DisplayName"="Plug and Play Service"', '"Start"=dword:00000002', '"Type"=dword:00000020',
              '"ErrorControl"=dword:00000001']),
            # A name beyond ASCII is compared unescaped and written with
            # Wine's escapes: the value is replaced, not doubled.
            (["Software\\Wine\\Fonts\\Replacements", "ＭＳ ゴシック=IPAGothic", 'Say "hi"=a\\b'], fonts,
             ['"\\xff2d\\xff33 \\x30b4\\x30b7\\x30c3\\x30af"="IPAGothic"', '"Say \\"hi\\""="a\\\\b"']),
            # A missing key is added...
            (["Software\\Wine\\X11 Driver", "Managed=N"], x11, ['"Managed"="N"']),
        ]
        for args, key, expected in cases:
            with self.subTest(args=args):
                self.reset()
                r = self.run_tool(*args)
                self.assertEqual(r.returncode, 0, r.stderr)
                self.assertEqual(self.sections().get(key), expected)
                if key != security:
                    self.assertEqual(self.sections()[security], ['"Start"=dword:00000003'])

    def test_an_optional_key_that_is_missing_is_not_made(self):
        r = self.run_tool("?System\\CurrentControlSet\\Services\\NoSuchService", "Start=dword:4",
                          "--", "?System\\CurrentControlSet\\Services\\PlugPlay", "Start=dword:4")
        self.assertEqual(r.returncode, 0, r.stderr)
        sections = self.sections()
        self.assertFalse(any("NoSuchService" in key for key in sections))
        self.assertIn('"Start"=dword:00000004', sections["[System\\\\CurrentControlSet\\\\Services\\\\PlugPlay]"])

    def test_refusals_leave_the_file_as_it_was(self):
        # Where wineserver keeps the lock it holds while it serves the prefix.
        st = os.stat(self.prefix)
        server = "/tmp/.wine-%d/server-%x-%x" % (os.getuid(), st.st_dev, st.st_ino)
        lock_path = os.path.join(server, "lock")
        cases = [
            ("a wineserver holds the prefix", "stop it first"),
            ("not a registry file", "not a Wine registry file"),
            ("a word that is not NAME=VALUE", "is not NAME=VALUE"),
        ]
        for what, message in cases:
            with self.subTest(what):
                self.reset()
                args = ["Software\\Wine\\X11 Driver", "Managed=N"]
                lock = None
                if what.startswith("a wineserver"):
                    os.makedirs(server, exist_ok=True)
                    lock = open(lock_path, "w")
                    fcntl.lockf(lock, fcntl.LOCK_EX)
                elif what.startswith("not a registry"):
                    with open(self.hive, "w") as f:
                        f.write("REGEDIT4\n")
                else:
                    args[-1] = "Managed"
                with open(self.hive, newline="") as f:
                    before = f.read()
                try:
                    r = self.run_tool(*args)
                finally:
                    if lock:
                        lock.close()
                        os.remove(lock_path)
                        os.rmdir(server)
                self.assertNotEqual(r.returncode, 0)
                self.assertIn(message, r.stderr)
                with open(self.hive, newline="") as f:
                    self.assertEqual(f.read(), before)

if __name__ == "__main__":
    unittest.main(argv=sys.argv[:1], verbosity=1)
