// bft8x's encoding side on fuzzed arguments, with or without a decoder object whose callsign table
// first learns up to three fuzzed texts: bft8x_pack (text, flags), bft8x_unpack of fuzzed payloads,
// bft8x_tones, bft8x_encode (frequency, rate, protocol, capacity) and bft8x_describe_text. Checks
// every result against the documented codes, the guards around every output, that a failed encode
// writes nothing, that a packed text's `received` is what unpacking its payload shows, that STRICT
// accepts only texts received as written and that a description agrees with bft8x_pack.
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "bft8x.h"
#include "fuzz_input.h"

using bft8_fuzz::Guarded;
using bft8_fuzz::Reader;

namespace {

constexpr int int_min = std::numeric_limits<int>::min();
constexpr int int_max = std::numeric_limits<int>::max();

// Values here other than 0 and BFT8X_ENCODE_STRICT exist to be refused: check_pack accepts nothing
// but BFT8X_E_ARGUMENT for them.
const int flag_values[] = {0, 0, BFT8X_ENCODE_STRICT, 2, -1, int_min};
const int rates[] = {12000, 48000, 44100, 8000, 6000, 1, 0, -1, 384001, int_max, int_min};
// 79 and 105 are the exact tone counts of FT8 and FT4, and 78 and 104 are one short of them. The
// others try no room, a negative room and a claim far beyond the real buffer.
const int tone_room[] = {79, 105, 78, 104, 0, -1, int_max};

// The search stops at `size`, so a buffer without a terminator is never read past its end. Call
// this before a buffer is handed to strcmp or compared as a string.
bool terminated(const char* text, size_t size) { return std::memchr(text, 0, size) != nullptr; }

void check_pack(bft8x_decoder* decoder, const std::string& text, int flags) {
    Guarded<uint8_t> payload(BFT8X_PAYLOAD_BYTES, 0xA5);
    Guarded<char> received(BFT8X_TEXT_SIZE, '\x5a');
    const int rc = bft8x_pack(decoder, text.c_str(), flags, payload.data(), received.data());
    FUZZ_CHECK(payload.guards_intact() && received.guards_intact());
    // Unknown flags have one permitted answer, and the outputs are not looked at after it beyond
    // their guards.
    if (flags != 0 && flags != BFT8X_ENCODE_STRICT) {
        FUZZ_CHECK(rc == BFT8X_E_ARGUMENT);
        return;
    }
    FUZZ_CHECK(rc == BFT8X_OK || rc == BFT8X_E_TEXT || rc == BFT8X_E_INEXACT);
    if (rc != BFT8X_OK) return;
    FUZZ_CHECK(terminated(received.data(), BFT8X_TEXT_SIZE));
    FUZZ_CHECK(received.data()[0] != '\0');
    // The comparison covers the whole string, so a text that was changed in any way on packing,
    // even in case or spacing, must not have succeeded under STRICT.
    if (flags == BFT8X_ENCODE_STRICT) FUZZ_CHECK(text == received.data());
    // The received form is what a receiver that knows the text's callsigns shows: the object itself,
    // or without one a fresh object that heard the text.
    bft8x_decoder* receiver = decoder;
    if (!decoder) {
        bft8x_config config;
        bft8x_config_init(&config, BFT8X_FT8);
        FUZZ_CHECK(bft8x_decoder_create(&config, &receiver) == BFT8X_OK);
        uint8_t again[BFT8X_PAYLOAD_BYTES];
        // This call is what teaches the fresh receiver the callsigns, so it has to come before
        // bft8x_unpack. It also shows that packing with an object gives the same payload bytes as
        // packing without one.
        FUZZ_CHECK(bft8x_pack(receiver, text.c_str(), 0, again, nullptr) == BFT8X_OK);
        FUZZ_CHECK(std::memcmp(again, payload.data(), sizeof again) == 0);
    }
    char shown[BFT8X_TEXT_SIZE];
    FUZZ_CHECK(bft8x_unpack(receiver, payload.data(), shown, nullptr, nullptr) == BFT8X_OK);
    FUZZ_CHECK(std::strcmp(shown, received.data()) == 0);
    // Only the receiver made here is destroyed. A decoder passed in belongs to
    // LLVMFuzzerTestOneInput, which goes on using it in later checks.
    if (!decoder) bft8x_decoder_destroy(receiver);
}

void check_unpack(bft8x_decoder* decoder, const uint8_t raw[BFT8X_PAYLOAD_BYTES]) {
    Guarded<char> text(BFT8X_TEXT_SIZE, '\x5a');
    // -100 lies outside 0 to 7, so a successful unpack that leaves either number unset fails the
    // range check at the end.
    int i3 = -100, n3 = -100;
    const int rc = bft8x_unpack(decoder, raw, text.data(), &i3, &n3);
    FUZZ_CHECK(text.guards_intact());
    FUZZ_CHECK(rc == BFT8X_OK || rc == BFT8X_E_PAYLOAD);
    // Termination is required for refused payloads as well, which must leave an empty string and
    // not the '\x5a' fill.
    FUZZ_CHECK(terminated(text.data(), BFT8X_TEXT_SIZE));
    if (rc == BFT8X_E_PAYLOAD) {
        FUZZ_CHECK(text.data()[0] == '\0');
        return;
    }
    FUZZ_CHECK(i3 >= 0 && i3 <= 7 && n3 >= 0 && n3 <= 7);
}

void check_tones(Reader& in, const uint8_t raw[BFT8X_PAYLOAD_BYTES]) {
    const int protocol = bft8_fuzz::pick_protocol(in);
    const int room = bft8_fuzz::pick_int(in, tone_room, sizeof tone_room / sizeof tone_room[0]);
    // `held` is the real allocation and `room` the size claimed to the library. With room int_max,
    // 200 bytes are held, enough for the 105 tones of FT4, so a write that trusts the claim and
    // runs just past them meets the guard. A room of -1 holds nothing, and a null pointer is
    // passed.
    const int held = room < 0 ? 0 : room > 200 ? 200 : room;
    Guarded<uint8_t> tones(held, 0xA5);
    const int rc = bft8x_tones(protocol, raw, held == 0 ? nullptr : tones.data(), room);
    FUZZ_CHECK(tones.guards_intact());
    if (protocol != BFT8X_FT8 && protocol != BFT8X_FT4) {
        FUZZ_CHECK(rc == BFT8X_E_ARGUMENT);
        return;
    }
    const int count = protocol == BFT8X_FT4 ? 105 : 79;
    // The order matters: no room means a null buffer and is an argument error, while a short
    // buffer is BFT8X_E_TOO_SMALL. A room of 79 is thus too small for FT4 but yields 79 tones for
    // FT8.
    if (held == 0) {
        FUZZ_CHECK(rc == BFT8X_E_ARGUMENT);
    } else if (held < count) {
        FUZZ_CHECK(rc == BFT8X_E_TOO_SMALL);
    } else {
        FUZZ_CHECK(rc == count);
        for (int i = 0; i < count; ++i) FUZZ_CHECK(tones.data()[i] < (protocol == BFT8X_FT4 ? 4 : 8));
    }
}

void check_encode(Reader& in, bft8x_decoder* decoder, const std::string& text, int flags) {
    const float frequency = bft8_fuzz::pick_float(in, -100.0f, 7000.0f);
    const int rate = bft8_fuzz::pick_int(in, rates, sizeof rates / sizeof rates[0]);
    const int protocol = bft8_fuzz::pick_protocol(in);
    const int size = bft8x_encode_size(protocol, rate);
    // Room for the waveform, one sample short, or a small buffer; at most 16 s at 48000 Hz.
    const uint8_t pick = in.byte();
    // When `size` is not positive there is no waveform length to go by, so 1000 samples are
    // offered. Otherwise, pick % 3 of 0 gives the exact size, 1 gives one sample less, and 2
    // replaces either with a 16-bit value.
    long long room = size > 0 ? size - (pick % 3 == 1 ? 1 : 0) : 1000;
    if (pick % 3 == 2) room = in.u16();
    // Returning before the allocation bounds memory and time, and keeps the later cast of `room`
    // to int in range.
    if (room > 768000) return;
    Guarded<float> samples(room, 1234.5f);
    Guarded<char> received(BFT8X_TEXT_SIZE, '\x5a');
    const int n = bft8x_encode(decoder, text.c_str(), flags, frequency, rate, protocol, samples.data(),
                               static_cast<int>(room), received.data());
    FUZZ_CHECK(samples.guards_intact() && received.guards_intact());
    if (n < 0) {
        FUZZ_CHECK(n == BFT8X_E_ARGUMENT || n == BFT8X_E_RATE || n == BFT8X_E_TEXT || n == BFT8X_E_INEXACT ||
                   n == BFT8X_E_TOO_SMALL || n == BFT8X_E_NO_MEMORY);
        // The fill value 1234.5 is outside the -1 to 1 range of real samples, so a partly written
        // waveform cannot pass for an untouched buffer.
        FUZZ_CHECK(samples.untouched());
        return;
    }
    FUZZ_CHECK(n == size && n <= room);
    FUZZ_CHECK(terminated(received.data(), BFT8X_TEXT_SIZE));
    for (int i = 0; i < n; ++i) FUZZ_CHECK(std::fabs(samples.data()[i]) <= 1.0f);
}

bool in_range(int value, int low, int high) { return value >= low && value <= high; }

void check_description(const std::string& text) {
    bft8x_text_info marker;
    std::memset(&marker, 0x5A, sizeof marker);
    Guarded<bft8x_text_info> info(1, marker);
    // The size must be set after the marker fill, which would otherwise leave 0x5A bytes in it.
    // The other fields keep the fill, so one that is never written tends to fail a check below.
    info.data()->size = sizeof(bft8x_text_info);
    const int rc = bft8x_describe_text(text.c_str(), info.data());
    FUZZ_CHECK(info.guards_intact());
    uint8_t payload[BFT8X_PAYLOAD_BYTES];
    char received[BFT8X_TEXT_SIZE] = {};
    // Packing without an object gives the reference result. `received` starts as an empty string,
    // so the comparison below has a defined operand even if a refused pack writes nothing.
    const int packed = bft8x_pack(nullptr, text.c_str(), 0, payload, received);
    FUZZ_CHECK(rc == packed);
    const bft8x_text_info& d = *info.data();
    FUZZ_CHECK(terminated(d.received, sizeof d.received) && std::strcmp(d.received, received) == 0);
    FUZZ_CHECK(rc == BFT8X_OK ? in_range(d.i3, 0, 7) && in_range(d.n3, 0, 7) : d.i3 == -1 && d.n3 == -1);
    FUZZ_CHECK(in_range(d.words, 0, 4));
    for (const auto& word : d.word) FUZZ_CHECK(terminated(word, sizeof word));
    for (int w = 0; w < 2; ++w) {
        FUZZ_CHECK(in_range(d.call_fault[w], BFT8X_CALL_FITS, BFT8X_CALL_SHORT));
        // The equality works both ways: an offending character is reported exactly when the fault
        // is of the character kind, and is zero for the other faults.
        FUZZ_CHECK((d.call_fault[w] == BFT8X_CALL_CHARACTER) == (d.call_char[w] != 0));
    }
    FUZZ_CHECK(in_range(d.free_text_fault, BFT8X_FREE_TEXT_FITS, BFT8X_FREE_TEXT_BLANK));
    FUZZ_CHECK((d.free_text_fault == BFT8X_FREE_TEXT_CHARACTER) == (d.free_text_char != 0));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    Reader in(data, size);
    const uint8_t flags = in.byte();
    bft8x_decoder* decoder = nullptr;
    if (flags & 1) {
        bft8x_config config;
        bft8x_config_init(&config, BFT8X_FT8);
        FUZZ_CHECK(bft8x_decoder_create(&config, &decoder) == BFT8X_OK);
        // Zero to three texts are learned. The results are ignored because a fuzzed text may well
        // not pack.
        for (int k = in.byte() % 4; k > 0; --k) {
            const std::string known = in.text();
            uint8_t scratch[BFT8X_PAYLOAD_BYTES];
            bft8x_pack(decoder, known.c_str(), 0, scratch, nullptr);
        }
    }
    const std::string text = in.text();
    const int pack_flags = bft8_fuzz::pick_int(in, flag_values, sizeof flag_values / sizeof flag_values[0]);
    uint8_t raw[BFT8X_PAYLOAD_BYTES];
    // These bytes are independent of `text`, so unpacking and tone making also see payloads that
    // no packed text need produce.
    for (uint8_t& b : raw) b = in.byte();

    // check_pack, check_unpack and check_encode share the decoder, so what one call teaches it can
    // affect the next. The checks that take `in` consume bytes in turn, and reordering them
    // changes what a saved input means.
    check_pack(decoder, text, pack_flags);
    check_unpack(decoder, raw);
    check_tones(in, raw);
    check_encode(in, decoder, text, pack_flags);
    check_description(text);
    bft8x_decoder_destroy(decoder);
    return 0;
}
