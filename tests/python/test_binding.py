"""Tests of the ctypes binding: round trips through both decoders, argument checking, buffer types,
library lookup and the lock that serialises calls. Noise is seeded from BFT8_TEST_SEED."""

import os
import subprocess
import sys
import threading
from array import array

import numpy as np
import pytest

import bft8
from binding_support import SEED, add_wave, peak_kib, seeded_noise, texts

RATE = 12000


def slot(texts, protocol=bft8.FT8, seconds=15.0, start=0.5, noise=0.1, seed=SEED):
    """A slot of seeded noise holding each text at its frequency, all starting at `start` s."""
    out = seeded_noise(int(seconds * RATE), noise, seed)
    for text, frequency in texts:
        add_wave(out, bft8.encode(text, frequency, RATE, protocol), int(start * RATE))
    return out


@pytest.fixture(scope="module")
def ft8_slot():
    return slot([("CQ AA1AA FN42", 1000.0), ("AA1AA W9XYZ R-15", 1600.0)])


def test_library_found_through_bft8_path():
    assert os.path.samefile(bft8.library_path(), os.environ["BFT8_PATH"])


def test_check():
    assert bft8.check("CQ AA1AA FN42") is True
    assert bft8.check(b"TNX 73 GL") is True
    assert bft8.check("cq aa1aa fn42") is False
    assert bft8.check("THIS IS FAR TOO LONG FOR FREE TEXT") is False


@pytest.mark.parametrize("protocol,symbols,samples_per_symbol", [(bft8.FT8, 79, 1920), (bft8.FT4, 105, 576)])
def test_encode_length_and_peak(protocol, symbols, samples_per_symbol):
    wave = bft8.encode("CQ AA1AA FN42", 1500.0, RATE, protocol)
    assert isinstance(wave, array) and wave.typecode == "f"
    assert len(wave) == symbols * samples_per_symbol
    assert 0.9 < max(abs(x) for x in wave) <= 1.0


def test_round_trip_basic_ft8(ft8_slot):
    decodes = bft8.decode(ft8_slot, RATE, bft8.FT8)
    assert texts(decodes) == ["AA1AA W9XYZ R-15", "CQ AA1AA FN42"], "seed %d" % SEED
    cq = next(d for d in decodes if d.text.startswith("CQ"))
    # The basic decoder reports one symbol period after the true start.
    assert cq.time == pytest.approx(0.66, abs=0.09) and cq.frequency == pytest.approx(1000.0, abs=1.6)
    assert cq.ap == 0 and isinstance(cq.snr, float)


def test_round_trip_basic_ft4():
    s = slot([("CQ AA1AA FN42", 1200.0)], protocol=bft8.FT4, seconds=7.5)
    decodes = bft8.decode(s, RATE, bft8.FT4)
    assert texts(decodes) == ["CQ AA1AA FN42"], "seed %d" % SEED
    assert decodes[0].frequency == pytest.approx(1200.0, abs=5.3)


def test_round_trip_deep(ft8_slot):
    decodes = bft8.decode2(ft8_slot, "AA1AA", "W9XYZ", depth=3)
    assert texts(decodes) == ["AA1AA W9XYZ R-15", "CQ AA1AA FN42"], "seed %d" % SEED
    cq = next(d for d in decodes if d.text.startswith("CQ"))
    assert cq.time == pytest.approx(0.5, abs=0.02) and cq.frequency == pytest.approx(1000.0, abs=0.5)
    assert all(d.ap in (0, 1, 2, 3) for d in decodes)


def test_every_float32_buffer_kind_decodes_alike(ft8_slot):
    expected = texts(bft8.decode(ft8_slot))
    as_array = array("f", ft8_slot.tobytes())
    read_only = np.frombuffer(ft8_slot.tobytes(), dtype=np.float32)
    assert not read_only.flags.writeable
    interleaved = np.repeat(ft8_slot, 2)[::2]  # a strided, non-contiguous view
    for samples in (as_array, memoryview(as_array), read_only, interleaved, memoryview(ft8_slot.tobytes()).cast("f")):
        assert texts(bft8.decode(samples)) == expected


def test_silence_and_empty_buffers_decode_nothing():
    assert bft8.decode(np.zeros(180000, dtype=np.float32)) == []
    assert bft8.decode(array("f")) == []
    assert bft8.decode2(np.zeros(0, dtype=np.float32)) == []


@pytest.mark.parametrize("samples", [
    np.zeros(1000, dtype=np.float64),
    np.zeros(1000, dtype=np.int16),
    np.zeros(1000, dtype=">f4"),
    np.zeros((2, 1000), dtype=np.float32),
    [0.0] * 1000,
    "not audio",
])
def test_other_sample_types_are_refused(samples):
    with pytest.raises(ValueError):
        bft8.decode(samples)
    with pytest.raises(ValueError):
        bft8.decode2(samples)


def test_bad_arguments_raise_value_error_naming_the_reason():
    cases = [
        (lambda: bft8.encode("cq aa1aa fn42"), "cannot be sent"),
        (lambda: bft8.encode("CQ AA1AA FN42", float("nan")), "frequency"),
        (lambda: bft8.encode("CQ AA1AA FN42", 1500.0, 0), "sample_rate"),
        (lambda: bft8.encode("CQ AA1AA FN42", 1500.0, 3, bft8.FT8), "sample per symbol"),
        (lambda: bft8.encode("CQ AA1AA FN42", 1500.0, 12000, 7), "protocol"),
        (lambda: bft8.encode("CQ\0AA1AA"), "NUL"),
        (lambda: bft8.encode("CQ AA1AA FN42 \u00e9"), "ASCII"),
        (lambda: bft8.decode(np.zeros(10, np.float32), 5000), "sample_rate"),
        (lambda: bft8.decode(np.zeros(10, np.float32), 12000.0), "sample_rate"),
        (lambda: bft8.decode2(np.zeros(10, np.float32), depth=4), "depth"),
        (lambda: bft8.set_hthr("high"), "hthr"),
    ]
    for call, word in cases:
        with pytest.raises(ValueError, match=word):
            call()
    with pytest.raises(ValueError, match="'CQ AA1AA FN42' can be sent"):
        bft8.encode("cq aa1aa fn42")
    with pytest.raises(TypeError):
        bft8.check(42)


