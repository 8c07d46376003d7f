// Headerless IQ recordings (cu8, ci8, ci16, cf32 in both byte orders) through the skimmer's reader,
// read in pieces of varying size. Every whole sample must come out (a last partial one dropped),
// integer samples within full scale, and writing the samples back in the same format must give the
// recording's bytes again (non-finite floats excepted: they are written as zero).
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "fuzz_files.h"
#include "iq_source.h"

namespace {

const char* const formats[] = {"cu8", "ci8", "ci16", "ci16_le", "ci16_be", "cf32", "cf32_le", "cf32_be"};
constexpr size_t format_count = sizeof formats / sizeof formats[0];

// The bytes iq_write_raw makes of the samples.
std::vector<uint8_t> written(const bft8_cli::IqFormat& format, const std::vector<bft8_cli::Iq>& samples) {
    char* buffer = nullptr;
    size_t size = 0;
    std::FILE* f = open_memstream(&buffer, &size);
    FUZZ_CHECK(f != nullptr);
    std::string error;
    FUZZ_CHECK(bft8_cli::iq_write_raw(f, format, samples.data(), samples.size(), error));
    std::fclose(f);
    std::vector<uint8_t> bytes(buffer, buffer + size);
    std::free(buffer);
    return bytes;
}

bool finite_component(const uint8_t* p, bool big_endian) {
    uint8_t b[4] = {p[0], p[1], p[2], p[3]};
    if (big_endian) b[0] = p[3], b[1] = p[2], b[2] = p[1], b[3] = p[0];
    float v;
    std::memcpy(&v, b, 4);
    return std::isfinite(v);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    bft8_fuzz::Reader in(data, size);
    const char* name = formats[in.byte() % format_count];
    const long piece = 1 + in.byte() % 64;
    const uint8_t* body = data + in.pos;
    const size_t body_size = in.remaining();
    const std::string path = bft8_fuzz::scratch_file("recording.iq", body, body_size);

    bft8_cli::IqOpenOptions options;
    options.format = name;
    options.rate = 48000;
    options.centre = 14.074e6;
    bft8_cli::IqSource source;
    std::string error;
    FUZZ_CHECK(bft8_cli::iq_open(path, options, source, error));
    std::vector<bft8_cli::Iq> samples;
    std::vector<bft8_cli::Iq> buffer(static_cast<size_t>(piece));
    for (;;) {
        const long n = bft8_cli::iq_read(source, buffer.data(), piece, error);
        FUZZ_CHECK(n >= 0 && n <= piece);
        if (n == 0) break;
        samples.insert(samples.end(), buffer.begin(), buffer.begin() + n);
    }
    const int bytes = bft8_cli::iq_sample_bytes(source.format);
    FUZZ_CHECK(samples.size() == body_size / static_cast<size_t>(bytes));

    const bool floats = source.format.type == bft8_cli::IqType::f32;
    if (!floats)
        for (const bft8_cli::Iq& s : samples) FUZZ_CHECK(std::fabs(s.real()) <= 1.0f && std::fabs(s.imag()) <= 1.0f);
    const std::vector<uint8_t> again = written(source.format, samples);
    FUZZ_CHECK(again.size() == samples.size() * static_cast<size_t>(bytes));
    for (size_t at = 0; at < again.size(); at += bytes / 2) {
        if (floats && !finite_component(body + at, source.format.big_endian)) continue;
        FUZZ_CHECK(std::memcmp(again.data() + at, body + at, static_cast<size_t>(bytes / 2)) == 0);
    }
    return 0;
}
