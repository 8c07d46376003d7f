// Sound files through the tool's two readers of them: the skimmer's two-channel IQ input and the
// decoding commands' audio input (mixed to mono, converted to a rate the decoders take). The first
// byte picks the file name's extension, the rest is the file. Whatever the header claims, a reader
// gives at most what was asked for, at a rate the decoders take, or refuses with a reason.
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "audio_source.h"
#include "fuzz_files.h"
#include "iq_source.h"

namespace {

const char* const extensions[] = {".wav", ".flac", ".aiff", ".caf", ".ogg"};
constexpr size_t extension_count = sizeof extensions / sizeof extensions[0];

// Samples the IQ reader is asked for, and seconds of audio: a few pieces of each reader.
constexpr long max_iq = 1 << 15;
constexpr double max_seconds = 2.0;

void check_iq(const std::string& path) {
    bft8_cli::IqOpenOptions options;
    options.centre = 14.074e6;
    bft8_cli::IqSource source;
    std::string error;
    if (!bft8_cli::iq_open(path, options, source, error)) {
        FUZZ_CHECK(!error.empty());
        return;
    }
    FUZZ_CHECK(std::isfinite(source.rate) && source.rate > 0);
    std::vector<bft8_cli::Iq> samples(static_cast<size_t>(max_iq));
    const long n = bft8_cli::iq_read(source, samples.data(), max_iq, error);
    FUZZ_CHECK(n >= -1 && n <= max_iq);
}

void check_audio(const std::string& path) {
    bft8_cli::Audio audio;
    std::string error;
    if (!bft8_cli::read_audio(path, max_seconds, audio, error)) {
        FUZZ_CHECK(!error.empty());
        return;
    }
    FUZZ_CHECK(audio.sample_rate >= bft8_cli::min_input_rate && audio.sample_rate <= bft8_cli::max_decoder_rate);
    FUZZ_CHECK(audio.samples.size() <= static_cast<size_t>(std::ceil(max_seconds * audio.sample_rate)) + 1);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    const std::string path =
            bft8_fuzz::scratch_file(std::string("sound") + extensions[data[0] % extension_count], data + 1, size - 1);
    check_iq(path);
    check_audio(path);
    return 0;
}
