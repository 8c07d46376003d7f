"""bft8.dll under Wine against the Linux build: the same round trip through the six exports must
give the same texts, with SNR, time and frequency within 0.1 of the Linux figures.

dll_roundtrip (tests/windows/dll_roundtrip.cpp) loads the library by file name, binds the exports
by name, encodes FT8 and FT4 messages into seeded noisy slots and prints every result line.
"""
import shutil
import subprocess

import pytest

from conftest import BUILD, DIST, LINUX_LIBRARY, LINUX_ROUNDTRIP, PROGRAMS, require

TOLERANCE = 0.1 + 1e-9  # figures are printed with at most 0.1 resolution


def parse(output):
    """Groups the program's lines by their tag; decoder lines keyed by message text (and marker)."""
    groups = {}
    for line in output.splitlines():
        tag, _, rest = line.partition("\t")
        groups.setdefault(tag, []).append(rest)
    return groups


def decoded(lines):
    """{(text, marker): (snr, time, frequency)} of a decoder's lines."""
    result = {}
    for line in lines:
        fields = line.split("\t")
        snr, time, frequency, text = fields[:4]
        marker = fields[4] if len(fields) > 4 else ""
        result[(text, marker)] = (float(snr), float(time), float(frequency))
    return result


@pytest.fixture(scope="module")
def linux_run():
    result = subprocess.run([str(require(LINUX_ROUNDTRIP)), str(require(LINUX_LIBRARY))],
                            capture_output=True, text=True, timeout=120)
    (BUILD / "roundtrip-linux.txt").write_text(result.stdout)  # kept for the record
    assert result.returncode == 0, f"Linux round trip failed:\n{result.stderr}"
    return parse(result.stdout)


@pytest.fixture(scope="module")
def windows_run(wine):
    # The program and the DLL side by side, the library named by its file name alone: LoadLibraryW
    # finds it in the program's folder, as the application finds it.
    folder = wine.drive_c / "roundtrip"
    shutil.rmtree(folder, ignore_errors=True)
    folder.mkdir()
    shutil.copy(require(DIST / "bft8.dll"), folder)
    shutil.copy(require(PROGRAMS / "dll_roundtrip.exe"), folder)
    result = wine.run(folder / "dll_roundtrip.exe", "bft8.dll")
    (BUILD / "roundtrip-windows.txt").write_text(result.stdout.replace("\r\n", "\n"))
    assert result.returncode == 0, f"round trip under Wine failed:\n{result.stderr}"
    return parse(result.stdout)


def test_every_export_binds_by_name(windows_run):
    assert sorted(windows_run["bound"]) == sorted(
        ["bft8_check", "bft8_encode", "bft8_decode", "bft8_decode2", "bft8_set_hthr",
         "bft8_set_scale"])


@pytest.mark.parametrize("tag", ["check", "encode"])
def test_packing_and_encoding_match_linux(tag, windows_run, linux_run):
    assert windows_run[tag] == linux_run[tag]


@pytest.mark.parametrize("tag", ["ft8", "deep", "ft4"])
def test_decoded_lines_match_linux(tag, windows_run, linux_run):
    windows = decoded(windows_run.get(tag, []))
    linux = decoded(linux_run.get(tag, []))
    assert linux, "the Linux build decoded nothing"
    assert sorted(windows) == sorted(linux)
    for key, figures in linux.items():
        for name, w, l in zip(("SNR", "time", "frequency"), windows[key], figures):
            assert abs(w - l) <= TOLERANCE, f"{key[0]}: {name} {w} under Wine, {l} on Linux"
