// bft8 transmit: play one message on a sound device, starting on time in the next even or odd slot.
#include <time.h>

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "audio_device.h"
#include "bft8.h"
#include "check_text.h"
#include "commands.h"
#include "live_options.h"
#include "options.h"
#include "resample.h"
#include "slot_clock.h"

namespace bft8_cli {

namespace {

const char usage[] =
        "usage: bft8 transmit [--ft4] [--freq HZ] [--odd] [--device D] [--clock-offset SEC] TEXT\n"
        "  Plays TEXT as one FT8 (or FT4) transmission on a sound device, starting 0.5 s after the\n"
        "  next boundary of an even slot (the first and third of each minute in FT8) or, with --odd,\n"
        "  an odd one. A text that cannot be sent is refused with the reason (exit 1).\n"
        "  --ft4             FT4 instead of FT8\n"
        "  --freq HZ         audio frequency of tone 0, 100 to 3000 (default 1500)\n"
        "  --odd             the odd slot instead of the even one\n"
        "  --device D        device number or part of its name (see 'bft8 devices'); default device\n"
        "  --clock-offset S  seconds to add to the system clock, when it is known to be off\n";

// The transmission's peak, below full scale so a sound card's output stage never clips it.
constexpr float peak_level = 0.5f;
// The stream opens this long before the transmission starts, leaving time to fill its buffers.
constexpr double lead_seconds = 1.0;
constexpr double nominal_start = 0.5;

bool whole_samples_per_symbol(int rate, bool ft4) {
    return ft4 ? (static_cast<long long>(rate) * 6) % 125 == 0 : (static_cast<long long>(rate) * 4) % 25 == 0;
}

// The waveform at the device's rate: synthesised there when symbols fit whole samples, else at
// 12000 Hz and converted.
bool synthesise(const std::string& text, bool ft4, double freq, int rate, std::vector<float>& wave,
                std::string& error) {
    const int synth_rate = whole_samples_per_symbol(rate, ft4) ? rate : 12000;
    std::vector<float> samples(static_cast<size_t>(synth_rate) * 13);
    int n = bft8_encode(text.c_str(), static_cast<float>(freq), synth_rate, ft4 ? BFT8_PROTOCOL_FT4 : BFT8_PROTOCOL_FT8,
                        samples.data(), static_cast<int>(samples.size()));
    if (n <= 0) {
        error = "the text cannot be encoded (" + std::to_string(n) + ")";
        return false;
    }
    samples.resize(static_cast<size_t>(n));
    for (float& s : samples) s *= peak_level;
    return resample(samples, synth_rate, rate, wave, error);
}

// The first boundary of the wanted parity whose transmission can still start on time.
double next_boundary(double now, double length, bool odd) {
    long long k = slot_index(now + lead_seconds - nominal_start, length) + 1;
    if ((k % 2 != 0) != odd) ++k;
    return static_cast<double>(k) * length;
}

void sleep_until(const UtcClock& clock, double utc) {
    for (;;) {
        double left = utc - clock_now(clock);
        if (left <= 0) return;
        timespec ts{};
        left = std::min(left, 0.2);
        ts.tv_sec = static_cast<time_t>(left);
        ts.tv_nsec = static_cast<long>((left - static_cast<double>(ts.tv_sec)) * 1e9);
        nanosleep(&ts, nullptr);
    }
}

}  // namespace

int run_transmit(const std::vector<std::string>& args) {
    ParsedArgs parsed;
    std::string error;
    const std::vector<OptionDef> known_options = {{"--ft4", false},   {"--freq", true},         {"--odd", false},
                                                  {"--device", true}, {"--clock-offset", true}, {"--help", false},
                                                  {"-h", false}};
    if (!parse_args(args, known_options, parsed, error)) return usage_error("transmit", error, usage);
    if (has_option(parsed, "--help") || has_option(parsed, "-h")) {
        std::fputs(usage, stdout);
        return exit_ok;
    }
    if (parsed.positional.empty()) return usage_error("transmit", "no message text given", usage);
    const bool ft4 = has_option(parsed, "--ft4"), odd = has_option(parsed, "--odd");
    double freq = 1500;
    if (const std::string* v = option_value(parsed, "--freq")) {
        if (!parse_double(*v, freq) || freq < 100 || freq > 3000)
            return usage_error("transmit", "--freq wants 100 to 3000 Hz, not '" + *v + "'", usage);
    }
    double offset = 0;
    if (!read_clock_offset_option(parsed, offset, error)) return usage_error("transmit", error, usage);
    const std::string text = join_words(parsed.positional);
    TextVerdict verdict = judge_text(text);
    if (!verdict.sendable) {
        std::fprintf(stderr, "bft8 transmit: '%s' cannot be sent: %s\n", text.c_str(), verdict.detail.c_str());
        return exit_refused;
    }

    if (!audio_start(error)) {
        std::fprintf(stderr, "bft8 transmit: %s\n", error.c_str());
        return exit_device;
    }
    const UtcClock clock = system_clock(offset);
    const double length = slot_layout(ft4).length;
    const double boundary = next_boundary(clock_now(clock), length, odd);
    const std::string* device_wanted = option_value(parsed, "--device");
    int device = find_device(device_wanted ? *device_wanted : "", false, error);
    AudioStream stream;
    std::vector<float> wave;
    int status = exit_ok;
    sleep_until(clock, boundary + nominal_start - lead_seconds);
    if (device < 0 || !open_output(device, {48000, 12000}, stream, error)) {
        std::fprintf(stderr, "bft8 transmit: %s\n", error.c_str());
        status = exit_device;
    } else if (!synthesise(text, ft4, freq, stream.rate, wave, error)) {
        std::fprintf(stderr, "bft8 transmit: %s\n", error.c_str());
        status = exit_refused;
    } else {
        // Silence up to the start, less what the device still holds before it plays.
        double wait = boundary + nominal_start - clock_now(clock) - stream.latency;
        std::vector<float> out(static_cast<size_t>(std::max(0.0, wait) * stream.rate), 0.0f);
        out.insert(out.end(), wave.begin(), wave.end());
        std::fprintf(stderr, "bft8 transmit: '%s' (%s) at %.1f Hz in the %s slot %s UTC\n", text.c_str(),
                     verdict.detail.c_str(), freq, odd ? "odd" : "even", utc_hhmmss(boundary, ft4).c_str());
        if (!write_output(stream, out.data(), static_cast<long>(out.size()), error)) {
            std::fprintf(stderr, "bft8 transmit: the sound device failed: %s\n", error.c_str());
            status = exit_device;
        }
    }
    close_stream(stream, status == exit_ok);
    audio_stop();
    return status;
}

}  // namespace bft8_cli
