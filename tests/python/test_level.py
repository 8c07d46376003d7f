"""bft8.Decoder at every level: the same slot scaled from 1e-6 to 1e6, as int16-scale floats and as
int16 samples, gives the same messages; a spike and a DC offset are repaired and reported in
Decoder.info. Noise is seeded from BFT8_TEST_SEED."""

import numpy as np
import pytest

import bft8
from binding_support import SEED, add_wave, seeded_noise, texts

SLOT_SECONDS = {bft8.FT8: 15.0, bft8.FT4: 7.5}
SIGNALS = [("CQ AA1AA FN42", 600.0, 0.2), ("AA1AA W9XYZ R-15", 1100.0, 0.05), ("W9XYZ AA1AA RR73", 1700.0, 0.02),
           ("CQ DX K1ABC FN42", 2300.0, 0.01)]


def slot(protocol):
    """Four transmissions of falling strength in noise at a sound card's usual level."""
    out = seeded_noise(int((SLOT_SECONDS[protocol] + 1.0) * 12000), 0.01, SEED)
    with bft8.Decoder(protocol) as encoder:
        for text, frequency, amplitude in SIGNALS:
            wave = np.frombuffer(encoder.encode(text, frequency).samples, np.float32) * np.float32(amplitude)
            add_wave(out, wave.tobytes(), 6000)
    return out


def decode(protocol, samples):
    with bft8.Decoder(protocol) as d:
        return texts(d.decode(samples)), d.info


@pytest.mark.parametrize("protocol", [bft8.FT8, bft8.FT4])
def test_every_scale_gives_the_same_messages(protocol):
    audio = slot(protocol)
    expected, info = decode(protocol, audio)
    assert len(expected) >= 3 and info.gain_log2 == 0 and info.blanked == 0
    for scale in (1e-6, 1e-4, 1e-2, 100.0, 1e4, 1e6):
        assert decode(protocol, (audio * scale).astype(np.float32))[0] == expected, scale
    # int16 samples, as a recording gives them (the binding takes them at full scale 1.0), and the
    # same values cast to floats, a common habit, which the library brings down to its range.
    pcm = np.round(audio / np.abs(audio).max() * 32000).astype(np.int16)
    for samples, in_range in ((pcm, True), (pcm.astype(np.float32), False), (pcm.astype(np.float64), False)):
        got, info = decode(protocol, samples)
        assert got == expected, samples.dtype
        assert (info.gain_log2 == 0) == in_range and info.gain_log2 > -20, samples.dtype


def test_a_spike_and_a_dc_offset_are_repaired_and_reported():
    audio = slot(bft8.FT8)
    expected, _ = decode(bft8.FT8, audio)
    spiked = audio.copy()
    spiked[90000] = 1e10
    got, info = decode(bft8.FT8, spiked)
    assert got == expected and info.blanked == 1 and info.dc_removed == 0.0
    got, info = decode(bft8.FT8, audio + np.float32(0.5))
    assert got == expected and info.dc_removed == pytest.approx(0.5, rel=1e-3) and info.blanked == 0
