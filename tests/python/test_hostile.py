"""Hostile arguments to both bindings beyond the type and range tables of test_binding.py and
test_decoder.py: the deep decoder's settings, frequencies outside what the library searches, audio
values beyond single precision, and bounded footprints for every sample type at the highest rate."""

import numpy as np
import pytest

import bft8
from binding_support import peak_kib


@pytest.mark.parametrize("setter", [bft8.set_hthr, bft8.set_scale])
@pytest.mark.parametrize("value, error, reason", [
    (1e39, ValueError, "overflows single precision"),
    (np.float64(-1e39), ValueError, "overflows single precision"),
    (float("nan"), ValueError, "finite"),
    (float("inf"), ValueError, "finite"),
    ("3.6", TypeError, "number"),
    (True, TypeError, "number"),
    (None, TypeError, "number"),
])
def test_settings_refuse_what_single_precision_does_not_hold(setter, value, error, reason):
    with pytest.raises(error, match=reason):
        setter(value)


def test_settings_take_numpy_numbers_and_keep_decoding():
    bft8.set_hthr(np.float32(78.0))
    bft8.set_scale(np.int64(3))
    bft8.set_scale(3.6)
    silence = np.zeros(12000 * 15, np.float32)
    assert bft8.decode2(silence) == []


@pytest.mark.parametrize("settings, reason", [
    (dict(freq_min=-1.0), "freq_min must be 0 Hz or more"),
    (dict(freq_min=np.float32(-0.5)), "freq_min must be 0 Hz or more"),
    (dict(freq_min=3000.0, freq_max=100.0), "freq_min must be below freq_max"),
    (dict(time_budget_ms=np.int64(-1)), "time_budget_ms"),
    (dict(effort=np.uint8(4)), "effort"),
])
def test_decoder_settings_out_of_range_name_the_setting(settings, reason):
    with pytest.raises(ValueError, match=reason):
        bft8.Decoder(**settings)


def test_audio_beyond_single_precision_decodes_as_non_finite():
    # float64 and list values too large for single precision become infinities, which the
    # library tolerates; the decode finds nothing and raises nothing.
    with bft8.Decoder(bft8.FT8, 12000, decoder=bft8.DECODER_BASIC) as d:
        assert d.decode(np.full(12000 * 15, 1e300)) == []
        assert d.decode([1e39, -1e39] * 1000) == []
        assert not d.info.out_of_time


def test_footprint_is_bounded_for_every_sample_type_at_the_highest_rate():
    # Zero-stride views of 2^31 samples: copied whole they would take 4 to 17 GiB.
    peak = peak_kib("import numpy as np, bft8\n"
                    "n = 2**31\n"
                    "with bft8.Decoder(bft8.FT4, 384000, decoder=bft8.DECODER_BASIC) as d:\n"
                    "    for kind in (np.float32, np.float64, np.int16):\n"
                    "        assert d.decode(np.broadcast_to(kind(1), (n,))) == []\n"
                    "assert bft8.decode(np.broadcast_to(np.float32(0.25), (n,)), 384000, bft8.FT4) == []\n",
                    timeout=240)
    assert peak < 600_000, "peak %d KiB" % peak
