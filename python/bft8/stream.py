"""Binding of bft8x streams: live audio pushed as it arrives, records and events taken as they come.

A Stream owns a bft8x decoder and a worker thread in the library. Audio of any length is pushed in
any chunk size (push never waits for decoding and the library obtains no memory for it); the worker
cuts UTC slots, decodes each in early passes before the slot ends and in a final pass after it,
and queues records and events, which poll() takes without waiting and iteration takes as they come.

    with bft8.Stream(bft8.FT8, sample_rate=48000) as stream:
        stream.set_time(time.time())             # UTC of the next sample pushed
        stream.push(numpy_block)                 # float32, float64 or int16, any length
        for item in stream.poll():
            if isinstance(item, bft8.StreamRecord):
                print(item.slot_utc, "early" if not item.final else "", item.record.text)

A message is reported once per slot; a later pass that measures it noticeably differently gives a
StreamRecord whose `improves` names the id of the record it replaces.
"""

import ctypes
import math
import threading
from typing import Iterator, List, NamedTuple, Optional, Union

from . import _arguments
from ._constants import CONTACT_STATES, FT4, FT8
from . import decoder as _decoder

# Values of bft8x.h.
_ITEM_RECORD, _ITEM_PASS, _ITEM_GAP, _ITEM_OVERRUN, _ITEM_LATE, _ITEM_SKIPPED = range(1, 7)
_EVENT_NAMES = {_ITEM_PASS: "pass", _ITEM_GAP: "gap", _ITEM_OVERRUN: "overrun", _ITEM_LATE: "late",
                _ITEM_SKIPPED: "skipped"}
_STREAM_EARLY, _STREAM_CLOCK_CORRECTION = 1, 2
_POLL_ITEMS = 256
_WAIT_MS = 200        # how long iteration waits before it looks again whether the stream ended
_IDLE_LIMIT_MS = 600000


class _Item(ctypes.Structure):
    _fields_ = [("kind", ctypes.c_int), ("slot_utc", ctypes.c_double), ("final", ctypes.c_int),
                ("audio_end", ctypes.c_float), ("id", ctypes.c_int), ("improves", ctypes.c_int),
                ("record", _decoder._Record), ("records", ctypes.c_int), ("messages", ctypes.c_int),
                ("seconds", ctypes.c_float), ("level_db", ctypes.c_float), ("peak", ctypes.c_float),
                ("clipped", ctypes.c_int), ("silent", ctypes.c_int), ("clock_offset", ctypes.c_float),
                ("clock_uncertainty", ctypes.c_float), ("clock_applied", ctypes.c_float)]


class StreamRecord(NamedTuple):
    """A decoded message of a stream. slot_utc: UTC (s since 1970) of its slot's boundary; final: from
    the final pass (else an early one); audio_end: s after the boundary where the pass's audio ended;
    id: this record's id; improves: 0 for a message new in its slot, else the id of the record it
    replaces; record: the bft8.Record (its time relative to the slot boundary)."""
    slot_utc: float
    final: bool
    audio_end: float
    id: int
    improves: int
    record: _decoder.Record


class StreamEvent(NamedTuple):
    """Something a stream tells beside records. kind: "pass" (a pass over a slot ended; the final
    one carries the slot's summary), "gap" (audio missing: the time was set past the audio's end),
    "overrun" (audio dropped because decoding fell behind), "late" (an early pass skipped: the audio
    had already reached the next pass), "skipped" (a slot not decoded: its audio began after its
    transmissions started). seconds: the pass's wall time, or the audio missing. The other fields
    belong to passes: records given, and for the final pass the slot's distinct messages, its rms
    level in dB below full scale, its peak, whether it clips or is silent, and the clock estimate
    (offset and uncertainty in s, uncertainty None without an estimate) and the correction applied."""
    kind: str
    slot_utc: float
    final: bool
    audio_end: float
    records: int
    messages: int
    seconds: float
    level_db: float
    peak: float
    clipped: bool
    silent: bool
    clock_offset: float
    clock_uncertainty: Optional[float]
    clock_applied: float


_bound = None
_bind_lock = threading.Lock()


