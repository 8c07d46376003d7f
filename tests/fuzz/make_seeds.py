#!/usr/bin/python3
"""Writes the seed corpora of the fuzz targets into tests/fuzz/corpus/<target>/.

Each seed is laid out as its target's Reader consumes it (fuzz_input.h): plain bytes, little-endian
integers, length-prefixed texts. Run it again after changing a target's input layout.
"""
import io
import json
import math
import os
import struct
import wave

HERE = os.path.dirname(os.path.abspath(__file__))

TEXTS = [
    "CQ AA1AA FN42", "AA1AA AB2CD R-15", "AB2CD AA1AA RR73", "CQ DX AA1AA FN42", "AA1AA AB2CD/P FN42",
    "CQ PJ4/AB2CD", "TNX 73 GL", "", "CQ  AA1AA FN42", "CQ 007 AA1AA", "PJ4/AB2CD AA1AA 73",
    "AA1AA/R AB2CD/P", "PJ4/AB2CD <AA1AA> 73", "3DA0XYZ AA1AA", "3XA1ABC AA1AA -05", "HELLO WORLD",
    "AA1AA AB2CD +332", "AA1AA AB2CD R-35", "ABC+-./?12345", "CQ dx AA1AA FN42", "AA1AA\x80 AB2CD",
]

# Payloads of known texts (bytes 0..9).
PAYLOADS = [
    "00 00 00 22 91 96 69 8A 19 88", "52 32 CD 32 93 40 4B BF A9 08", "52 68 09 72 91 96 69 9F A4 C8",
    "00 00 46 F2 91 96 69 8A 19 88", "52 32 CD 32 93 40 4B CA 19 90", "00 00 01 A3 A3 0C F2 BF 60 60",
    "63 ED CE 93 45 4C 9F F0 00 00", "00 00 00 00 00 00 00 00 00 00", "FF FF FF FF FF FF FF FF FF F8",
    "FF FF FF FF FF FF FF FF FE 80",
]


def text(s):
    b = s.encode("latin-1")
    return bytes([len(b)]) + b


def write(target, name, data):
    folder = os.path.join(HERE, "corpus", target)
    os.makedirs(folder, exist_ok=True)
    with open(os.path.join(folder, name), "wb") as f:
        f.write(data)


def u16(v):
    return struct.pack("<H", v)


def i32(v):
    return struct.pack("<i", v)


def frequency(hz, lo=-500.0, hi=6000.0):
    """pick_float in its range mode: a 16-bit fraction of [lo, hi]."""
    return bytes([0]) + u16(round((hz - lo) / (hi - lo) * 65535))


