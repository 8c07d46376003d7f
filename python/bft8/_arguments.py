"""Argument checks shared by both bindings, with the rules of the bft8 tool: callsigns in either case
(passed on in capitals), a worked station's callsign only with the own one, whole numbers for counts and rates
(Python and numpy integers alike, never bool or float), frequencies that fit single precision."""

import math
import operator
import struct
from typing import Optional

FLOAT_MAX = struct.unpack("<f", b"\xff\xff\x7f\x7f")[0]  # largest finite single-precision value
INT_MAX = 2**31 - 1


class ArgumentTypeError(TypeError, ValueError):
    """An argument of the wrong type. It is a TypeError; it is also a ValueError because the first
    binding reported every bad argument as ValueError, and its callers may catch that."""


def whole(value, name) -> int:
    """value as an int when it is a Python or numpy integer (not bool)."""
    if isinstance(value, bool):
        raise ArgumentTypeError("%s must be a whole number, not %r" % (name, value))
    try:
        return operator.index(value)
    except TypeError:
        raise ArgumentTypeError("%s must be a whole number, not %r" % (name, value)) from None


def whole_in(value, name, low, high, unit="") -> int:
    number = whole(value, name)
    if not low <= number <= high:
        raise ValueError("%s must be %d..%d%s, not %d" % (name, low, high, unit, number))
    return number


def single(value, name) -> float:
    """value as a float that single precision holds: finite and within its range."""
    if isinstance(value, bool) or isinstance(value, (str, bytes)):
        raise ArgumentTypeError("%s must be a number, not %r" % (name, value))
    try:
        number = float(value)
    except (TypeError, ValueError):
        raise ArgumentTypeError("%s must be a number, not %r" % (name, value)) from None
    if not math.isfinite(number):
        raise ValueError("%s must be finite, not %r" % (name, number))
    if abs(number) > FLOAT_MAX:
        raise ValueError("%s %r overflows single precision (at most %.7g)" % (name, number, FLOAT_MAX))
    return number


def protocol(value, known) -> int:
    """A protocol constant (bft8.FT8 or bft8.FT4) as an int; `known` maps each value to its name."""
    number = whole(value, "protocol")
    if number not in known:
        names = " or ".join("bft8.%s (%d)" % (name, v) for v, name in sorted(known.items()))
        raise ValueError("protocol must be %s, not %r" % (names, value))
    return number


def text_bytes(text, what="text") -> bytes:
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


def calls(my_call, his_call):
    """The own and the worked callsign as bytes (None when not given or empty), checked as the tool
    checks them: in either case (passed on in capitals, as they travel), and his_call only together
    with my_call."""
    mine = _call(my_call, "my_call")
    his = _call(his_call, "his_call")
    if his and not mine:
        raise ValueError("his_call needs my_call")
    return mine, his


def _call(call, what) -> Optional[bytes]:
    if call is None:
        return None
    return text_bytes(call, what).upper() or None
