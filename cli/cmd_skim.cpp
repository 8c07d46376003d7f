// bft8 skim: every FT8 and FT4 segment of a wideband IQ input decoded at once, each decode a spot.
#include <atomic>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <memory>

#include "band_plan.h"
#include "bft8x.h"
#include "channelizer.h"
#include "commands.h"
#include "iq_soapy.h"
#include "job_publisher.h"
#include "job_queue.h"
#include "iq_source.h"
#include "live_options.h"
#include "message_fields.h"
#include "messages.h"
#include "options.h"
#include "report_ipfix.h"
#include "report_mqtt.h"
#include "skim_run.h"
#include "slot_clock.h"
#include "slot_job.h"
#include "web_server.h"

namespace bft8_cli {

namespace {

// Decodes many FT8 and FT4 segments out of one wideband IQ stream, or cuts them into slot jobs for
// other processes. run_skim builds a SkimSetup from the options, opens a receiver or a recording
// as an IqStream, and attaches hooks for reports, MQTT, the job queue and the web page to the
// setup; skim_loop then does the work and calls those hooks. They capture run_skim's local objects
// by reference, so these stay open until the loop has returned and are closed after it. A signal
// only sets the shared stop flag, which leaves that closing to the normal path.
const char usage[] =
        "usage: bft8 skim [IQFILE | - | --device ARGS [--stream-args A] [--gain DB]] [--format F]\n"
        "                 [--rate HZ] [--centre HZ] [--start UTC] [--duration SEC]\n"
        "                 [--segment F:MODE]... [--receiver NAME] [--basic | --deep] [--depth N]\n"
        "                 [--threads N] [--realtime] [--json] [--db FILE] [--fft fftw|kiss]\n"
        "                 [--report --callsign C --locator L [--antenna A] [--report-host H]\n"
        "                 [--report-port P]] [--mqtt URL] [--http ADDR:PORT]\n"
        "                 [--publish URL [--nats-creds FILE] [--backlog N]]\n"
        "\n"
        "Decodes every FT8 and FT4 segment of a wideband IQ recording or stream at once and prints\n"
        "each decode as a spot: slot time, band, mode, RF frequency (dial plus audio), SNR, time\n"
        "offset and text, tab-separated. Spots go into the spot log and, with --report, to the\n"
        "public spotting network.\n"
        "\n"
        "Input:\n"
        "  IQFILE            a SigMF recording (NAME.sigmf-meta or NAME.sigmf-data: its metadata\n"
        "                    gives the type, rate, centre frequency and start time), a two-channel\n"
        "                    sound file (.wav, .flac: left I, right Q), or headerless interleaved IQ;\n"
        "                    - reads headerless IQ from standard input\n"
        "  --device ARGS     a receiver through SoapySDR, by its argument string (driver=rtlsdr,\n"
        "                    driver=audio, ...; SoapySDRUtil --find lists them), with --rate and\n"
        "                    --centre; slots are placed in UTC by the system clock\n"
        "  --stream-args A   the device's stream arguments (driver=audio: chan=stereo_iq)\n"
        "  --gain DB         the receiver's gain (default: its automatic gain)\n"
        "  --duration SEC    stop after this much input (default: until the input ends or Ctrl-C)\n"
        "  --format F        headerless sample type: cu8 (RTL receivers, the default), ci8, ci16,\n"
        "                    cf32 (little-endian; ci16_be and cf32_be for big-endian)\n"
        "  --rate HZ         sample rate (required for headerless input)\n"
        "  --centre HZ       centre frequency, e.g. 14.1M (required but for SigMF)\n"
        "  --start UTC       UTC of the first sample, e.g. 2026-12-22T05:50:00Z (SigMF gives it;\n"
        "                    otherwise the input is taken to start at a slot boundary)\n"
        "\n"
        "Segments and decoding:\n"
        "  --segment F:MODE  a dial frequency and mode (14074k:FT8), repeatable; the default is every\n"
        "                    standard FT8 and FT4 dial inside the input's band\n"
        "  --receiver NAME   the receiver's name on each spot (default: --callsign, else bft8)\n"
        "  --basic           the basic decoder only (fastest)\n"
        "  --deep            the deep decoder (the default is the strongest one for the mode)\n"
        "  --depth N         decoder effort, 1 to 3 (default 3)\n"
        "  --threads N       slots decoded at once across the segments (default one per core)\n"
        "  --realtime        replay a recording at its own pace; a segment that falls two slots\n"
        "                    behind then drops audio and the slots lost are reported, as with live\n"
        "                    input (otherwise a recording is read as fast as the decoders take it\n"
        "                    and no slot is lost)\n"
        "  --fft NAME        the channelizer's transforms: fftw (default) or kiss\n"
        "  --json            one JSON object per spot instead of tab-separated fields\n"
        "  --db FILE         spot log (default $XDG_DATA_HOME/bft8/spots.db or ~/.local/share/bft8/spots.db)\n"
        "\n"
        "Reporting (nothing is sent without --report):\n"
        "  --report          report spots to the spotting network (IPFIX over UDP): a datagram every\n"
        "                    five minutes, each callsign at most once per five minutes per band\n"
        "  --callsign C      the receiver's callsign (required with --report)\n"
        "  --locator L       the receiver's Maidenhead locator (required with --report)\n"
        "  --antenna A       the receiver's antenna, as free text\n"
        "  --report-host H   default report.pskreporter.info\n"
        "  --report-port P   default 4739\n"
        "  --mqtt URL        also publish each spot as JSON to an MQTT broker:\n"
        "                    mqtt://HOST[:PORT][/TOPIC] (port 1883, topic bft8/spots by default)\n"
        "  --http ADDR:PORT  serve a read-only web page of the segments' waterfalls, the latest\n"
        "                    decodes, spots per band and hour and the heard locators, and a status\n"
        "                    JSON at /api/status; a port alone listens on the loopback address only\n"
        "Distributed decoding (docs/scale.md):\n"
        "  --publish URL     decode nothing here: publish each segment's slots as jobs to a NATS\n"
        "                    JetStream server for 'bft8 worker' processes ('bft8 store' keeps the\n"
        "                    spots); --receiver names them (letters, digits, '-', '_')\n"
        "  --nats-creds FILE a NATS credentials file, when the server asks for one\n"
        "  --backlog N       jobs held while the server is away (default 256); beyond, the oldest\n"
        "                    are dropped and counted\n";

// The spotting network's collector.
constexpr const char* default_report_host = "report.pskreporter.info";
constexpr int default_report_port = 4739;
// Segments keep this far inside the input's band edges: the channelizer takes 6000 Hz either side
// of each passband's centre.
constexpr double band_edge_margin = 6000;

// One flag for both waiting places: the SoapySDR input and skim_loop each get its address, so a
// single signal reaches them both.
std::atomic<bool> stop_requested{false};

// Does no more than store into an atomic, since little else is allowed in a signal handler;
// closing and reporting happen in run_skim after the loop.
void on_signal(int) { stop_requested.store(true); }

// Walks the whole option list, where option_value would give a single value, because --segment may
// be repeated. Segments keep the order of the command line and repeats are not filtered out. With
// no --segment the list stays as it was, and run_skim takes an empty one as a request for the
// standard segments.
bool read_segments(const ParsedArgs& parsed, std::vector<BandSegment>& segments, std::string& error) {
    for (const ParsedOption& o : parsed.options) {
        if (o.name != "--segment") continue;
        BandSegment s;
        if (!parse_segment(o.value, s)) {
            error = "--segment wants FREQUENCY:FT8 or FREQUENCY:FT4, not '" + o.value + "'";
            return false;
        }
        segments.push_back(s);
    }
    return true;
}

// Leaves hz alone when the option is absent, so the caller's initial value is the default. --rate
// is read through here as well and so accepts the same notation as --centre.
bool read_frequency_option(const ParsedArgs& parsed, const char* name, double& hz, std::string& error) {
    const std::string* v = option_value(parsed, name);
    if (v && !parse_frequency(*v, hz)) {
        error = std::string(name) + " wants a frequency in Hz, not '" + *v + "'";
        return false;
    }
    return true;
}

// The spots of one slot to the reporter: the sender's callsign and locator from the text.
void report_spots(IpfixReporter& reporter, const std::vector<SkimSpot>& spots) {
    // The text is taken apart again here because a SkimSpot carries no separate callsign or
    // locator for the sender.
    for (const SkimSpot& s : spots) {
        MessageFields f = message_fields(s.text);
        ReportedSpot r;
        r.callsign = f.de_call;
        r.locator = reportable_locator(f.grid);
        r.rf = s.rf;
        // Rounded to the nearest whole dB, halves away from zero: -12.5 becomes -13.
        r.snr = static_cast<int>(std::lround(s.snr));
        r.ft4 = s.ft4;
        r.band = s.band;
        // The time comes from the reporter's own clock at the moment of reporting, not from the
        // spot's slot.
        r.heard = clock_now(reporter.clock);
        reporter_add(reporter, r);
    }
    std::string error;
    // Polled once per call, after all the spots are added, and also when the list is empty. A
    // failure is printed and the skimming goes on.
    if (!reporter_poll(reporter, error)) std::fprintf(stderr, "bft8 skim: %s\n", error.c_str());
}

// A spot that cannot be published is reported on stderr and skipped; the ones after it are still
// tried, and the return to the loop carries no failure.
void publish_spots(MqttPublisher& mqtt, const std::vector<SkimSpot>& spots) {
    std::string error;
    for (const SkimSpot& s : spots)
        if (!mqtt_publish(mqtt, spot_json(s), error)) std::fprintf(stderr, "bft8 skim: %s\n", error.c_str());
}

// Jobs held while the queue's server is away: about 110 MB of FT8 slots, a few minutes of 16
// segments.
constexpr long long default_backlog = 256;
// What the edge waits at the end for its backlog to reach the server.
constexpr int publish_drain_ms = 10000;

// The receiver's name and the segment's name together form the key, which keeps the jobs of
// several receivers on the same band apart. The audio is put into the job in quantised form, so
// the job does not refer back to the window after this returns.
SlotJob slot_job(const std::string& receiver, const BandSegment& seg, const SlotWindow& window) {
    SlotJob job;
    job.key = {receiver, segment_name(seg.dial, seg.ft4)};
    job.ft4 = seg.ft4;
    job.dial = seg.dial;
    // Rounded and not cut off, so a boundary held as a double slightly below a whole millisecond
    // does not slip to the one before. FT4's half seconds come out exact: 7.5 s is 7500 ms.
    job.slot_ms = std::llround(window.boundary * 1000.0);
    job.start_time = window.start_time;
    quantize_audio(window.samples, job);
    return job;
}

// A decoded slot onto the web page: its spots, and its waterfall with every decode labelled.
void show_slot(WebServer& web, const BandSegment& seg, const SlotWindow& window, const std::vector<SkimSpot>& spots) {
    std::vector<WebDecode> decodes;
    const std::string name = segment_name(seg.dial, seg.ft4);
    // The fields are filled by position, so this line has to follow the order in which WebDecode
    // declares them. The audio frequency and the RF frequency stand next to each other at the end
    // and are easily swapped.
    for (const SkimSpot& s : spots)
        decodes.push_back(WebDecode{s.slot, name, s.band, seg.ft4 ? "FT4" : "FT8", s.text, s.snr, s.dt, s.audio, s.rf});
    // The picture is made from the same decodes that are listed, so its labels and the list agree.
    web_add_slot(web, name, window.boundary, decodes,
                 web_slot_picture(web, name, seg.ft4, window.boundary, window.samples, window.start_time, decodes));
}

}  // namespace

int run_skim(const std::vector<std::string>& args) {
    ParsedArgs parsed;
    std::string error;
    const std::vector<OptionDef> known_options = {
            {"--format", true},   {"--rate", true},       {"--centre", true},      {"--start", true},
            {"--segment", true},  {"--receiver", true},   {"--basic", false},      {"--deep", false},
            {"--depth", true},    {"--threads", true},    {"--realtime", false},   {"--json", false},
            {"--db", true},       {"--fft", true},        {"--report", false},     {"--callsign", true},
            {"--locator", true},  {"--antenna", true},    {"--report-host", true}, {"--report-port", true},
            {"--mqtt", true},     {"--device", true},     {"--stream-args", true}, {"--gain", true},
            {"--duration", true}, {"--help", false},      {"-h", false},           {"--http", true},
            {"--publish", true},  {"--nats-creds", true}, {"--backlog", true}};
    if (!parse_args(args, known_options, parsed, error)) return usage_error("skim", error, usage);
    if (has_option(parsed, "--help") || has_option(parsed, "-h")) {
        std::fputs(usage, stdout);
        return exit_ok;
    }
    const std::string* device = option_value(parsed, "--device");
    // --device takes the place of the input argument: with it no positional word is allowed,
    // without it exactly one.
    if (parsed.positional.size() != (device ? 0u : 1u))
        return usage_error("skim", "give one IQ input: a file, - for stdin, or --device", usage);
    IqOpenOptions open;
    if (const std::string* v = option_value(parsed, "--format")) {
        // Parsed only to reject an unknown name early. The value f is dropped, and the open
        // options keep the name as text.
        IqFormat f;
        if (!parse_iq_format(*v, f)) return usage_error("skim", "unknown IQ format '" + *v + "'", usage);
        open.format = *v;
    }
    if (!read_frequency_option(parsed, "--rate", open.rate, error) ||
        !read_frequency_option(parsed, "--centre", open.centre, error))
        return usage_error("skim", error, usage);
    SkimSetup setup;
    if (!read_segments(parsed, setup.segments, error)) return usage_error("skim", error, usage);
    const bool basic = has_option(parsed, "--basic"), deep = has_option(parsed, "--deep");
    if (basic && deep) return usage_error("skim", "--basic and --deep exclude each other", usage);
    setup.decoder = basic ? DecoderChoice::basic : deep ? DecoderChoice::deep : DecoderChoice::best;
    // Scratch for the whole-number options below. Each one is range-checked by parse_int before it
    // is narrowed to int, so the casts cannot overflow.
    long long number = 0;
    if (const std::string* v = option_value(parsed, "--depth")) {
        if (!parse_int(*v, 1, 3, number))
            return usage_error("skim", "--depth wants 1, 2 or 3, not '" + *v + "'", usage);
        setup.effort = static_cast<int>(number);
    }
    if (const std::string* v = option_value(parsed, "--threads")) {
        if (!parse_int(*v, 1, 1024, number))
            return usage_error("skim", "--threads wants 1 to 1024, not '" + *v + "'", usage);
        setup.threads = static_cast<int>(number);
    }
    if (const std::string* v = option_value(parsed, "--fft"))
        if (!parse_fft_backend(*v, setup.backend))
            return usage_error("skim", "--fft wants fftw or kiss, not '" + *v + "'", usage);
    setup.paced = has_option(parsed, "--realtime");
    if (const std::string* v = option_value(parsed, "--duration"))
        if (!parse_double(*v, setup.duration) || !(setup.duration > 0))
            return usage_error("skim", "--duration wants seconds above 0, not '" + *v + "'", usage);
    SoapySetup radio;
    if (const std::string* v = option_value(parsed, "--gain")) {
        if (!parse_double(*v, radio.gain)) return usage_error("skim", "--gain wants dB, not '" + *v + "'", usage);
        // Naming a gain is what switches the automatic gain off; there is no separate option for
        // it.
        radio.auto_gain = false;
    }
    if (const std::string* v = option_value(parsed, "--stream-args")) radio.stream_args = *v;
    setup.json = has_option(parsed, "--json");
    if (!read_db_option(parsed, setup.db_path, error)) return usage_error("skim", error, usage);

    const bool report = has_option(parsed, "--report");
    ReporterStation station;
    if (const std::string* v = option_value(parsed, "--callsign")) station.callsign = *v;
    if (const std::string* v = option_value(parsed, "--locator")) station.locator = *v;
    if (const std::string* v = option_value(parsed, "--antenna")) station.antenna = *v;
    station.software = std::string("bft8 ") + BFT8X_VERSION_STRING;
    // Only --report makes these two compulsory. Without it a callsign is still of use below, as
    // the receiver's name and as the web page's own call.
    if (report && (station.callsign.empty() || station.locator.empty()))
        return usage_error("skim", "--report needs --callsign and --locator", usage);
    std::string host = default_report_host;
    int port = default_report_port;
    if (const std::string* v = option_value(parsed, "--report-host")) host = *v;
    if (const std::string* v = option_value(parsed, "--report-port")) {
        if (!parse_int(*v, 1, 65535, number)) return usage_error("skim", "--report-port wants 1 to 65535", usage);
        port = static_cast<int>(number);
    }
    // Three choices in order: --receiver, then --callsign, then 'bft8'. The name goes onto the
    // spots and into the job keys, so --publish checks below which characters it holds.
    setup.receiver = option_value(parsed, "--receiver") ? *option_value(parsed, "--receiver")
                     : station.callsign.empty()         ? "bft8"
                                                        : station.callsign;

    // Both kinds of input are declared here, outside the branches, so the one behind stream lives
    // until skim_loop has finished.
    IqSource source;
    SoapyInput receiver;
    IqStream stream;
    if (device) {
        // A live receiver has no metadata to take these from. The comparisons are negated so that
        // NaN fails as well as zero.
        if (!(open.rate > 0) || !(open.centre > 0))
            return usage_error("skim", "--device needs --rate and --centre", usage);
        radio.args = *device;
        radio.rate = open.rate;
        radio.centre = open.centre;
        receiver.stop = &stop_requested;
        if (!soapy_open(receiver, radio, system_clock(0), error)) {
            std::fprintf(stderr, "bft8 skim: %s\n", error.c_str());
            // Closed after a failed open too, so that whatever soapy_open had already acquired is
            // given back.
            soapy_close(receiver);
            return exit_device;
        }
        stream = soapy_stream(receiver);
    } else {
        if (!iq_open(parsed.positional[0], open, source, error)) {
            std::fprintf(stderr, "bft8 skim: %s\n", error.c_str());
            return exit_file;
        }
        // Read after iq_open, so a given --start replaces the time the recording's own metadata
        // supplied, and before iq_source_stream, so the stream is made from the corrected source.
        if (const std::string* v = option_value(parsed, "--start"))
            if (!parse_since(*v, 0, source.start_utc))
                return usage_error("skim", "--start wants a UTC time such as 2026-12-22T05:50:00Z", usage);
        stream = iq_source_stream(source);
    }
    // Needs the opened stream, since a recording may bring its own rate and centre. With a centre
    // of 14100000 Hz and a rate of 192000 Hz the limits are 14010000 and 14190000 Hz: half the
    // rate to each side, less the 6000 Hz margin. Segments named with --segment do not go through
    // this selection.
    if (setup.segments.empty())
        setup.segments = standard_segments(stream.centre - stream.rate / 2 + band_edge_margin,
                                           stream.centre + stream.rate / 2 - band_edge_margin, channel_pass_high);
    MqttTarget mqtt_target;
    const std::string* mqtt_url = option_value(parsed, "--mqtt");
    if (mqtt_url && !parse_mqtt_url(*mqtt_url, mqtt_target))
        return usage_error("skim", "--mqtt wants mqtt://HOST[:PORT][/TOPIC], not '" + *mqtt_url + "'", usage);
    IpfixReporter reporter;
    if (report && !reporter_open(reporter, station, host, port, system_clock(0), error)) {
        std::fprintf(stderr, "bft8 skim: %s\n", error.c_str());
        return exit_file;
    }
    MqttPublisher mqtt;
    if (mqtt_url && !mqtt_open(mqtt, mqtt_target, error)) {
        std::fprintf(stderr, "bft8 skim: %s\n", error.c_str());
        // The reporter was opened just before, so it is closed by hand when the broker cannot be
        // reached.
        if (report) reporter_close(reporter);
        return exit_file;
    }
    // This flag stands for MQTT alone. The job queue behind --publish is a separate path, tested
    // through publish_url.
    const bool publish = mqtt_url != nullptr;
    // With neither destination the hook stays unset. Otherwise one hook serves both, reporter
    // first, and captures everything by reference, so reporter and mqtt may be closed only after
    // the loop.
    if (report || publish)
        setup.on_spots = [&](const std::vector<SkimSpot>& spots) {
            if (report) report_spots(reporter, spots);
            if (publish) publish_spots(mqtt, spots);
        };
    // The queue is declared before the publisher that works on it, so on leaving the function the
    // publisher is destroyed first.
    JobQueue queue;
    JobPublisher publisher;
    const std::string* publish_url = option_value(parsed, "--publish");
    if (publish_url) {
        long long backlog = default_backlog;
        if (const std::string* v = option_value(parsed, "--backlog"))
            if (!parse_int(*v, 1, 100000, backlog)) return usage_error("skim", "--backlog wants 1 to 100000", usage);
        // The name becomes part of each job's key, so it is held to plain characters. The fallback
        // name can fail as well: a callsign such as K1ABC/P holds a slash and then needs an
        // explicit --receiver.
        if (!is_plain_name(setup.receiver))
            return usage_error("skim",
                               "with --publish the receiver's name ('" + setup.receiver +
                                       "') may hold only letters, digits, '-' and '_': give --receiver",
                               usage);
        if (!check_queue_url(*publish_url, error)) return usage_error("skim", error, usage);
        const std::string* creds = option_value(parsed, "--nats-creds");
        if (!connect_queue(queue, *publish_url, "bft8 skim " + setup.receiver, creds ? *creds : "", 10000, error)) {
            std::fprintf(stderr, "bft8 skim: %s\n", error.c_str());
            return exit_file;
        }
        start_publisher(publisher, queue, static_cast<size_t>(backlog));
        // Turns each slot into a finished job and passes it to the publisher, whose backlog is
        // limited by the number given to start_publisher. The receiver's name is read from setup
        // at each call, so setup must outlive the loop.
        setup.publish = [&](const BandSegment& seg, const SlotWindow& window) {
            submit_job(publisher, slot_job(setup.receiver, seg, window));
        };
    }
    WebServer web;
    // Atomic so that the status callback can read the counts while the slot hooks raise them,
    // whichever threads the two run on.
    std::atomic<long long> slots_shown{0}, slots_late{0};
    if (const std::string* v = option_value(parsed, "--http")) {
        std::string address;
        int http_port = 0;
        if (!parse_listen_address(*v, address, http_port, error)) return usage_error("skim", error, usage);
        // The own call and the status callback are set before web_start, so the first request
        // already finds them in place.
        web.my_call = station.callsign;
        // Builds a fresh WebStatus at each call, so the page shows the counts of that moment. It
        // captures by reference and reads setup, host and the counters, all of which last until
        // web_stop.
        web.status = [&] {
            WebStatus st;
            st.receiver = setup.receiver;
            st.segments = static_cast<int>(setup.segments.size());
            st.slots = slots_shown.load();
            st.late = slots_late.load();
            st.reporting = report ? "to " + host : "off";
            return st;
        };
        if (!web_start(web, address, http_port, web_page_folder(), error)) {
            std::fprintf(stderr, "bft8 skim: %s\n", error.c_str());
            return exit_file;
        }
        // Attached only after the server has started. The count goes up before the picture is
        // drawn, so a status request in between may count a slot whose decodes are not on the page
        // yet.
        setup.on_slot = [&](const BandSegment& seg, const SlotWindow& window, const std::vector<SkimSpot>& spots) {
            ++slots_shown;
            show_slot(web, seg, window, spots);
        };
        setup.on_late = [&](const BandSegment&, double) { ++slots_late; };
    }
    setup.stop = &stop_requested;
    // Installed after the inputs and connections are set up, so Ctrl-C before this point has the
    // default action and ends the process directly.
    std::signal(SIGINT, on_signal);
    std::signal(SIGTERM, on_signal);
    SkimStats stats;
    int status = skim_loop(setup, stream, stdout, stderr, stats);
    if (device) {
        // The overflow count is read before soapy_close, while the receiver is still in its final
        // state from the loop.
        if (receiver.overflows > 0)
            std::fprintf(stderr, "bft8 skim: the receiver lost samples %lld times\n", receiver.overflows);
        soapy_close(receiver);
    }
    // The loop has returned, so no hook can hand over more spots, and the reporter and the broker
    // connection can be closed.
    if (report) reporter_close(reporter);
    if (publish) mqtt_close(mqtt);
    if (publish_url) {
        // Gives the remaining backlog up to 10000 ms to reach the server; the counts it returns
        // are therefore the final ones.
        const PublisherCounts counts = stop_publisher(publisher, publish_drain_ms);
        std::fprintf(stderr, "bft8 skim: %lld slot jobs published to %s, %lld lost\n", counts.published,
                     publish_url->c_str(), counts.lost);
        // Lost jobs turn a successful run into exit_file, but a failure that skim_loop has already
        // reported keeps its own status.
        if (counts.lost > 0 && status == exit_ok) status = exit_file;
    }
    // Stopped after the queue has drained, so the page can still answer during that wait. Without
    // --http the server was never started, and web_stop has to accept that.
    web_stop(web);
    char summary[256];
    // The figures come from the loop's own statistics, not from the web page's counters, so they
    // are there without --http too. The buffer size bounds the line.
    std::snprintf(summary, sizeof summary,
                  "bft8 skim: %zu segments, %.1f s of IQ: %lld slots decoded, %lld late, %lld decodes; CPU %.2f s "
                  "channelizer, %.2f s decoders",
                  setup.segments.size(), stats.input_seconds, stats.slots, stats.late, stats.decodes, stats.channel_cpu,
                  stats.decode_cpu);
    status_line(summary);
    return status;
}

}  // namespace bft8_cli
