"""bft8x.dll under Wine against the Linux build: two decoder objects decode their own slots (FT8 with
callsigns set, FT4), and the FT8 object decodes its slot again after the other has run. Records must
match the Linux ones in text, payload, type, decoder, pass and a-priori kind, with SNR, time and
frequency within 0.1 (1 ms for times), and the second decode must repeat the first.

dll_objects (tests/windows/dll_objects.cpp) loads the library by file name, binds the exports by
name, checks that every sent message was found at its time and frequency, and prints every record.
"""
import re

import pytest

from conftest import (DIST, LINUX_OBJECTS, LINUX_XLIBRARY, PROGRAMS, SOURCE, assert_figures_match, run_on_linux,
                      run_under_wine)

EXPORTS = ["bft8x_version", "bft8x_strerror", "bft8x_config_init_sized", "bft8x_decoder_create",
           "bft8x_decoder_destroy", "bft8x_set_calls", "bft8x_decode", "bft8x_encode_size", "bft8x_encode"]
TOLERANCE = {"snr": 0.1 + 1e-9, "time": 0.001 + 1e-9, "frequency": 0.1 + 1e-9}


def parse(output):
    """{tag: lines} and {tag: {(text, payload, decoder, pass, ap, i3, n3): (snr, time, frequency)}}."""
    lines, records = {}, {}
    for line in output.splitlines():
        tag, _, rest = line.partition("\t")
        lines.setdefault(tag, []).append(rest)
        if tag.startswith("ft"):
            snr, time, frequency, decoder, pass_, ap, i3, n3, payload, text = rest.split("\t")
            key = (text, payload, decoder, pass_, ap, i3, n3)
            records.setdefault(tag, {})[key] = (float(snr), float(time), float(frequency))
    return lines, records


@pytest.fixture(scope="module")
def linux_run():
    return parse(run_on_linux(LINUX_OBJECTS, LINUX_XLIBRARY, "objects-linux.txt"))


@pytest.fixture(scope="module")
def windows_run(wine):
    return parse(run_under_wine(wine, PROGRAMS / "dll_objects.exe", DIST / "bft8x.dll", "objects-windows.txt"))


def test_exports_bind_by_name_and_version_is_the_headers(windows_run):
    lines, _ = windows_run
    assert sorted(lines["bound"]) == sorted(EXPORTS)
    header = (SOURCE / "include" / "bft8x.h").read_text()
    assert lines["version"] == [re.search(r'#define BFT8X_VERSION_STRING "([^"]+)"', header).group(1)]


@pytest.mark.parametrize("tag", ["ft8", "ft4", "ft8-again"])
def test_records_match_linux(tag, windows_run, linux_run):
    assert_figures_match(windows_run[1].get(tag, {}), linux_run[1].get(tag, {}), TOLERANCE)


def test_an_object_is_not_changed_by_another(windows_run):
    records = windows_run[1]
    assert records["ft8-again"] == records["ft8"]
