"""Shared setup of the Windows tests: where the built files are, and running programs under Wine.

scripts/test-windows.sh builds everything and runs this suite inside xvfb-run with a fresh
WINEPREFIX. Paths come from BFT8_WINDOWS_BUILD (build/windows by default) and
BFT8_WINDOWS_PROGRAMS (its programs/ folder by default).
"""
import os
import pathlib
import re
import shutil
import subprocess
import tempfile

import pytest

SOURCE = pathlib.Path(__file__).resolve().parents[2]
BUILD = pathlib.Path(os.environ.get("BFT8_WINDOWS_BUILD", SOURCE / "build" / "windows")).resolve()
DIST = BUILD / "dist"
PROGRAMS = pathlib.Path(os.environ.get("BFT8_WINDOWS_PROGRAMS", BUILD / "programs")).resolve()
LINUX_LIBRARY = BUILD / "linux" / "codec" / "libbft8.so"
LINUX_ROUNDTRIP = BUILD / "linux-programs" / "dll_roundtrip"
LINUX_XLIBRARY = BUILD / "linux" / "codec" / "libbft8x.so.2"
LINUX_OBJECTS = BUILD / "linux-programs" / "dll_objects"
LINUX_STREAM = BUILD / "linux-programs" / "dll_stream"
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


def run_on_linux(program, library, record):
    """Output of a round-trip program's Linux twin over the Linux library, kept in BUILD/record."""
    result = subprocess.run([str(require(program)), str(require(library))],
                            capture_output=True, text=True, timeout=120)
    (BUILD / record).write_text(result.stdout)  # kept for the record
    assert result.returncode == 0, f"Linux round trip failed:\n{result.stderr}"
    return result.stdout


def run_under_wine(wine, program, library, record):
    """Output of a round-trip program under Wine, kept in BUILD/record. The program and the DLL
    side by side, the library named by its file name alone: LoadLibraryW finds it in the program's
    folder, as the application finds it."""
    folder = wine.drive_c / program.stem
    shutil.rmtree(folder, ignore_errors=True)
    folder.mkdir()
    shutil.copy(require(library), folder)
    shutil.copy(require(program), folder)
    result = wine.run(folder / program.name, library.name)
    (BUILD / record).write_text(result.stdout.replace("\r\n", "\n"))
    assert result.returncode == 0, f"{program.name} under Wine failed:\n{result.stderr}"
    return result.stdout


def assert_figures_match(windows, linux, tolerance):
    """Both runs decoded the same keys, each (snr, time, frequency) within tolerance[name]."""
    assert linux, "the Linux build decoded nothing"
    assert sorted(windows) == sorted(linux)
    for key, figures in linux.items():
        for name, w, l in zip(("snr", "time", "frequency"), windows[key], figures):
            assert abs(w - l) <= tolerance[name], f"{key[0]}: {name} {w} under Wine, {l} on Linux"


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
