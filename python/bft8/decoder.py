"""Binding of bft8x, the re-entrant library: decoder objects that give typed records.

Each Decoder owns its callsign table, settings and working memory in the library, so decoders in
different threads never share anything mutable, and every call into the library releases the
interpreter lock: threads with their own decoders decode in parallel. One decoder serves one call at
a time (a lock per object keeps overlapping calls from different threads apart).

    with bft8.Decoder(bft8.FT8, sample_rate=48000, start_time=-0.2) as decoder:
        decoder.set_calls("K1ABC")
        for record in decoder.decode(samples):
            print(record.snr, record.time, record.frequency, record.text)
"""

import ctypes
import math
import sys
import threading
from array import array
from typing import List, NamedTuple, Optional

from . import _arguments
from ._arguments import ArgumentTypeError
from ._constants import CONTACT_STATES, DECODER_BASIC, DECODER_BEST, DECODER_DEEP, FT4, FT8, PROTOCOLS
from ._load import load as _load_library

# Values of bft8x.h.
_E_ARGUMENT, _E_RATE, _E_NO_MEMORY, _E_TEXT, _E_TOO_SMALL, _E_INEXACT, _E_CALLSIGN, _E_PAYLOAD, _E_VERSION = \
    range(-1, -10, -1)
_STRUCT_CONFIG, _STRUCT_DECODE_INFO, _STRUCT_TEXT_INFO, _STRUCT_RECORD = range(4)
_TEXT_SIZE = 36
_PAYLOAD_BYTES = 10
_MAX_TONES = 105
_MAX_RECORDS = 200
_ENCODE_STRICT = 1

_MIN_RATE, _MAX_RATE = 6000, 384000   # decoder sample rates the library accepts
_MAX_ENCODE_RATE = 1_000_000          # keeps the waveform buffer of encode() reasonable
_SLOT_SECONDS = {FT8: 15.0, FT4: 7.5}
_MAX_CHANNELS = 256                   # more in a frames x channels buffer is no recording
_DECODERS = (DECODER_BEST, DECODER_BASIC, DECODER_DEEP)


# The structs of bft8x.h as this binding lays them out. _Config and _Info begin with their size (the
# library reads and writes only the fields within it); _Record must match the library's exactly,
# which _bind checks.
class _Config(ctypes.Structure):
    _fields_ = [("size", ctypes.c_int), ("protocol", ctypes.c_int), ("sample_rate", ctypes.c_int),
                ("freq_min", ctypes.c_float), ("freq_max", ctypes.c_float), ("decoder", ctypes.c_int),
                ("effort", ctypes.c_int), ("start_time", ctypes.c_float), ("passes", ctypes.c_int),
                ("time_budget_ms", ctypes.c_int), ("predictions", ctypes.c_int)]


class _Record(ctypes.Structure):
    _fields_ = [("snr", ctypes.c_float), ("time", ctypes.c_float), ("freq", ctypes.c_float),
                ("protocol", ctypes.c_int), ("decoder", ctypes.c_int), ("pass_", ctypes.c_int),
                ("ap", ctypes.c_int), ("i3", ctypes.c_int), ("n3", ctypes.c_int),
                ("payload", ctypes.c_uint8 * _PAYLOAD_BYTES), ("text", ctypes.c_char * _TEXT_SIZE)]


class _Info(ctypes.Structure):
    _fields_ = [("size", ctypes.c_int), ("passes", ctypes.c_int), ("candidates", ctypes.c_int),
                ("out_of_time", ctypes.c_int), ("truncated", ctypes.c_int), ("blanked", ctypes.c_int),
                ("dc_removed", ctypes.c_float), ("gain_log2", ctypes.c_int), ("short_of_memory", ctypes.c_int)]