def test_settings_reach_the_deep_decoder(ft8_slot):
    try:
        bft8.set_scale(0.0)  # no signal reaches the plain passes
        assert "CQ AA1AA FN42" not in texts(bft8.decode2(ft8_slot, depth=1))
    finally:
        bft8.set_scale(3.6)
        bft8.set_hthr(78.0)
    assert "CQ AA1AA FN42" in texts(bft8.decode2(ft8_slot, depth=1))


def test_calls_wait_for_the_lock():
    done = threading.Event()
    with bft8._lock:
        worker = threading.Thread(target=lambda: (bft8.check("CQ AA1AA FN42"), done.set()))
        worker.start()
        assert not done.wait(0.3), "a call ran while another held the library"
    worker.join(5)
    assert done.is_set()


def test_threads_share_the_library_safely():
    jobs = [(text, 600.0 + 300.0 * i) for i, text in enumerate(
        ["CQ AA1AA FN42", "AA1AA W9XYZ EN37", "W9XYZ AA1AA -12", "CQ DX K1ABC FN42"])]
    slots = [slot([job], seed=SEED + i) for i, job in enumerate(jobs)]
    expected = [texts(bft8.decode(s)) for s in slots]
    results, errors = {}, []

    def work(i):
        try:
            for _ in range(3):
                got = texts(bft8.decode(slots[i]))
                assert bft8.check(jobs[i][0])
                assert len(bft8.encode(jobs[i][0])) == 151680
                results.setdefault(i, []).append(got)
        except Exception as e:  # reported below; an exception in a thread is otherwise lost
            errors.append(e)

    threads = [threading.Thread(target=work, args=(i % len(slots),)) for i in range(8)]
    for t in threads:
        t.start()
    for t in threads:
        t.join(60)
    assert not errors
    for i, runs in results.items():
        assert all(r == expected[i] == [jobs[i][0]] for r in runs), "seed %d" % SEED


def test_missing_library_is_a_clear_error(tmp_path):
    code = "import bft8\ntry:\n    bft8.check('X')\nexcept OSError as e:\n    print(e)\n"
    env = dict(os.environ, BFT8_PATH=str(tmp_path / "nothing.so"))
    out = subprocess.run([sys.executable, "-c", code], env=env, capture_output=True, text=True, timeout=60)
    assert "cannot load the bft8 library" in out.stdout and "nothing.so" in out.stdout


def test_numpy_integers_are_whole_numbers(ft8_slot):
    expected = texts(bft8.decode(ft8_slot))
    assert texts(bft8.decode(ft8_slot, np.int64(RATE), np.int32(bft8.FT8))) == expected
    assert texts(bft8.decode2(ft8_slot, depth=np.uint8(3))) == texts(bft8.decode2(ft8_slot))
    assert len(bft8.encode("CQ AA1AA FN42", 1500.0, np.int16(RATE), np.int64(bft8.FT4))) == 105 * 576


def test_arguments_follow_the_tools_rules():
    silence = np.zeros(1000, np.float32)
    cases = [
        (lambda: bft8.decode(silence, 400000), ValueError, "sample_rate must be 6207..384000"),
        (lambda: bft8.decode(silence, 12000, 0.0), TypeError, "protocol"),
        (lambda: bft8.decode(silence, 12000, 1.0), TypeError, "protocol"),
        (lambda: bft8.encode("CQ AA1AA FN42", 1500.0, 12000, True), TypeError, "protocol"),
        (lambda: bft8.encode("CQ AA1AA FN42", 1e39), ValueError, "overflows single precision"),
        (lambda: bft8.encode("CQ AA1AA FN42", np.float64(-4e38)), ValueError, "overflows single precision"),
        (lambda: bft8.decode2(silence, his_call="W9XYZ"), ValueError, "his_call needs my_call"),
        (lambda: bft8.decode2(silence, my_call="", his_call="W9XYZ"), ValueError, "his_call needs my_call"),
    ]
    for call, error, words in cases:
        with pytest.raises(error, match=words):
            call()
    # Type errors stay ValueErrors for callers of this binding, which reported every bad argument so.
    with pytest.raises(ValueError):
        bft8.decode(silence, 12000, 0.0)


def test_only_the_samples_a_decoder_reads_are_copied(ft8_slot):
    # Audio beyond what the spectrogram (one slot) and the deep decoder (16 s) take changes nothing.
    longer = np.concatenate([ft8_slot, slot([("CQ K1ABC FN42", 1300.0)], seconds=20.0, start=5.0)])
    assert texts(bft8.decode(longer)) == texts(bft8.decode(ft8_slot))
    assert texts(bft8.decode2(longer)) == texts(bft8.decode2(ft8_slot))
    # A zero-stride view of 2^31 samples (8 GiB if copied whole) decodes within a bounded footprint.
    peak = peak_kib("import numpy as np, bft8\n"
                    "huge = np.broadcast_to(np.float32(0.25), (2**31,))\n"
                    "assert bft8.decode(huge) == [] and bft8.decode(huge, 384000) == [] and bft8.decode2(huge) == []\n")
    assert peak < 400_000, "peak %d KiB" % peak
