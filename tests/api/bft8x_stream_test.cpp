// bft8x streams: a slot pushed in 10 ms chunks gives early records before the slot ends, then the
// final ones, each message once and updates naming what they replace, the final records those of
// bft8x_decode on the same window; gaps, overruns and slots joined late are reported with their
// slot and lose no decoded record; the producer's calls check their arguments; callsign tables
// survive a save and a restore.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "bft8x.h"
#include "stream_audio.h"

namespace bft8_test {
namespace {

constexpr double lead = 2.3;  // s of audio before the first boundary, as a window holds
constexpr int chunk = stream_rate / 100;

struct StreamHolder {
    bft8x_stream* stream = nullptr;
    explicit StreamHolder(int effort = 2) {
        bft8x_config config;
        bft8x_config_init(&config, BFT8X_FT8);
        config.sample_rate = stream_rate;
        config.effort = effort;
        EXPECT_EQ(bft8x_stream_create(&config, &stream), BFT8X_OK);
    }
    ~StreamHolder() { bft8x_stream_destroy(stream); }
};

std::vector<bft8x_stream_item> poll_all(bft8x_stream* stream) {
    std::vector<bft8x_stream_item> items(4096);
    const int n = bft8x_stream_poll(stream, items.data(), static_cast<int>(items.size()));
    EXPECT_GE(n, 0);
    items.resize(static_cast<size_t>(n > 0 ? n : 0));
    return items;
}

// Pushes audio[from, to) in 10 ms chunks.
void push_range(bft8x_stream* stream, const std::vector<float>& audio, size_t from, size_t to) {
    for (size_t at = from; at < to; at += chunk) {
        const size_t n = std::min(static_cast<size_t>(chunk), to - at);
        ASSERT_EQ(bft8x_stream_push(stream, audio.data() + at, static_cast<int>(n)), BFT8X_OK);
    }
}

size_t sample_at(double seconds_after_first_boundary) {
    return static_cast<size_t>(std::llround((lead + seconds_after_first_boundary) * stream_rate));
}

std::string payload_key(const bft8x_record& r) { return std::string(reinterpret_cast<const char*>(r.payload), 10); }

// Checks the record items of one slot: every message new once, every update naming an earlier
// record of the same message. Returns the latest record of each message by text.
std::map<std::string, bft8x_stream_item> check_reporting(const std::vector<bft8x_stream_item>& items, double slot) {
    std::map<int, std::string> message_of_id;
    std::set<std::string> reported;
    std::map<std::string, bft8x_stream_item> latest;
    for (const bft8x_stream_item& item : items) {
        if (item.kind != BFT8X_ITEM_RECORD || item.slot_utc != slot) continue;
        const std::string key = payload_key(item.record);
        EXPECT_EQ(message_of_id.count(item.id), 0u) << "ids are unique";
        if (item.improves == 0) {
            EXPECT_TRUE(reported.insert(key).second) << "reported twice: " << item.record.text;
        } else {
            EXPECT_EQ(message_of_id.count(item.improves), 1u) << "an update names an earlier record";
            EXPECT_EQ(message_of_id[item.improves], key) << "an update names a record of its own message";
            EXPECT_EQ(latest[key].id, item.improves) << "an update replaces the latest record";
        }
        message_of_id[item.id] = key;
        latest[key] = item;
    }
    std::map<std::string, bft8x_stream_item> by_text;
    for (const auto& entry : latest) by_text[entry.second.record.text] = entry.second;
    return by_text;
}

// Every record a pass made reached the queue: as many record items as its summary counts.
void check_nothing_lost(const std::vector<bft8x_stream_item>& items) {
    for (const auto& pass : items) {
        if (pass.kind != BFT8X_ITEM_PASS) continue;
        int records = 0;
        for (const auto& item : items)
            records += item.kind == BFT8X_ITEM_RECORD && item.slot_utc == pass.slot_utc && item.final == pass.final &&
                       item.audio_end == pass.audio_end;
        EXPECT_EQ(records, pass.records) << "slot " << pass.slot_utc << " pass ending " << pass.audio_end;
    }
}

int count_final(const std::vector<bft8x_stream_item>& items, double slot) {
    int n = 0;
    for (const auto& item : items) n += item.kind == BFT8X_ITEM_PASS && item.final && item.slot_utc == slot;
    return n;
}

int count_kind(const std::vector<bft8x_stream_item>& items, int kind, double slot) {
    int n = 0;
    for (const auto& item : items) n += item.kind == kind && item.slot_utc == slot;
    return n;
}

std::vector<bft8x_record> decode_window(const std::vector<float>& audio, size_t from, size_t count, int effort) {
    bft8x_config config;
    bft8x_config_init(&config, BFT8X_FT8);
    config.sample_rate = stream_rate;
    config.effort = effort;
    config.start_time = static_cast<float>(-lead);
    bft8x_decoder* decoder = nullptr;
    EXPECT_EQ(bft8x_decoder_create(&config, &decoder), BFT8X_OK);
    std::vector<bft8x_record> records(BFT8X_MAX_RECORDS);
    const int n = bft8x_decode(decoder, audio.data() + from, static_cast<int>(count), records.data(), BFT8X_MAX_RECORDS,
                               nullptr);
    bft8x_decoder_destroy(decoder);
    records.resize(static_cast<size_t>(n > 0 ? n : 0));
    return records;
}

TEST(Stream, EarlyRecordsBeforeTheSlotEndsThenTheFinalOnesEachMessageOnce) {
    const std::vector<float> audio = stream_audio({stream_slot_signals(0)}, 1, lead, 2.0, 7);
    StreamHolder h;
    ASSERT_EQ(bft8x_stream_set_time(h.stream, stream_first_boundary - lead), BFT8X_OK);

    // The audio up to 13.0 s, the worker given the time it has in real time at each early point.
    push_range(h.stream, audio, 0, sample_at(11.8));
    ASSERT_EQ(bft8x_stream_idle(h.stream, 60000), 1);
    push_range(h.stream, audio, sample_at(11.8), sample_at(13.0));
    ASSERT_EQ(bft8x_stream_idle(h.stream, 60000), 1);
    std::vector<bft8x_stream_item> early = poll_all(h.stream);
    int early_records = 0;
    for (const auto& item : early) {
        if (item.kind != BFT8X_ITEM_RECORD) continue;
        EXPECT_EQ(item.slot_utc, stream_first_boundary);
        EXPECT_EQ(item.final, 0);
        EXPECT_FLOAT_EQ(item.audio_end, 11.8f);
        ++early_records;
    }
    EXPECT_GE(early_records, 6) << "most of the eight stations decoded from the audio up to 11.8 s";
    EXPECT_EQ(count_kind(early, BFT8X_ITEM_PASS, stream_first_boundary), 1);

    push_range(h.stream, audio, sample_at(13.0), sample_at(13.5));
    ASSERT_EQ(bft8x_stream_idle(h.stream, 60000), 1);
    push_range(h.stream, audio, sample_at(13.5), audio.size());
    ASSERT_EQ(bft8x_stream_idle(h.stream, 60000), 1);
    std::vector<bft8x_stream_item> all = early;
    for (const auto& item : poll_all(h.stream)) all.push_back(item);

    int passes = 0, finals = 0;
    for (const auto& item : all) {
        if (item.kind == BFT8X_ITEM_PASS) {
            ++passes;
            finals += item.final;
            if (item.final) {
                EXPECT_EQ(item.clipped, 0);
                EXPECT_EQ(item.silent, 0);
                EXPECT_GT(item.level_db, -41.0f);  // the noise, and the signals above it
                EXPECT_LT(item.level_db, -35.0f);
            }
        }
        EXPECT_NE(item.kind, BFT8X_ITEM_LATE);
        EXPECT_NE(item.kind, BFT8X_ITEM_OVERRUN);
        EXPECT_NE(item.kind, BFT8X_ITEM_GAP);
    }
    EXPECT_EQ(passes, 3) << "two early passes and the final one";
    EXPECT_EQ(finals, 1);
    const auto latest = check_reporting(all, stream_first_boundary);

    // The final pass is bft8x_decode on the window: every record it makes is reported, as measured
    // there within what makes an update.
    const auto reference = decode_window(audio, 0, sample_at(16.0), 2);
    EXPECT_GE(reference.size(), 8u);
    for (const bft8x_record& r : reference) {
        auto found = latest.find(r.text);
        ASSERT_NE(found, latest.end()) << r.text;
        EXPECT_NEAR(found->second.record.snr, r.snr, 1.0f) << r.text;
        EXPECT_NEAR(found->second.record.time, r.time, 0.05f) << r.text;
        EXPECT_NEAR(found->second.record.freq, r.freq, 1.0f) << r.text;
    }
    // Nothing but the stations sent was reported.
    std::set<std::string> sent;
    for (const auto& s : stream_slot_signals(0)) sent.insert(s.text);
    for (const auto& entry : latest) EXPECT_EQ(sent.count(entry.first), 1u) << entry.first;
}

TEST(Stream, AGapIsReportedWithItsSlotAndTheSlotsAroundItKeepTheirRecords) {
    // Slot 0 whole; in slot 1 the audio from 4 s to 7 s is lost and the time set past it.
    const std::vector<float> audio = stream_audio({stream_slot_signals(0), stream_slot_signals(1)}, 2, lead, 2.0, 8);
    StreamHolder h(1);
    ASSERT_EQ(bft8x_stream_set_time(h.stream, stream_first_boundary - lead), BFT8X_OK);
    push_range(h.stream, audio, 0, sample_at(19.0));
    ASSERT_EQ(bft8x_stream_set_time(h.stream, stream_first_boundary + 22.0), BFT8X_OK);
    push_range(h.stream, audio, sample_at(22.0), audio.size());
    ASSERT_EQ(bft8x_stream_end(h.stream), BFT8X_OK);
    ASSERT_EQ(bft8x_stream_idle(h.stream, 60000), 1);
    const std::vector<bft8x_stream_item> items = poll_all(h.stream);
    const double slot1 = stream_first_boundary + 15.0;
    int gaps = 0;
    for (const auto& item : items)
        if (item.kind == BFT8X_ITEM_GAP) {
            ++gaps;
            EXPECT_EQ(item.slot_utc, slot1);
            EXPECT_NEAR(item.seconds, 3.0f, 0.01f);
        }
    EXPECT_EQ(gaps, 1);
    EXPECT_GE(check_reporting(items, stream_first_boundary).size(), 6u);
    EXPECT_EQ(count_final(items, slot1), 1) << "the slot with the gap is still decoded";
    check_nothing_lost(items);
}

TEST(Stream, FallingBehindIsAnOverrunAndTheSlotsDecodedKeepTheirRecords) {
    // Eight slots pushed at once, far faster than the worker decodes: the ring of two slots fills.
    std::vector<std::vector<StreamSignal>> signals;
    for (int k = 0; k < 8; ++k) signals.push_back(stream_slot_signals(k));
    const std::vector<float> audio = stream_audio(signals, 8, lead, 2.0, 9);
    StreamHolder h(3);
    ASSERT_EQ(bft8x_stream_set_time(h.stream, stream_first_boundary - lead), BFT8X_OK);
    push_range(h.stream, audio, 0, audio.size());
    ASSERT_EQ(bft8x_stream_end(h.stream), BFT8X_OK);
    ASSERT_EQ(bft8x_stream_idle(h.stream, 300000), 1);
    const std::vector<bft8x_stream_item> items = poll_all(h.stream);
    // How often the worker frees room while the pushing goes on depends on the machine, so the
    // drops may come in more than one run; each run is one overrun of the slot it falls in.
    float dropped = 0;
    int late = 0;
    int overruns = 0;
    double first_overrun_slot = 0;
    for (const auto& item : items) {
        if (item.kind == BFT8X_ITEM_OVERRUN) {
            dropped += item.seconds;
            if (overruns++ == 0) first_overrun_slot = item.slot_utc;
        }
        late += item.kind == BFT8X_ITEM_LATE;
    }
    EXPECT_GE(overruns, 1) << "the audio dropped while the ring stayed full is reported";
    EXPECT_GT(dropped, 0.0f) << "more audio than the ring holds was pushed before decoding went on";
    EXPECT_GT(late, 0) << "early passes overtaken by the audio are reported";
    // The first slot's final pass ran on whole audio: its records all came through.
    EXPECT_GE(check_reporting(items, stream_first_boundary).size(), 7u);
    EXPECT_EQ(count_final(items, stream_first_boundary), 1);
    EXPECT_EQ(count_final(items, first_overrun_slot), 1) << "the slot that first lost audio is still decoded";
    check_nothing_lost(items);
}

TEST(Stream, ASlotJoinedAfterItsTransmissionsStartIsReportedSkipped) {
    const std::vector<float> audio = stream_audio({{}, stream_slot_signals(0)}, 2, 0.0, 2.0, 10);
    StreamHolder h(1);
    // The first sample 3 s after a boundary: that slot is skipped, the next one decoded.
    ASSERT_EQ(bft8x_stream_set_time(h.stream, stream_first_boundary + 3.0), BFT8X_OK);
    push_range(h.stream, audio, static_cast<size_t>(3 * stream_rate), audio.size());
    ASSERT_EQ(bft8x_stream_idle(h.stream, 60000), 1);
    const auto items = poll_all(h.stream);
    ASSERT_FALSE(items.empty());
    EXPECT_EQ(items[0].kind, BFT8X_ITEM_SKIPPED);
    EXPECT_EQ(items[0].slot_utc, stream_first_boundary);
    EXPECT_EQ(count_final(items, stream_first_boundary + 15.0), 1);
    EXPECT_GE(check_reporting(items, stream_first_boundary + 15.0).size(), 6u);
}

TEST(Stream, ClippingAndSilenceAreFlaggedInTheSlotSummary) {
    struct Case {
        float value;
        int clipped, silent;
    } cases[] = {{1.0f, 1, 0}, {0.0f, 0, 1}};
    for (const Case& c : cases) {
        StreamHolder h(1);
        std::vector<float> audio(static_cast<size_t>(17 * stream_rate), 0.0f);
        for (size_t i = 0; i < audio.size(); i += 97) audio[i] = c.value;
        ASSERT_EQ(bft8x_stream_set_time(h.stream, stream_first_boundary - 0.5), BFT8X_OK);
        push_range(h.stream, audio, 0, audio.size());
        ASSERT_EQ(bft8x_stream_idle(h.stream, 60000), 1);
        int summaries = 0;
        for (const auto& item : poll_all(h.stream))
            if (item.kind == BFT8X_ITEM_PASS && item.final) {
                ++summaries;
                EXPECT_EQ(item.clipped, c.clipped);
                EXPECT_EQ(item.silent, c.silent);
                EXPECT_EQ(item.messages, 0);
            }
        EXPECT_EQ(summaries, 1) << "an empty slot still has its summary";
    }
}

TEST(Stream, TheClockEstimateFollowsALateClockAndCutsTheSlotsByIt) {
    // Every station 1.5 s late by the receiver's clock: after a slot the estimate says so, and the
    // slots opened after it are cut 1.5 s later; record times stay relative to the receiver's own
    // boundary.
    std::vector<std::vector<StreamSignal>> signals;
    for (int k = 0; k < 4; ++k) signals.push_back(stream_slot_signals(k));
    const std::vector<float> audio = stream_audio(signals, 4, lead, 3.0, 13, 1.5);
    StreamHolder h(1);
    ASSERT_EQ(bft8x_stream_set_options(h.stream, BFT8X_STREAM_CLOCK_CORRECTION), BFT8X_OK);
    ASSERT_EQ(bft8x_stream_set_time(h.stream, stream_first_boundary - lead), BFT8X_OK);
    // Five seconds at a time, each decoded before the next: as fast as the worker goes, no overrun.
    for (size_t at = 0; at < audio.size(); at += 5 * stream_rate) {
        push_range(h.stream, audio, at, std::min(audio.size(), at + 5 * stream_rate));
        ASSERT_EQ(bft8x_stream_idle(h.stream, 60000), 1);
    }
    ASSERT_EQ(bft8x_stream_end(h.stream), BFT8X_OK);
    ASSERT_EQ(bft8x_stream_idle(h.stream, 60000), 1);
    std::map<double, bft8x_stream_item> summaries;
    std::vector<bft8x_stream_item> items = poll_all(h.stream);
    for (const auto& item : items)
        if (item.kind == BFT8X_ITEM_PASS && item.final) summaries[item.slot_utc] = item;
    ASSERT_EQ(summaries.size(), 5u) << "four slots and the one the end cuts short";
    const bft8x_stream_item& first = summaries[stream_first_boundary];
    EXPECT_EQ(first.clock_applied, 0.0f) << "no estimate yet when the first slot opened";
    EXPECT_NEAR(first.clock_offset, 1.5f, 0.03f);
    EXPECT_GE(first.clock_uncertainty, 0.0f);
    const bft8x_stream_item& third = summaries[stream_first_boundary + 30.0];
    EXPECT_NEAR(third.clock_applied, 1.5f, 0.03f) << "cut by the estimate after the first slot";
    for (const auto& item : items)
        if (item.kind == BFT8X_ITEM_RECORD && item.slot_utc == third.slot_utc)
            EXPECT_NEAR(item.record.time, 2.0f, 0.1f) << item.record.text;
    EXPECT_GE(check_reporting(items, third.slot_utc).size(), 7u);
}

TEST(Stream, RefusesBadArguments) {
    StreamHolder h(1);
    float sample = 0;
    bft8x_stream_item item;
    EXPECT_EQ(bft8x_stream_push(h.stream, &sample, 1), BFT8X_E_ARGUMENT) << "no time set yet";
    EXPECT_EQ(bft8x_stream_set_time(h.stream, NAN), BFT8X_E_ARGUMENT);
    EXPECT_EQ(bft8x_stream_set_time(h.stream, -1.0), BFT8X_E_ARGUMENT);
    EXPECT_EQ(bft8x_stream_set_time(nullptr, 0.0), BFT8X_E_ARGUMENT);
    EXPECT_EQ(bft8x_stream_set_time(h.stream, stream_first_boundary), BFT8X_OK);
    EXPECT_EQ(bft8x_stream_push(h.stream, nullptr, 1), BFT8X_E_ARGUMENT);
    EXPECT_EQ(bft8x_stream_push(h.stream, &sample, -1), BFT8X_E_ARGUMENT);
    EXPECT_EQ(bft8x_stream_push(h.stream, nullptr, 0), BFT8X_OK);
    EXPECT_EQ(bft8x_stream_poll(h.stream, nullptr, 1), BFT8X_E_ARGUMENT);
    EXPECT_EQ(bft8x_stream_poll(h.stream, &item, -1), BFT8X_E_ARGUMENT);
    EXPECT_EQ(bft8x_stream_poll(h.stream, nullptr, 0), 0);
    EXPECT_EQ(bft8x_stream_wait(h.stream, -1), BFT8X_E_ARGUMENT);
    EXPECT_EQ(bft8x_stream_wait(h.stream, 0), 0);
    EXPECT_EQ(bft8x_stream_set_options(h.stream, 4), BFT8X_E_ARGUMENT);
    EXPECT_EQ(bft8x_stream_set_calls(h.stream, nullptr, "K1ABC"), BFT8X_E_ARGUMENT);
    EXPECT_EQ(bft8x_stream_set_calls(h.stream, "K1ABC", "W9XYZ"), BFT8X_OK);
    EXPECT_EQ(bft8x_stream_set_contact(h.stream, 99), BFT8X_E_ARGUMENT);
    EXPECT_EQ(bft8x_stream_end(nullptr), BFT8X_E_ARGUMENT);
    bft8x_stream_destroy(nullptr);
    bft8x_config config;
    bft8x_config_init(&config, BFT8X_FT8);
    config.sample_rate = 5;
    bft8x_stream* s = reinterpret_cast<bft8x_stream*>(&sample);
    EXPECT_EQ(bft8x_stream_create(&config, &s), BFT8X_E_RATE);
    EXPECT_EQ(s, nullptr);
}

bft8x_decoder* new_decoder() {
    bft8x_config config;
    bft8x_config_init(&config, BFT8X_FT8);
    bft8x_decoder* d = nullptr;
    EXPECT_EQ(bft8x_decoder_create(&config, &d), BFT8X_OK);
    return d;
}

TEST(Callsigns, ASavedTableRestoredResolvesAHashedCallsign) {
    // The compound callsign travels in full in the first message and as a hash in the second.
    bft8x_decoder* heard = new_decoder();
    uint8_t full[BFT8X_PAYLOAD_BYTES], hashed[BFT8X_PAYLOAD_BYTES];
    char text[BFT8X_TEXT_SIZE];
    ASSERT_EQ(bft8x_pack(heard, "CQ PJ4/K1ABC", 0, full, nullptr), BFT8X_OK);
    ASSERT_EQ(bft8x_pack(nullptr, "W9XYZ <PJ4/K1ABC> -11", 0, hashed, nullptr), BFT8X_OK);
    ASSERT_EQ(bft8x_unpack(heard, hashed, text, nullptr, nullptr), BFT8X_OK);
    const std::string resolved = text;
    ASSERT_NE(resolved.find("<PJ4/K1ABC>"), std::string::npos) << resolved;

    const int size = bft8x_save_callsigns(heard, nullptr, 0);
    ASSERT_GT(size, 0);
    std::vector<char> saved(static_cast<size_t>(size));
    EXPECT_EQ(bft8x_save_callsigns(heard, saved.data(), size - 1), size) << "too small: the size, nothing written";
    ASSERT_EQ(bft8x_save_callsigns(heard, saved.data(), size), size);
    EXPECT_EQ(std::string(saved.data()).rfind("bft8x callsigns 1\n", 0), 0u);

    bft8x_decoder* restarted = new_decoder();
    ASSERT_EQ(bft8x_unpack(restarted, hashed, text, nullptr, nullptr), BFT8X_OK);
    EXPECT_NE(std::string(text).find("<...>"), std::string::npos) << text;
    EXPECT_GE(bft8x_restore_callsigns(restarted, saved.data(), size), 1);
    ASSERT_EQ(bft8x_unpack(restarted, hashed, text, nullptr, nullptr), BFT8X_OK);
    EXPECT_EQ(resolved, text);

    // A text that is not a saved table teaches nothing.
    const char* bad[] = {"", "callsigns\nK1ABC\n", "bft8x callsigns 1\nK1 ABC\n", "bft8x callsigns 1\nk1abc\n",
                         "bft8x callsigns 1\nABCDEFGHIJKLM\n"};
    bft8x_decoder* fresh = new_decoder();
    const int before = bft8x_save_callsigns(fresh, nullptr, 0);
    for (const char* t : bad)
        EXPECT_EQ(bft8x_restore_callsigns(fresh, t, static_cast<int>(std::strlen(t))), BFT8X_E_ARGUMENT) << t;
    EXPECT_EQ(bft8x_save_callsigns(fresh, nullptr, 0), before);
    EXPECT_EQ(bft8x_restore_callsigns(nullptr, "x", 1), BFT8X_E_ARGUMENT);
    EXPECT_EQ(bft8x_save_callsigns(fresh, nullptr, 5), BFT8X_E_ARGUMENT);
    for (bft8x_decoder* d : {heard, restarted, fresh}) bft8x_decoder_destroy(d);
}

}  // namespace
}  // namespace bft8_test
