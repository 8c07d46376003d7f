"""bft8x.dll under Wine against the Linux build: two decoder objects decode their own slots (FT8 with
callsigns set, FT4), and the FT8 object decodes its slot again after the other has run. Records must
match the Linux ones in text, payload, type, decoder, pass and a-priori kind, with SNR, time and
frequency within 0.1 (1 ms for times), and the second decode must repeat the first.

dll_objects (tests/windows/dll_objects.cpp) loads the library by file name, binds the exports by
name, checks that every sent message was found at its time and frequency, and prints every record.
"""
import re
import shutil
import subprocess

import pytest

from conftest import BUILD, DIST, LINUX_OBJECTS, LINUX_XLIBRARY, PROGRAMS, SOURCE, require

EXPORTS = ["bft8x_version", "bft8x_strerror", "bft8x_config_init", "bft8x_decoder_create",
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
    result = subprocess.run([str(require(LINUX_OBJECTS)), str(require(LINUX_XLIBRARY))],
                            capture_output=True, text=True, timeout=120)
    (BUILD / "objects-linux.txt").write_text(result.stdout)  # kept for the record
    assert result.returncode == 0, f"Linux round trip failed:\n{result.stderr}"
    return parse(result.stdout)


@pytest.fixture(scope="module")
def windows_run(wine):
    folder = wine.drive_c / "objects"
    shutil.rmtree(folder, ignore_errors=True)
    folder.mkdir()
    shutil.copy(require(DIST / "bft8x.dll"), folder)
    shutil.copy(require(PROGRAMS / "dll_objects.exe"), folder)
    result = wine.run(folder / "dll_objects.exe", "bft8x.dll")
    (BUILD / "objects-windows.txt").write_text(result.stdout.replace("\r\n", "\n"))
    assert result.returncode == 0, f"bft8x round trip under Wine failed:\n{result.stderr}"
    return parse(result.stdout)


def test_exports_bind_by_name_and_version_is_the_headers(windows_run):
    lines, _ = windows_run
    assert sorted(lines["bound"]) == sorted(EXPORTS)
    header = (SOURCE / "include" / "bft8x.h").read_text()
    assert lines["version"] == [re.search(r'#define BFT8X_VERSION_STRING "([^"]+)"', header).group(1)]


@pytest.mark.parametrize("tag", ["ft8", "ft4", "ft8-again"])
def test_records_match_linux(tag, windows_run, linux_run):
    windows, linux = windows_run[1].get(tag, {}), linux_run[1].get(tag, {})
    assert linux, "the Linux build decoded nothing"
    assert sorted(windows) == sorted(linux)
    for key, figures in linux.items():
        for name, w, l in zip(("snr", "time", "frequency"), windows[key], figures):
            assert abs(w - l) <= TOLERANCE[name], f"{key[0]}: {name} {w} under Wine, {l} on Linux"


def test_an_object_is_not_changed_by_another(windows_run):
    records = windows_run[1]
    assert records["ft8-again"] == records["ft8"]
