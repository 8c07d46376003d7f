// The short texts the tool reads from its command line and its worker's state: UTC times
// (--start-time), --since moments, frequencies (--dial), --segment lists, listening addresses, MQTT
// URLs, numbers, IQ format and band names, a worker's saved segment state. The first byte picks the
// parser, the rest is the text. Whatever the text, an accepted value must be one the tool can use
// (finite, in range, a date that exists written back the same), and a saved state must read back
// to the same state once written out again.
#include <cmath>
#include <cstdint>
#include <ctime>
#include <string>

#include "band_plan.h"
#include "bands.h"
#include "fuzz_input.h"
#include "iq_fft.h"
#include "iq_source.h"
#include "job_worker.h"
#include "live_options.h"
#include "options.h"
#include "report_mqtt.h"
#include "slots.h"
#include "web_server.h"

namespace {

// A moment late in 2026, for the spans back from now.
constexpr double now_utc = 1.8e9;

int digits_at(const std::string& s, size_t at, size_t n) { return std::stoi(s.substr(at, n)); }

// An accepted UTC time names the very date and time its text writes: nothing carried over.
void check_utc(const std::string& text) {
    double seconds = 0;
    std::string why;
    if (!bft8_cli::parse_utc(text, seconds, &why)) return;
    FUZZ_CHECK(std::isfinite(seconds) && seconds >= 0);
    const bool compact = text[8] == '_';
    const size_t at[6] = {
            0, compact ? 4u : 5u, compact ? 6u : 8u, compact ? 9u : 11u, compact ? 11u : 14u, compact ? 13u : 17u};
    const time_t whole = static_cast<time_t>(std::floor(seconds));
    tm t{};
    FUZZ_CHECK(gmtime_r(&whole, &t) != nullptr);
    FUZZ_CHECK(t.tm_year + 1900 == digits_at(text, at[0], 4));
    FUZZ_CHECK(t.tm_mon + 1 == digits_at(text, at[1], 2));
    FUZZ_CHECK(t.tm_mday == digits_at(text, at[2], 2));
    FUZZ_CHECK(t.tm_hour == digits_at(text, at[3], 2));
    FUZZ_CHECK(t.tm_min == digits_at(text, at[4], 2));
    FUZZ_CHECK(t.tm_sec == digits_at(text, at[5], 2));
}

void check_frequency(const std::string& text) {
    double hz = 0;
    if (bft8_cli::parse_frequency(text, hz)) FUZZ_CHECK(std::isfinite(hz) && hz > 0);
    bft8_cli::BandSegment segment;
    if (bft8_cli::parse_segment(text, segment)) FUZZ_CHECK(std::isfinite(segment.dial) && segment.dial > 0);
}

void check_addresses(const std::string& text) {
    std::string address, error;
    int port = 0;
    if (bft8_cli::parse_listen_address(text, address, port, error))
        FUZZ_CHECK(port >= 1 && port <= 65535 && !address.empty());
    else
        FUZZ_CHECK(!error.empty());
    bft8_cli::MqttTarget target;
    if (bft8_cli::parse_mqtt_url(text, target))
        FUZZ_CHECK(target.port >= 1 && target.port <= 65535 && !target.host.empty() && !target.topic.empty());
}

void check_numbers(const std::string& text) {
    double v = 0;
    if (bft8_cli::parse_double(text, v)) FUZZ_CHECK(std::isfinite(v));
    long long i = 0;
    if (bft8_cli::parse_int(text, -1000, 1000, i)) FUZZ_CHECK(i >= -1000 && i <= 1000);
    unsigned long long u = 0;
    bft8_cli::parse_uint64(text, u);
    double since = 0;
    std::string why;
    if (bft8_cli::parse_since(text, now_utc, since, &why)) FUZZ_CHECK(std::isfinite(since));
}

void check_names(const std::string& text) {
    bft8_cli::IqFormat format;
    if (bft8_cli::parse_iq_format(text, format)) {
        const int bytes = bft8_cli::iq_sample_bytes(format);
        FUZZ_CHECK(bytes == 2 || bytes == 4 || bytes == 8);
    }
    if (const bft8_cli::Band* band = bft8_cli::band_named(text)) FUZZ_CHECK(bft8_cli::band_of(band->low) == band);
    bft8_cli::FftBackend backend;
    bft8_cli::parse_fft_backend(text, backend);
}

void check_state(const std::string& text) {
    bft8_cli::SegmentState state;
    if (!bft8_cli::parse_state(text, state)) return;
    bft8_cli::SegmentState again;
    FUZZ_CHECK(bft8_cli::parse_state(bft8_cli::format_state(state), again));
    FUZZ_CHECK(again.slot_ms == state.slot_ms && again.dropped == state.dropped && again.calls == state.calls);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    const std::string text(reinterpret_cast<const char*>(data + 1), size - 1);
    switch (data[0] % 6) {
        case 0: check_utc(text); break;
        case 1: check_frequency(text); break;
        case 2: check_addresses(text); break;
        case 3: check_numbers(text); break;
        case 4: check_names(text); break;
        default: check_state(text); break;
    }
    return 0;
}
