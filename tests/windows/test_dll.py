"""bft8.dll under Wine against the Linux build: the same round trip through the six exports must
give the same texts, with SNR, time and frequency within 0.1 of the Linux figures.

dll_roundtrip (tests/windows/dll_roundtrip.cpp) loads the library by file name, binds the exports
by name, encodes FT8 and FT4 messages into seeded noisy slots and prints every result line.
"""
import pytest

from conftest import DIST, LINUX_LIBRARY, LINUX_ROUNDTRIP, PROGRAMS, assert_figures_match, run_on_linux, run_under_wine

TOLERANCE = dict.fromkeys(("snr", "time", "frequency"), 0.1 + 1e-9)  # printed to 0.1 at most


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
    return parse(run_on_linux(LINUX_ROUNDTRIP, LINUX_LIBRARY, "roundtrip-linux.txt"))


@pytest.fixture(scope="module")
def windows_run(wine):
    return parse(run_under_wine(wine, PROGRAMS / "dll_roundtrip.exe", DIST / "bft8.dll", "roundtrip-windows.txt"))


def test_every_export_binds_by_name(windows_run):
    assert sorted(windows_run["bound"]) == sorted(
        ["bft8_check", "bft8_encode", "bft8_decode", "bft8_decode2", "bft8_set_hthr",
         "bft8_set_scale"])


@pytest.mark.parametrize("tag", ["check", "encode"])
def test_packing_and_encoding_match_linux(tag, windows_run, linux_run):
    assert windows_run[tag] == linux_run[tag]


@pytest.mark.parametrize("tag", ["ft8", "deep", "ft4"])
def test_decoded_lines_match_linux(tag, windows_run, linux_run):
    assert_figures_match(decoded(windows_run.get(tag, [])), decoded(linux_run.get(tag, [])), TOLERANCE)
