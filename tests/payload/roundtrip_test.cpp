// Seeded round trips over generated messages of every kind: pack then unpack gives the canonical
// text, and unpack then pack gives the same payload wherever the text form carries everything.
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "payload/pack.h"
#include "payload/payload_format.h"
#include "payload/text.h"
#include "payload/unpack.h"
#include "payload_test_util.h"

using namespace bft8;
using payload_test::Payload;

namespace {

struct Rng {
    uint64_t state;
    uint64_t next() {
        // splitmix64: small, portable, good enough to pick message shapes.
        uint64_t z = (state += 0x9E3779B97F4A7C15ull);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        return z ^ (z >> 31);
    }
    int below(int n) { return static_cast<int>(next() % static_cast<uint64_t>(n)); }
    bool chance(int percent) { return below(100) < percent; }
    char letter() { return static_cast<char>('A' + below(26)); }
    char digit() { return static_cast<char>('0' + below(10)); }
    char alnum() { return below(36) < 10 ? digit() : letter(); }
};

enum Type { standard, compound, free_text };

struct Message {
    std::string text;       // what is packed
    std::string canonical;  // what unpacking shows
    Type type = standard;
    bool reversible = true;          // the canonical text packs back to the same payload
    std::vector<std::string> calls;  // the callsigns, which must differ in their looked-up hash
};

// A standard callsign in the form the unpacker writes it: one or two characters, a digit, up to
// three letters; or the "3DA0" and "3X" forms.
std::string standard_call(Rng& rng) {
    for (;;) {
        std::string call;
        const int shape = rng.below(10);
        if (shape == 0) {
            call = "3DA0";
            for (int i = 1 + rng.below(3); i > 0; --i) call += rng.letter();
            return call;
        }
        if (shape == 1) {
            call = std::string("3X") + rng.letter() + rng.digit();
            for (int i = rng.below(4); i > 0; --i) call += rng.letter();
            return call;
        }
        const int prefix = 1 + rng.below(2);
        for (int i = 0; i < prefix; ++i) call += rng.alnum();
        call += rng.digit();
        for (int i = (prefix == 1 ? 1 : 0) + rng.below(prefix == 1 ? 3 : 4); i > 0; --i) call += rng.letter();
        // 'Q' and a letter is how "3X" travels, "3D0" and letters how "3DA0" does: shown otherwise.
        const bool folds = (call[0] == 'Q' && call[1] >= 'A' && call[1] <= 'Z') ||
                           (call.compare(0, 3, "3D0") == 0 && call.size() > 3);
        // Three digits after "CQ" read as its number ("CQ 038"), not as a callsign.
        const bool number = call.size() == 3 && call.find_first_not_of("0123456789") == std::string::npos;
        if (!folds && !number) return call;
    }
}

enum Slash { no_slash, any_slash, with_slash };

// A callsign that only travels as a hash: a standard one with a digit after it (no slash), or a
// compound callsign "PJ4/AB2CD" or "AA1AA/MM" (a slash at position 2 or later). At most `limit`
// characters.
std::string hashed_call(Rng& rng, Slash slash, size_t limit) {
    for (;;) {
        std::string call;
        if (slash == no_slash || (slash == any_slash && rng.chance(40))) {
            call = standard_call(rng) + rng.digit();
        } else if (rng.chance(70)) {
            for (int i = 2 + rng.below(2); i > 0; --i) call += rng.alnum();
            call += "/" + standard_call(rng);
        } else {
            call = standard_call(rng) + "/" + rng.letter() + rng.alnum();
            if (call.compare(call.size() - 2, 2, "/P") == 0 || call.compare(call.size() - 2, 2, "/R") == 0) continue;
        }
        if (call.size() >= 3 && call.size() <= limit) return call;
    }
}

std::string grid(Rng& rng) {
    for (;;) {
        std::string g{static_cast<char>('A' + rng.below(18)), static_cast<char>('A' + rng.below(18)), rng.digit(),
                      rng.digit()};
        if (g != "RR73") return g;
    }
}

std::string report_text(int report, bool r_prefix) {
    char text[8];
    std::snprintf(text, sizeof text, "%s%+03d", r_prefix ? "R" : "", report);
    return text;
}

// Third word and its canonical form; reports of +100 and more are written without the sign, since
// the report reader takes three characters with the sign.
void third_word(Rng& rng, Message& m, std::string& word, std::string& shown) {
    const int kind = rng.below(7);
    if (kind == 0) return;
    if (kind <= 3) {
        static const char* const tokens[3] = {"RRR", "RR73", "73"};
        word = shown = tokens[kind - 1];
        return;
    }
    if (kind == 4) {
        shown = grid(rng);
        word = shown + (rng.chance(30) ? std::string{rng.letter(), rng.letter()} : std::string());
        return;
    }
    const bool r_prefix = rng.chance(50);
    const int report = -30 + rng.below(363);
    shown = report_text(report, r_prefix);
    if (report >= 100) {
        word = (r_prefix ? "R" : "") + std::to_string(report);
        m.reversible = false;
    } else if (report >= 0 && (report != 73 || r_prefix) && rng.chance(30)) {  // "73" is the token
        word = (r_prefix ? "R" : "") + std::to_string(report);
    } else {
        word = shown;
    }
}

Message standard_message(Rng& rng) {
    Message m;
    const std::string suffix = rng.chance(50) ? "/P" : "/R";
    std::string w1, f1;
    bool cq = false;
    switch (rng.below(8)) {
        case 0: w1 = f1 = "DE"; break;
        case 1: w1 = f1 = "QRZ"; break;
        case 2:
            w1 = f1 = "CQ";
            cq = true;
            break;
        case 3: {
            char number[8];
            std::snprintf(number, sizeof number, "CQ %03d", rng.below(1000));
            w1 = f1 = number;
            cq = true;
            break;
        }
        case 4:
            w1 = "CQ ";
            for (int i = rng.below(5); i > 0; --i) w1 += rng.letter();
            f1 = w1;  // "CQ " with no letters shows two spaces before the next callsign
            cq = true;
            break;
        case 5:
        case 6: w1 = f1 = standard_call(rng) + (rng.chance(30) ? suffix : ""); break;
        default:
            w1 = hashed_call(rng, any_slash, 11);
            if (w1.size() <= 9 && rng.chance(30)) w1 += suffix;
            f1 = "<" + w1 + ">";
            m.reversible = false;
            break;
    }

    std::string w2, f2;
    if (rng.chance(70)) {
        w2 = f2 = standard_call(rng) + (rng.chance(30) ? suffix : "");
    } else {
        // After a CQ, a callsign with a slash of its own goes to the compound message instead.
        w2 = hashed_call(rng, cq ? no_slash : any_slash, 11);
        if (w2.size() <= 9 && rng.chance(30)) w2 += suffix;
        f2 = "<" + w2 + ">";
        m.reversible = false;
    }

    std::string w3, f3;
    third_word(rng, m, w3, f3);
    m.text = w1 + " " + w2 + (w3.empty() ? "" : " " + w3);
    m.canonical = f1 + " " + f2 + (f3.empty() ? "" : " " + f3);
    m.calls = {w1, w2};
    return m;
}

Message compound_message(Rng& rng) {
    Message m;
    m.type = compound;
    static const char* const acks[4] = {"", "RRR", "RR73", "73"};
    const std::string ack = acks[rng.below(4)];
    const int shape = rng.below(3);
    if (shape == 0) {
        // CQ with a compound callsign: modifier and grid are dropped.
        const std::string full = hashed_call(rng, with_slash, 11);
        static const char* const cqs[4] = {"CQ", "CQ DX", "CQ 123", "CQ ABCD"};
        m.text = std::string(cqs[rng.below(4)]) + " " + full + (rng.chance(30) ? " " + grid(rng) : "");
        m.canonical = "CQ " + full;
    } else if (shape == 1) {
        // The hashed callsign second, in brackets: this text form packs back.
        const std::string full = rng.chance(50) ? standard_call(rng) : hashed_call(rng, any_slash, 11);
        const std::string hashed = rng.chance(50) ? standard_call(rng) : hashed_call(rng, any_slash, 9);
        m.text = full + " <" + hashed + ">" + (ack.empty() ? (rng.chance(30) ? " " + grid(rng) : "") : " " + ack);
        m.canonical = full + " <" + hashed + ">" + (ack.empty() ? "" : " " + ack);
        m.calls = {full, hashed};
    } else {
        // Mixed "/P" and "/R": the first callsign travels as its hash.
        const bool p_first = rng.chance(50);
        const std::string w1 = standard_call(rng) + (p_first ? "/P" : "/R");
        const std::string w2 = standard_call(rng) + (p_first ? "/R" : "/P");
        m.text = w1 + " " + w2 + (ack.empty() ? "" : " " + ack);
        m.canonical = "<" + w1 + "> " + w2 + (ack.empty() ? "" : " " + ack);
        m.calls = {w1, w2};
        m.reversible = false;
    }
    return m;
}

// Free text that no callsign message takes: it starts with a space or with a character that no
// callsign holds. Unpacking trims the ends.
Message free_text_message(Rng& rng) {
    static const char set[] = " 0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ+-./?";
    static const char lead[] = " +-.?";
    Message m;
    m.type = free_text;
    const int length = 1 + rng.below(13);
    m.text += lead[rng.below(5)];
    for (int i = 1; i < length; ++i) m.text += set[rng.chance(20) ? 0 : rng.below(42)];
    const size_t first = m.text.find_first_not_of(' ');
    m.canonical = first == std::string::npos ? "" : m.text.substr(first, m.text.find_last_not_of(' ') - first + 1);
    m.reversible = m.text[0] != ' ';
    return m;
}

// Two callsigns of one message that share the looked-up hash (22 bits in a standard message, 12 in a
// compound one) cannot be told apart by the table: such a message shows the one saved first.
bool hashes_collide(const Message& m) {
    if (m.calls.size() < 2) return false;
    uint64_t a = 0;
    uint64_t b = 0;
    if (!callsign_hash64(m.calls[0].c_str(), &a) || !callsign_hash64(m.calls[1].c_str(), &b)) return false;
    return m.type == compound ? hash12_of(a) == hash12_of(b) : hash22_of(a) == hash22_of(b);
}

Message generate(Rng& rng) {
    for (;;) {
        const int pick = rng.below(10);
        const Message m = pick < 5 ? standard_message(rng) : pick < 8 ? compound_message(rng) : free_text_message(rng);
        if (!hashes_collide(m)) return m;
    }
}

struct Unpacked {
    int result;
    std::string text;
};

Unpacked unpack(const Payload& p) {
    char text[unpack_text_bytes + 8];
    std::memset(text, 'x', sizeof text);
    UnpackInfo info;
    const int result = payload_unpack(p.data(), &payload_test::ops, text, &info);
    EXPECT_EQ(std::memchr(text, 'x', sizeof text), text + std::strlen(text) + 1) << "written past the text";
    return {result, text};
}

}  // namespace