class Record(NamedTuple):
    """One decoded message. The first five fields are those of bft8.Decode; the names are those of
    the C record (bft8x_record) and of `bft8 decode --json`.

    snr: dB in 2500 Hz; time: s, start of the transmission relative to the slot boundary (0.5 for a
    transmission sent on time, in both protocols); freq: Hz of tone 0; text: the message text; ap:
    what was assumed beyond the signal (bft8.AP_*); protocol: bft8.FT8 or bft8.FT4; decoder:
    bft8.DECODER_BASIC or bft8.DECODER_DEEP, the one that found it; pass_: 1 for the first pass over
    the audio, 2 after one subtraction, ... ("pass" in C and JSON; Python reserves the word); i3, n3:
    the message type; payload: the 77 payload bits as 10 bytes, most significant first; slot: s from
    the first sample of the audio to the boundary of the slot it was found in, for records of
    decode_slots and decode_file (None from Decoder.decode, which is handed one slot).

    The names of the first binding stay as aliases: frequency (freq) and pass_number (pass_)."""
    snr: float
    time: float
    freq: float
    text: str
    ap: int
    protocol: int
    decoder: int
    pass_: int
    i3: int
    n3: int
    payload: bytes
    slot: Optional[float] = None

    @property
    def frequency(self) -> float:
        """The old name of freq."""
        return self.freq

    @property
    def pass_number(self) -> int:
        """The old name of pass_."""
        return self.pass_


class DecodeInfo(NamedTuple):
    """What a decode did beyond its records: the passes run, the candidates examined, whether the time
    budget ran out (the records are then those found so far), and whether more messages were decoded
    than the records could hold; then what was done to the audio first: samples blanked (non-finite,
    far above the slot's level, or static crashes), the DC offset removed, the power of two its level
    was scaled by, and whether working memory ran short (the decode was then reduced)."""
    passes: int
    candidates: int
    out_of_time: bool
    truncated: bool
    blanked: int = 0
    dc_removed: float = 0.0
    gain_log2: int = 0
    short_of_memory: bool = False


class Packed(NamedTuple):
    """A text's payload (10 bytes) and the text as a receiver will show it."""
    payload: bytes
    received: str


class Message(NamedTuple):
    """The text of a payload and its message type."""
    text: str
    i3: int
    n3: int


class Encoded(NamedTuple):
    """The audio of one transmission (array('f'), peak at most 1.0) and the text as a receiver will
    show it."""
    samples: array
    received: str


_load_lock = threading.Lock()
_lib = None
_lib_path = None


def _bind(lib):
    c_int, c_float, c_char_p, c_void_p = ctypes.c_int, ctypes.c_float, ctypes.c_char_p, ctypes.c_void_p
    bytes_p = ctypes.POINTER(ctypes.c_uint8)
    c_int_p = ctypes.POINTER(c_int)
    signatures = {
        "bft8x_version": (c_char_p, []),
        "bft8x_strerror": (c_char_p, [c_int]),
        "bft8x_struct_size": (c_int, [c_int]),
        "bft8x_config_init_sized": (c_int, [ctypes.POINTER(_Config), c_int, c_int]),
        "bft8x_decoder_create": (c_int, [ctypes.POINTER(_Config), ctypes.POINTER(c_void_p)]),
        "bft8x_decoder_destroy": (None, [c_void_p]),
        "bft8x_set_calls": (c_int, [c_void_p, c_char_p, c_char_p]),
        "bft8x_set_contact": (c_int, [c_void_p, c_int]),
        "bft8x_decode": (c_int, [c_void_p, ctypes.POINTER(c_float), c_int, ctypes.POINTER(_Record), c_int,
                                 ctypes.POINTER(_Info)]),
        "bft8x_encode_size": (c_int, [c_int, c_int]),
        "bft8x_pack": (c_int, [c_void_p, c_char_p, c_int, bytes_p, c_char_p]),
        "bft8x_tones": (c_int, [c_int, bytes_p, bytes_p, c_int]),
        "bft8x_unpack": (c_int, [c_void_p, bytes_p, c_char_p, c_int_p, c_int_p]),
        "bft8x_encode": (c_int, [c_void_p, c_char_p, c_int, c_float, c_int, c_int, ctypes.POINTER(c_float),
                                 c_int, c_char_p]),
    }
    for name, (result, arguments) in signatures.items():
        function = getattr(lib, name)
        function.restype = result
        function.argtypes = arguments
    _check_layouts(lib)


def _check_layouts(lib):
    """Raises OSError for a library whose structs this binding cannot use: records of another size,
    or a config or decode info older than the binding's (the library would refuse them)."""
    own = {"record": lib.bft8x_struct_size(_STRUCT_RECORD), "config": lib.bft8x_struct_size(_STRUCT_CONFIG),
           "decode info": lib.bft8x_struct_size(_STRUCT_DECODE_INFO)}
    if own["record"] != ctypes.sizeof(_Record):
        raise OSError("bft8x records are %d bytes, this binding's %d: another major version"
                      % (own["record"], ctypes.sizeof(_Record)))
    for name, kind in (("config", _Config), ("decode info", _Info)):
        if own[name] < ctypes.sizeof(kind):
            raise OSError("the bft8x library is older than this binding: its %s is %d bytes, the binding's %d"
                          % (name, own[name], ctypes.sizeof(kind)))