def _library():
    """The bft8x library with the stream functions bound."""
    global _bound
    with _bind_lock:
        if _bound is None:
            lib = _decoder._library()
            c_int, c_void_p, c_char_p = ctypes.c_int, ctypes.c_void_p, ctypes.c_char_p
            signatures = {
                "bft8x_stream_create": (c_int, [ctypes.POINTER(_decoder._Config), ctypes.POINTER(c_void_p)]),
                "bft8x_stream_destroy": (None, [c_void_p]),
                "bft8x_stream_set_time": (c_int, [c_void_p, ctypes.c_double]),
                "bft8x_stream_push": (c_int, [c_void_p, ctypes.POINTER(ctypes.c_float), c_int]),
                "bft8x_stream_end": (c_int, [c_void_p]),
                "bft8x_stream_poll": (c_int, [c_void_p, ctypes.POINTER(_Item), c_int]),
                "bft8x_stream_wait": (c_int, [c_void_p, c_int]),
                "bft8x_stream_idle": (c_int, [c_void_p, c_int]),
                "bft8x_stream_set_options": (c_int, [c_void_p, c_int]),
                "bft8x_stream_set_calls": (c_int, [c_void_p, c_char_p, c_char_p]),
                "bft8x_stream_set_contact": (c_int, [c_void_p, c_int]),
                "bft8x_stream_save_callsigns": (c_int, [c_void_p, c_char_p, c_int]),
                "bft8x_stream_restore_callsigns": (c_int, [c_void_p, c_char_p, c_int]),
            }
            for name, (result, arguments) in signatures.items():
                function = getattr(lib, name)
                function.restype = result
                function.argtypes = arguments
            _bound = lib
        return _bound


def _convert(item) -> Union[StreamRecord, StreamEvent]:
    if item.kind == _ITEM_RECORD:
        return StreamRecord(item.slot_utc, bool(item.final), item.audio_end, item.id, item.improves,
                            _decoder.Decoder._record(item.record))
    return StreamEvent(_EVENT_NAMES.get(item.kind, str(item.kind)), item.slot_utc, bool(item.final),
                       item.audio_end, item.records, item.messages, item.seconds, item.level_db, item.peak,
                       bool(item.clipped), bool(item.silent), item.clock_offset,
                       item.clock_uncertainty if item.clock_uncertainty >= 0 else None, item.clock_applied)


