// A bft8x object's callsign table: a hash names a callsign only when exactly one remembered callsign
// has it (decoded records and bft8x_unpack both show "<...>" otherwise, never the other callsign),
// objects never share what they remember, and a receiver running for a day keeps resolving the
// stations it heard recently while the oldest are forgotten beyond BFT8X_CALLSIGN_CAPACITY.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "bft8x.h"
#include "payload/payload_format.h"
#include "payload/text.h"
#include "slot_synth.h"

namespace {

// Pairs whose 12-bit (and 10-bit) hashes agree; the compound message carries the 12-bit one.
const char* const colliding_pairs[][2] = {
        {"I1BH", "NA7TT"}, {"X01DCG", "56AF"}, {"BJ1KXD", "DS2DS/P"}, {"DZ6N", "IA4M"}, {"H9U", "J46XIM"},
};
// One acknowledgement per pair, so that the five messages of one slot stay distinct records.
const char* const endings[] = {"RRR", "RR73", "73", "RRR", "RR73"};
const char* const full_calls[] = {"B3K9PNM84I3", "B3K9PNM84I3", "B3K9PNM84I3", "PA9XYZ1ABCD", "PA9XYZ1ABCD"};

std::string compound(int pair, int member) {
    return std::string(full_calls[pair]) + " <" + colliding_pairs[pair][member] + "> " + endings[pair];
}
std::string compound_unknown(int pair) { return std::string(full_calls[pair]) + " <...> " + endings[pair]; }

struct Decoder {
    bft8x_decoder* d = nullptr;
    explicit Decoder(int decoder_kind = BFT8X_DECODER_BEST, int protocol = BFT8X_FT8) {
        bft8x_config config;
        bft8x_config_init(&config, protocol);
        config.decoder = decoder_kind;
        EXPECT_EQ(bft8x_decoder_create(&config, &d), BFT8X_OK);
    }
    ~Decoder() { bft8x_decoder_destroy(d); }
    Decoder(const Decoder&) = delete;
    Decoder& operator=(const Decoder&) = delete;

