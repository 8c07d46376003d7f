"""Shared setup of the Windows tests: where the built files are, and running programs under Wine.

scripts/test-windows.sh builds everything and runs this suite inside xvfb-run with a fresh
WINEPREFIX. Paths come from BFT8_WINDOWS_BUILD (build/windows by default) and
BFT8_WINDOWS_PROGRAMS (its programs/ folder by default).
"""
import os
import pathlib
import re
import subprocess
import tempfile

import pytest

SOURCE = pathlib.Path(__file__).resolve().parents[2]
BUILD = pathlib.Path(os.environ.get("BFT8_WINDOWS_BUILD", SOURCE / "build" / "windows")).resolve()
DIST = BUILD / "dist"
PROGRAMS = pathlib.Path(os.environ.get("BFT8_WINDOWS_PROGRAMS", BUILD / "programs")).resolve()
LINUX_LIBRARY = BUILD / "linux" / "codec" / "libbft8.so"
LINUX_ROUNDTRIP = BUILD / "linux-programs" / "dll_roundtrip"
LINUX_XLIBRARY = BUILD / "linux" / "codec" / "libbft8x.so.1"
LINUX_OBJECTS = BUILD / "linux-programs" / "dll_objects"
SCREENS = BUILD / "screens"

# Every wait on a Windows program is bounded, so a stuck program fails its test instead of the run.
WINE_TIMEOUT = 120


class Wine:
    """Runs Windows programs in the prefix named by WINEPREFIX."""

    def __init__(self, prefix):
        self.prefix = prefix
        self.drive_c = prefix / "drive_c"
        self.env = dict(os.environ, WINEDEBUG="-all", WINEDLLOVERRIDES="mscoree,mshtml=")

    def windows_path(self, path):
        """The C: path of a file inside the prefix's drive_c."""
        relative = pathlib.Path(path).resolve().relative_to(self.drive_c.resolve())
        return "C:\\" + str(relative).replace("/", "\\")

    def start(self, program, *args, env=None, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL):
        # Output goes to files, never pipes: Wine's helper processes (explorer, services) can
        # inherit a pipe and keep it open long after the program has ended.
        return subprocess.Popen(["wine", str(program), *args], env=dict(self.env, **(env or {})),
                                stdin=subprocess.DEVNULL, stdout=stdout, stderr=stderr)

    def wait(self, process, timeout=WINE_TIMEOUT):
        try:
            return process.wait(timeout=timeout)
        except subprocess.TimeoutExpired:
            process.kill()
            process.wait()
            pytest.fail(f"{process.args[1]} still running after {timeout} s")

    def run(self, program, *args, env=None, timeout=WINE_TIMEOUT):
        with tempfile.TemporaryFile() as out, tempfile.TemporaryFile() as err:
            process = self.start(program, *args, env=env, stdout=out, stderr=err)
            returncode = self.wait(process, timeout)
            texts = []
            for file in (out, err):
                file.seek(0)
                texts.append(file.read().decode("utf-8", "replace"))
        return subprocess.CompletedProcess(program, returncode, *texts)


@pytest.fixture(scope="session")
def wine():
    prefix = os.environ.get("WINEPREFIX")
    if not prefix or not os.environ.get("DISPLAY"):
        pytest.fail("run inside xvfb-run with WINEPREFIX set (scripts/test-windows.sh does)")
    prefix = pathlib.Path(prefix)
    if not (prefix / "drive_c" / "windows").is_dir():
        pytest.fail(f"{prefix} is not an initialised Wine prefix (wineboot --init)")
    return Wine(prefix)


def require(path):
    if not path.exists():
        pytest.fail(f"{path} has not been built (scripts/test-windows.sh builds it)")
    return path


def launcher_resources():
    """Brivane.exe's resources as resource-script text (icons, icon group, version block)."""
    result = subprocess.run(["x86_64-w64-mingw32-windres", "-i", str(require(DIST / "Brivane.exe")),
                             "-O", "rc"], capture_output=True, text=True, check=True, timeout=60)
    return result.stdout


def launcher_version_strings():
    """The string table of Brivane.exe's version block, name to value."""
    rc = launcher_resources()
    if 'BLOCK "StringFileInfo"' not in rc:
        pytest.fail("Brivane.exe has no version strings")
    block = rc.split('BLOCK "StringFileInfo"', 1)[1].split('BLOCK "VarFileInfo"', 1)[0]
    return dict(re.findall(r'VALUE "([^"]+)", "((?:[^"\\]|\\.)*)"', block))
