"""Tests of the bft8x binding: decoder objects, their typed records, sample and argument types, the
callsign table each object owns, encoding, library lookup and the bounded footprint of any input.
Noise is seeded from BFT8_TEST_SEED."""

import os
import pathlib
import re
import shutil
import subprocess
import sys
from array import array

import numpy as np
import pytest

import bft8
from binding_support import SEED, add_wave, peak_kib, seeded_noise, texts

SOURCE = pathlib.Path(__file__).resolve().parents[2]
SLOT_SECONDS = {bft8.FT8: 15.0, bft8.FT4: 7.5}
SYMBOL_SECONDS = {bft8.FT8: 0.16, bft8.FT4: 0.048}


def slot(texts, protocol=bft8.FT8, rate=12000, start=0.5, lead=0.0, noise=0.1, seed=SEED):
    """Seeded noise holding each (text, frequency) sent `start` s after the slot boundary; the audio
    begins `lead` s before the boundary and lasts one slot and a second."""
    out = seeded_noise(int((SLOT_SECONDS[protocol] + 1.0 + lead) * rate), noise, seed)
    with bft8.Decoder(protocol, rate) as encoder:
        for text, frequency in texts:
            add_wave(out, encoder.encode(text, frequency).samples, int((start + lead) * rate))
    return out


@pytest.fixture(scope="module")
def ft8_slot():
    return slot([("CQ AA1AA FN42", 1000.0), ("AA1AA W9XYZ R-15", 1600.0)])


def test_version_is_shared_by_header_library_and_package():
    header = (SOURCE / "include" / "bft8x.h").read_text()
    parts = [re.search(r"#define BFT8X_VERSION_%s (\d+)" % p, header).group(1) for p in ("MAJOR", "MINOR", "PATCH")]
    string = re.search(r'#define BFT8X_VERSION_STRING "([^"]+)"', header).group(1)
    assert bft8.__version__ == bft8.library_version() == string == ".".join(parts)


@pytest.mark.parametrize("protocol,decoder", [(bft8.FT8, bft8.DECODER_BASIC), (bft8.FT8, bft8.DECODER_DEEP),
                                              (bft8.FT8, bft8.DECODER_BEST), (bft8.FT4, bft8.DECODER_BASIC),
                                              (bft8.FT4, bft8.DECODER_BEST)])
def test_records_are_typed_and_true(protocol, decoder):
    sent = {"CQ AA1AA FN42": 1000.0, "AA1AA W9XYZ R-15": 1900.0}
    audio = slot(sent.items(), protocol, noise=0.02)
    with bft8.Decoder(protocol, 12000, decoder=decoder) as d:
        records = d.decode(audio)
        packed = {text: d.pack(text).payload for text in sent}
    assert texts(records) == sorted(sent), "seed %d" % SEED
    for r in records:
        assert isinstance(r, bft8.Record)
        assert r.protocol == protocol and r.pass_number >= 1 and r.ap == bft8.AP_NONE
        assert r.decoder in ((bft8.DECODER_BASIC,) if decoder == bft8.DECODER_BASIC else
                             (bft8.DECODER_BASIC, bft8.DECODER_DEEP))
        # The transmission's start and tone 0, within half a symbol period and a quarter of a tone
        # spacing: the basic decoder's grid is that coarse, a hidden one-symbol offset is not.
        assert r.time == pytest.approx(0.5, abs=SYMBOL_SECONDS[protocol] / 2), r
        assert r.frequency == pytest.approx(sent[r.text], abs=0.25 / SYMBOL_SECONDS[protocol]), r
        assert r.payload == packed[r.text] and (r.i3, r.n3) == (1, 0)
        assert isinstance(r.snr, float) and isinstance(r.payload, bytes)
    assert isinstance(d.info, bft8.DecodeInfo) and not d.info.out_of_time and not d.info.truncated
    assert d.info.passes >= 1 and d.info.candidates >= len(sent)


def test_basic_decoder_finds_what_the_plain_export_finds(ft8_slot):
    with bft8.Decoder(decoder=bft8.DECODER_BASIC) as d:
        assert texts(d.decode(ft8_slot)) == sorted(x.text for x in bft8.decode(ft8_slot))


