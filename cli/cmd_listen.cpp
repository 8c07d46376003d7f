// bft8 listen: decode every slot from a sound device, live, into the spot log.
#include <csignal>
#include <cstdio>
#include <iterator>

#include "audio_device.h"
#include "commands.h"
#include "decode_run.h"
#include "listen_run.h"
#include "listen_web.h"
#include "config_file.h"
#include "live_options.h"
#include "radio.h"
#include "options.h"
#include "spot_log.h"

namespace bft8_cli {

namespace {

// Decodes a sound device's audio live, slot by slot, until a signal asks it to stop. run_listen
// turns options and configuration into a ListenSetup, opens the radio, the sound device and the
// web page in that order, and hands everything to listen_loop. The setup carries callbacks and
// bare pointers to the dial reader, the stop flag and the page, so the objects behind them are
// kept in run_listen until the loop has returned. Failures on the way close what was opened
// before, and the normal end closes the page first and the radio last.
const char usage_head[] =
        "usage: bft8 listen [--device D] [--ft4] [--basic | --deep] [--depth N] [--my-call C [--his-call C [--contact "
        "S]]]\n"
        "                   [--dial HZ | --radio MODEL [--radio-port P]] [--json] [--db FILE] [--clock-offset SEC]\n"
        "                   [--http ADDR:PORT]\n"
        "  Captures from a sound device into a bft8x stream, which cuts the audio into UTC slots (15 s FT8,\n"
        "  7.5 s FT4) and decodes each slot in early passes before it ends (FT8 at 11.8 s and 13.5 s, FT4\n"
        "  at 5.0 s and 6.0 s) and in a final pass once its audio, late transmissions included, is in.\n"
        "  Each decode is printed as it comes, tab-separated: slot UTC (HHMMSS), SNR dB, dt s (from the\n"
        "  nominal start 0.5 s into the slot), frequency Hz, text, a1..a4 for a-priori decodes, and\n"
        "  'early' for a line from an early pass or 'amended' for a later, better measurement of a message\n"
        "  already shown. Every slot then prints 'HHMMSS<tab>slot<tab>N decodes<tab>level L dB', with the\n"
        "  clock estimate once there is one and CLIPPING or SILENT when the input clips or is silent. On a\n"
        "  terminal the own callsign's lines are red and CQ calls green. Each slot's decodes go to the spot\n"
        "  log, one transaction per slot; the callsign table is kept beside it (spots.calls), so hashed\n"
        "  callsigns resolve after a restart. Lost audio and decoding that falls behind are reported on\n"
        "  stderr with their slot. Ctrl-C stops once the passes already due have run and been stored.\n"
        "  --device D        device number or part of its name (see 'bft8 devices'); default device\n"
        "  --ft4             FT4 instead of FT8\n"
        "  --dial HZ         the radio's dial frequency, for the log (14074000, 14.074M or 14074k);\n"
        "                    with --radio it is read from the radio for every slot instead\n"
        "  --basic           the basic decoder only (the spectrogram decoder, fastest)\n"
        "  --deep            the deep decoder (the default is the strongest decoder for the protocol)\n"
        "  --depth N         decoder effort, 1 to 3 (default 3)\n"
        "  --my-call C       own callsign, for a-priori decoding (either case)\n"
        "  --his-call C      callsign of the station being worked (needs --my-call)\n"
        "  --contact S       where the contact with him stands, for the FT8 default decoder (the states\n"
        "                    of 'bft8 decode --contact'; default none: every message of the contact)\n"
        "  --json            one JSON object per decode instead (keys utc: the slot's UTC time as\n"
        "                    decode --json names it, protocol, dial, snr, dt, freq, text, ap, final, id,\n"
        "                    amends: the id of the record a line amends, or 0) and one per slot (utc,\n"
        "                    protocol, slot: decodes, level_db, clipped, silent, clock_offset)\n"
        "  --db FILE         spot log (default $XDG_DATA_HOME/bft8/spots.db or ~/.local/share/bft8/spots.db)\n"
        "  --clock-offset S  seconds to add to the system clock, when it is known to be off\n"
        "  --http ADDR:PORT  serve a read-only web page of the live waterfall, the latest decodes (early\n"
        "                    and amended ones marked), spots per band and hour and the heard locators,\n"
        "                    with a JSON status at /api/status; a port alone serves the loopback address\n";

const char usage_tail[] =
        "  Settings may come from the configuration file (see bft8(1), FILES): call, device, dial, radio,\n"
        "  radio-port, radio-baud.\n"
        "Exit status: 0 after Ctrl-C, 3 the spot log, standard output or the web page's port failed, 4 the\n"
        "sound device or the radio cannot be opened, or the sound device vanished.\n";

// The radio's dial for each slot; the last good reading stands in when one fails.
struct RadioDial {
    Radio radio;
    // run_listen fills this with a first reading before the loop starts, so a radio that fails at
    // the very first slot still has a real value to stand in.
    double last = 0;
    // True from the first failed reading to the next good one, which limits an outage to one
    // message when it begins and one when it ends, however many slots it lasts.
    bool failing = false;
};

// Has the plain function-and-context shape that ListenSetup::read_dial wants; context must point
// to the RadioDial that run_listen stores in dial_context. It has no way to report failure to its
// caller: the caller gets either a fresh reading or the previous one.
double read_radio_dial(void* context) {
    RadioDial& d = *static_cast<RadioDial*>(context);
    std::string error;
    // Read into a local first, so that a failed call cannot disturb the last good value.
    double hz = 0;
    if (radio_dial(d.radio, hz, error)) {
        if (d.failing) std::fprintf(stderr, "bft8 listen: the radio answers again\n");
        d.failing = false;
        return d.last = hz;
    }
    if (!d.failing) std::fprintf(stderr, "bft8 listen: %s; the last dial read stands in\n", error.c_str());
    d.failing = true;
    return d.last;
}

// Set by the signal handler and handed to the loop by address. It is atomic because the handler
// can interrupt the program at any point, and nothing here sets it back to false.
std::atomic<bool> stop_requested{false};

void on_signal(int) { stop_requested.store(true); }

// Ctrl-C (and SIGTERM) ask the loop to stop; a second one ends the process at once.
void catch_stop_signals() {
    struct sigaction sa {};
    sa.sa_handler = on_signal;
    // The first signal puts the default action back, which is what lets a second Ctrl-C kill a
    // process that is still finishing its passes. The reset holds for each signal separately, so
    // Ctrl-C followed by SIGTERM runs the handler twice. Without SA_RESTART, a system call that
    // the signal interrupts may also return early.
    sa.sa_flags = SA_RESETHAND;
    sigemptyset(&sa.sa_mask);
    sigaction(SIGINT, &sa, nullptr);
    sigaction(SIGTERM, &sa, nullptr);
}

// Where --http serves the page; port 0 for none.
struct PageAddress {
    std::string address;
    int port = 0;
};

// The page, watching the listening. False with the reason when it cannot be served.
bool serve_page(const PageAddress& at, ListenSetup& setup, int rate, ListenWeb& web, std::string& error) {
    // Without --http this is success with nothing done: web stays unstarted and the setup gets no
    // hooks.
    if (at.port == 0) return true;
    if (!listen_web_start(web, at.address, at.port, rate, setup.ft4, setup.my_call, error)) return false;
    // The hooks are attached only once the server runs. Both refer to web itself, through a
    // pointer and a captured reference, so web must neither move nor go away before listen_loop
    // returns.
    setup.audio_copy = &web.audio;
    setup.on_item = [&web](const bft8x_stream_item& item, double dial) { listen_web_item(web, item, dial); };
    return true;
}

}  // namespace

int run_listen(const std::vector<std::string>& args) {
    // Static so that the joined text, and the pointer taken from it below, stay valid for every
    // usage_error call.
    static const std::string usage_text = std::string(usage_head) + radio_help + usage_tail;
    const char* usage = usage_text.c_str();
    ParsedArgs parsed;
    std::string error;
    std::vector<OptionDef> known_options = {
            {"--device", true},  {"--ft4", false},         {"--basic", false},  {"--deep", false}, {"--depth", true},
            {"--my-call", true}, {"--his-call", true},     {"--contact", true}, {"--dial", true},  {"--json", false},
            {"--db", true},      {"--clock-offset", true}, {"--help", false},   {"-h", false},     {"--http", true}};
    known_options.insert(known_options.end(), std::begin(radio_options), std::end(radio_options));
    if (!parse_args(args, known_options, parsed, error)) return usage_error("listen", error, usage);
    // Help is answered before the configuration file is read, so a broken file cannot get in its
    // way.
    if (has_option(parsed, "--help") || has_option(parsed, "-h")) {
        std::fputs(usage, stdout);
        return exit_ok;
    }
    if (!parsed.positional.empty())
        return usage_error("listen", "unexpected word '" + parsed.positional[0] + "'", usage);
    // Runs before the settings are looked up, because it works on parsed itself: from here on the
    // code reads options in one way, whether they were typed or configured.
    if (!apply_config(parsed, {"call", "device", "dial", "radio", "radio-port", "radio-baud"}, error))
        return usage_error("listen", error, usage);
    ListenSetup setup;
    setup.ft4 = has_option(parsed, "--ft4");
    setup.json = has_option(parsed, "--json");
    const bool basic = has_option(parsed, "--basic"), deep = has_option(parsed, "--deep");
    if (basic && deep) return usage_error("listen", "--basic and --deep exclude each other", usage);
    setup.decoder = basic ? DecoderChoice::basic : deep ? DecoderChoice::deep : DecoderChoice::best;
    if (const std::string* v = option_value(parsed, "--depth")) {
        long long depth = 0;
        if (!parse_int(*v, 1, 3, depth))
            return usage_error("listen", "--depth wants 1, 2 or 3, not '" + *v + "'", usage);
        setup.effort = static_cast<int>(depth);
    }
    // Upper case from here on, so the checks below and the decoder see one spelling whatever was
    // typed.
    if (const std::string* v = option_value(parsed, "--my-call")) setup.my_call = capitals(*v);
    if (const std::string* v = option_value(parsed, "--his-call")) setup.his_call = capitals(*v);
    double offset = 0;
    const std::string* contact = option_value(parsed, "--contact");
    // The order matters: check_calls has to accept the callsigns before read_contact uses
    // his_call. The chain stops at the first failure, so error holds the reason for that one.
    if (!check_calls(setup.my_call, setup.his_call, error) ||
        (contact && !read_contact(*contact, setup.his_call, setup.contact, error)) ||
        !read_dial_option(parsed, setup.dial, error) || !read_clock_offset_option(parsed, offset, error) ||
        !read_db_option(parsed, setup.db_path, error))
        return usage_error("listen", error, usage);
    RadioSettings radio_settings;
    if (!read_radio_options(parsed, radio_settings, error)) return usage_error("listen", error, usage);
    // Catches radio settings given without a model, such as a PTT method alone, which would
    // otherwise be ignored without a word.
    if (radio_settings.model == 0 && radio_wanted(radio_settings))
        return usage_error("listen", "listening reads the dial through --radio; --ptt is for transmit", usage);
    PageAddress page;
    if (const std::string* v = option_value(parsed, "--http"))
        if (!parse_listen_address(*v, page.address, page.port, error)) return usage_error("listen", error, usage);
    setup.clock = system_clock(offset);
    setup.stop = &stop_requested;
    // Declared outside the branch because setup.dial_context points to it for as long as the loop
    // runs.
    RadioDial dial;
    if (radio_settings.model != 0) {
        // Listening never keys the transmitter.
        radio_settings.ptt = PttMethod::vox;
        // The first dial reading is part of opening: a radio that opens but cannot tell its
        // frequency ends the command here, before any audio is started.
        if (!radio_open(dial.radio, radio_settings, error) || !radio_dial(dial.radio, dial.last, error)) {
            std::fprintf(stderr, "bft8 listen: %s\n", error.c_str());
            return exit_device;
        }
        setup.read_dial = read_radio_dial;
        setup.dial_context = &dial;
    }

    if (!audio_start(error)) {
        std::fprintf(stderr, "bft8 listen: %s\n", error.c_str());
        return exit_device;
    }
    const std::string* device_wanted = option_value(parsed, "--device");
    int device = find_device(device_wanted ? *device_wanted : "", true, error);
    AudioStream stream;
    // 12000 Hz is the decoders' own rate; a device that refuses it is read at its own.
    if (device < 0 || !open_input(device, {12000, 48000}, stream, error)) {
        std::fprintf(stderr, "bft8 listen: %s\n", error.c_str());
        audio_stop();
        radio_close(dial.radio);
        return exit_device;
    }
    // Started after the stream because the page needs the rate the device really opened at, which
    // may be 48000 and not 12000.
    ListenWeb web;
    if (!serve_page(page, setup, stream.rate, web, error)) {
        std::fprintf(stderr, "bft8 listen: %s\n", error.c_str());
        close_stream(stream, false);
        audio_stop();
        radio_close(dial.radio);
        return exit_file;
    }
    // Installed only when everything is open. Until then Ctrl-C has its default action and ends a
    // start-up that hangs, instead of setting a flag that no loop reads yet.
    catch_stop_signals();
    ListenStats stats;
    int status = listen_loop(setup, capture_source(stream), stdout, stderr, stats);
    // Also reached when no page was asked for, like radio_close below without a radio, so both
    // must accept an object that was never opened. The stream is closed before audio_stop because
    // it belongs to the audio layer.
    listen_web_stop(web);
    close_stream(stream, false);
    audio_stop();
    radio_close(dial.radio);
    // The means divide by the number of slots, so a run stopped before its first slot prints no
    // summary.
    if (stats.slots > 0)
        std::fprintf(stderr,
                     "bft8 listen: %d slots, %d decodes; decoding CPU per slot mean %.2f s, worst %.2f s "
                     "(slots of %.1f s); decodes stored %.2f s after a slot's audio ended, worst %.2f s\n",
                     stats.slots, stats.decodes, stats.cpu_total / stats.slots, stats.cpu_worst,
                     slot_layout(setup.ft4).length, stats.wall_total / stats.slots, stats.wall_worst);
    return status;
}

}  // namespace bft8_cli
