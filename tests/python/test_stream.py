"""Tests of bft8.Stream: numpy audio pushed in 20 ms chunks gives early records before the slot
ends and then the final ones, each message once, updates naming what they replace; a gap is an
event with its slot; iteration ends after end(); the callsign table survives a save and a restore;
arguments are checked. Noise is seeded from BFT8_TEST_SEED."""

import numpy as np
import pytest

import bft8
from binding_support import SEED

RATE = 12000
LEAD = 2.3                 # s of audio before the first boundary, as a stream's window holds
BOUNDARY = 1798675200.0    # a slot boundary, 2027-01-01 00:00:00 UTC
SENT = [("CQ AA1AA FN42", 800.0, 0.3), ("AA1AA W9XYZ R-15", 1400.0, 0.1), ("CQ PJ4/K9ZZZ", 2100.0, 0.05)]


def audio(seconds, messages=SENT):
    """Seeded noise from LEAD s before BOUNDARY, the messages sent on time in the first slot."""
    rng = np.random.default_rng(SEED)
    out = rng.normal(0.0, 0.01, int((LEAD + seconds) * RATE)).astype(np.float32)
    with bft8.Decoder(bft8.FT8, RATE) as encoder:
        for text, frequency, amplitude in messages:
            wave = np.frombuffer(encoder.encode(text, frequency).samples, dtype=np.float32)
            start = int((LEAD + 0.5) * RATE)
            out[start:start + len(wave)] += amplitude * wave
    return out


def push(stream, samples, begin, end):
    chunk = RATE // 50
    for at in range(int(begin * RATE), int(end * RATE), chunk):
        stream.push(samples[at:min(at + chunk, int(end * RATE))])


def test_early_then_final_records_each_message_once():
    samples = audio(18.0)
    with bft8.Stream(bft8.FT8, RATE, effort=1) as stream:
        stream.set_time(BOUNDARY - LEAD)
        push(stream, samples, 0, LEAD + 11.8)
        assert stream.idle(60)
        early = stream.poll()
        push(stream, samples, LEAD + 11.8, LEAD + 13.5)
        assert stream.idle(60)
        rest = stream.poll()
        push(stream, samples, LEAD + 13.5, len(samples) / RATE)
        stream.end()
        rest += list(stream)
    records = [i for i in early if isinstance(i, bft8.StreamRecord)]
    assert {r.record.text for r in records} == {t for t, _, _ in SENT}
    assert all(not r.final and r.audio_end == pytest.approx(11.8) and r.slot_utc == BOUNDARY for r in records)
    latest = {r.record.payload: r for r in records}
    for item in rest:
        if isinstance(item, bft8.StreamRecord):
            assert item.improves == latest[item.record.payload].id, "an update names the record it replaces"
            latest[item.record.payload] = item
    finals = [i for i in early + rest if isinstance(i, bft8.StreamEvent) and i.kind == "pass" and i.final]
    assert [f.slot_utc for f in finals][:1] == [BOUNDARY]
    assert finals[0].messages == 3 and not finals[0].clipped and not finals[0].silent


def test_a_gap_is_an_event_of_its_slot_and_the_table_survives_a_restart():
    samples = audio(18.0)
    with bft8.Stream(bft8.FT8, RATE, effort=1, early=False) as stream:
        stream.set_time(BOUNDARY - LEAD)
        push(stream, samples, 0, LEAD + 14.0)
        stream.set_time(BOUNDARY + 15.0)  # a second of audio lost
        push(stream, samples, LEAD + 15.0, len(samples) / RATE)
        stream.end()
        items = list(stream)
        saved = stream.save_callsigns()
    gaps = [i for i in items if isinstance(i, bft8.StreamEvent) and i.kind == "gap"]
    assert [(g.slot_utc, round(g.seconds, 2)) for g in gaps] == [(BOUNDARY, 1.0)]
    assert all(i.final for i in items if isinstance(i, bft8.StreamRecord)), "early passes were off"
    assert "PJ4/K9ZZZ\n" in saved
    with bft8.Stream(bft8.FT8, RATE) as restarted:
        assert restarted.restore_callsigns(saved) >= 3
        assert "PJ4/K9ZZZ\n" in restarted.save_callsigns()
        with pytest.raises(ValueError):
            restarted.restore_callsigns("not a table")


def test_arguments_are_checked():
    with bft8.Stream(bft8.FT4, 48000) as stream:
        with pytest.raises(ValueError):
            stream.push(np.zeros(10, dtype=np.float32))  # no time set yet
        with pytest.raises(ValueError):
            stream.set_time(float("nan"))
        with pytest.raises(TypeError):
            stream.set_time("now")
        stream.set_time(BOUNDARY)
        stream.push(np.zeros(480, dtype=np.int16))
        stream.push([0.0] * 10)
        stream.push(np.zeros((10, 2), dtype=np.float32))  # frames x channels, mixed to mono
        with pytest.raises(TypeError):
            stream.push("audio")
        with pytest.raises(ValueError):
            stream.set_calls(None, "K1ABC")
        assert stream.poll() == [] or all(isinstance(i, bft8.StreamEvent) for i in stream.poll())
    assert stream.closed
    with pytest.raises(ValueError):
        stream.poll()
    with pytest.raises(TypeError):
        bft8.Stream(bft8.FT8, RATE, start_time=-1.0)
    with pytest.raises(ValueError):
        bft8.Stream(bft8.FT8, 100)
