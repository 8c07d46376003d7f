// SigMF recordings through the skimmer's reader: arbitrary metadata beside an arbitrary data file,
// opened by either file's name or the base name, with or without a rate and centre given on the
// command line. An accepted recording has a usable rate and centre frequency, a start time that is
// the very date and time core:datetime writes (an impossible one is refused, never carried over),
// and gives at most the data file's whole samples.
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <ctime>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "fuzz_files.h"
#include "iq_source.h"

namespace {

// Samples read at most: the reader works piece by piece, a few pieces show it.
constexpr long max_samples = 1 << 16;

// The metadata's core:datetime written as the calendar fields it names.
bool written_datetime(const std::string& meta, int fields[6]) {
    const nlohmann::json doc = nlohmann::json::parse(meta, nullptr, false);
    if (doc.is_discarded() || !doc.is_object()) return false;
    auto captures = doc.find("captures");
    if (captures == doc.end() || !captures->is_array() || captures->empty() || !(*captures)[0].is_object())
        return false;
    auto when = (*captures)[0].find("core:datetime");
    if (when == (*captures)[0].end() || !when->is_string()) return false;
    const std::string text = when->get<std::string>();
    return std::sscanf(text.c_str(), "%4d-%2d-%2dT%2d:%2d:%2d", &fields[0], &fields[1], &fields[2], &fields[3],
                       &fields[4], &fields[5]) == 6;
}

void check_start(const bft8_cli::IqSource& source, const std::string& meta) {
    int fields[6];
    if (!source.has_start || !written_datetime(meta, fields)) return;
    FUZZ_CHECK(std::isfinite(source.start_utc));
    const time_t whole = static_cast<time_t>(std::floor(source.start_utc));
    tm t{};
    FUZZ_CHECK(gmtime_r(&whole, &t) != nullptr);
    const int named[6] = {t.tm_year + 1900, t.tm_mon + 1, t.tm_mday, t.tm_hour, t.tm_min, t.tm_sec};
    for (int i = 0; i < 6; ++i) FUZZ_CHECK(named[i] == fields[i]);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    bft8_fuzz::Reader in(data, size);
    const uint8_t flags = in.byte();
    std::string meta;
    for (size_t n = in.u16(); n > 0 && in.remaining() > 0; --n) meta.push_back(static_cast<char>(in.byte()));
    const uint8_t* body = data + in.pos;
    const size_t body_size = in.remaining();
    const std::string base =
            bft8_fuzz::scratch_file("recording.sigmf-meta", reinterpret_cast<const uint8_t*>(meta.data()), meta.size());
    bft8_fuzz::scratch_file("recording.sigmf-data", body, body_size);
    const std::string stem = base.substr(0, base.size() - std::string(".sigmf-meta").size());
    const std::string names[3] = {base, stem + ".sigmf-data", stem};

    bft8_cli::IqOpenOptions options;
    if (flags & 4) options.rate = 48000;
    if (flags & 8) options.centre = 7.074e6;
    bft8_cli::IqSource source;
    std::string error;
    if (!bft8_cli::iq_open(names[flags % 3], options, source, error)) {
        FUZZ_CHECK(!error.empty());
        return 0;
    }
    FUZZ_CHECK(std::isfinite(source.rate) && source.rate > 0);
    FUZZ_CHECK(std::isfinite(source.centre) && source.centre > 0);
    check_start(source, meta);
    std::vector<bft8_cli::Iq> samples(static_cast<size_t>(max_samples));
    const long n = bft8_cli::iq_read(source, samples.data(), max_samples, error);
    FUZZ_CHECK(n >= 0 && n <= max_samples);
    FUZZ_CHECK(static_cast<size_t>(n) <= body_size / static_cast<size_t>(bft8_cli::iq_sample_bytes(source.format)));
    return 0;
}
