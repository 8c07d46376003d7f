// A stream used from several threads at once as its header allows: one thread pushes audio in
// 20 ms chunks (setting the time after a gap), two take items (one polling, one waiting), one
// changes the decoder's callsigns and the stream's options between passes. Every record of every
// pass arrives exactly once. scripts/tsan.sh runs this under ThreadSanitizer, where a push that
// shares unsynchronised state with the worker or a poller is reported.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "bft8x.h"
#include "stream_audio.h"

namespace bft8_test {
namespace {

TEST(StreamThreads, PushersPollersAndSettersAtOnce) {
    const std::vector<float> audio = stream_audio({stream_slot_signals(0), stream_slot_signals(1)}, 2, 2.3, 2.0, 12);
    bft8x_config config;
    bft8x_config_init(&config, BFT8X_FT8);
    config.sample_rate = stream_rate;
    config.effort = 1;
    bft8x_stream* stream = nullptr;
    ASSERT_EQ(bft8x_stream_create(&config, &stream), BFT8X_OK);

    std::atomic<bool> pushed{false};
    std::mutex taken_lock;
    std::vector<bft8x_stream_item> taken;
    auto keep = [&](const bft8x_stream_item* items, int n) {
        std::lock_guard<std::mutex> hold(taken_lock);
        taken.insert(taken.end(), items, items + n);
    };
    std::thread pusher([&] {
        const int chunk = stream_rate / 50;
        ASSERT_EQ(bft8x_stream_set_time(stream, stream_first_boundary - 2.3), BFT8X_OK);
        for (size_t at = 0; at + chunk <= audio.size(); at += chunk) {
            if (at == static_cast<size_t>(20 * stream_rate))
                ASSERT_EQ(bft8x_stream_set_time(stream, stream_first_boundary - 2.3 + 21.0), BFT8X_OK);
            ASSERT_EQ(bft8x_stream_push(stream, audio.data() + at, chunk), BFT8X_OK);
            if (at % (stream_rate / 2) == 0) std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        ASSERT_EQ(bft8x_stream_end(stream), BFT8X_OK);
        pushed = true;
    });
    std::thread poller([&] {
        bft8x_stream_item items[16];
        while (!pushed || bft8x_stream_wait(stream, 0) > 0) {
            const int n = bft8x_stream_poll(stream, items, 16);
            ASSERT_GE(n, 0);
            keep(items, n);
        }
    });
    std::thread waiter([&] {
        bft8x_stream_item item;
        while (!pushed) {
            if (bft8x_stream_wait(stream, 20) > 0 && bft8x_stream_poll(stream, &item, 1) == 1) keep(&item, 1);
        }
    });
    std::thread setter([&] {
        for (int i = 0; !pushed; ++i) {
            EXPECT_EQ(bft8x_stream_set_calls(stream, i % 2 ? "K1ABC" : nullptr, nullptr), BFT8X_OK);
            EXPECT_EQ(
                    bft8x_stream_set_options(stream, BFT8X_STREAM_EARLY | (i % 2 ? BFT8X_STREAM_CLOCK_CORRECTION : 0)),
                    BFT8X_OK);
            std::this_thread::sleep_for(std::chrono::milliseconds(3));
        }
    });
    pusher.join();
    setter.join();
    waiter.join();
    poller.join();
    ASSERT_EQ(bft8x_stream_idle(stream, 300000), 1);
    bft8x_stream_item items[64];
    for (int n; (n = bft8x_stream_poll(stream, items, 64)) > 0;) keep(items, n);
    bft8x_stream_destroy(stream);

    int records = 0, counted = 0, finals = 0, gaps = 0;
    std::vector<int> ids;
    for (const auto& item : taken) {
        if (item.kind == BFT8X_ITEM_RECORD) {
            ++records;
            ids.push_back(item.id);
        }
        if (item.kind == BFT8X_ITEM_PASS) {
            counted += item.records;
            finals += item.final;
        }
        gaps += item.kind == BFT8X_ITEM_GAP;
    }
    EXPECT_EQ(records, counted) << "every record of every pass, once";
    EXPECT_EQ(finals, 3) << "two slots and the one the end cuts short";
    EXPECT_EQ(gaps, 1);
    std::sort(ids.begin(), ids.end());
    EXPECT_EQ(std::adjacent_find(ids.begin(), ids.end()), ids.end()) << "no record twice";
    EXPECT_GT(records, 8);
}

// The final records of a stream given the audio at once and then ended, by slot and text.
std::set<std::pair<double, std::string>> final_texts(const std::vector<bft8x_stream_item>& items) {
    std::set<std::pair<double, std::string>> out;
    for (const auto& item : items)
        if (item.kind == BFT8X_ITEM_RECORD && item.final) out.insert({item.slot_utc, item.record.text});
    return out;
}

// Streams sharing a limit of one pass at once, each given its audio from a thread of its own at
// the same time: every stream decodes what it decodes alone, and the passes never overlap (the
// seconds they took add up to no more than the time they all took). Bad arguments are refused.
TEST(StreamThreads, StreamsShareADecodeLimit) {
    const std::vector<float> audio = stream_audio({stream_slot_signals(0), stream_slot_signals(1)}, 2, 2.3, 2.0, 12);
    bft8x_config config;
    bft8x_config_init(&config, BFT8X_FT8);
    config.sample_rate = stream_rate;
    config.effort = 1;
    auto run = [&](bft8x_stream* stream) {
        EXPECT_EQ(bft8x_stream_set_options(stream, 0), BFT8X_OK);
        EXPECT_EQ(bft8x_stream_set_time(stream, stream_first_boundary - 2.3), BFT8X_OK);
        EXPECT_EQ(bft8x_stream_push(stream, audio.data(), static_cast<int>(audio.size())), BFT8X_OK);
        EXPECT_EQ(bft8x_stream_end(stream), BFT8X_OK);
        EXPECT_EQ(bft8x_stream_idle(stream, 300000), 1);
        std::vector<bft8x_stream_item> items(4096);
        items.resize(static_cast<size_t>(bft8x_stream_poll(stream, items.data(), 4096)));
        return items;
    };
    bft8x_stream* alone = nullptr;
    ASSERT_EQ(bft8x_stream_create(&config, &alone), BFT8X_OK);
    const auto expected = final_texts(run(alone));
    bft8x_stream_destroy(alone);
    ASSERT_GT(expected.size(), 8u);

    bft8x_decode_limit* limit = nullptr;
    ASSERT_EQ(bft8x_decode_limit_create(1, &limit), BFT8X_OK);
    constexpr int streams = 3;
    bft8x_stream* shared[streams] = {};
    for (bft8x_stream*& s : shared) {
        ASSERT_EQ(bft8x_stream_create(&config, &s), BFT8X_OK);
        ASSERT_EQ(bft8x_stream_set_decode_limit(s, limit), BFT8X_OK);
    }
    std::vector<bft8x_stream_item> taken[streams];
    const auto started = std::chrono::steady_clock::now();
    std::vector<std::thread> threads;
    for (int i = 0; i < streams; ++i) threads.emplace_back([&, i] { taken[i] = run(shared[i]); });
    for (std::thread& t : threads) t.join();
    const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    double decoding = 0;
    for (int i = 0; i < streams; ++i) {
        EXPECT_EQ(final_texts(taken[i]), expected) << "stream " << i;
        for (const auto& item : taken[i])
            if (item.kind == BFT8X_ITEM_PASS) decoding += item.seconds;
    }
    EXPECT_LE(decoding, elapsed) << "passes decoded at the same time";
    for (bft8x_stream* s : shared) {
        EXPECT_EQ(bft8x_stream_set_decode_limit(s, nullptr), BFT8X_OK);
        bft8x_stream_destroy(s);
    }
    bft8x_decode_limit_destroy(limit);

    bft8x_decode_limit* refused = limit;
    for (int passes : {0, -1, 1025}) {
        EXPECT_EQ(bft8x_decode_limit_create(passes, &refused), BFT8X_E_ARGUMENT) << passes;
        EXPECT_EQ(refused, nullptr);
    }
    EXPECT_EQ(bft8x_decode_limit_create(1, nullptr), BFT8X_E_ARGUMENT);
    EXPECT_EQ(bft8x_stream_set_decode_limit(nullptr, nullptr), BFT8X_E_ARGUMENT);
    bft8x_decode_limit_destroy(nullptr);
}

}  // namespace
}  // namespace bft8_test