def test_rate_and_start_time_are_taken_into_account():
    rate, lead = 48000, 0.2   # the audio starts 0.2 s before the slot boundary
    audio = slot([("CQ AA1AA FN42", 1200.0)], rate=rate, lead=lead, noise=0.02)
    with bft8.Decoder(bft8.FT8, np.int64(rate), start_time=-lead) as d:
        [record] = d.decode(audio)
    assert record.text == "CQ AA1AA FN42" and record.time == pytest.approx(0.5, abs=0.02)


def test_every_sample_type_decodes_alike(ft8_slot):
    expected = ["AA1AA W9XYZ R-15", "CQ AA1AA FN42"]
    scaled = ft8_slot / np.abs(ft8_slot).max()
    kinds = {
        "float32": ft8_slot,
        "float64": ft8_slot.astype(np.float64),
        "int16": np.round(scaled * 32000).astype(np.int16),
        "list": ft8_slot.tolist(),
        "tuple": tuple(ft8_slot.tolist()),
        "array": array("f", ft8_slot.tobytes()),
        "read-only": np.frombuffer(ft8_slot.tobytes(), dtype=np.float32),
        "strided float64": np.repeat(ft8_slot.astype(np.float64), 2)[::2],
        "memoryview": memoryview(ft8_slot),
    }
    with bft8.Decoder() as d:
        for name, samples in kinds.items():
            assert texts(d.decode(samples)) == expected, name
        assert d.decode([]) == [] and d.decode(np.zeros(0, np.int16)) == []


def test_bad_types_raise_type_error_and_bad_values_value_error():
    d = bft8.Decoder()
    cases = [
        (lambda: bft8.Decoder(bft8.FT8, 12000.0), TypeError, "sample_rate"),
        (lambda: bft8.Decoder(bft8.FT8, "12000"), TypeError, "sample_rate"),
        (lambda: bft8.Decoder(0.0), TypeError, "protocol"),
        (lambda: bft8.Decoder(True), TypeError, "protocol"),
        (lambda: bft8.Decoder(2), ValueError, "protocol"),
        (lambda: bft8.Decoder(bft8.FT8, 400000), ValueError, "sample_rate must be 6000..384000"),
        (lambda: bft8.Decoder(bft8.FT8, 5999), ValueError, "sample_rate"),
        (lambda: bft8.Decoder(bft8.FT8, 2**40), ValueError, "sample_rate"),
        (lambda: bft8.Decoder(effort=4), ValueError, "effort"),
        (lambda: bft8.Decoder(passes=0), ValueError, "passes"),
        (lambda: bft8.Decoder(decoder=7), ValueError, "decoder"),
        (lambda: bft8.Decoder(start_time="0"), TypeError, "start_time"),
        (lambda: bft8.Decoder(start_time=16.0), ValueError, "start_time"),
        (lambda: bft8.Decoder(freq_max=1e39), ValueError, "overflows single precision"),
        (lambda: bft8.Decoder(freq_min=float("nan")), ValueError, "finite"),
        (lambda: bft8.Decoder(freq_min=2000.0, freq_max=1000.0), ValueError, "freq_min"),
        (lambda: bft8.Decoder(time_budget_ms=-1), ValueError, "time_budget_ms"),
        (lambda: bft8.Decoder(his_call="W9XYZ"), ValueError, "his_call needs my_call"),
        (lambda: d.set_calls(None, "W9XYZ"), ValueError, "his_call needs my_call"),
        (lambda: d.set_calls("K1 ABC"), ValueError, "callsign"),
        (lambda: d.set_calls(42), TypeError, "my_call"),
        (lambda: d.set_contact(6), ValueError, "CONTACT_"),
        (lambda: d.set_contact(-1), ValueError, "CONTACT_"),
        (lambda: d.set_contact("sent-rr73"), TypeError, "state"),
        (lambda: d.set_contact(True), TypeError, "state"),
        (lambda: d.decode("not audio"), TypeError, "samples"),
        (lambda: d.decode(None), TypeError, "samples"),
        (lambda: d.decode(b"\0" * 400), TypeError, "format"),
        (lambda: d.decode(np.zeros(100, np.complex64)), TypeError, "format"),
        (lambda: d.decode(np.zeros(100, np.int32)), TypeError, "format"),
        (lambda: d.decode(np.zeros(100, ">f4")), TypeError, "byte order"),
        (lambda: d.decode(["a"] * 10), TypeError, "numbers"),
        (lambda: d.decode(np.zeros((2, 100), np.float32)), ValueError, "one-dimensional"),
        (lambda: d.encode("CQ AA1AA FN42", 1e39), ValueError, "overflows single precision"),
        (lambda: d.encode("CQ AA1AA FN42", 7000.0), ValueError, "frequency"),
        (lambda: d.encode("CQ AA1AA FN42", 1500.0, 12000.5), TypeError, "sample_rate"),
        (lambda: d.encode("CQ AA1AA FN42", 1.0, 3), ValueError, "no waveform"),
        (lambda: d.pack(""), ValueError, "cannot be sent"),
        (lambda: d.pack("   "), ValueError, "cannot be sent"),
        (lambda: d.pack("cq aa1aa fn42"), ValueError, "nothing folds case"),
        (lambda: d.pack(7), TypeError, "text"),
        (lambda: d.unpack(b"\1" * 9), ValueError, "10 bytes"),
        (lambda: d.unpack("0123456789"), TypeError, "payload"),
        (lambda: bft8.tones(b"\0" * 10, 0.0), TypeError, "protocol"),
    ]
    for call, error, words in cases:
        with pytest.raises(error, match=words):
            call()
    d.set_calls("K1ABC", "W9XYZ")   # the refusals left the decoder usable
    for state in (bft8.CONTACT_NONE, bft8.CONTACT_CALLED_CQ, bft8.CONTACT_SENT_GRID, bft8.CONTACT_SENT_REPORT,
                  bft8.CONTACT_SENT_ROGER_REPORT, bft8.CONTACT_SENT_RR73):
        d.set_contact(state)
    d.close()