def _library():
    global _lib, _lib_path
    with _load_lock:
        if _lib is None:
            _lib, _lib_path = _load_library("bft8x", _bind)
        return _lib


def library_path() -> str:
    """The file the bft8x library was loaded from (loading it if need be)."""
    _library()
    return _lib_path


def library_version() -> str:
    """The version of the loaded bft8x library ("MAJOR.MINOR.PATCH")."""
    return _library().bft8x_version().decode("ascii")


def _fail(code, what):
    """The exception for a negative bft8x result."""
    reason = _library().bft8x_strerror(code).decode("ascii", "replace")
    if code == _E_NO_MEMORY:
        return MemoryError("%s: %s" % (what, reason))
    if code in (_E_ARGUMENT, _E_RATE, _E_TEXT, _E_INEXACT, _E_CALLSIGN, _E_PAYLOAD):
        return ValueError("%s: %s" % (what, reason))
    return RuntimeError("%s: result %d (%s)" % (what, code, reason))


def _text(raw: bytes) -> str:
    return raw.decode("ascii", "replace")


def _payload(payload):
    """A ctypes copy of a 10-byte payload."""
    if not isinstance(payload, (bytes, bytearray, memoryview)):
        raise ArgumentTypeError("payload must be bytes, not %s" % type(payload).__name__)
    data = bytes(payload)
    if len(data) != _PAYLOAD_BYTES:
        raise ValueError("payload must be %d bytes, not %d" % (_PAYLOAD_BYTES, len(data)))
    return (ctypes.c_uint8 * _PAYLOAD_BYTES)(*data)


# Buffer formats of the accepted sample types in the machine's byte order: float32, float64, int16.
_NATIVE_FORMATS = {prefix + kind: kind for kind in "fdh"
                   for prefix in ("", "@", "=", "<" if sys.byteorder == "little" else ">")}


