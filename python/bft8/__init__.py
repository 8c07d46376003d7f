"""ctypes bindings of the bft8 codec libraries: FT8 and FT4 message checking, synthesis and decoding.

Two bindings live here:

- bft8.Decoder and its companions bind bft8x, the re-entrant library: each Decoder object owns its
  callsign table, settings and working memory, gives typed records, and releases the interpreter
  lock while it works, so threads with their own decoders decode in parallel.
- bft8.Stream binds bft8x streams: live audio pushed as it arrives (numpy arrays or any buffer),
  records (StreamRecord) and events (StreamEvent) taken as they come, early ones before the slot
  ends.
- check, encode, decode, decode2, set_hthr and set_scale bind the six plain exports of bft8, which
  keep process-wide state; every such call goes through one process-wide lock, so they may be called
  from any number of threads, one at a time.

The libraries are found through the environment variable BFT8_PATH (a library file, or a folder that
holds them), next to this package, in the project's build folder (build/release/codec), then through
the system's loader (libbft8x.so.2, libbft8.so.1). Each is loaded on first use.

    import bft8
    with bft8.Decoder(bft8.FT8, sample_rate=12000) as decoder:
        wave = decoder.encode("CQ AA1AA FN42", frequency=1000.0).samples   # array('f')
        slot = [0.0] * 6000 + list(wave)                                 # starts 0.5 s into the slot
        for r in decoder.decode(slot):                                   # Record(snr, time, ...)
            print(r.text, r.freq, r.time)

    for r in bft8.decode_file("recording.wav"):                         # every slot of a file
        print(r.slot, r.snr, r.freq, r.text)
"""

import ctypes
import sys
import threading
from array import array
from typing import List, NamedTuple, Optional

from . import _arguments
from ._load import load as _load_library
from ._arguments import ArgumentTypeError
from ._constants import (AP_BOTH_CALLS, AP_CQ, AP_MY_CALL, AP_NONE, AP_PREDICTED, AP_REPLY, CONTACT_CALLED_CQ,
                         CONTACT_NONE, CONTACT_SENT_GRID, CONTACT_SENT_REPORT, CONTACT_SENT_ROGER_REPORT, CONTACT_SENT_RR73,
                         DECODER_BASIC, DECODER_BEST, DECODER_DEEP, FT4, FT8, PROTOCOLS)
from .decoder import (DecodeInfo, Decoder, Encoded, Message, Packed, Record, library_version,
                      tones)

__version__ = "2.0.0"

__all__ = ["FT8", "FT4", "DECODER_BEST", "DECODER_BASIC", "DECODER_DEEP", "AP_NONE", "AP_MY_CALL",
           "AP_BOTH_CALLS", "AP_REPLY", "AP_CQ", "AP_PREDICTED", "CONTACT_NONE", "CONTACT_CALLED_CQ",
           "CONTACT_SENT_GRID",
           "CONTACT_SENT_REPORT", "CONTACT_SENT_ROGER_REPORT", "CONTACT_SENT_RR73", "Decoder", "Record", "DecodeInfo", "Packed", "Message",
           "Encoded", "Stream", "StreamRecord", "StreamEvent", "tones", "library_version", "decode_file", "decode_slots", "read_audio", "ArgumentTypeError", "Decode", "check", "encode",
           "decode", "decode2", "set_hthr", "set_scale", "library_path"]

# bft8_encode's results below 0.
_ENCODE_BAD_TEXT = -1
_ENCODE_TOO_SMALL = -2
_ENCODE_BAD_ARGUMENT = -3
_ENCODE_NO_MEMORY = -4

_SYMBOLS = {FT8: 79, FT4: 105}
_SYMBOL_PERIOD = {FT8: 0.16, FT4: 0.048}
_SLOT_SECONDS = {FT8: 15.0, FT4: 7.5}
_MIN_DECODE_RATE = {FT8: 6207, FT4: 6188}  # lowest rates at which the 100..3100 Hz band fits
_MAX_DECODE_RATE = 384000                   # highest rate bft8_decode accepts
_MAX_RATE = 1_000_000                       # keeps the waveform buffer of encode() reasonable
_DEEP_SAMPLES = 192000                      # bft8_decode2 reads the first 16 s at 12000 Hz
_OUTPUT_BYTES = 16384                       # 100 lines of at most about 70 characters


