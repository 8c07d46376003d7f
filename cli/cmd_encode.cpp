// bft8 encode: one transmission written to an audio file covering its slot.
#include <algorithm>
#include <cmath>
#include <cstdio>

#include "audio_file.h"
#include "bft8.h"
#include "check_text.h"
#include "commands.h"
#include "messages.h"
#include "options.h"
#include "resample.h"
#include "sent_text.h"

namespace bft8_cli {

namespace {

// Turns a text into an audio file holding one FT8 or FT4 transmission. The options are gathered
// into an EncodeJob and checked, then the text is judged, and after that synthesise builds the
// samples and write_audio stores them, so a usage error or a refused text returns before
// write_audio is reached. The waveform is made at the file's own rate when a symbol is a whole
// number of samples there, and otherwise at 12000 Hz with a conversion at the end.
const char usage[] =
        "usage: bft8 encode [--ft4] [--freq HZ] [--rate HZ] [--start SEC] [--float] [--strict] -o OUT.wav TEXT\n"
        "  Writes one FT8 (or FT4) transmission of TEXT into an audio file that covers a whole slot\n"
        "  (15 s, or 7.5 s for FT4, longer if the transmission needs it).\n"
        "  --ft4        FT4 instead of FT8\n"
        "  --freq HZ    audio frequency of tone 0 (default 1500)\n"
        "  --rate HZ    sample rate of the file (default 12000)\n"
        "  --start SEC  where the transmission starts in the file (default 0.5; may be negative)\n"
        "  --float      32-bit float samples instead of 16-bit PCM\n"
        "  --strict     refuse a text that receivers would show differently (without it, a warning\n"
        "               shows their form: 'K1ABC W9XYZ 9A1A' is received as 'K1ABC W9XYZ +09')\n"
        "  -o FILE      output file; the extension picks the format as libsndfile knows it (.wav, .flac,\n"
        "               .ogg, .opus, .mp3, .aiff, .caf, ...); - writes a WAV file to standard output\n"
        "  -q, --quiet  no status line, no warnings\n"
        "  Several words of TEXT are joined by single spaces. The status line goes to standard error.\n"
        "  Exit status: 0 written, 1 the text cannot be sent, 2 usage error, 3 the file cannot be written.\n";

// The initial values are what a left-out option means. run_encode overwrites them as it reads the
// options; synthesise and warn_outside_band take the job as const.
struct EncodeJob {
    std::string text;
    std::string path;
    bool ft4 = false;
    double frequency = 1500.0;
    int rate = 12000;
    double start = 0.5;
    SampleFormat format = SampleFormat::pcm16;
};

// Whether rate x symbol period is a whole number of samples, so the waveform can be synthesised at
// the file's own rate with exact symbol timing (0.16 s = 4/25, 0.048 s = 6/125).
bool whole_samples_per_symbol(int rate, bool ft4) {
    // At 22050 Hz an FT8 symbol is 88200 / 25 = 3528 samples, so FT8 passes. For FT4, 132300 / 125
    // leaves 50 over, so that file is made at 12000 Hz, where a symbol is exactly 576 samples.
    return ft4 ? (static_cast<long long>(rate) * 6) % 125 == 0 : (static_cast<long long>(rate) * 4) % 25 == 0;
}

// The file's samples: the transmission placed at its start time in a slot of silence.
bool synthesise(const EncodeJob& job, std::vector<float>& out, std::string& error) {
    const int protocol = job.ft4 ? BFT8_PROTOCOL_FT4 : BFT8_PROTOCOL_FT8;
    // Symbols times symbol period: 5.04 s for FT4 and 12.64 s for FT8.
    const double length = job.ft4 ? 105 * 0.048 : 79 * 0.16;
    // The slot is the minimum length. FT8 from 0.5 s ends at 13.14 s and fits into 15 s; from 5 s
    // it ends at 17.64 s and the file grows to that.
    const double seconds = std::max(job.ft4 ? 7.5 : 15.0, job.start + length);
    // Rates without a whole number of samples per symbol are made at 12000 Hz and converted, so
    // the symbols keep their exact length.
    const int synth_rate = whole_samples_per_symbol(job.rate, job.ft4) ? job.rate : 12000;
    // Rounded up with 16 samples to spare, so a product that falls just short of a whole number
    // cannot leave the buffer too small. Its size is passed to bft8_encode as the limit.
    std::vector<float> wave(static_cast<size_t>(std::ceil(length * synth_rate)) + 16);
    int n = bft8_encode(job.text.c_str(), static_cast<float>(job.frequency), synth_rate, protocol, wave.data(),
                        static_cast<int>(wave.size()));
    if (n <= 0) {
        error = "the library refused the text (result " + std::to_string(n) + ")";
        return false;
    }
    std::vector<float> slot(static_cast<size_t>(std::lround(seconds * synth_rate)), 0.0f);
    // A negative start gives a negative index: -1 s at 12000 Hz is -12000, and the test in the
    // loop then skips the first 12000 samples of the wave. The same test catches a last sample
    // that rounding would put past the end of the slot.
    long first = std::lround(job.start * synth_rate);
    for (long i = 0; i < n; ++i) {
        long j = first + i;
        if (j >= 0 && j < static_cast<long>(slot.size())) slot[static_cast<size_t>(j)] = wave[static_cast<size_t>(i)];
    }
    return resample(slot, synth_rate, job.rate, out, error);
}

// The decoders search signals whose tones all lie within 100..3100 Hz; one outside is never decoded.
void warn_outside_band(const EncodeJob& job) {
    // From tone 0 to the highest tone: 62.5 Hz for FT4 and 43.75 Hz for FT8, so tone 0 may lie at
    // most at 3037.5 or 3056.25 Hz.
    const double span = job.ft4 ? 3 * 12000.0 / 576 : 7 * 6.25;
    if (job.frequency >= 100.0 && job.frequency + span <= 3100.0) return;
    char text[200];
    std::snprintf(text, sizeof text,
                  "at --freq %.1f the signal's tones leave the 100 to 3100 Hz the decoders search "
                  "(tone 0 from 100 to %.1f Hz): receivers will not decode it",
                  job.frequency, 3100.0 - span);
    warning("encode", text);
}

}  // namespace

int run_encode(const std::vector<std::string>& args) {
    ParsedArgs parsed;
    std::string error;
    const std::vector<OptionDef> known_options = {
            {"--ft4", false}, {"--freq", true},    {"--rate", true},   {"--start", true}, {"--float", false},
            {"-o", true},     {"--strict", false}, {"--output", true}, {"--help", false}, {"-h", false}};
    if (!parse_args(args, known_options, parsed, error)) return usage_error("encode", error, usage);
    if (has_option(parsed, "--help") || has_option(parsed, "-h")) {
        std::fputs(usage, stdout);
        return exit_ok;
    }
    EncodeJob job;
    job.ft4 = has_option(parsed, "--ft4");
    if (has_option(parsed, "--float")) job.format = SampleFormat::float32;
    const std::string* out = option_value(parsed, "-o");
    // --output is the long spelling of -o and wins when both are given.
    if (const std::string* o = option_value(parsed, "--output")) out = o;
    if (!out || out->empty()) return usage_error("encode", "no output file given (-o OUT.wav)", usage);
    job.path = *out;
    if (parsed.positional.empty()) return usage_error("encode", "no message text given", usage);
    job.text = join_words(parsed.positional);
    if (const std::string* v = option_value(parsed, "--rate")) {
        long long rate = 0;
        if (!parse_int(*v, 1000, 768000, rate))
            return usage_error("encode", "--rate wants a whole number of Hz from 1000 to 768000, not '" + *v + "'",
                               usage);
        job.rate = static_cast<int>(rate);
    }
    if (const std::string* v = option_value(parsed, "--freq")) {
        if (!parse_double(*v, job.frequency) || job.frequency <= 0.0)
            return usage_error("encode", "--freq wants a positive number of Hz, not '" + *v + "'", usage);
    }
    // One tone spacing wider than the span in warn_outside_band: 83.3 Hz for FT4, 50 Hz for FT8.
    // The test waits until --rate and --freq are both read because either can break it: the
    // default 1500 Hz with --rate 3000 reaches 1550 Hz, above the 1500 Hz limit, and is refused.
    const double bandwidth = job.ft4 ? 4 * 12000.0 / 576 : 8 * 6.25;
    if (job.frequency + bandwidth > job.rate / 2.0)
        return usage_error("encode", "the signal would reach above half the sample rate; lower --freq or raise --rate",
                           usage);
    warn_outside_band(job);
    if (const std::string* v = option_value(parsed, "--start")) {
        if (!parse_double(*v, job.start) || job.start < -15.0 || job.start > 60.0)
            return usage_error("encode", "--start wants seconds from -15 to 60, not '" + *v + "'", usage);
    }
    // Zero means that the file name, sample type and rate do not go together. Asking now makes it
    // a usage error, before any synthesis, and not a failed write at the end.
    if (output_format_for(job.path, job.format, job.rate, error) == 0) return usage_error("encode", error, usage);
    if (!bft8_check(job.text.c_str())) {
        error_line("encode", "cannot send '" + job.text + "': " + refusal_reason(job.text));
        return exit_refused;
    }
    if (is_blank(job.text)) warning("encode", blank_text_warning);
    // With --strict a text that would be received differently ends here with exit_refused; without
    // it the command goes on to write the file.
    if (!judge_received_form("encode", job.text, has_option(parsed, "--strict"))) return exit_refused;
    std::vector<float> samples;
    if (!synthesise(job, samples, error)) {
        error_line("encode", error);
        return exit_refused;
    }
    if (!write_audio(job.path, samples, job.rate, job.format, error)) {
        error_line("encode", "cannot write '" + job.path + "': " + error);
        return exit_file;
    }
    char line[512];
    // snprintf cuts the line to the buffer, so a very long path or text shortens the status line
    // only. The sample count is divided as a double, or a 7.5 s file would be shown as 7 s.
    std::snprintf(line, sizeof line, "%s: %s '%s', tone 0 at %.1f Hz, from %.2f s, %.2f s at %d Hz (%s)",
                  job.path == "-" ? "standard output" : job.path.c_str(), job.ft4 ? "FT4" : "FT8", job.text.c_str(),
                  job.frequency, job.start, static_cast<double>(samples.size()) / job.rate, job.rate,
                  job.format == SampleFormat::float32 ? "float" : "16-bit");
    status_line(line);
    return exit_ok;
}

}  // namespace bft8_cli