TEST(RoundTrip, GeneratedMessages) {
    const uint64_t seed = payload_test::test_seed();
    SCOPED_TRACE("BFT8_TEST_SEED=" + std::to_string(seed));
    Rng rng{seed};
    int counts[3] = {};
    int reversed = 0;
    for (int i = 0; i < 12000 && !::testing::Test::HasFailure(); ++i) {
        const Message m = generate(rng);
        SCOPED_TRACE("message " + std::to_string(i) + ": '" + m.text + "'");
        ++counts[m.type];

        payload_test::clear_table();
        Payload p{};
        ASSERT_EQ(payload_pack(m.text.c_str(), &payload_test::ops, p.data()), 0);
        const uint64_t i3 = get_field(p.data(), field_i3);
        if (m.type == standard) EXPECT_TRUE(i3 == 1 || i3 == 2);
        if (m.type == compound) EXPECT_EQ(i3, 4u);
        if (m.type == free_text) EXPECT_EQ(i3 + get_field(p.data(), field_n3), 0u);
        EXPECT_EQ(p[9] & 7, 0);

        const Unpacked u = unpack(p);
        EXPECT_EQ(u.result, 0);
        EXPECT_EQ(u.text, m.canonical);
        if (!m.reversible) continue;
        Payload again{};
        ASSERT_EQ(payload_pack(u.text.c_str(), &payload_test::ops, again.data()), 0);
        EXPECT_EQ(payload_test::to_hex(again), payload_test::to_hex(p));
        ++reversed;
    }
    // Every kind was generated in numbers, and most messages were checked both ways.
    EXPECT_GT(counts[standard], 3000);
    EXPECT_GT(counts[compound], 2000);
    EXPECT_GT(counts[free_text], 1000);
    EXPECT_GT(reversed, 5000);
}