    // Hears a callsign in full: a standard message the object packs.
    void hear(const char* callsign) {
        uint8_t payload[BFT8X_PAYLOAD_BYTES];
        const std::string text = std::string("CQ ") + callsign;
        ASSERT_EQ(bft8x_pack(d, text.c_str(), 0, payload, nullptr), BFT8X_OK) << text;
    }
    std::string unpack(const uint8_t payload[BFT8X_PAYLOAD_BYTES]) {
        char text[BFT8X_TEXT_SIZE];
        EXPECT_EQ(bft8x_unpack(d, payload, text, nullptr, nullptr), BFT8X_OK);
        return text;
    }
};

// The payload of a text packed without an object (which remembers nothing).
std::vector<uint8_t> payload_of(const std::string& text) {
    std::vector<uint8_t> payload(BFT8X_PAYLOAD_BYTES);
    EXPECT_EQ(bft8x_pack(nullptr, text.c_str(), 0, payload.data(), nullptr), BFT8X_OK) << text;
    return payload;
}

TEST(Bft8xCallsigns, CollidingPairsThroughUnpackAndPack) {
    for (int p = 0; p < 5; ++p) {
        SCOPED_TRACE(compound(p, 0) + " / " + compound(p, 1));
        const std::vector<uint8_t> a = payload_of(compound(p, 0)), b = payload_of(compound(p, 1));
        ASSERT_EQ(a, b);  // the two texts share one payload: only the hash travels
        {
            Decoder one;
            one.hear(colliding_pairs[p][1]);
            EXPECT_EQ(one.unpack(a.data()), compound(p, 1));
        }
        Decoder both;
        both.hear(colliding_pairs[p][0]);
        both.hear(colliding_pairs[p][1]);
        EXPECT_EQ(both.unpack(a.data()), compound_unknown(p));
        // Packing with the object tells the same: the text would not be received as written.
        uint8_t payload[BFT8X_PAYLOAD_BYTES];
        char received[BFT8X_TEXT_SIZE];
        EXPECT_EQ(bft8x_pack(both.d, compound(p, 0).c_str(), 0, payload, received), BFT8X_OK);
        EXPECT_EQ(std::string(received), compound_unknown(p));
        EXPECT_EQ(bft8x_pack(both.d, compound(p, 0).c_str(), BFT8X_ENCODE_STRICT, payload, received), BFT8X_E_INEXACT);
    }
}

TEST(Bft8xCallsigns, PackingAReceivedFormNeverTeachesACollidingCallsign) {
    for (int p = 0; p < 5; ++p) {
        SCOPED_TRACE(compound(p, 0) + " / " + compound(p, 1));
        const std::vector<uint8_t> sent = payload_of(compound(p, 0));
        uint8_t payload[BFT8X_PAYLOAD_BYTES];
        char received[BFT8X_TEXT_SIZE];
        {
            // The object heard the first of the pair; the second's received form, packed with it
            // (a reply typed from a record, a check), leaves the hash naming the first.
            Decoder d;
            d.hear(colliding_pairs[p][0]);
            EXPECT_EQ(bft8x_pack(d.d, compound(p, 1).c_str(), 0, payload, received), BFT8X_OK);
            EXPECT_EQ(std::string(received), compound(p, 0)) << "the hash is received as the call heard";
            EXPECT_EQ(d.unpack(sent.data()), compound(p, 0));
            // A word of the text in full is still a callsign met in full and is learnt.
            d.hear(colliding_pairs[p][1]);
            EXPECT_EQ(d.unpack(sent.data()), compound_unknown(p));
        }
        // With nothing colliding, a received form teaches its callsign as before.
        Decoder fresh;
        EXPECT_EQ(bft8x_pack(fresh.d, compound(p, 1).c_str(), 0, payload, received), BFT8X_OK);
        EXPECT_EQ(std::string(received), compound(p, 1));
        EXPECT_EQ(fresh.unpack(sent.data()), compound(p, 1));
    }
}

TEST(Bft8xCallsigns, SharedTwentyTwoBitHashIsNamedByNeither) {
    // AF0MAA and ZA2ABA share the whole 22-bit hash; a standard message carries it as a hashed
    // first callsign.
    uint64_t h1 = 0, h2 = 0;
    ASSERT_TRUE(bft8::callsign_hash64("AF0MAA", &h1) && bft8::callsign_hash64("ZA2ABA", &h2));
    ASSERT_EQ(bft8::hash22_of(h1), bft8::hash22_of(h2));
    std::vector<uint8_t> payload = payload_of("K1ABC W9XYZ RR73");
    bft8::put_field(payload.data(), bft8::field_call1, bft8::call_value_hashed + bft8::hash22_of(h1));

    Decoder d;
    EXPECT_EQ(d.unpack(payload.data()), "<...> W9XYZ RR73");
    d.hear("ZA2ABA");
    EXPECT_EQ(d.unpack(payload.data()), "<ZA2ABA> W9XYZ RR73");
    d.hear("AF0MAA");
    EXPECT_EQ(d.unpack(payload.data()), "<...> W9XYZ RR73");
}

TEST(Bft8xCallsigns, DecodedRecordsShowUnknownWhereBothOfAPairAreKnown) {
    // One slot carrying the five compound messages; the first object knows one of each pair, the
    // second both. Neither ever shows the callsign that was not sent, whichever decoder unpacks.
    struct Mode {
        int protocol, decoder;
    };
    for (const Mode m : {Mode{BFT8X_FT8, BFT8X_DECODER_BASIC}, Mode{BFT8X_FT8, BFT8X_DECODER_DEEP},
                         Mode{BFT8X_FT8, BFT8X_DECODER_BEST}, Mode{BFT8X_FT4, BFT8X_DECODER_BASIC},
                         Mode{BFT8X_FT4, BFT8X_DECODER_BEST}}) {
        SCOPED_TRACE(::testing::Message() << "protocol " << m.protocol << ", decoder " << m.decoder);
        bft8_test::SlotSetup setup;
        setup.noise_sigma = 0.0f;
        setup.protocol = m.protocol;
        setup.seconds = m.protocol == BFT8X_FT4 ? 7.5f : 15.0f;
        std::vector<bft8_test::SlotSignal> signals;
        for (int p = 0; p < 5; ++p) signals.push_back({compound(p, 0), 400.0f + 450.0f * p, 0.5f, 0.0f});
        const std::vector<float> slot = bft8_test::make_slot(setup, signals);
        Decoder one(m.decoder, m.protocol), both(m.decoder, m.protocol);
        for (int p = 0; p < 5; ++p) {
            one.hear(colliding_pairs[p][0]);
            both.hear(colliding_pairs[p][0]);
            both.hear(colliding_pairs[p][1]);
        }
        std::set<std::string> expect_one, expect_both, got_one, got_both;
        for (int p = 0; p < 5; ++p) {
            expect_one.insert(compound(p, 0));
            expect_both.insert(compound_unknown(p));
        }
        bft8x_record records[BFT8X_MAX_RECORDS];
        const int n1 =
                bft8x_decode(one.d, slot.data(), static_cast<int>(slot.size()), records, BFT8X_MAX_RECORDS, nullptr);
        for (int i = 0; i < n1; ++i) got_one.insert(records[i].text);
        const int n2 =
                bft8x_decode(both.d, slot.data(), static_cast<int>(slot.size()), records, BFT8X_MAX_RECORDS, nullptr);
        for (int i = 0; i < n2; ++i) got_both.insert(records[i].text);
        EXPECT_EQ(got_one, expect_one);
        EXPECT_EQ(got_both, expect_both);
    }
}

TEST(Bft8xCallsigns, ObjectsRememberApart) {
    Decoder a, b;
    a.hear("I1BH");
    b.hear("NA7TT");
    const std::vector<uint8_t> payload = payload_of(compound(0, 0));
    EXPECT_EQ(a.unpack(payload.data()), compound(0, 0));
    EXPECT_EQ(b.unpack(payload.data()), compound(0, 1));
    EXPECT_EQ(Decoder().unpack(payload.data()), compound_unknown(0));
}

// The n-th of a set of distinct standard callsigns: a letter pair, a digit and three letters. No
// callsign starts with Q, which the packer shows in another spelling.
std::string station(int n) {
    static const char first[] = "ABCDEFGHIJKLMNOPRSTUVWXYZ";
    char call[8];
    std::snprintf(call, sizeof call, "%c%c%d%c%c%c", first[n % 25], 'A' + n / 25 % 26, n / 650 % 10,
                  'A' + n / 6500 % 26, 'A' + n / 169000 % 26, 'H');
    return call;
}

uint32_t hash22(const std::string& call) {
    uint64_t h = 0;
    EXPECT_TRUE(bft8::callsign_hash64(call.c_str(), &h));
    return bft8::hash22_of(h);
}

// The payload of "<call> W9XYZ RR73" with call's 22-bit hash in the first field.
std::vector<uint8_t> hashed_message(const std::string& call) {
    std::vector<uint8_t> payload = payload_of("K1ABC W9XYZ RR73");
    bft8::put_field(payload.data(), bft8::field_call1, bft8::call_value_hashed + hash22(call));
    return payload;
}

TEST(Bft8xCallsigns, SimulatedDayKeepsResolvingRecentStations) {
    // 5760 FT8 slots of 40 decodes each among 20,000 stations. Each slot hears a window of active
    // stations that drifts through the population (the band opens and closes), so stations come and
    // go. After each slot, a station heard in it must resolve from its 22-bit hash unless another
    // station heard that day shares the hash, which then shows "<...>".
    constexpr int stations = 20000, slots = 5760, per_slot = 40;
    Decoder d;
    std::map<uint32_t, std::set<std::string>> heard_by_hash;
    bft8_test::Rng rng(5760);
    int resolved = 0, unknown = 0;
    for (int slot = 0; slot < slots; ++slot) {
        const int window_start = static_cast<int>(static_cast<long long>(slot) * stations / slots);
        std::string last;
        for (int k = 0; k < per_slot; ++k) {
            const std::string a = station((window_start + rng.uniform_int(0, 1999)) % stations);
            const std::string b = station((window_start + rng.uniform_int(0, 1999)) % stations);
            const std::string text = a + " " + b + " R-07";
            const std::vector<uint8_t> payload = payload_of(text);
            ASSERT_EQ(d.unpack(payload.data()), text);  // decoding a message hears both in full
            heard_by_hash[hash22(a)].insert(a);
            heard_by_hash[hash22(b)].insert(b);
            last = b;
        }
        const std::vector<uint8_t> probe = hashed_message(last);
        const bool single = heard_by_hash[hash22(last)].size() == 1;
        ASSERT_EQ(d.unpack(probe.data()), (single ? "<" + last + ">" : std::string("<...>")) + " W9XYZ RR73")
                << "slot " << slot;
        (single ? resolved : unknown) += 1;
    }
    EXPECT_GT(resolved, slots * 9 / 10);
    RecordProperty("resolved", resolved);
    RecordProperty("unknown", unknown);
}

TEST(Bft8xCallsigns, LongRunForgetsTheLeastRecentlyHeardBeyondCapacity) {
    // More distinct stations than the table holds: the oldest are forgotten, the newest kept.
    constexpr int total = BFT8X_CALLSIGN_CAPACITY + 20000;
    static_assert(total <= 25 * 26 * 10 * 26 * 26, "station() names this many distinct callsigns");
    Decoder d;
    std::map<uint32_t, int> newest_by_hash;  // hash -> count among the newest CAPACITY stations
    for (int n = 0; n < total; ++n) {
        const std::string text = "CQ " + station(n);
        const std::vector<uint8_t> payload = payload_of(text);
        ASSERT_EQ(d.unpack(payload.data()), text);
        if (n >= total - BFT8X_CALLSIGN_CAPACITY) newest_by_hash[hash22(station(n))] += 1;
    }
    int forgotten = 0, kept = 0;
    for (int n = 0; n < total; n += 97) {
        const std::string call = station(n);
        const std::vector<uint8_t> probe = hashed_message(call);
        const std::string shown = d.unpack(probe.data());
        if (n < total - BFT8X_CALLSIGN_CAPACITY) {
            // Forgotten: only a newer station with the same hash can be named, never this one.
            EXPECT_NE(shown, "<" + call + "> W9XYZ RR73") << call;
            forgotten += 1;
        } else if (newest_by_hash[hash22(call)] == 1) {
            EXPECT_EQ(shown, "<" + call + "> W9XYZ RR73");
            kept += 1;
        }
    }
    EXPECT_GT(forgotten, 100);
    EXPECT_GT(kept, 900);
}

}  // namespace
