"""A bft8x stream in bft8x.dll under Wine against the Linux build: the worker runs on a Win32 thread,
the early passes report before the slot's final pass, every message sent is reported once as new,
and the messages reported are those of the Linux build.

dll_stream (tests/windows/dll_stream.cpp) loads the library by file name, pushes one FT8 slot in
20 ms chunks, waits at each early pass point for the worker, and prints every record and pass."""
import pytest

from conftest import DIST, LINUX_STREAM, LINUX_XLIBRARY, PROGRAMS, run_on_linux, run_under_wine


def messages(output):
    """The texts reported as new, and the pass lines."""
    rows = [line.split("\t") for line in output.splitlines()]
    return (sorted(r[3] for r in rows if r[0] == "record" and r[2] == "0"),
            [r[1] for r in rows if r[0] == "pass"])


@pytest.fixture(scope="module")
def windows_run(wine):
    return messages(run_under_wine(wine, PROGRAMS / "dll_stream.exe", DIST / "bft8x.dll", "stream-windows.txt"))


def test_the_stream_reports_what_the_linux_build_reports(windows_run):
    linux = messages(run_on_linux(LINUX_STREAM, LINUX_XLIBRARY, "stream-linux.txt"))
    assert windows_run[0] == linux[0]
    assert windows_run[1] == ["early", "early", "final"] == linux[1]
