"""Recordings longer than a slot: decoding an array slot by slot, and decoding an audio file.

The slots are cut as `bft8 decode` cuts a file without --start-time: the first sample is a slot
boundary, slots follow every 15 s (FT8) or 7.5 s (FT4), and each is handed to the decoder with the
audio before its boundary and the second after its end, so transmissions from clocks a little early
or late are still whole. One decoder object decodes the slots in order, so a callsign heard in one
slot names its hash in the next. Each record's `slot` is the offset in seconds of its slot's
boundary from the first sample (the "slot" of `bft8 decode --json`).

    import bft8
    for r in bft8.decode_file("recording.wav"):
        print(r.slot, r.snr, r.freq, r.text)
"""

import math
from array import array
from typing import List, Optional

from . import _arguments
from ._constants import DECODER_BASIC, FT4, FT8, PROTOCOLS
from .decoder import Decoder, Record, _audio

_SLOT_SECONDS = {FT8: 15.0, FT4: 7.5}
# Audio handed over before each boundary (the decoders search starts from 2.3 s / 2.1 s before it),
# and after the slot's end (a late FT8 frame ends up to 0.64 s after it).
_LEAD_SECONDS = {FT8: 2.3, FT4: 2.1}
_TAIL_SECONDS = 1.0
# A slot the audio reaches less than this far into holds nothing worth decoding.
_LEAST_SECONDS = 0.1


def _mono_samples(samples, channel):
    """The audio as one flat array('f') of mono samples; channel picks one of a frames x channels
    buffer, None mixes them (their mean)."""
    if channel is not None:
        index = _arguments.whole(channel, "channel")
        try:
            view = memoryview(samples)
        except TypeError:
            raise ValueError("channel is for frames x channels buffers") from None
        if view.ndim != 2:
            raise ValueError("channel is for frames x channels buffers, not %d-dimensional ones" % view.ndim)
        if not 0 <= index < view.shape[1]:
            raise ValueError("channel must be 0..%d, not %d" % (view.shape[1] - 1, index))
        samples = samples[:, index]
    _, count, keep = _audio(samples, _length(samples))
    if not count:
        return array("f")
    if isinstance(keep[0], array):
        return keep[0]
    mono = array("f")  # the caller's own float32 buffer, copied once so slots can be cut from it
    mono.frombytes(memoryview(keep[0]).tobytes())
    return mono


def _length(samples):
    """Frames in the audio, for reading all of it."""
    try:
        view = memoryview(samples)
        return view.shape[0] if view.ndim >= 1 else 0
    except TypeError:
        return len(samples)


def decode_slots(samples, sample_rate: int = 12000, protocol: int = FT8, *, channel: Optional[int] = None,
                 decoder: Optional[int] = None, **settings) -> List[Record]:
    """The decodes of every slot of a recording of any length, slot after slot, each record with
    its slot's offset in seconds (Record.slot); within a slot strongest first.

    samples: as for Decoder.decode (float32, float64 or int16 values, a list of numbers), either
    one-dimensional or frames x channels as python-soundfile reads them; the channels are mixed to
    their mean unless channel names the one to decode. The first sample is taken as a slot boundary.
    sample_rate, protocol, decoder and the other keyword settings (effort, passes, my_call, ...) are
    those of bft8.Decoder, except start_time, which the slots set."""
    if "start_time" in settings:
        raise TypeError("decode_slots sets start_time for each slot itself")
    protocol = _arguments.protocol(protocol, PROTOCOLS)
    mono = _mono_samples(samples, channel)
    length = _SLOT_SECONDS[protocol]
    # The basic FT4 decoder reads from the boundary on; the others search before it.
    lead = 0.0 if protocol == FT4 and decoder == DECODER_BASIC else _LEAD_SECONDS[protocol]
    records = []
    with Decoder(protocol, sample_rate, decoder=decoder, start_time=-lead, **settings) as d:
        rate = d.sample_rate
        total = len(mono) / rate
        slots = max(1, int(math.ceil((total - _LEAST_SECONDS) / length)))
        for k in range(slots):
            boundary = k * length
            first = int(round((boundary - lead) * rate))
            last = int(round((boundary + length + _TAIL_SECONDS) * rate))
            window = array("f", bytes(4 * max(0, -first))) + mono[max(0, first):last]
            records.extend(r._replace(slot=boundary) for r in d.decode(window))
    return records


def read_audio(path):
    """(samples, sample_rate) of an audio file: through python-soundfile (any format libsndfile
    reads, float32 frames x channels) when it is installed, else through the standard library's wave
    module (PCM WAV of 8, 16, 24 or 32 bits; its frames x channels as int16 when 16-bit, float32
    otherwise, each channel scaled to -1..1)."""
    try:
        import soundfile
    except ImportError:
        soundfile = None
    if soundfile is not None:
        data, rate = soundfile.read(path, dtype="float32", always_2d=True)
        return data, rate
    return _read_wave(path)


def _read_wave(path):
    import wave  # only when python-soundfile is missing: most callers never need it

    with wave.open(str(path), "rb") as w:
        width, channels, rate = w.getsampwidth(), w.getnchannels(), w.getframerate()
        raw = w.readframes(w.getnframes())
    if width == 2:
        values = array("h")
        values.frombytes(raw)
        scale = 1.0 / 32768.0
    elif width == 1:
        values = array("f", ((b - 128) for b in raw))  # 8-bit WAV is unsigned
        scale = 1.0 / 128.0
    elif width in (3, 4):
        values = array("f", (int.from_bytes(raw[i:i + width], "little", signed=True)
                             for i in range(0, len(raw), width)))
        scale = 1.0 / float(1 << (8 * width - 1))
    else:
        raise ValueError("%s: %d-byte WAV samples are not read" % (path, width))
    mono = array("f", bytes(4 * (len(values) // channels)))
    for c in range(channels):
        for i, value in enumerate(values[c::channels]):
            mono[i] += value * scale / channels
    return mono, rate


def decode_file(path, protocol: int = FT8, *, channel: Optional[int] = None, decoder: Optional[int] = None,
                **settings) -> List[Record]:
    """The decodes of every slot of an audio file, as decode_slots gives them (Record.slot is the
    offset of the slot from the file's first sample). The file is read with python-soundfile when it
    is installed (any format libsndfile reads, float WAV too), else with the standard library's wave
    module (PCM WAV). Channels are mixed to their mean unless channel names one (with the wave
    module the channels are always mixed). A sample rate the decoders do not take (above 384000 Hz)
    is refused with ValueError; keyword settings as for decode_slots."""
    samples, rate = read_audio(path)
    if isinstance(samples, array) and channel is not None:
        raise ValueError("channel needs python-soundfile; the wave module's reader mixes the channels")
    return decode_slots(samples, rate, protocol, channel=channel, decoder=decoder, **settings)
