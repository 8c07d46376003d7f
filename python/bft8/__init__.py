"""ctypes binding of the bft8 codec library: FT8 and FT4 message checking, synthesis and decoding.

The library is found through the environment variable BFT8_PATH (the library file, or a folder that
holds it), next to this package, or in the project's build folder (build/release/codec). It is
loaded on first use.

The library is not re-entrant, so every call goes through one process-wide lock: the functions here
may be called from any number of threads.

    import bft8
    from array import array
    wave = bft8.encode("CQ AA1AA FN42", frequency=1000.0)        # array('f') at 12000 Hz
    slot = array("f", [0.0]) * 6000 + wave                      # starts 0.5 s into the slot
    slot += array("f", [0.0]) * (180000 - len(slot))            # one 15 s slot
    for d in bft8.decode(slot):                                 # Decode(snr, time, frequency, text, ap)
        print(d.text, d.frequency)
"""

import ctypes
import math
import os
import sys
import threading
from array import array
from typing import List, NamedTuple, Optional

__all__ = ["FT8", "FT4", "Decode", "check", "encode", "decode", "decode2", "set_hthr", "set_scale",
           "library_path"]

FT8 = 0
FT4 = 1

# bft8_encode's results below 0.
_ENCODE_BAD_TEXT = -1
_ENCODE_TOO_SMALL = -2
_ENCODE_BAD_ARGUMENT = -3
_ENCODE_NO_MEMORY = -4

_SYMBOLS = {FT8: 79, FT4: 105}
_SYMBOL_PERIOD = {FT8: 0.16, FT4: 0.048}
_MIN_DECODE_RATE = {FT8: 6207, FT4: 6188}  # lowest rates at which the 100..3100 Hz band fits
_MAX_RATE = 1_000_000                       # keeps the waveform buffer of encode() reasonable
_OUTPUT_BYTES = 16384                       # 100 lines of at most about 70 characters
_INT_MAX = 2**31 - 1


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


def _library_name():
    return "bft8.dll" if sys.platform == "win32" else "libbft8.so"


def _candidates():
    name = _library_name()
    env = os.environ.get("BFT8_PATH")
    if env:
        # An explicit choice is the only candidate: falling back elsewhere would hide a mistake.
        return [os.path.join(env, name) if os.path.isdir(env) else env]
    here = os.path.dirname(os.path.abspath(__file__))
    root = os.path.dirname(os.path.dirname(here))
    return [os.path.join(here, name), os.path.join(os.path.dirname(here), name),
            os.path.join(root, "build", "release", "codec", name)]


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
        tried = []
        for path in _candidates():
            if not os.path.isfile(path):
                tried.append(path + " (missing)")
                continue
            try:
                lib = ctypes.CDLL(path)
                _bind(lib)
            except (OSError, AttributeError) as e:
                tried.append("%s (%s)" % (path, e))
                continue
            _lib, _lib_path = lib, path
            break
        else:
            raise OSError("cannot load the bft8 library; set BFT8_PATH to it. Tried: " + "; ".join(tried))
    return _lib


def library_path() -> str:
    """The file the library was loaded from (loading it if need be)."""
    with _lock:
        _library()
        return _lib_path


def _text_bytes(text, what="text") -> bytes:
    if isinstance(text, (bytes, bytearray)):
        data = bytes(text)
    elif isinstance(text, str):
        try:
            data = text.encode("ascii")
        except UnicodeEncodeError:
            raise ValueError("%s must be plain ASCII: %r" % (what, text)) from None
    else:
        raise TypeError("%s must be str or bytes, not %s" % (what, type(text).__name__))
    if b"\0" in data:
        raise ValueError("%s must not contain a NUL character: %r" % (what, text))
    return data


def _optional_call(call, what) -> Optional[bytes]:
    return None if call is None else _text_bytes(call, what)


def _protocol(protocol) -> int:
    if protocol not in (FT8, FT4) or isinstance(protocol, bool):
        raise ValueError("protocol must be bft8.FT8 (0) or bft8.FT4 (1), not %r" % (protocol,))
    return int(protocol)


def _rate(sample_rate, low) -> int:
    if isinstance(sample_rate, bool) or not isinstance(sample_rate, int):
        raise ValueError("sample_rate must be a whole number of Hz, not %r" % (sample_rate,))
    if not low <= sample_rate <= _MAX_RATE:
        raise ValueError("sample_rate must be from %d to %d Hz, not %d" % (low, _MAX_RATE, sample_rate))
    return sample_rate


def _samples(samples):
    """A ctypes float pointer and length for any 1-D float32 buffer (copied when read-only or not
    contiguous, never converted from another type)."""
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
    count = min(len(view), _INT_MAX)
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
    rate = _rate(sample_rate, 1)
    try:
        frequency = float(frequency)
    except (TypeError, ValueError):
        raise ValueError("frequency must be a number of Hz, not %r" % (frequency,)) from None
    if not math.isfinite(frequency):
        raise ValueError("frequency must be finite, not %r" % frequency)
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
    """Every FT8 (or FT4) message found in one slot of mono float32 audio."""
    protocol = _protocol(protocol)
    rate = _rate(sample_rate, _MIN_DECODE_RATE[protocol])
    pointer, count, keep = _samples(samples)
    out = ctypes.create_string_buffer(_OUTPUT_BYTES)
    with _lock:
        n = _library().bft8_decode(pointer, count, rate, protocol, out, _OUTPUT_BYTES)
    del keep
    return _parse(out.value, n)


def decode2(samples, my_call: Optional[str] = None, his_call: Optional[str] = None,
            depth: int = 3) -> List[Decode]:
    """The deep FT8 decoder on one 15 s slot of mono float32 audio at 12000 Hz. my_call (and
    his_call) enable a-priori decoding; depth is 1, 2 or 3."""
    if isinstance(depth, bool) or not isinstance(depth, int) or not 1 <= depth <= 3:
        raise ValueError("depth must be 1, 2 or 3, not %r" % (depth,))
    mine = _optional_call(my_call, "my_call")
    his = _optional_call(his_call, "his_call")
    pointer, count, keep = _samples(samples)
    out = ctypes.create_string_buffer(_OUTPUT_BYTES)
    with _lock:
        n = _library().bft8_decode2(pointer, count, mine, his, depth, out, _OUTPUT_BYTES)
    del keep
    return _parse(out.value, n)


def _setting(value, name) -> float:
    try:
        return float(value)
    except (TypeError, ValueError):
        raise ValueError("%s must be a number, not %r" % (name, value)) from None


def set_hthr(hthr: float) -> None:
    """Correlation a whole expected reply must exceed in later decode2 calls (initially 78.0)."""
    value = _setting(hthr, "hthr")
    with _lock:
        _library().bft8_set_hthr(value)


def set_scale(scale: float) -> None:
    """Factor from normalised soft values to LDPC log-likelihoods in later decode2 calls (initially 3.6)."""
    value = _setting(scale, "scale")
    with _lock:
        _library().bft8_set_scale(value)