TEST(RoundTrip, TelemetryIsShownAndNeverPacked) {
    const uint64_t seed = payload_test::test_seed();
    SCOPED_TRACE("BFT8_TEST_SEED=" + std::to_string(seed));
    Rng rng{seed ^ 0x7E1E};
    for (int i = 0; i < 2000 && !::testing::Test::HasFailure(); ++i) {
        const uint64_t high = rng.next() & 0x7F;  // 71 bits: 7 above the low 64
        const uint64_t low = rng.next();
        Payload p{};
        put_field(p.data(), BitField{0, 7}, high);
        put_field(p.data(), BitField{7, 64}, low);
        put_field(p.data(), field_n3, 5);
        char expected[24];
        std::snprintf(expected, sizeof expected, "%02X%016llX", static_cast<unsigned>(high),
                      static_cast<unsigned long long>(low));
        const Unpacked u = unpack(p);
        EXPECT_EQ(u.result, 0);
        EXPECT_EQ(u.text, expected);
        Payload scratch{};
        EXPECT_EQ(payload_pack(u.text.c_str(), nullptr, scratch.data()), 5);
    }
}

// Arbitrary payloads, with a table full of callsigns: defined results, bounded texts.
TEST(RoundTrip, ArbitraryPayloadsUnpackSafely) {
    const uint64_t seed = payload_test::test_seed();
    SCOPED_TRACE("BFT8_TEST_SEED=" + std::to_string(seed));
    Rng rng{seed ^ 0xF022};
    payload_test::clear_table();
    for (int i = 0; i < 1024; ++i) {
        std::string call = hashed_call(rng, any_slash, 11);
        Payload scratch{};
        payload_pack(("AA1AA " + call).c_str(), &payload_test::ops, scratch.data());
    }
    for (int i = 0; i < 20000 && !::testing::Test::HasFailure(); ++i) {
        Payload p{};
        for (auto& b : p) b = static_cast<uint8_t>(rng.next());
        p[9] &= 0xF8;
        const Unpacked u = unpack(p);
        EXPECT_TRUE(u.result == 0 || u.result == 1 || u.result == 2 || u.result == 5) << u.result;
        EXPECT_LE(u.text.size(), 34u);
        if (u.result == 5) EXPECT_EQ(u.text, "");
    }
}
