// Eight bft8x objects decoding eight different slots in eight threads at once give exactly the
// records each gives alone, and unpack and encode as they do alone (encoding also without an
// object): objects share nothing mutable, and the functions without one touch no shared state. scripts/tsan.sh runs this under
// ThreadSanitizer, where any shared state written by two objects is reported.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "bft8x.h"
#include "busy_slots.h"
#include "ladder_slots.h"
#include "slot_synth.h"

namespace bft8_test {
namespace {

struct Job {
    int protocol;
    int decoder;
    int effort;
    int rate;
    const char* my_call;
    const char* his_call;
    std::vector<float> audio;
};

// Every decoder, both protocols, a resampled rate and callsigns, each on a slot of its own.
std::vector<Job> make_jobs() {
    std::vector<Job> jobs;
    const BusySlot& ft8 = busy_ft8_slot();
    const BusySlot& ft4 = busy_ft4_slot();
    jobs.push_back({BFT8X_FT8, BFT8X_DECODER_BASIC, 3, 12000, nullptr, nullptr, make_slot(ft8.setup, ft8.signals)});
    jobs.push_back({BFT8X_FT4, BFT8X_DECODER_BASIC, 3, 12000, nullptr, nullptr, make_slot(ft4.setup, ft4.signals)});
    jobs.push_back({BFT8X_FT8, BFT8X_DECODER_DEEP, 1, 12000, "K1ABC", "W9XYZ", make_slot(ft8.setup, ft8.signals)});
    const LadderSlot a = ladder_slot(BFT8X_FT8, 10);
    jobs.push_back({BFT8X_FT8, BFT8X_DECODER_DEEP, 2, 12000, nullptr, nullptr, make_slot(a.setup, a.signals)});
    const LadderSlot b = ladder_slot(BFT8X_FT4, 10);
    jobs.push_back({BFT8X_FT4, BFT8X_DECODER_BEST, 1, 12000, nullptr, nullptr, make_slot(b.setup, b.signals)});
    LadderSlot c = ladder_slot(BFT8X_FT8, 5, 0xc0ffee);
    c.setup.sample_rate = 48000;
    jobs.push_back({BFT8X_FT8, BFT8X_DECODER_DEEP, 1, 48000, nullptr, nullptr, make_slot(c.setup, c.signals)});
    const LadderSlot d = ladder_slot(BFT8X_FT8, 5, 0xbeef);
    jobs.push_back({BFT8X_FT8, BFT8X_DECODER_BEST, 1, 12000, "K1ABC", nullptr, make_slot(d.setup, d.signals)});
    LadderSlot e = ladder_slot(BFT8X_FT4, 5, 0xfeed);
    e.setup.sample_rate = 44100;
    jobs.push_back({BFT8X_FT4, BFT8X_DECODER_BASIC, 3, 44100, nullptr, nullptr, make_slot(e.setup, e.signals)});
    return jobs;
}

// What one job gives: its records, the texts its object unpacks from their payloads, and the audio of
// the strongest record's text encoded through the object and without one.
struct Outcome {
    std::vector<bft8x_record> records;
    std::string unpacked;
    std::vector<float> encoded;
};

bool operator==(const Outcome& a, const Outcome& b) {
    return a.records.size() == b.records.size() &&
           std::memcmp(a.records.data(), b.records.data(), a.records.size() * sizeof(bft8x_record)) == 0 &&
           a.unpacked == b.unpacked && a.encoded == b.encoded;
}

// Appends the audio of text at rate, through decoder (may be null).
void append_encoded(bft8x_decoder* decoder, const char* text, int protocol, int rate, std::vector<float>& out) {
    const int size = bft8x_encode_size(protocol, rate);
    if (size < 0) return;
    std::vector<float> audio(static_cast<size_t>(size));
    if (bft8x_encode(decoder, text, 0, 1500.0f, rate, protocol, audio.data(), size, nullptr) == size)
        out.insert(out.end(), audio.begin(), audio.end());
}

// One job on an object of its own: two decodes (the second sees the callsign table the first one
// filled), then unpacking and encoding.
Outcome run(const Job& job) {
    bft8x_config config;
    bft8x_config_init(&config, job.protocol);
    config.decoder = job.decoder;
    config.effort = job.effort;
    config.sample_rate = job.rate;
    Outcome outcome;
    bft8x_decoder* decoder = nullptr;
    if (bft8x_decoder_create(&config, &decoder) != BFT8X_OK) return outcome;
    std::vector<bft8x_record>& records = outcome.records;
    records.resize(2 * BFT8X_MAX_RECORDS);
    int total = 0;
    if (bft8x_set_calls(decoder, job.my_call, job.his_call) == BFT8X_OK) {
        for (int round = 0; round < 2; ++round) {
            const int n = bft8x_decode(decoder, job.audio.data(), static_cast<int>(job.audio.size()),
                                       records.data() + total, BFT8X_MAX_RECORDS, nullptr);
            if (n < 0) break;
            total += n;
        }
    }
    records.resize(total);
    for (const bft8x_record& r : records) {
        char text[BFT8X_TEXT_SIZE];
        if (bft8x_unpack(decoder, r.payload, text, nullptr, nullptr) == BFT8X_OK) outcome.unpacked += text;
        outcome.unpacked += '\n';
    }
    if (!records.empty()) {
        append_encoded(decoder, records[0].text, job.protocol, job.rate, outcome.encoded);
        append_encoded(nullptr, records[0].text, job.protocol, job.rate, outcome.encoded);
    }
    bft8x_decoder_destroy(decoder);
    return outcome;
}

TEST(Bft8xThreads, EightObjectsInEightThreadsDecodeAsEachDoesAlone) {
    const std::vector<Job> jobs = make_jobs();
    std::vector<Outcome> alone;
    for (const Job& job : jobs) {
        alone.push_back(run(job));
        EXPECT_GT(alone.back().records.size(), 4u) << "job " << alone.size() - 1;
        EXPECT_FALSE(alone.back().encoded.empty()) << "job " << alone.size() - 1;
    }

    std::vector<Outcome> together(jobs.size());
    std::vector<std::thread> threads;
    for (size_t i = 0; i < jobs.size(); ++i) threads.emplace_back([&, i] { together[i] = run(jobs[i]); });
    for (std::thread& t : threads) t.join();

    for (size_t i = 0; i < jobs.size(); ++i) EXPECT_TRUE(alone[i] == together[i]) << "job " << i;
}

}  // namespace
}  // namespace bft8_test