def test_closed_decoder_refuses_calls():
    with bft8.Decoder() as d:
        assert not d.closed
    assert d.closed
    d.close()   # a second close does nothing
    for call in (lambda: d.decode([0.0]), lambda: d.set_calls("K1ABC"), lambda: d.pack("CQ AA1AA FN42")):
        with pytest.raises(ValueError, match="closed"):
            call()
    with pytest.raises(ValueError, match="closed"):
        with d:
            pass


@pytest.mark.parametrize("protocol,count,highest", [(bft8.FT8, 79, 7), (bft8.FT4, 105, 3)])
def test_pack_tones_unpack_encode(protocol, count, highest):
    with bft8.Decoder(protocol) as d:
        packed = d.pack("CQ AA1AA FN42")
        assert packed.received == "CQ AA1AA FN42" and len(packed.payload) == 10
        symbols = bft8.tones(packed.payload, protocol)
        assert len(symbols) == count and max(symbols) == highest
        assert d.unpack(packed.payload) == bft8.Message("CQ AA1AA FN42", 1, 0)
        encoded = d.encode("CQ AA1AA FN42", 1500.0, 8000)
        assert encoded.received == "CQ AA1AA FN42" and isinstance(encoded.samples, array)
        assert len(encoded.samples) == count * round(8000 * (0.16 if protocol == bft8.FT8 else 0.048))
        assert 0.9 < max(abs(x) for x in encoded.samples) <= 1.0
        with pytest.raises(ValueError):
            d.unpack(b"\xff" * 10)


def test_strict_refuses_a_text_received_differently():
    with bft8.Decoder() as d:
        changed = [(t, d.pack(t).received) for t in ("K1ABC W9XYZ QSO", "CQ K1ABC FN42AB", "HELLO WORLD")]
        changed = [(t, r) for t, r in changed if r != t]
        assert changed, "every text is received as sent"
        for text, received in changed:
            with pytest.raises(ValueError, match=re.escape(repr(received))):
                d.pack(text, strict=True)
            with pytest.raises(ValueError, match="received as"):
                d.encode(text, strict=True)
        assert d.pack("CQ AA1AA FN42", strict=True).received == "CQ AA1AA FN42"