def _frames(view, kind, used):
    """The first `used` frames of a frames x channels buffer (as python-soundfile and numpy give
    them) as a packed mono array of the same kind: the channels mixed to their mean, as the tool
    mixes a file's channels. One channel alone is the caller's choice: samples[:, k]."""
    if view.ndim != 2:
        raise ValueError("samples must be one-dimensional (mono) or frames x channels, not %d-dimensional"
                         % view.ndim)
    frames, channels = view.shape
    if channels < 1:
        raise ValueError("samples have no channels")
    if channels > frames or channels > _MAX_CHANNELS:
        raise ValueError("samples must be one-dimensional (mono) or frames x channels; %d x %d looks like "
                         "channels x frames (pass its transpose, samples.T)" % (frames, channels))
    take = min(frames, used) * channels
    if view.c_contiguous:
        data = view.cast("B")[:take * view.itemsize].tobytes()
    else:
        data = view.tobytes()[:take * view.itemsize]
    packed = array(kind)
    packed.frombytes(data)
    if channels == 1 and kind != "h":
        return packed
    mixed = array("d", bytes(8 * (take // channels)))
    for c in range(channels):
        for i, value in enumerate(packed[c::channels]):
            mixed[i] += value
    return array("d", (value / channels for value in mixed))


def _audio(samples, used):
    """(ctypes float pointer, count, buffer to keep alive) for the first `used` samples of mono audio:
    a buffer of float32, float64 or int16 values (int16 scaled to -1..1), one-dimensional or frames x
    channels (mixed to their mean), or a list or tuple of numbers. Only the samples the decoder reads
    are looked at or copied."""
    if isinstance(samples, (list, tuple)):
        try:
            floats = array("f", samples[:used])
        except TypeError:
            raise ArgumentTypeError("samples must hold numbers") from None
        except OverflowError:
            raise ValueError("samples hold a number beyond single precision") from None
    else:
        try:
            view = memoryview(samples)
        except TypeError:
            raise ArgumentTypeError("samples must be a buffer of float32, float64 or int16 values (array, "
                                    "numpy array, memoryview) or a list of numbers, not %s"
                                    % type(samples).__name__) from None
        kind = _NATIVE_FORMATS.get(view.format)
        if kind is None:
            raise ArgumentTypeError("samples must hold float32, float64 or int16 values in the machine's "
                                    "byte order, not format %r" % view.format)
        if view.ndim != 1:
            mono = _frames(view, kind, used)
            scale = 1.0 / 32768.0 if kind == "h" else 1.0
            floats = mono if mono.typecode == "f" else array("f", (value * scale for value in mono))
        elif kind == "f" and view[:used].c_contiguous and not view.readonly:
            floats = view[:used]
        else:
            view = view[:used]
            # A packed copy of the used samples, then (for float64 and int16) one conversion pass that
            # makes no Python list.
            packed = array(kind)
            packed.frombytes(view.tobytes())
            if kind == "f":
                floats = packed
            elif kind == "d":
                floats = array("f", packed)
            else:
                floats = array("f", (value / 32768.0 for value in packed))
    count = len(floats)
    if count == 0:
        return None, 0, None
    buffer = (ctypes.c_float * count).from_buffer(floats)
    return ctypes.cast(buffer, ctypes.POINTER(ctypes.c_float)), count, (floats, buffer)



class _Handle:
    """What a Decoder and a Stream share: a library handle that close() releases, a with block that
    closes it, and the error of a call after close()."""

    _noun = "object"

    def __enter__(self):
        self._open()
        return self

    def __exit__(self, *exc) -> None:
        self.close()

    def __del__(self):
        self.close()

    def __repr__(self):
        state = "closed" if self.closed else "sample_rate=%d" % self.sample_rate
        return "bft8.%s(%s, %s)" % (type(self).__name__, PROTOCOLS.get(self._config.protocol, "?"), state)

    def _open(self):
        if self._handle is None:
            raise ValueError("the %s is closed" % self._noun)
        return self._handle


class Decoder(_Handle):
    """A bft8x decoder object for one protocol and sample rate; a context manager that releases the
    object at the end (close() does the same).

    protocol: bft8.FT8 or bft8.FT4. sample_rate: Hz of the audio given to decode(), 6000..384000
    (resampled inside where a decoder needs another rate). Keyword settings, each left to the
    library's default when not given: decoder (bft8.DECODER_BEST, _BASIC or _DEEP), effort (1..3),
    passes (1..8), freq_min and freq_max (Hz of tone 0 searched), start_time (s of the first sample
    relative to the slot boundary, -15..15; negative when the audio starts before it), time_budget_ms
    (wall-clock budget of one decode, 0 for none), my_call and his_call (as set_calls).

    Bad argument types raise TypeError, bad values ValueError; a lack of memory raises MemoryError."""

    _noun = "decoder"

    _handle = None

    def __init__(self, protocol: int = FT8, sample_rate: int = 12000, *, decoder: Optional[int] = None,
                 effort: Optional[int] = None, passes: Optional[int] = None,
                 freq_min: Optional[float] = None, freq_max: Optional[float] = None,
                 start_time: Optional[float] = None, time_budget_ms: Optional[int] = None,
                 my_call: Optional[str] = None, his_call: Optional[str] = None):
        protocol = _arguments.protocol(protocol, PROTOCOLS)
        config = _Config()
        lib = _library()
        code = lib.bft8x_config_init_sized(ctypes.byref(config), ctypes.sizeof(config), protocol)
        if code < 0:
            raise _fail(code, "cannot lay out the decoder's configuration")
        config.sample_rate = _arguments.whole_in(sample_rate, "sample_rate", _MIN_RATE, _MAX_RATE, " Hz")
        if decoder is not None:
            config.decoder = _arguments.whole(decoder, "decoder")
            if config.decoder not in _DECODERS:
                raise ValueError("decoder must be bft8.DECODER_BEST, DECODER_BASIC or DECODER_DEEP, not %r"
                                 % (decoder,))
        if effort is not None:
            config.effort = _arguments.whole_in(effort, "effort", 1, 3)
        if passes is not None:
            config.passes = _arguments.whole_in(passes, "passes", 1, 8)
        if time_budget_ms is not None:
            config.time_budget_ms = _arguments.whole_in(time_budget_ms, "time_budget_ms", 0,
                                                        _arguments.INT_MAX, " ms")
        if start_time is not None:
            config.start_time = _arguments.single(start_time, "start_time")
            if not -15.0 <= config.start_time <= 15.0:
                raise ValueError("start_time must be -15..15 s, not %r" % (start_time,))
        if freq_min is not None:
            config.freq_min = _arguments.single(freq_min, "freq_min")
            if config.freq_min < 0.0:
                raise ValueError("freq_min must be 0 Hz or more, not %g" % config.freq_min)
        if freq_max is not None:
            config.freq_max = _arguments.single(freq_max, "freq_max")
        if not config.freq_min < config.freq_max:
            raise ValueError("freq_min must be below freq_max, not %g .. %g Hz"
                             % (config.freq_min, config.freq_max))
        mine, his = _arguments.calls(my_call, his_call)
        handle = ctypes.c_void_p()
        code = lib.bft8x_decoder_create(ctypes.byref(config), ctypes.byref(handle))
        if code < 0:
            raise _fail(code, "cannot create the decoder")
        self._handle = handle
        self._lock = threading.Lock()
        self._config = config
        self._records = (_Record * _MAX_RECORDS)()
        self.info: Optional[DecodeInfo] = None
        """What the latest decode() did beyond its records; None before the first."""
        if mine:
            self.set_calls(mine, his)

    @property
    def protocol(self) -> int:
        return self._config.protocol

    @property
    def sample_rate(self) -> int:
        return self._config.sample_rate

    @property
    def start_time(self) -> float:
        return self._config.start_time

    @property
    def closed(self) -> bool:
        return self._handle is None

    def close(self) -> None:
        """Releases the library's object; later calls raise ValueError. Closing twice does nothing."""
        lock = getattr(self, "_lock", None)
        if lock is None:
            return
        with lock:
            if self._handle is not None and _lib is not None:
                _lib.bft8x_decoder_destroy(self._handle)
                self._handle = None

    def set_calls(self, my_call: Optional[str] = None, his_call: Optional[str] = None) -> None:
        """Sets the own callsign and that of the station being worked for later decodes (they turn on
        the deep decoder's a-priori passes); None or "" clears one. Callsigns may be typed in either
        case (they are set in capitals); his_call needs my_call. On failure the previous callsigns stay."""
        mine, his = _arguments.calls(my_call, his_call)
        with self._lock:
            code = _lib.bft8x_set_calls(self._open(), mine, his)
        if code < 0:
            raise _fail(code, "callsigns %r, %r refused" % (my_call, his_call))

    def set_contact(self, state: int) -> None:
        """Sets where the contact with the worked station stands (bft8.CONTACT_*) for later decodes:
        with both callsigns set, the FT8 BEST decoder then searches the slot for the messages that
        state expects from his_call (bft8.CONTACT_NONE: every message of the contact, the default)."""
        number = _arguments.whole(state, "state")
        if number not in CONTACT_STATES:
            raise ValueError("state must be one of bft8.CONTACT_* (0..%d), not %r" % (len(CONTACT_STATES) - 1, state))
        with self._lock:
            code = _lib.bft8x_set_contact(self._open(), number)
        if code < 0:
            raise _fail(code, "contact state %r refused" % (state,))

    def decode(self, samples) -> List[Record]:
        """The messages in one slot of mono audio at the decoder's sample rate, strongest first, each
        distinct message once. samples: float32, float64 or int16 values (a numpy array, array,
        memoryview or any buffer) or a list of numbers; sample 0 is at start_time. One slot and the
        second after it are analysed: later samples are neither read nor copied. The decoder's
        callsign table learns the callsigns decoded. What the decode did beyond its records is in
        self.info afterwards."""
        used = int(math.ceil((_SLOT_SECONDS[self.protocol] + 1.0 + abs(self.start_time)) * self.sample_rate)) + 1
        pointer, count, keep = _audio(samples, used)
        info = _Info(size=ctypes.sizeof(_Info))
        with self._lock:
            n = _lib.bft8x_decode(self._open(), pointer, count, self._records, _MAX_RECORDS, ctypes.byref(info))
            records = [self._record(self._records[i]) for i in range(max(n, 0))]
        del keep
        if n < 0:
            raise _fail(n, "decode failed")
        self.info = DecodeInfo(info.passes, info.candidates, bool(info.out_of_time), bool(info.truncated),
                               info.blanked, info.dc_removed, info.gain_log2, bool(info.short_of_memory))
        return records

    @staticmethod
    def _record(r) -> Record:
        return Record(r.snr, r.time, r.freq, _text(r.text), r.ap, r.protocol, r.decoder, r.pass_, r.i3, r.n3,
                      bytes(r.payload))

    def pack(self, text, strict: bool = False) -> Packed:
        """A message text's payload and the text as it will be received; the decoder's callsign table
        learns the text's callsigns. strict refuses (ValueError) a text that would be received
        differently. A text that cannot be sent, or an empty or blank one, raises ValueError."""
        data = _arguments.text_bytes(text)
        payload = (ctypes.c_uint8 * _PAYLOAD_BYTES)()
        received = ctypes.create_string_buffer(_TEXT_SIZE)
        with self._lock:
            code = _lib.bft8x_pack(self._open(), data, _ENCODE_STRICT if strict else 0, payload, received)
        if code < 0:
            raise self._text_failure(code, text, data)
        return Packed(bytes(payload), _text(received.value))

    def unpack(self, payload) -> Message:
        """The text of a 10-byte payload, hashed callsigns looked up in the decoder's callsign table
        ("<...>" when the table cannot single one out). ValueError when it is no message."""
        bits = _payload(payload)
        text = ctypes.create_string_buffer(_TEXT_SIZE)
        i3, n3 = ctypes.c_int(), ctypes.c_int()
        with self._lock:
            code = _lib.bft8x_unpack(self._open(), bits, text, ctypes.byref(i3), ctypes.byref(n3))
        if code < 0:
            raise _fail(code, "payload %s" % bytes(bits).hex())
        return Message(_text(text.value), i3.value, n3.value)

    def encode(self, text, frequency: float = 1500.0, sample_rate: Optional[int] = None,
               strict: bool = False) -> Encoded:
        """The audio of one transmission of a text in the decoder's protocol: tone 0 at frequency Hz
        (0 .. sample_rate / 2), at sample_rate Hz (the decoder's rate when not given; 1..1000000).
        Texts as for pack()."""
        data = _arguments.text_bytes(text)
        rate = self.sample_rate if sample_rate is None else \
            _arguments.whole_in(sample_rate, "sample_rate", 1, _MAX_ENCODE_RATE, " Hz")
        frequency = _arguments.single(frequency, "frequency")
        if not 0.0 <= frequency <= rate / 2:
            raise ValueError("frequency must be 0..%g Hz at %d Hz, not %g" % (rate / 2, rate, frequency))
        size = _lib.bft8x_encode_size(self.protocol, rate)
        if size < 0:
            raise _fail(size, "no waveform at %d Hz" % rate)
        samples = array("f", bytes(4 * size))
        buffer = (ctypes.c_float * size).from_buffer(samples)
        received = ctypes.create_string_buffer(_TEXT_SIZE)
        with self._lock:
            n = _lib.bft8x_encode(self._open(), data, _ENCODE_STRICT if strict else 0, frequency, rate,
                                  self.protocol, buffer, size, received)
        del buffer
        if n < 0:
            raise self._text_failure(n, text, data)
        del samples[n:]
        return Encoded(samples, _text(received.value))

    def _text_failure(self, code, text, data):
        if code == _E_INEXACT:
            received = ctypes.create_string_buffer(_TEXT_SIZE)
            payload = (ctypes.c_uint8 * _PAYLOAD_BYTES)()
            _lib.bft8x_pack(None, data, 0, payload, received)
            return ValueError("text %r would be received as %r" % (text, _text(received.value)))
        if code == _E_TEXT:
            hint = "; nothing folds case" if data != data.upper() else ""
            return ValueError("text cannot be sent: %r fits no FT8/FT4 message type%s" % (text, hint))
        return _fail(code, "text %r" % (text,))


def tones(payload, protocol: int = FT8) -> bytes:
    """The channel symbols of a payload: 79 tones (0..7) for FT8, 105 (0..3) for FT4."""
    protocol = _arguments.protocol(protocol, PROTOCOLS)
    bits = _payload(payload)
    out = (ctypes.c_uint8 * _MAX_TONES)()
    n = _library().bft8x_tones(protocol, bits, out, _MAX_TONES)
    if n < 0:
        raise _fail(n, "tones")
    return bytes(out[:n])