class Decode(NamedTuple):
    """One decoded message: SNR in dB (2500 Hz reference), start time in s, frequency of tone 0 in Hz,
    the message text, and ap: 0 when decoded from the signal alone, 1 with my_call assumed, 2 with
    both callsigns assumed, 3 matched as a whole expected reply (deep decoder only)."""
    snr: float
    time: float
    frequency: float
    text: str
    ap: int


_lock = threading.Lock()  # serialises every call into the library
_lib = None
_lib_path = None


def _bind(lib):
    c_float_p = ctypes.POINTER(ctypes.c_float)
    lib.bft8_check.argtypes = [ctypes.c_char_p]
    lib.bft8_check.restype = ctypes.c_int
    lib.bft8_encode.argtypes = [ctypes.c_char_p, ctypes.c_float, ctypes.c_int, ctypes.c_int, c_float_p,
                                ctypes.c_int]
    lib.bft8_encode.restype = ctypes.c_int
    lib.bft8_decode.argtypes = [c_float_p, ctypes.c_int, ctypes.c_int, ctypes.c_int, ctypes.c_char_p,
                                ctypes.c_int]
    lib.bft8_decode.restype = ctypes.c_int
    lib.bft8_decode2.argtypes = [c_float_p, ctypes.c_int, ctypes.c_char_p, ctypes.c_char_p, ctypes.c_int,
                                 ctypes.c_char_p, ctypes.c_int]
    lib.bft8_decode2.restype = ctypes.c_int
    lib.bft8_set_hthr.argtypes = [ctypes.c_float]
    lib.bft8_set_hthr.restype = None
    lib.bft8_set_scale.argtypes = [ctypes.c_float]
    lib.bft8_set_scale.restype = None


def _library():
    """The loaded library; call with _lock held."""
    global _lib, _lib_path
    if _lib is None:
        _lib, _lib_path = _load_library("bft8", _bind)
    return _lib


def library_path() -> str:
    """The file the library was loaded from (loading it if need be)."""
    with _lock:
        _library()
        return _lib_path


_text_bytes = _arguments.text_bytes


def _protocol(protocol) -> int:
    return _arguments.protocol(protocol, PROTOCOLS)


def _rate(sample_rate, low, high) -> int:
    return _arguments.whole_in(sample_rate, "sample_rate", low, high, " Hz")


def _samples(samples, used):
    """A ctypes float pointer and length for the first `used` samples of any 1-D float32 buffer (the
    decoders read no further; copied when read-only or not contiguous, never converted from another
    type)."""
    try:
        view = memoryview(samples)
    except TypeError:
        raise ValueError("samples must be a float32 buffer (array('f'), memoryview, numpy float32), "
                         "not %s" % type(samples).__name__) from None
    native = "<" if sys.byteorder == "little" else ">"
    if view.format not in ("f", "=f", "@f", native + "f") or view.itemsize != 4:
        raise ValueError("samples must hold float32 values, not format %r; convert them first" % view.format)
    if view.ndim != 1:
        raise ValueError("samples must be one-dimensional (mono), not %d-dimensional" % view.ndim)
    view = view[:used]
    count = len(view)
    if count == 0:
        return None, 0, None
    if not view.c_contiguous:
        view = memoryview(view.tobytes()).cast("f")
    kind = ctypes.c_float * len(view)
    buf = kind.from_buffer_copy(view) if view.readonly else kind.from_buffer(view)
    return ctypes.cast(buf, ctypes.POINTER(ctypes.c_float)), count, buf


def _parse(out: bytes, count: int) -> List[Decode]:
    decodes = []
    for line in out.split(b"\n")[:count]:
        fields = line.decode("ascii", "replace").split("\t")
        if len(fields) < 4:
            continue
        ap = 0
        if len(fields) >= 5 and fields[4] in ("a1", "a2", "a3"):
            ap = int(fields[4][1])
        decodes.append(Decode(float(fields[0]), float(fields[1]), float(fields[2]), fields[3], ap))
    return decodes


def check(text) -> bool:
    """True when the text can be sent as one message (it packs into a 77-bit payload)."""
    data = _text_bytes(text)
    with _lock:
        return _library().bft8_check(data) == 1