def main():
    for i, t in enumerate(TEXTS):
        write("fuzz_payload_pack", "text%02d" % i, t.encode("latin-1"))

    for i, p in enumerate(PAYLOADS):
        write("fuzz_payload_unpack", "payload%02d" % i, bytes.fromhex(p) + bytes([0]))
    # The compound message "CQ PJ4/AB2CD" and a standard one after their callsigns are known.
    write("fuzz_payload_unpack", "known00", bytes.fromhex(PAYLOADS[5]) + bytes([2]) + text("AA1AA PJ4/AB2CD")
          + text("AB2CD AA1AA"))
    write("fuzz_payload_unpack", "known01", bytes.fromhex(PAYLOADS[2]) + bytes([1]) + text("AB2CD AA1AA"))

    # fuzz_encode: flags, protocol, frequency, rate (table index), max_samples mode, text.
    for i, (proto, rate_index, max_mode, t) in enumerate([
            (0, 0, 0, "CQ AA1AA FN42"), (200, 0, 0, "CQ AA1AA FN42"), (0, 3, 3, "AA1AA AB2CD R-15"),
            (0, 9, 0, "TNX 73 GL"), (200, 11, 0, "CQ PJ4/AB2CD"), (0, 14, 0, "AA1AA AB2CD"),
            (0, 0, 8, "cq aa1aa"), (0, 18, 0, "CQ AA1AA FN42"), (0, 23, 0, "AA1AA AB2CD 73"),
            (200, 25, 4, "CQ DX AA1AA FN42"), (0, 8, 0, "AA1AA AB2CD")]):
        write("fuzz_encode", "seed%02d" % i, bytes([0, proto]) + frequency(1000.0) + bytes([rate_index, max_mode])
              + text(t))

    # Decoders' audio: mode 2 = transmissions + noise + extremes.
    def transmissions(signals, sigma, extremes=0, mode=2):
        out = bytes([mode, len(signals) - 1])
        for t, hz, start, amp in signals:
            out += text(t) + frequency(hz, 0.0, 3500.0) + bytes([round((start + 2.0) * 255 / 16)])
            out += frequency(amp, 0.0, 2.0)
        out += bytes([sigma]) + i32(12345) + bytes([extremes])
        for k in range(extremes):
            out += i32(1000 + 7919 * k) + bytes([k])
        return out

    busy = [("CQ AA1AA FN42", 1000.0, 0.5, 1.0), ("AB2CD AA1AA RR73", 1500.0, 0.3, 0.5),
            ("TNX 73 GL", 2200.0, 0.7, 0.8)]
    # fuzz_decode: flags, protocol, rate index, num_samples mode, out_size index, audio.
    write("fuzz_decode", "ft8", bytes([0, 0, 0, 0, 13]) + transmissions(busy, 32))
    write("fuzz_decode", "ft4", bytes([0, 200, 0, 0, 13]) + transmissions(busy[:2], 32))
    write("fuzz_decode", "ft8_nan", bytes([0, 0, 0, 0, 13]) + transmissions(busy[:1], 16, 20))
    write("fuzz_decode", "ft8_6207", bytes([0, 0, 4, 0, 13]) + transmissions(busy[:1], 16))
    write("fuzz_decode", "ft8_short_out", bytes([0, 0, 0, 0, 9]) + transmissions(busy[:1], 16))
    write("fuzz_decode", "raw", bytes([0, 0, 0, 0, 13, 0]) + struct.pack("<8f", 1.0, -1.0, 1e30, -1e-40,
                                                                       float("nan"), float("inf"), 0.0, 3.0))
    # fuzz_decode2: flags, num_samples index, depth index, out_size index, tuned, my_call, his_call, audio.
    write("fuzz_decode2", "plain", bytes([0, 0, 0, 13, 0]) + text("") + text("") + transmissions(busy, 32))
    write("fuzz_decode2", "ap", bytes([0, 0, 7, 13, 0]) + text("AA1AA") + text("AB2CD")
          + transmissions([("AA1AA AB2CD RR73", 1200.0, 0.5, 0.1)], 64))
    write("fuzz_decode2", "odd_calls", bytes([0, 2, 12, 13, 0]) + text("aa1aa\xff") + text("X" * 100)
          + transmissions(busy[:1], 32, 10))

    # fuzz_bft8x_decode: flags (1 defaults, 2 calls), protocol, rate, decoder and budget (table
    # indices); without defaults protocol again, freq_min, freq_max, effort, start_time, passes; my and
    # his call; num_samples (u32, then < 128 for a whole slot); audio; record capacity (index).
    def bft8x_decode(flags, protocol, rate, decoder, budget, capacity, calls=("", ""), signals=busy, extra=b""):
        return (bytes([flags, protocol, rate, decoder, budget]) + extra + text(calls[0]) + text(calls[1])
                + i32(0) + bytes([0]) + transmissions(signals, 32) + bytes([capacity]))

    write("fuzz_bft8x_decode", "basic_ft8", bft8x_decode(1, 0, 0, 1, 0, 0))
    write("fuzz_bft8x_decode", "deep_calls", bft8x_decode(3, 0, 0, 2, 0, 0, ("AB2CD", "AA1AA")))
    write("fuzz_bft8x_decode", "best_ft4", bft8x_decode(1, 150, 0, 0, 0, 0, signals=busy[:2]))
    write("fuzz_bft8x_decode", "truncated", bft8x_decode(1, 0, 0, 1, 0, 1))
    write("fuzz_bft8x_decode", "budget_1ms", bft8x_decode(1, 0, 0, 0, 1, 0))
    write("fuzz_bft8x_decode", "deep_48000", bft8x_decode(1, 0, 4, 2, 3, 0))
    write("fuzz_bft8x_decode", "config", bft8x_decode(0, 0, 0, 1, 0, 0, extra=bytes([0]) + frequency(200.0, -100.0, 4000.0)
                                                      + frequency(3000.0, -100.0, 6000.0) + bytes([3])
                                                      + frequency(-0.5, -16.0, 16.0) + bytes([0])))

    # fuzz_bft8x_encode: flags (1 an object), the object's known texts (count, texts), text, pack
    # flags (index), a raw payload, tones (protocol, room index), encode (frequency, rate index,
    # protocol, room mode).
    def bft8x_encode(t, pack_flags=0, known=None, protocol=0, rate=0):
        head = bytes([0]) if known is None else bytes([1, len(known)]) + b"".join(text(k) for k in known)
        return (head + text(t) + bytes([pack_flags]) + bytes.fromhex(PAYLOADS[1]) + bytes([protocol, 0])
                + frequency(1000.0, -100.0, 7000.0) + bytes([rate, protocol, 0]))

    write("fuzz_bft8x_encode", "plain", bft8x_encode("CQ AA1AA FN42"))
    write("fuzz_bft8x_encode", "strict_inexact", bft8x_encode("AA1AA AB2CD QSO", pack_flags=2))
    write("fuzz_bft8x_encode", "hashed_words", bft8x_encode("HELLO WORLD", pack_flags=2))
    write("fuzz_bft8x_encode", "colliding", bft8x_encode("B3K9PNM84I3 <I1BH> RRR", 2, ["CQ I1BH", "CQ NA7TT"]))
    write("fuzz_bft8x_encode", "known_ft4_48000", bft8x_encode("PJ4/AB2CD <AA1AA> 73", 0, ["AA1AA AB2CD"], 150, 1))
    write("fuzz_bft8x_encode", "blank", bft8x_encode("   "))

    tool_seeds()