def test_each_decoder_owns_its_callsign_table():
    with bft8.Decoder() as heard, bft8.Decoder() as fresh, bft8.Decoder() as sender:
        heard.pack("CQ PJ4/K1ABC")   # the table learns the compound callsign
        payload = sender.pack("W9XYZ <PJ4/K1ABC> RR73").payload
        assert heard.unpack(payload).text == "W9XYZ <PJ4/K1ABC> RR73"
        assert fresh.unpack(payload).text == "W9XYZ <...> RR73"


def test_library_found_through_bft8_path_as_file_or_folder(tmp_path):
    from bft8 import decoder
    loaded = pathlib.Path(decoder.library_path()).resolve()
    # The tests' BFT8_PATH names the plain library's file: bft8x is found beside it.
    assert loaded.parent == pathlib.Path(os.environ["BFT8_PATH"]).resolve().parent
    code = "import bft8.decoder as d\ntry:\n    print(d.library_path())\nexcept OSError as e:\n    print(e)\n"
    for setting, expected in ((loaded.parent, str(loaded)), (loaded, str(loaded)),
                              (tmp_path, "cannot load the bft8x library")):
        env = dict(os.environ, BFT8_PATH=str(setting))
        out = subprocess.run([sys.executable, "-c", code], env=env, capture_output=True, text=True, timeout=60)
        assert out.returncode == 0, out.stderr
        found = out.stdout.strip()
        assert (str(pathlib.Path(found).resolve()) if os.path.exists(found) else found).startswith(expected)


@pytest.mark.parametrize("places,expected", [
    (["package", "above", "build"], "package"),   # beside the package first,
    (["above", "build"], "above"),                # then the folder holding it,
    (["build"], "build"),                         # then the source tree's build folder,
    ([], "system"),                               # then the system's loader by versioned name
])
def test_library_lookup_order_without_bft8_path(tmp_path, places, expected):
    from bft8 import decoder
    library = pathlib.Path(decoder.library_path()).resolve()
    root = tmp_path / "tree"   # a copy of the source tree's layout: python/bft8 and build/release/codec
    package = root / "python" / "bft8"
    shutil.copytree(SOURCE / "python" / "bft8", package, ignore=shutil.ignore_patterns("__pycache__"))
    folders = {"package": package, "above": package.parent, "build": root / "build" / "release" / "codec",
               "system": tmp_path / "system"}
    for place in places + ["system"]:
        folders[place].mkdir(parents=True, exist_ok=True)
        shutil.copy(library, folders[place] / "libbft8x.so.2")
    env = {k: v for k, v in os.environ.items() if k not in ("BFT8_PATH", "PYTHONPATH")}
    env.update(PYTHONPATH=str(package.parent), LD_LIBRARY_PATH=str(folders["system"]))
    code = "import bft8, bft8.decoder as d\nprint(d.library_path(), bft8.library_version())"
    out = subprocess.run([sys.executable, "-c", code], env=env, cwd=tmp_path, capture_output=True, text=True,
                         timeout=60)
    assert out.returncode == 0, out.stderr
    found, version = out.stdout.split()
    assert version == bft8.__version__
    if expected == "system":
        assert found == "libbft8x.so.2"
    else:
        assert pathlib.Path(found) == folders[expected] / "libbft8x.so.2"


def test_footprint_is_bounded_for_any_input():
    # A zero-stride view of 2^31 samples would take 8 GiB copied whole, 17 GiB as float64.
    peak = peak_kib("import numpy as np, bft8\n"
                    "with bft8.Decoder(bft8.FT8, 384000) as d:\n"
                    "    assert d.decode(np.broadcast_to(np.float32(0.25), (2**31,))) == []\n"
                    "    assert d.decode(np.broadcast_to(np.float64(0.25), (2**31,))) == []\n")
    assert peak < 600_000, "peak %d KiB" % peak
