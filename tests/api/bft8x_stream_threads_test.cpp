// A stream used from several threads at once as its header allows: one thread pushes audio in
// 20 ms chunks (setting the time after a gap), two take items (one polling, one waiting), one
// changes the decoder's callsigns and the stream's options between passes. Every record of every
// pass arrives exactly once. scripts/tsan.sh runs this under ThreadSanitizer, where a push that
// shares unsynchronised state with the worker or a poller is reported.
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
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

}  // namespace
}  // namespace bft8_test