def encode(text, frequency: float = 1500.0, sample_rate: int = 12000, protocol: int = FT8) -> array:
    """The audio of one transmission as array('f'): tone 0 at frequency Hz, peak 1.0.

    Raises ValueError for a text that cannot be sent or for impossible arguments."""
    data = _text_bytes(text)
    protocol = _protocol(protocol)
    rate = _rate(sample_rate, 1, _MAX_RATE)
    frequency = _arguments.single(frequency, "frequency")
    capacity = _SYMBOLS[protocol] * (int(rate * _SYMBOL_PERIOD[protocol]) + 2)
    out = (ctypes.c_float * capacity)()
    with _lock:
        lib = _library()
        n = lib.bft8_encode(data, frequency, rate, protocol, out, capacity)
        if n == _ENCODE_BAD_TEXT:
            hint = ""
            upper = data.upper()
            if upper != data and lib.bft8_check(upper) == 1:
                hint = "; nothing folds case: %r can be sent" % upper.decode("ascii")
            raise ValueError("text cannot be sent: %r fits no FT8/FT4 message type%s" % (text, hint))
    if n == _ENCODE_BAD_ARGUMENT:
        raise ValueError("no waveform at %d Hz: fewer than one sample per symbol" % rate)
    if n == _ENCODE_NO_MEMORY:
        raise MemoryError("bft8_encode could not obtain working memory")
    if n < 0:
        raise RuntimeError("bft8_encode failed with result %d" % n)
    result = array("f")
    result.frombytes(memoryview(out).cast("B")[:4 * n])
    return result


def decode(samples, sample_rate: int = 12000, protocol: int = FT8) -> List[Decode]:
    """Every FT8 (or FT4) message found in one slot of mono float32 audio at sample_rate Hz
    (6207..384000 for FT8, 6188..384000 for FT4)."""
    protocol = _protocol(protocol)
    rate = _rate(sample_rate, _MIN_DECODE_RATE[protocol], _MAX_DECODE_RATE)
    # The spectrogram holds at most one slot: whole blocks of trunc(rate x symbol period) samples.
    pointer, count, keep = _samples(samples, int(_SLOT_SECONDS[protocol] * rate) + 1)
    out = ctypes.create_string_buffer(_OUTPUT_BYTES)
    with _lock:
        n = _library().bft8_decode(pointer, count, rate, protocol, out, _OUTPUT_BYTES)
    del keep
    return _parse(out.value, n)


def decode2(samples, my_call: Optional[str] = None, his_call: Optional[str] = None,
            depth: int = 3) -> List[Decode]:
    """The deep FT8 decoder on one 15 s slot of mono float32 audio at 12000 Hz. my_call (and
    his_call) enable a-priori decoding; callsigns may be typed in either case, and his_call needs
    my_call. depth is 1, 2 or 3."""
    depth = _arguments.whole_in(depth, "depth", 1, 3)
    mine, his = _arguments.calls(my_call, his_call)
    pointer, count, keep = _samples(samples, _DEEP_SAMPLES)
    out = ctypes.create_string_buffer(_OUTPUT_BYTES)
    with _lock:
        n = _library().bft8_decode2(pointer, count, mine, his, depth, out, _OUTPUT_BYTES)
    del keep
    return _parse(out.value, n)


def _setting(value, name) -> float:
    # The library stores a single-precision float: a number that fits one, never a text or a bool.
    return _arguments.single(value, name)


def set_hthr(hthr: float) -> None:
    """Correlation a whole expected reply must exceed in later decode2 calls (initially 78.0). A
    finite number within single precision; ValueError otherwise (TypeError for a text or a bool)."""
    value = _setting(hthr, "hthr")
    with _lock:
        _library().bft8_set_hthr(value)


def set_scale(scale: float) -> None:
    """Factor from normalised soft values to LDPC log-likelihoods in later decode2 calls (initially 3.6).
    A finite number within single precision; ValueError otherwise (TypeError for a text or a bool)."""
    value = _setting(scale, "scale")
    with _lock:
        _library().bft8_set_scale(value)


# The recording helpers (decode_file, decode_slots, read_audio) are loaded on first use, so that a
# program decoding single slots never pays for their module.
_FILE_HELPERS = ("decode_file", "decode_slots", "read_audio")


_STREAM_NAMES = ("Stream", "StreamRecord", "StreamEvent")


def __getattr__(name):
    # The file helpers and the stream binding are imported on first use: a program that needs
    # neither never loads them.
    if name in _FILE_HELPERS:
        from . import files
        return getattr(files, name)
    if name in _STREAM_NAMES:
        from . import stream
        return getattr(stream, name)
    raise AttributeError("module 'bft8' has no attribute %r" % (name,))
