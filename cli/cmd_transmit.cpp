// bft8 transmit: play one message on a sound device, starting on time in the next even or odd slot,
// keying the radio through Hamlib when one is named.
#include <time.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <iterator>

#include "audio_device.h"
#include "bft8.h"
#include "check_text.h"
#include "commands.h"
#include "config_file.h"
#include "live_options.h"
#include "messages.h"
#include "options.h"
#include "radio.h"
#include "resample.h"
#include "sent_text.h"
#include "slot_clock.h"

namespace bft8_cli {

namespace {

const char usage_head[] =
        "usage: bft8 transmit [--ft4] [--freq HZ] [--odd] [--device D] [--level DBFS] [--strict]\n"
        "                     [--radio MODEL [--radio-port P] [--split]] [--ptt M [--ptt-port DEV]]\n"
        "                     [--clock-offset SEC] TEXT\n"
        "  Plays TEXT as one FT8 (or FT4) transmission on a sound device, starting 0.5 s after the\n"
        "  next boundary of an even slot (the first and third of each minute in FT8) or, with --odd,\n"
        "  an odd one. A text that cannot be sent is refused with the reason (exit 1); one that\n"
        "  receivers would show differently is sent with a warning that shows their form.\n"
        "  With a radio the transmitter is keyed for the transmission and released after it, also when\n"
        "  it is interrupted (Ctrl-C, SIGTERM, SIGHUP) or the sound device fails.\n"
        "  --ft4             FT4 instead of FT8\n"
        "  --freq HZ         audio frequency of tone 0, 100 to 3000 (default 1500)\n"
        "  --odd             the odd slot instead of the even one\n"
        "  --device D        device number or part of its name (see 'bft8 devices'); default device\n"
        "  --level DBFS      peak level of the audio, -60 to 0 dB below full scale (default -6)\n"
        "  --strict          refuse a text that receivers would show differently\n"
        "  --split           keep the audio tone between 1500 and 2000 Hz and move the radio's\n"
        "                    transmit VFO (split) so the signal still lands at the dial plus --freq\n";

const char usage_tail[] =
        "  --clock-offset S  seconds to add to the system clock, when it is known to be off\n"
        "  Settings may come from the configuration file (see bft8(1), FILES): device, radio, radio-port,\n"
        "  radio-baud, ptt, ptt-port.\n"
        "  Exit status: 0 sent, 1 the text cannot be sent, 2 usage error, 4 the sound device or the\n"
        "  radio failed, 128 + the signal's number when a signal interrupted the transmission.\n";

// The transmission's default peak, below full scale so a sound card's output stage never clips it.
constexpr double default_level_db = -6.0;
constexpr double lowest_level_db = -60.0;
// The stream opens this long before the transmission starts, leaving time to fill its buffers.
constexpr double lead_seconds = 1.0;
constexpr double nominal_start = 0.5;
// Audio goes to the device in pieces this long, so a signal is acted on within one of them.
constexpr double piece_seconds = 0.1;
// With --split the audio stays in this band, where a radio's transmit filter is flat.
constexpr double split_low = 1500.0, split_high = 2000.0;

std::atomic<int> stop_signal{0};

void on_signal(int sig) { stop_signal.store(sig); }

// Stopping must release PTT, so these signals are caught for the whole run, never left to kill.
void catch_stop_signals() {
    struct sigaction sa {};
    sa.sa_handler = on_signal;
    sigemptyset(&sa.sa_mask);
    for (int sig : {SIGINT, SIGTERM, SIGHUP}) sigaction(sig, &sa, nullptr);
}

bool stopped() { return stop_signal.load() != 0; }

// At 48000 Hz, the first rate asked of the device, both protocols fit: 7680 samples per FT8 symbol
// and 2304 per FT4 symbol. No conversion is needed then.
bool whole_samples_per_symbol(int rate, bool ft4) {
    return ft4 ? (static_cast<long long>(rate) * 6) % 125 == 0 : (static_cast<long long>(rate) * 4) % 25 == 0;
}

struct TransmitJob {
    std::string text;
    std::string detail;  // what check says the text is
    bool ft4 = false, odd = false, strict = false, split = false;
    double freq = 1500;   // Hz of tone 0 above the dial, where the signal lands
    double audio = 1500;  // Hz of tone 0 in the audio (differs with --split)
    double peak = 0.5;    // linear peak level
    double clock_offset = 0;
    std::string device;
    RadioSettings radio;
};

// The waveform at the device's rate: synthesised there when symbols fit whole samples, else at
// 12000 Hz and converted.
bool synthesise(const TransmitJob& job, int rate, std::vector<float>& wave, std::string& error) {
    const int synth_rate = whole_samples_per_symbol(rate, job.ft4) ? rate : 12000;
    std::vector<float> samples(static_cast<size_t>(synth_rate) * 13);
    int n = bft8_encode(job.text.c_str(), static_cast<float>(job.audio), synth_rate,
                        job.ft4 ? BFT8_PROTOCOL_FT4 : BFT8_PROTOCOL_FT8, samples.data(),
                        static_cast<int>(samples.size()));
    if (n <= 0) {
        error = "the text cannot be encoded (" + std::to_string(n) + ")";
        return false;
    }
    samples.resize(static_cast<size_t>(n));
    for (float& s : samples) s *= static_cast<float>(job.peak);
    return resample(samples, synth_rate, rate, wave, error);
}

// The first boundary of the wanted parity whose transmission can still start on time.
double next_boundary(double now, double length, bool odd) {
    // Shifting now by 0.5 s asks whether the stream can still open a full second before the
    // signal. In FT8 at 14.4 s the shifted time 14.9 is in slot 0, so slot 1 at 15 s is possible.
    // At 14.6 s it is 15.1, in slot 1, and the earliest choice becomes slot 2 at 30 s.
    long long k = slot_index(now + lead_seconds - nominal_start, length) + 1;
    // Moves on one slot when the parity is wrong: slot 2 with --odd becomes slot 3 at 45 s. A
    // minute holds 4 FT8 or 8 FT4 slots, both even numbers, so the even and odd slots fall at the
    // same seconds of every minute.
    if ((k % 2 != 0) != odd) ++k;
    return static_cast<double>(k) * length;
}

// Sleeps until utc or a stop signal; false when stopped.
bool sleep_until(const UtcClock& clock, double utc) {
    while (!stopped()) {
        double left = utc - clock_now(clock);
        if (left <= 0) return true;
        timespec ts{};
        left = std::min(left, 0.05);
        ts.tv_sec = static_cast<time_t>(left);
        ts.tv_nsec = static_cast<long>((left - static_cast<double>(ts.tv_sec)) * 1e9);
        nanosleep(&ts, nullptr);
    }
    return false;
}

// Everything read from the command line (and the configuration file); false with a usage error.
bool read_job(const ParsedArgs& parsed, TransmitJob& job, std::string& error) {
    if (parsed.positional.empty()) return error = "no message text given", false;
    job.ft4 = has_option(parsed, "--ft4");
    job.odd = has_option(parsed, "--odd");
    job.strict = has_option(parsed, "--strict");
    job.split = has_option(parsed, "--split");
    if (const std::string* v = option_value(parsed, "--freq")) {
        if (!parse_double(*v, job.freq) || job.freq < 100 || job.freq > 3000)
            return error = "--freq wants 100 to 3000 Hz, not '" + *v + "'", false;
    }
    double level = default_level_db;
    if (const std::string* v = option_value(parsed, "--level")) {
        if (!parse_double(*v, level) || level < lowest_level_db || level > 0)
            return error = "--level wants -60 to 0 dB below full scale, not '" + *v + "'", false;
    }
    job.peak = std::pow(10.0, level / 20.0);
    if (!read_clock_offset_option(parsed, job.clock_offset, error)) return false;
    if (!read_radio_options(parsed, job.radio, error)) return false;
    if (job.split && job.radio.model == 0) return error = "--split needs --radio, whose VFO it sets", false;
    if (const std::string* v = option_value(parsed, "--device")) job.device = *v;
    job.text = join_words(parsed.positional);
    // With split the audio tone is folded into the flat band; the VFO makes up the difference.
    job.audio = job.split ? split_low + std::fmod(job.freq, split_high - split_low) : job.freq;
    return true;
}

// Plays out (silence, then the transmission) in pieces; false on a device failure or a signal.
bool play(AudioStream& stream, const std::vector<float>& out, std::string& error) {
    const size_t piece = std::max<size_t>(1, static_cast<size_t>(piece_seconds * stream.rate));
    for (size_t at = 0; at < out.size(); at += piece) {
        if (stopped()) return false;
        const size_t n = std::min(piece, out.size() - at);
        if (!write_output(stream, out.data() + at, static_cast<long>(n), error)) return false;
    }
    return !stopped();
}

// The status after a failure or an interruption, with its message.
int failed(const std::string& what, const std::string& error) {
    if (stopped()) {
        error_line("transmit", "interrupted by signal " + std::to_string(stop_signal.load()) +
                                       "; the transmission was cut short" + what);
        return 128 + stop_signal.load();
    }
    error_line("transmit", error + what);
    return exit_device;
}

// Opens the stream, keys the radio, plays, unkeys. The radio is released by the caller in any case.
int transmit(const TransmitJob& job, int device, Radio& radio, double boundary, const UtcClock& clock) {
    const std::string released = radio.rig ? " (PTT released)" : "";
    std::string error;
    if (!sleep_until(clock, boundary + nominal_start - lead_seconds)) {
        error_line("transmit",
                   "interrupted by signal " + std::to_string(stop_signal.load()) + " before the transmission began");
        return 128 + stop_signal.load();
    }
    AudioStream stream;
    std::vector<float> wave;
    if (!open_output(device, {48000, 12000}, stream, error)) return failed("", error);
    if (!synthesise(job, stream.rate, wave, error)) {
        close_stream(stream, false);
        error_line("transmit", error);
        return exit_refused;
    }
    // Silence up to the start, less what the device still holds before it plays.
    double wait = boundary + nominal_start - clock_now(clock) - stream.latency;
    std::vector<float> out(static_cast<size_t>(std::max(0.0, wait) * stream.rate), 0.0f);
    out.insert(out.end(), wave.begin(), wave.end());
    if (radio.rig && !radio_key(radio, true, error)) {
        close_stream(stream, false);
        return failed("", error);
    }
    std::fprintf(stderr, "bft8 transmit: '%s' (%s) at %.1f Hz in the %s slot %s UTC\n", job.text.c_str(),
                 job.detail.c_str(), job.freq, job.odd ? "odd" : "even", utc_hhmmss(boundary, job.ft4).c_str());
    const bool ok = play(stream, out, error);
    // Drained when played whole, so PTT drops only after the last sample has left the device.
    close_stream(stream, ok);
    if (radio.rig) radio_key(radio, false, error);
    return ok ? exit_ok : failed(released, "the sound device failed: " + error);
}

}  // namespace

int run_transmit(const std::vector<std::string>& args) {
    static const std::string usage = std::string(usage_head) + radio_help + usage_tail;
    ParsedArgs parsed;
    std::string error;
    std::vector<OptionDef> known_options = {
            {"--ft4", false},  {"--freq", true},    {"--odd", false},   {"--device", true}, {"--clock-offset", true},
            {"--level", true}, {"--strict", false}, {"--split", false}, {"--help", false},  {"-h", false}};
    known_options.insert(known_options.end(), std::begin(radio_options), std::end(radio_options));
    if (!parse_args(args, known_options, parsed, error)) return usage_error("transmit", error, usage.c_str());
    if (has_option(parsed, "--help") || has_option(parsed, "-h")) {
        std::fputs(usage.c_str(), stdout);
        return exit_ok;
    }
    TransmitJob job;
    if (!apply_config(parsed, {"device", "radio", "radio-port", "radio-baud", "ptt", "ptt-port"}, error) ||
        !read_job(parsed, job, error))
        return usage_error("transmit", error, usage.c_str());
    TextVerdict verdict = judge_text(job.text);
    if (!verdict.sendable) {
        std::fprintf(stderr, "bft8 transmit: '%s' cannot be sent: %s\n", job.text.c_str(), verdict.detail.c_str());
        return exit_refused;
    }
    job.detail = verdict.detail;
    if (!judge_received_form("transmit", job.text, job.strict)) return exit_refused;
    catch_stop_signals();

    // Everything that can be checked is checked before waiting for the slot.
    if (!audio_start(error)) {
        error_line("transmit", error);
        return exit_device;
    }
    const int device = find_device(job.device, false, error);
    if (device < 0) {
        error_line("transmit", error);
        audio_stop();
        return exit_device;
    }
    Radio radio;
    if (radio_wanted(job.radio) && !radio_open(radio, job.radio, error)) {
        error_line("transmit", error);
        audio_stop();
        return exit_device;
    }
    int status = exit_ok;
    if (job.split) {
        double dial = 0;
        if (!radio_dial(radio, dial, error) || !radio_set_split(radio, dial + job.freq - job.audio, error)) {
            error_line("transmit", error);
            status = exit_device;
        }
    }
    const UtcClock clock = system_clock(job.clock_offset);
    const double length = slot_layout(job.ft4).length;
    if (status == exit_ok)
        status = transmit(job, device, radio, next_boundary(clock_now(clock), length, job.odd), clock);
    radio_close(radio);
    audio_stop();
    return status;
}

}  // namespace bft8_cli