def tool_seeds():
    """The seeds of the tool's readers: files and texts as the tool meets them."""
    configs = {
        "station": "# station\ncall = AA1AA\nlocator = FN42\ndial = 14.074M\n",
        "radio": "radio = 1\nradio-port = /dev/ttyUSB0\nradio-baud = 38400\nptt = cat\nptt-port = -\n",
        "spaces": "  call=AB2CD  \r\n\n\t# note\n device = default \n",
        "unknown": "colour = blue\n",
        "repeated": "call = AA1AA\ncall = AB2CD\n",
        "no_value": "call =\n",
    }
    for name, t in configs.items():
        write("fuzz_config_file", name, t.encode())

    texts = [
        (0, "2026-12-22T12:00:07Z"), (0, "20261222_120007"), (0, "2026-02-28 23:59:59.250"), (0, "2024-02-29T00:00:00"),
        (0, "2026-02-31T00:00:00Z"), (1, "14074000"), (1, "14.074M"), (1, "7.0475M:FT4"), (1, "14080k:ft4"),
        (2, "127.0.0.1:8073"), (2, "[::1]:8073"), (2, "8073"), (2, "mqtt://broker:1883/bft8/spots"),
        (3, "-12.5"), (3, "90s"), (3, "2026-12-22 05:50"), (3, "7d"), (3, "18446744073709551615"),
        (4, "cf32_be"), (4, "70CM"), (4, "kiss"),
        (5, "bft8-state 1\nslot 1798000000000\ndropped 3\nAA1AA\nAB2CD/P\n"),
    ]
    for i, (selector, t) in enumerate(texts):
        write("fuzz_tool_text", "text%02d" % i, bytes([selector]) + t.encode())

    # fuzz_slot_job: job (< 128) or result, headers (count, then a name index and a value each), body.
    def headers(pairs):
        names = ["Bft8-Receiver", "Bft8-Segment", "Bft8-Mode", "Bft8-Dial", "Bft8-Slot", "Bft8-Prev-Slot",
                 "Bft8-Start", "Bft8-Gain", "Bft8-Rate"]
        return bytes([len(pairs)]) + b"".join(bytes([names.index(n)]) + text(v) for n, v in pairs)

    key = [("Bft8-Receiver", "home-1"), ("Bft8-Segment", "14074000-FT8"), ("Bft8-Mode", "FT8"),
           ("Bft8-Dial", "14074000"), ("Bft8-Slot", "1798000000000")]
    job = key + [("Bft8-Prev-Slot", "1797999985000"), ("Bft8-Start", "-0.5"), ("Bft8-Gain", "8192.5"),
                 ("Bft8-Rate", "12000")]
    samples = b"".join(struct.pack("<h", round(8000 * math.sin(i * 0.3))) for i in range(64))
    write("fuzz_slot_job", "job", bytes([0]) + headers(job) + samples)
    write("fuzz_slot_job", "job_odd_body", bytes([0]) + headers(job) + samples[:7])
    records = ("-12\t0.5\t1234.5\t1\t0\t0\t1\t0\tCQ AA1AA FN42\n"
               "3\t-0.1\t2000\t2\t1\t2\t0\t0\tAA1AA <AB2CD> RR73\n")
    write("fuzz_slot_job", "result", bytes([200]) + headers(key) + records.encode())
    write("fuzz_slot_job", "result_unended", bytes([200]) + headers(key) + records.encode()[:-1])

    # Complex samples of a tone at a quarter of full scale, in each headerless format.
    tone = [(0.25 * math.cos(0.1 * i), 0.25 * math.sin(0.1 * i)) for i in range(200)]
    packers = {
        "cu8": lambda v: bytes([min(255, max(0, round(v * 127.5 + 127.5)))]),
        "ci8": lambda v: struct.pack("<b", round(v * 127)),
        "ci16_le": lambda v: struct.pack("<h", round(v * 32767)),
        "ci16_be": lambda v: struct.pack(">h", round(v * 32767)),
        "cf32_le": lambda v: struct.pack("<f", v),
        "cf32_be": lambda v: struct.pack(">f", v),
    }
    raw = {name: b"".join(pack(i) + pack(q) for i, q in tone) for name, pack in packers.items()}
    # fuzz_iq_raw: format index (its table), piece size, samples.
    for index, name in [(0, "cu8"), (1, "ci8"), (3, "ci16_le"), (4, "ci16_be"), (6, "cf32_le"), (7, "cf32_be")]:
        write("fuzz_iq_raw", name, bytes([index, 17]) + raw[name])
    write("fuzz_iq_raw", "cf32_specials", bytes([5, 3]) + struct.pack("<6f", float("nan"), float("inf"), -0.0,
                                                                       1e-45, 3e38, -1.0) + b"\x01")

    # fuzz_sigmf: flags (name picked: meta, data or base; 4 gives a rate, 8 a centre), metadata, data.
    def sigmf(flags, datatype, data, capture=None, rate=48000):
        meta = {"global": {"core:datatype": datatype, "core:version": "1.2.0"},
                "captures": [capture if capture is not None else
                             {"core:sample_start": 0, "core:frequency": 14074000,
                              "core:datetime": "2026-12-22T12:00:07.250Z"}],
                "annotations": []}
        if rate:
            meta["global"]["core:sample_rate"] = rate
        body = json.dumps(meta).encode()
        return bytes([flags]) + u16(len(body)) + body + data

    write("fuzz_sigmf", "cf32", sigmf(0, "cf32_le", raw["cf32_le"]))
    write("fuzz_sigmf", "ci16_by_data", sigmf(1, "ci16_le", raw["ci16_le"]))
    write("fuzz_sigmf", "cu8_by_base", sigmf(2, "cu8", raw["cu8"]))
    write("fuzz_sigmf", "no_rate_given", sigmf(4 | 8, "ci8", raw["ci8"], capture={"core:header_bytes": 16}, rate=0))
    write("fuzz_sigmf", "impossible_date", sigmf(0, "cf32_be", raw["cf32_be"],
                                                 capture={"core:frequency": 7074000,
                                                          "core:datetime": "2026-02-31T23:59:60.5Z"}))
    write("fuzz_sigmf", "real_type", sigmf(0, "rf32_le", raw["cf32_le"]))

    # fuzz_sound_file: extension index (.wav .flac .aiff .caf .ogg), then the file.
    def wav(channels, frames, rate=48000):
        out = io.BytesIO()
        with wave.open(out, "wb") as w:
            w.setnchannels(channels)
            w.setsampwidth(2)
            w.setframerate(rate)
            w.writeframes(b"".join(struct.pack("<h", round(8000 * math.sin(0.05 * i + c)))
                                   for i in range(frames) for c in range(channels)))
        return out.getvalue()

    write("fuzz_sound_file", "iq_wav", bytes([0]) + wav(2, 400))
    write("fuzz_sound_file", "mono_wav", bytes([0]) + wav(1, 400, 12000))
    write("fuzz_sound_file", "wav_3072000", bytes([0]) + wav(1, 200, 3072000))
    try:
        import soundfile  # libsndfile's own writer, for the compressed and other container formats
    except ImportError:
        return
    for index, fmt in [(1, "FLAC"), (2, "AIFF"), (3, "CAF"), (4, "OGG")]:
        out = io.BytesIO()
        frames = [[0.25 * math.sin(0.05 * i), 0.25 * math.cos(0.05 * i)] for i in range(400)]
        soundfile.write(out, frames, 48000, format=fmt)
        write("fuzz_sound_file", "iq_" + fmt.lower(), bytes([index]) + out.getvalue())


if __name__ == "__main__":
    main()
