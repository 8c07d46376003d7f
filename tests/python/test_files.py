"""Recordings longer than a slot through the binding: decode_slots over arrays of any length and
shape (mono, frames x 1, frames x channels), decode_file through python-soundfile and through the
standard library's wave module, the slot of each record, and the record's field names. Noise is
seeded from BFT8_TEST_SEED."""

import sys
import wave

import numpy as np
import pytest

import bft8
from binding_support import SEED, add_wave, seeded_noise

RATE = 12000
SLOT = {bft8.FT8: 15.0, bft8.FT4: 7.5}


def recording(slot_texts, protocol=bft8.FT8, noise=0.05, seed=SEED):
    """Seeded noise with one (text, frequency) sent on time in each slot, one slot after another."""
    length = SLOT[protocol]
    out = seeded_noise(int(len(slot_texts) * length * RATE), noise, seed)
    with bft8.Decoder(protocol, RATE) as encoder:
        for k, (text, frequency) in enumerate(slot_texts):
            add_wave(out, encoder.encode(text, frequency).samples, int((k * length + 0.5) * RATE))
    return out


SENT = [("CQ AA1AA FN42", 800.0), ("AA1AA W9XYZ EN37", 1400.0), ("W9XYZ AA1AA -11", 2000.0)]


def by_slot(records):
    return sorted((r.slot, r.text) for r in records)


EXPECTED = [(15.0 * k, text) for k, (text, _) in enumerate(SENT)]


@pytest.fixture(scope="module")
def three_slots():
    return recording(SENT)


def write_wav16(path, frames):
    """frames (samples x channels, -1..1) as a 16-bit PCM WAV file."""
    frames = np.atleast_2d(frames.T).T
    with wave.open(str(path), "wb") as w:
        w.setnchannels(frames.shape[1])
        w.setsampwidth(2)
        w.setframerate(RATE)
        w.writeframes(np.clip(np.round(frames * 32767), -32768, 32767).astype("<i2").tobytes())


@pytest.mark.parametrize("shape", ["mono", "frames x 1", "list"])
def test_decode_slots_gives_every_slot_with_its_offset(three_slots, shape):
    samples = {"mono": three_slots, "frames x 1": three_slots.reshape(-1, 1),
               "list": three_slots.tolist()}[shape]
    assert by_slot(bft8.decode_slots(samples, RATE)) == EXPECTED


def test_channels_are_mixed_unless_one_is_chosen(three_slots):
    other = recording([("CQ K1ABC FN31", 2500.0)] * 3, seed=SEED + 1)
    stereo = np.stack([three_slots, other], axis=1)
    assert stereo.shape == (len(three_slots), 2)
    mixed = {text for _, text in by_slot(bft8.decode_slots(stereo, RATE))}
    assert mixed == {text for _, text in EXPECTED} | {"CQ K1ABC FN31"}
    assert by_slot(bft8.decode_slots(stereo, RATE, channel=0)) == EXPECTED
    assert {r.text for r in bft8.decode_slots(stereo, RATE, channel=1)} == {"CQ K1ABC FN31"}
    # A Fortran-ordered (not C-contiguous) buffer and 16-bit integers read the same.
    assert by_slot(bft8.decode_slots(np.asfortranarray(stereo), RATE, channel=0)) == EXPECTED
    pcm = np.round(stereo * 32767).astype(np.int16)
    assert {r.text for r in bft8.decode_slots(pcm, RATE)} == mixed
    with pytest.raises(ValueError, match="channel must be 0..1"):
        bft8.decode_slots(stereo, RATE, channel=2)
    with pytest.raises(ValueError, match="frames x channels"):
        bft8.decode_slots(three_slots, RATE, channel=0)
    # Decoder.decode takes the same shapes for one slot.
    with bft8.Decoder(bft8.FT8, RATE) as d:
        assert {r.text for r in d.decode(stereo)} == {"CQ AA1AA FN42", "CQ K1ABC FN31"}


def test_ft4_and_the_basic_decoder_cut_their_own_slots():
    sent = [("CQ AA1AA FN42", 900.0), ("AA1AA W9XYZ RR73", 1700.0)]
    audio = recording(sent, protocol=bft8.FT4)
    want = [(7.5 * k, text) for k, (text, _) in enumerate(sent)]
    assert by_slot(bft8.decode_slots(audio, RATE, bft8.FT4)) == want
    assert by_slot(bft8.decode_slots(audio, RATE, bft8.FT4, decoder=bft8.DECODER_BASIC)) == want


def test_a_callsign_heard_in_one_slot_names_its_hash_in_the_next():
    audio = recording([("CQ PJ4/AB2CD", 1000.0), ("PJ4/AB2CD AA1AA 73", 1500.0)])
    assert by_slot(bft8.decode_slots(audio, RATE)) == [(0.0, "CQ PJ4/AB2CD"), (15.0, "<PJ4/AB2CD> AA1AA 73")]


@pytest.mark.parametrize("reader", ["soundfile", "wave"])
def test_decode_file_reads_a_recording(tmp_path, three_slots, reader, monkeypatch):
    if reader == "soundfile":
        pytest.importorskip("soundfile")
    else:
        monkeypatch.setitem(sys.modules, "soundfile", None)  # import soundfile then fails
    path = tmp_path / "three.wav"
    write_wav16(path, np.stack([three_slots, three_slots], axis=1))
    assert by_slot(bft8.decode_file(path)) == EXPECTED
    assert by_slot(bft8.decode_file(str(path), decoder=bft8.DECODER_BASIC)) == EXPECTED


def test_decode_file_reads_float_files_through_soundfile(tmp_path, three_slots):
    soundfile = pytest.importorskip("soundfile")
    path = tmp_path / "float.wav"
    soundfile.write(str(path), three_slots, RATE, subtype="FLOAT")
    assert by_slot(bft8.decode_file(path)) == EXPECTED


def test_record_names_match_the_c_record_and_the_json_keys(three_slots):
    with bft8.Decoder(bft8.FT8, RATE) as d:
        r = d.decode(three_slots[:16 * RATE])[0]
    assert r.text == "CQ AA1AA FN42" and r.slot is None
    # The C record's names (pass is a Python keyword: pass_), then the slot of decode_slots.
    assert bft8.Record._fields == ("snr", "time", "freq", "text", "ap", "protocol", "decoder", "pass_", "i3",
                                   "n3", "payload", "slot")
    # The first binding's names stay.
    assert r.frequency == r.freq and r.pass_number == r.pass_ == 1
    assert r[:5] == (r.snr, r.time, r.freq, r.text, r.ap)


def test_callsigns_in_lower_case_act_as_capitals(three_slots):
    one = three_slots[:16 * RATE]
    with bft8.Decoder(bft8.FT8, RATE, my_call="aa1aa", his_call="w9xyz") as lower, \
            bft8.Decoder(bft8.FT8, RATE, my_call="AA1AA", his_call="W9XYZ") as upper:
        assert lower.decode(one) == upper.decode(one)
        lower.set_calls("k1abc")
    assert bft8.decode2(one, my_call="aa1aa") == bft8.decode2(one, my_call="AA1AA")
