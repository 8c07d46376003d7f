// bft8 spots: who was heard, when and how strong, from the spot log.
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <system_error>

#include "bands.h"
#include "bft8x.h"
#include "commands.h"
#include "decode_print.h"
#include "live_options.h"
#include "messages.h"
#include "options.h"
#include "result_store.h"
#include "slot_clock.h"
#include "spot_log.h"

namespace bft8_cli {

namespace {

// Turns command-line filters into one query on the spot log and prints the answer as text, JSON,
// CSV or ADIF. run_spots parses the options, read_query fills a SpotQuery and picks the Format,
// and a SpotSource hides whether SQLite or PostgreSQL answers. print_spots writes the header, then
// either summary lines from a collected list or decodes handed one at a time to print_row, which
// gets a Printer as its context. finish_output has to come last, because buffered writes may fail
// only at the flush.
const char usage[] =
        "usage: bft8 spots [--since T] [--call C] [--grid G] [--band B] [--limit N] [--summary]\n"
        "                  [--json | --csv | --adif] [--db FILE | --postgres DSN]\n"
        "  Prints the spot log's decodes, oldest first, tab-separated: slot UTC, protocol, dial Hz\n"
        "  ('-' when not logged), band ('-' when not known), SNR dB, dt s, frequency Hz, text.\n"
        "  --since T   from T on: 2026-12-22T05:50:00Z, '2026-12-22 05:50', 2026-12-22, or a span back\n"
        "              from now such as 90s, 30m, 2h, 7d\n"
        "  --call C    decodes sent by or to callsign C (in any case)\n"
        "  --grid G    decodes with a grid starting with G (FN, FN42)\n"
        "  --band B    decodes whose dial lies in band B (160m, 80m, 40m, 20m, ..., 6m, 2m, 70cm)\n"
        "  --limit N   the N most recent only\n"
        "  --summary   one line per station heard (the sender of the text) instead: call, first and last\n"
        "              heard (UTC), best SNR dB, count of decodes, latest grid ('-' when none)\n"
        "  --json      one JSON object per line (keys utc, protocol, dial, band, snr, dt, freq, text,\n"
        "              de_call, to_call, grid, report, receiver; with --summary call, first, last,\n"
        "              best_snr, count, grid)\n"
        "  --csv       comma-separated with a header line, the JSON keys as columns\n"
        "  --adif      an ADIF file of the stations heard: one record per decode that names its\n"
        "              sender (CALL, QSO_DATE, TIME_ON, BAND, FREQ, MODE/SUBMODE, RST_RCVD,\n"
        "              GRIDSQUARE, SWL Y, COMMENT the text); the others are counted on stderr\n"
        "  --db FILE   spot log (default $XDG_DATA_HOME/bft8/spots.db or ~/.local/share/bft8/spots.db)\n"
        "  --postgres DSN  the spots 'bft8 store' wrote into PostgreSQL instead (password in ~/.pgpass)\n"
        "  Exit status: 0 printed, 2 usage error, 3 the log cannot be read or the output written.\n";

enum class Format { text, json, csv, adif };

std::string upper(std::string s) {
    // toupper is undefined for negative values other than EOF, and a plain char may be negative,
    // hence the detour through unsigned char.
    for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return s;
}

// An empty string stands for a missing value in the rows, so it becomes a bare null here;
// json_string supplies the quotes for the rest.
std::string json_or_null(const std::string& s) { return s.empty() ? "null" : json_string(s); }

// A CSV field as RFC 4180 quotes it: in quotes, with quotes doubled, when it holds a comma, a quote
// or a line break.
std::string csv_field(const std::string& s) {
    if (s.find_first_of(",\"\r\n") == std::string::npos) return s;
    std::string quoted = "\"";
    // Both branches must be std::string for the conditional to have one type. The text a"b comes
    // out as "a""b".
    for (char c : s) quoted += c == '"' ? std::string("\"\"") : std::string(1, c);
    return quoted + "\"";
}

// <NAME:length>value, as ADIF writes a field.
std::string adif_field(const char* name, const std::string& value) {
    // The length counts bytes, not characters, and leaves out the trailing space, which only
    // separates fields: BAND with 20m gives "<BAND:3>20m ".
    return "<" + std::string(name) + ":" + std::to_string(value.size()) + ">" + value + " ";
}

std::string format_number(const char* format, double v) {
    // snprintf cuts the result at 47 characters, ample for the dial, frequency and SNR values
    // passed in.
    char text[48];
    std::snprintf(text, sizeof text, format, v);
    return text;
}

// Empty both when no dial was logged and when the dial lies in no known band; callers then print
// their own mark for a missing value.
std::string band_text(const SpotRow& r) {
    const Band* b = r.has_dial ? band_of(r.dial) : nullptr;
    return b ? b->name : "";
}

// Reaches print_row through its void* context. print_adif adds to left_out while the rows go by,
// and print_spots reads it once they are through.
struct Printer {
    Format format;
    long long left_out = 0;  // ADIF: decodes without a sending station
};

void print_adif(const SpotRow& r, Printer& p) {
    // The record is built around CALL, so a decode without a sender is counted instead of written,
    // and the count is reported after the export.
    if (r.de_call.empty()) {
        p.left_out += 1;
        return;
    }
    // "2026-12-22T06:00:15.000Z" into 20261222 and 060015.
    const std::string date = r.time.substr(0, 4) + r.time.substr(5, 2) + r.time.substr(8, 2);
    // The cuts rely on fixed positions: hour at 11, minute at 14, second at 17. Fractions of a
    // second are dropped. substr throws when its start lies beyond the end, so the time must have
    // at least this shape.
    const std::string time = r.time.substr(11, 2) + r.time.substr(14, 2) + r.time.substr(17, 2);
    std::string record = adif_field("CALL", r.de_call) + adif_field("QSO_DATE", date) + adif_field("TIME_ON", time);
    const std::string band = band_text(r);
    if (!band.empty()) record += adif_field("BAND", band);
    // ADIF wants MHz, and the signal sits above the dial by its audio frequency: dial 14074000 and
    // freq 1500 give 14075500 Hz, written 14.075500. Without a dial the true frequency is unknown
    // and the field is left out.
    if (r.has_dial) record += adif_field("FREQ", format_number("%.6f", (r.dial + r.freq) / 1e6));
    // ADIF counts FT4 as a submode of MFSK, FT8 as a mode of its own.
    if (r.protocol == "FT4")
        record += adif_field("MODE", "MFSK") + adif_field("SUBMODE", "FT4");
    else
        record += adif_field("MODE", r.protocol);
    // round takes halves away from zero, while %.0f alone would usually take them to the even
    // neighbour: -12.5 becomes -13, not -12.
    record += adif_field("RST_RCVD", format_number("%.0f", std::round(r.snr)));
    if (!r.grid.empty()) record += adif_field("GRIDSQUARE", r.grid);
    // The text needs no escaping even if it holds a '<', since the length in front tells a reader
    // where the value ends.
    record += adif_field("SWL", "Y") + adif_field("COMMENT", r.text);
    std::printf("%s<EOR>\n", record.c_str());
}

// A row visitor for SpotSource::rows. That takes a plain function pointer, which cannot capture
// anything, so format and counter arrive through context, which must point to a Printer. The
// result turns false once stdout has failed.
bool print_row(const SpotRow& r, void* context) {
    Printer& p = *static_cast<Printer*>(context);
    // Dial, band and report are prepared as text with empty meaning missing. Text output shows a
    // missing dial or band as '-', JSON shows null, and CSV leaves the column empty.
    const std::string dial = r.has_dial ? format_number("%.0f", r.dial) : "";
    const std::string band = band_text(r);
    const std::string report = r.has_report ? std::to_string(r.report) : "";
    switch (p.format) {
        case Format::text:
            std::printf("%s\t%s\t%s\t%s\t%.1f\t%.2f\t%.1f\t%s\n", r.time.c_str(), r.protocol.c_str(),
                        dial.empty() ? "-" : dial.c_str(), band.empty() ? "-" : band.c_str(), r.snr, r.dt, r.freq,
                        r.text.c_str());
            break;
        case Format::json:
            // The strings made by json_string and json_or_null are temporaries that live until the
            // printf call ends, so their c_str() pointers hold just long enough. Numbers and null
            // go in without quotes.
            std::printf(
                    "{\"utc\":%s,\"protocol\":%s,\"dial\":%s,\"band\":%s,\"snr\":%.1f,\"dt\":%.2f,\"freq\":%.1f,"
                    "\"text\":%s,\"de_call\":%s,\"to_call\":%s,\"grid\":%s,\"report\":%s,\"receiver\":%s}\n",
                    json_string(r.time).c_str(), json_string(r.protocol).c_str(), dial.empty() ? "null" : dial.c_str(),
                    json_or_null(band).c_str(), r.snr, r.dt, r.freq, json_string(r.text).c_str(),
                    json_or_null(r.de_call).c_str(), json_or_null(r.to_call).c_str(), json_or_null(r.grid).c_str(),
                    report.empty() ? "null" : report.c_str(), json_or_null(r.receiver).c_str());
            break;
        case Format::csv:
            // The thirteen values must stay in the order of the header line in print_header; a
            // column added to one has to be added to the other.
            std::printf("%s,%s,%s,%s,%.1f,%.2f,%.1f,%s,%s,%s,%s,%s,%s\n", r.time.c_str(), r.protocol.c_str(),
                        dial.c_str(), band.c_str(), r.snr, r.dt, r.freq, csv_field(r.text).c_str(),
                        csv_field(r.de_call).c_str(), csv_field(r.to_call).c_str(), r.grid.c_str(), report.c_str(),
                        csv_field(r.receiver).c_str());
            break;
        case Format::adif: print_adif(r, p); break;
    }
    // The error flag of a stream stays set until cleared, so a write that failed on an earlier row
    // is noticed here too.
    return !std::ferror(stdout);
}

// Text and JSON lines have no header, so only CSV and ADIF print something here. The CSV columns
// depend on whether decodes or stations follow.
void print_header(Format format, bool summary) {
    if (format == Format::csv)
        std::puts(summary ? "call,first,last,best_snr,count,grid"
                          : "utc,protocol,dial,band,snr,dt,freq,text,de_call,to_call,grid,report,receiver");
    if (format == Format::adif) {
        // Uses the same fixed positions as print_adif, with a space between date and time:
        // 2026-12-22T06:00:15 becomes "20261222 060015".
        const std::string created = utc_iso(clock_now(system_clock(0)));
        const std::string stamp = created.substr(0, 4) + created.substr(5, 2) + created.substr(8, 2) + " " +
                                  created.substr(11, 2) + created.substr(14, 2) + created.substr(17, 2);
        // The free text in front matters: an ADIF file whose first character is '<' is read as
        // having no header, so the fields up to <EOH> would be taken for a record.
        std::printf("Stations heard, from the bft8 spot log\n%s%s%s%s<EOH>\n", adif_field("ADIF_VER", "3.1.4").c_str(),
                    adif_field("PROGRAMID", "bft8").c_str(), adif_field("PROGRAMVERSION", BFT8X_VERSION_STRING).c_str(),
                    adif_field("CREATED_TIMESTAMP", stamp).c_str());
    }
}

void print_summary(const CallSummary& c, Format format) {
    // Points into c, so it is valid for the whole call. An empty grid prints as '-' in text, null
    // in JSON and an empty column in CSV.
    const char* grid = c.grid.c_str();
    switch (format) {
        case Format::text:
            std::printf("%s\t%s\t%s\t%.1f\t%lld\t%s\n", c.call.c_str(), c.first.c_str(), c.last.c_str(), c.best_snr,
                        c.count, c.grid.empty() ? "-" : grid);
            break;
        case Format::json:
            std::printf("{\"call\":%s,\"first\":%s,\"last\":%s,\"best_snr\":%.1f,\"count\":%lld,\"grid\":%s}\n",
                        json_string(c.call).c_str(), json_string(c.first).c_str(), json_string(c.last).c_str(),
                        c.best_snr, c.count, json_or_null(c.grid).c_str());
            break;
        case Format::csv:
            std::printf("%s,%s,%s,%.1f,%lld,%s\n", csv_field(c.call).c_str(), c.first.c_str(), c.last.c_str(),
                        c.best_snr, c.count, grid);
            break;
        case Format::adif: break;  // refused with --summary
    }
}

// Reads the filters and the format; false with the reason of a usage error.
bool read_query(const ParsedArgs& parsed, SpotQuery& query, Format& format, std::string& error) {
    if (const std::string* v = option_value(parsed, "--since")) {
        double utc = 0;
        // The comma operator stores the reason in error and then returns false; the other refusals
        // below use the same form. The current time goes in so that a span can count back from it:
        // at 08:00:00, 2h means 06:00:00.
        if (!parse_since(*v, clock_now(system_clock(0)), utc))
            return error = "--since wants a UTC time such as 2026-12-22T05:50:00Z or a span such as 2h, not '" + *v +
                           "'",
                   false;
        // Whichever form the user typed, the query gets the time in one ISO spelling.
        query.since = utc_iso(utc);
    }
    // Folded to upper case here so that the user may type calls and grids in any case.
    if (const std::string* v = option_value(parsed, "--call")) query.call = upper(*v);
    if (const std::string* v = option_value(parsed, "--grid")) query.grid = upper(*v);
    if (const std::string* v = option_value(parsed, "--band")) {
        const Band* b = band_named(*v);
        // An unknown name gives a null pointer and must be refused before its limits are read.
        if (!b) return error = "--band wants one of " + band_names() + ", not '" + *v + "'", false;
        query.dial_low = b->low;
        query.dial_high = b->high;
    }
    if (const std::string* v = option_value(parsed, "--limit")) {
        // The range starts at 1, so a limit of 0 is a usage error. Without the option query.limit
        // keeps the default of SpotQuery.
        if (!parse_int(*v, 1, 1LL << 40, query.limit))
            return error = "--limit wants a positive count, not '" + *v + "'", false;
    }
    const bool json = has_option(parsed, "--json"), csv = has_option(parsed, "--csv"),
               adif = has_option(parsed, "--adif");
    // The flags add up as integers, 1 for each one given: --json with --csv makes 2 and is
    // refused, while none at all makes 0 and selects text.
    if (json + csv + adif > 1) return error = "--json, --csv and --adif exclude each other", false;
    format = json ? Format::json : csv ? Format::csv : adif ? Format::adif : Format::text;
    // print_summary relies on this refusal: its ADIF case prints nothing.
    if (adif && has_option(parsed, "--summary"))
        return error = "--adif writes one record per decode; --summary goes with the other formats", false;
    return true;
}

// Prints what the query selects; false with a reason when the log cannot be read.
// Exit 0 once everything written reached the output, else 3 with the reason.
int finish_output() {
    // stdio holds output back, so a full disk may show only at this flush. ferror covers the
    // opposite case, where an earlier write failed and the last flush had nothing left to report.
    if (std::fflush(stdout) != 0 || std::ferror(stdout)) {
        error_line("spots", std::string("cannot write the output: ") + std::strerror(errno));
        return exit_file;
    }
    return exit_ok;
}

// Where the spots come from: the SQLite log or PostgreSQL.
struct SpotSource {
    // Both callables return false with the reason in the last argument. run_spots fills them with
    // lambdas that hold its local variables by reference, so a SpotSource must not outlive that
    // call.
    std::function<bool(const SpotQuery&, bool (*)(const SpotRow&, void*), void*, std::string&)> rows;
    std::function<bool(const SpotQuery&, std::vector<CallSummary>&, std::string&)> summary;
};

bool print_spots(const SpotSource& source, const SpotQuery& query, Format format, bool summary, std::string& error) {
    // Printed before the source is asked, so a query that matches nothing still gives a CSV or
    // ADIF file with its header. If the read then fails, the header is already out and the exit
    // status tells the difference.
    print_header(format, summary);
    if (summary) {
        std::vector<CallSummary> calls;
        // The stations are collected in full before the first is printed, so a failed read prints
        // no summary lines. Decodes go out as they are visited, and a failure midway can leave
        // some already printed.
        if (!source.summary(query, calls, error)) return false;
        for (const CallSummary& c : calls) print_summary(c, format);
        return true;
    }
    Printer printer{format};
    if (!source.rows(query, print_row, &printer, error)) return false;
    // Stays 0 outside ADIF, since only print_adif raises it.
    if (printer.left_out > 0)
        status_line("bft8 spots: " + std::to_string(printer.left_out) +
                    " decodes name no sending station (free text, a hashed call) and are not in the ADIF export");
    return true;
}

}  // namespace

// Checks the options before asking a source for spots, so mistakes in them end as usage errors.
// From there a failed read and a failed write both return exit_file, with different messages.
int run_spots(const std::vector<std::string>& args) {
    ParsedArgs parsed;
    std::string error;
    // The flag beside each name tells whether the option takes a value.
    const std::vector<OptionDef> known_options = {
            {"--since", true},    {"--call", true},  {"--grid", true},  {"--band", true},     {"--limit", true},
            {"--json", false},    {"--csv", false},  {"--adif", false}, {"--summary", false}, {"--db", true},
            {"--postgres", true}, {"--help", false}, {"-h", false}};
    if (!parse_args(args, known_options, parsed, error)) return usage_error("spots", error, usage);
    // Comes before the checks on stray words and filters, so help is printed even beside a bad
    // --limit.
    if (has_option(parsed, "--help") || has_option(parsed, "-h")) {
        std::fputs(usage, stdout);
        return exit_ok;
    }
    if (!parsed.positional.empty())
        return usage_error("spots", "unexpected word '" + parsed.positional[0] + "'", usage);
    SpotQuery query;
    Format format = Format::text;
    if (!read_query(parsed, query, format, error)) return usage_error("spots", error, usage);
    const bool summary = has_option(parsed, "--summary");
    if (const std::string* dsn = option_value(parsed, "--postgres")) {
        // The choice of source would be ambiguous with both, so neither quietly wins.
        if (has_option(parsed, "--db")) return usage_error("spots", "--db and --postgres name two logs", usage);
        if (!check_postgres_dsn(*dsn, error)) return usage_error("spots", error, usage);
        const SpotSource source{[&](const SpotQuery& q, bool (*visit)(const SpotRow&, void*), void* context,
                                    std::string& e) { return store_rows(*dsn, q, visit, context, e); },
                                [&](const SpotQuery& q, std::vector<CallSummary>& calls, std::string& e) {
                                    return store_summary(*dsn, q, calls, e);
                                }};
        if (!print_spots(source, query, format, summary, error)) {
            error_line("spots", "cannot read the spots in PostgreSQL: " + error);
            return exit_file;
        }
        return finish_output();
    }
    std::string path;
    if (!read_db_option(parsed, path, error)) return usage_error("spots", error, usage);
    std::error_code missing;
    // The overload with an error_code does not throw. A path that cannot be examined counts as
    // absent and gets the same message.
    if (!std::filesystem::exists(path, missing)) {
        std::fprintf(stderr, "bft8 spots: no spot log '%s' yet ('bft8 listen' and 'bft8 decode --log' write it)\n",
                     path.c_str());
        return exit_file;
    }
    SpotReader reader;
    bool ok = spot_reader_open(reader, path, error);
    if (ok) {
        // Warnings gathered while opening are shown before any rows and do not stop the listing.
        for (const std::string& w : reader.warnings) warning("spots", "the spot log '" + path + "': " + w);
        // The lambdas use reader by reference. The block ends their life before the reader is
        // closed below.
        const SpotSource source{[&](const SpotQuery& q, bool (*visit)(const SpotRow&, void*), void* context,
                                    std::string& e) { return spot_reader_rows(reader, q, visit, context, e); },
                                [&](const SpotQuery& q, std::vector<CallSummary>& calls, std::string& e) {
                                    return spot_reader_summary(reader, q, calls, e);
                                }};
        ok = print_spots(source, query, format, summary, error);
    }
    // Reached after a failed open, a failed read and a success alike, so a return added above
    // would skip the close.
    spot_reader_close(reader);
    if (!ok) {
        error_line("spots", "cannot read the spot log '" + path + "': " + error);
        return exit_file;
    }
    return finish_output();
}

}  // namespace bft8_cli
