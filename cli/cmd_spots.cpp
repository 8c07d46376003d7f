// bft8 spots: who was heard, when and how strong, from the spot log.
#include <cctype>
#include <cstdio>
#include <filesystem>
#include <system_error>

#include "commands.h"
#include "decode_print.h"
#include "live_options.h"
#include "options.h"
#include "slot_clock.h"
#include "spot_log.h"

namespace bft8_cli {

namespace {

const char usage[] =
        "usage: bft8 spots [--since T] [--call C] [--grid G] [--limit N] [--json] [--db FILE]\n"
        "  Prints the spot log's decodes, oldest first, tab-separated: slot UTC, protocol, dial Hz\n"
        "  ('-' when not logged), SNR dB, dt s, frequency Hz, text.\n"
        "  --since T   from T on: 2026-12-22T05:50:00Z, '2026-12-22 05:50', 2026-12-22, or a span back\n"
        "              from now such as 90s, 30m, 2h, 7d\n"
        "  --call C    decodes sent by or to callsign C\n"
        "  --grid G    decodes with a grid starting with G (FN, FN42)\n"
        "  --limit N   the N most recent only\n"
        "  --json      one JSON object per decode (keys utc, protocol, dial, snr, dt, freq, text, and\n"
        "              de_call, to_call, grid, report read from the text)\n"
        "  --db FILE   spot log (default $XDG_DATA_HOME/bft8/spots.db or ~/.local/share/bft8/spots.db)\n";

std::string upper(std::string s) {
    for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return s;
}

std::string json_or_null(const std::string& s) { return s.empty() ? "null" : json_string(s); }

void print_row(const SpotRow& r, bool json) {
    char dial[32] = "-";
    if (r.has_dial) std::snprintf(dial, sizeof dial, "%.0f", r.dial);
    if (!json) {
        std::printf("%s\t%s\t%s\t%.1f\t%.2f\t%.1f\t%s\n", r.time.c_str(), r.protocol.c_str(), dial, r.snr, r.dt, r.freq,
                    r.text.c_str());
        return;
    }
    std::string report = r.has_report ? std::to_string(r.report) : "null";
    std::printf(
            "{\"utc\":%s,\"protocol\":%s,\"dial\":%s,\"snr\":%.1f,\"dt\":%.2f,\"freq\":%.1f,\"text\":%s,"
            "\"de_call\":%s,\"to_call\":%s,\"grid\":%s,\"report\":%s}\n",
            json_string(r.time).c_str(), json_string(r.protocol).c_str(), r.has_dial ? dial : "null", r.snr, r.dt,
            r.freq, json_string(r.text).c_str(), json_or_null(r.de_call).c_str(), json_or_null(r.to_call).c_str(),
            json_or_null(r.grid).c_str(), report.c_str());
}

}  // namespace

int run_spots(const std::vector<std::string>& args) {
    ParsedArgs parsed;
    std::string error;
    const std::vector<OptionDef> known_options = {{"--since", true}, {"--call", true},  {"--grid", true},
                                                  {"--limit", true}, {"--json", false}, {"--db", true},
                                                  {"--help", false}, {"-h", false}};
    if (!parse_args(args, known_options, parsed, error)) return usage_error("spots", error, usage);
    if (has_option(parsed, "--help") || has_option(parsed, "-h")) {
        std::fputs(usage, stdout);
        return exit_ok;
    }
    if (!parsed.positional.empty())
        return usage_error("spots", "unexpected word '" + parsed.positional[0] + "'", usage);
    SpotQuery query;
    if (const std::string* v = option_value(parsed, "--since")) {
        double utc = 0;
        if (!parse_since(*v, clock_now(system_clock(0)), utc))
            return usage_error(
                    "spots",
                    "--since wants a UTC time such as 2026-12-22T05:50:00Z or a span such as 2h, not '" + *v + "'",
                    usage);
        query.since = utc_iso(utc);
    }
    if (const std::string* v = option_value(parsed, "--call")) query.call = upper(*v);
    if (const std::string* v = option_value(parsed, "--grid")) query.grid = upper(*v);
    if (const std::string* v = option_value(parsed, "--limit")) {
        if (!parse_int(*v, 1, 1LL << 40, query.limit))
            return usage_error("spots", "--limit wants a positive count, not '" + *v + "'", usage);
    }
    std::string path;
    if (!read_db_option(parsed, path, error)) return usage_error("spots", error, usage);
    std::error_code missing;
    if (!std::filesystem::exists(path, missing)) {
        std::fprintf(stderr, "bft8 spots: no spot log '%s' yet ('bft8 listen' and 'bft8 decode --log' write it)\n",
                     path.c_str());
        return exit_file;
    }
    std::vector<SpotRow> rows;
    if (!spot_log_query(path, query, rows, error)) {
        std::fprintf(stderr, "bft8 spots: cannot read the spot log '%s': %s\n", path.c_str(), error.c_str());
        return exit_file;
    }
    const bool json = has_option(parsed, "--json");
    for (const SpotRow& r : rows) print_row(r, json);
    return exit_ok;
}

}  // namespace bft8_cli