class Stream(_decoder._Handle):
    """A bft8x stream for one protocol and sample rate; a context manager that releases it at the
    end (close() does the same; items not taken are lost).

    The keyword settings are those of bft8.Decoder (decoder, effort, passes, freq_min, freq_max,
    time_budget_ms, my_call, his_call) and: early (run the early passes, default True),
    clock_correction (cut the slots by the clock estimate, default False), predictions (decode each
    slot also with the next steps of the contacts heard before it, records with bft8.AP_PREDICTED;
    default False).

    push(), set_time() and end() make up the producer side: call them from one thread at a time.
    poll(), wait() and iteration may run in other threads meanwhile."""

    _noun = "stream"

    _handle = None

    def __init__(self, protocol: int = FT8, sample_rate: int = 12000, *, early: bool = True,
                 clock_correction: bool = False, predictions: bool = False, my_call: Optional[str] = None,
                 his_call: Optional[str] = None, **settings):
        if "start_time" in settings:
            raise TypeError("a Stream cuts its own slot windows: start_time does not apply")
        # The decoder's own checks of every setting, then its configuration.
        probe = _decoder.Decoder(protocol, sample_rate, **settings)
        config = probe._config
        probe.close()
        config.predictions = 1 if predictions else 0
        lib = _library()
        handle = ctypes.c_void_p()
        code = lib.bft8x_stream_create(ctypes.byref(config), ctypes.byref(handle))
        if code < 0:
            raise _decoder._fail(code, "cannot create the stream")
        self._handle = handle
        self._config = config
        self._producer = threading.Lock()
        self._items = (_Item * _POLL_ITEMS)()
        self._poll_lock = threading.Lock()
        self._ended = False
        self.set_options(early=early, clock_correction=clock_correction)
        if my_call:
            self.set_calls(my_call, his_call)

    @property
    def protocol(self) -> int:
        return self._config.protocol

    @property
    def sample_rate(self) -> int:
        return self._config.sample_rate

    @property
    def closed(self) -> bool:
        return self._handle is None

    def close(self) -> None:
        """Stops the worker (a pass under way ends first) and releases the stream."""
        handle, self._handle = self._handle, None
        if handle is not None:
            _library().bft8x_stream_destroy(handle)

    def set_time(self, utc: float) -> None:
        """The UTC (s since 1970) of the next sample pushed: before the first push, and again after
        any interruption."""
        if isinstance(utc, bool) or not isinstance(utc, (int, float)):
            raise _arguments.ArgumentTypeError("utc must be a number of seconds, not %s" % type(utc).__name__)
        value = float(utc)
        if not math.isfinite(value) or value < 0:
            raise ValueError("utc must be a finite time since 1970, not %r" % (utc,))
        with self._producer:
            code = _library().bft8x_stream_set_time(self._open(), value)
        if code < 0:
            raise _decoder._fail(code, "time refused")

    def push(self, samples) -> None:
        """Appends mono audio at the stream's rate: float32, float64 or int16 values (a numpy array,
        array, memoryview or any buffer) or a list of numbers. Never waits for decoding; audio the
        library has no room for is dropped and reported as an "overrun" event."""
        try:
            used = len(samples) if isinstance(samples, (list, tuple)) else memoryview(samples).shape[0]
        except (TypeError, IndexError):
            used = 0  # not a buffer, or no dimension: _audio names what is wrong
        pointer, count, keep = _decoder._audio(samples, used)
        with self._producer:
            code = _library().bft8x_stream_push(self._open(), pointer, count)
        del keep
        if code < 0:
            raise _decoder._fail(code, "push refused (set_time() must come first)")
        self._ended = False

    def end(self) -> None:
        """The audio pushed so far is all: the slots being assembled get their final pass now."""
        with self._producer:
            _library().bft8x_stream_end(self._open())
        self._ended = True

    def poll(self) -> List[Union[StreamRecord, StreamEvent]]:
        """The items waiting, oldest first, without waiting (an empty list when there are none)."""
        with self._poll_lock:
            n = _library().bft8x_stream_poll(self._open(), self._items, _POLL_ITEMS)
            return [_convert(self._items[i]) for i in range(max(n, 0))]

    def wait(self, timeout: float) -> int:
        """Waits up to timeout s (0..60) for an item; the number waiting."""
        ms = int(round(_arguments.single(timeout, "timeout") * 1000))
        if not 0 <= ms <= 60000:
            raise ValueError("timeout must be 0..60 s, not %r" % (timeout,))
        return _library().bft8x_stream_wait(self._open(), ms)

    def idle(self, timeout: float = 600.0) -> bool:
        """Waits up to timeout s until every pass the audio pushed so far makes due has run."""
        ms = int(round(_arguments.single(timeout, "timeout") * 1000))
        if not 0 <= ms <= _IDLE_LIMIT_MS:
            raise ValueError("timeout must be 0..600 s, not %r" % (timeout,))
        return _library().bft8x_stream_idle(self._open(), ms) == 1

    def __iter__(self) -> Iterator[Union[StreamRecord, StreamEvent]]:
        """The items as they come, waiting for them; ends once end() was called and every pass it
        made due has run and been taken, or when the stream is closed."""
        while not self.closed:
            items = self.poll()
            yield from items
            if items:
                continue
            if self._ended and self.idle(0) and not self.waiting():
                return
            if not self.closed:
                self.wait(_WAIT_MS / 1000.0)

    def waiting(self) -> int:
        """The number of items waiting, without taking them."""
        return _library().bft8x_stream_wait(self._open(), 0)

    def set_options(self, *, early: bool = True, clock_correction: bool = False) -> None:
        """Early passes on or off, and whether slots are cut by the clock estimate, for the slots
        opened from now on."""
        flags = (_STREAM_EARLY if early else 0) | (_STREAM_CLOCK_CORRECTION if clock_correction else 0)
        code = _library().bft8x_stream_set_options(self._open(), flags)
        if code < 0:
            raise _decoder._fail(code, "options refused")

    def set_calls(self, my_call: Optional[str] = None, his_call: Optional[str] = None) -> None:
        """As bft8.Decoder.set_calls, for the passes from now on."""
        mine, his = _arguments.calls(my_call, his_call)
        code = _library().bft8x_stream_set_calls(self._open(), mine, his)
        if code < 0:
            raise _decoder._fail(code, "callsigns %r, %r refused" % (my_call, his_call))

    def set_contact(self, state: int) -> None:
        """As bft8.Decoder.set_contact, for the passes from now on."""
        number = _arguments.whole(state, "state")
        if number not in CONTACT_STATES:
            raise ValueError("state must be one of bft8.CONTACT_*, not %r" % (state,))
        code = _library().bft8x_stream_set_contact(self._open(), number)
        if code < 0:
            raise _decoder._fail(code, "contact state %r refused" % (state,))

    def save_callsigns(self) -> str:
        """The stream's callsign table as text, to restore after a restart."""
        lib = _library()
        size = lib.bft8x_stream_save_callsigns(self._open(), None, 0)
        if size < 0:
            raise _decoder._fail(size, "callsign table not saved")
        out = ctypes.create_string_buffer(size)
        lib.bft8x_stream_save_callsigns(self._open(), out, size)
        return out.value.decode("ascii")

    def restore_callsigns(self, text: str) -> int:
        """Teaches the table the callsigns of a text save_callsigns made; the number learnt."""
        data = text.encode("ascii") if isinstance(text, str) else bytes(text)
        code = _library().bft8x_stream_restore_callsigns(self._open(), data, len(data))
        if code < 0:
            raise _decoder._fail(code, "not a saved callsign table")
        return code
