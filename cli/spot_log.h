// The spot log: every decode of `bft8 listen` and `bft8 decode --log`, one row each, in an SQLite
// database. Each slot's rows are written in one transaction, so a crash or a kill loses at most the
// slot being written and never leaves a slot half stored. Every value is bound as a parameter.
//
// Table spots: id, time (UTC slot boundary, "YYYY-MM-DDTHH:MM:SS.mmmZ", sorts as it reads),
// protocol ("FT8" or "FT4"), dial (Hz, NULL when not given), snr (dB), dt (s from the nominal start
// 0.5 s after the boundary), freq (Hz of tone 0 above the dial), text, and from the text: de_call
// (the transmitting station), to_call (the station called), grid and report (dB); NULL where the text
// carries none.
#pragma once

#include <string>
#include <vector>

struct sqlite3;
struct sqlite3_stmt;

namespace bft8_cli {

struct Spot {
    double time = 0;  // UTC of the slot boundary
    bool ft4 = false;
    double dial = 0;  // Hz; 0 when not known
    double snr = 0, dt = 0, freq = 0;
    std::string text;
};

struct SpotLog {
    sqlite3* db = nullptr;
    sqlite3_stmt* insert = nullptr;
};

// $XDG_DATA_HOME/bft8/spots.db, else ~/.local/share/bft8/spots.db; "" when neither is known.
std::string default_spot_log_path();

// Opens (creating the file, its folder and the table as needed) for writing. False with a reason
// (the path is left to the caller to name).
bool spot_log_open(SpotLog& log, const std::string& path, std::string& error);
void spot_log_close(SpotLog& log);

// One slot: begin, add each decode, commit. A slot that is not committed leaves no row.
bool spot_log_begin(SpotLog& log, std::string& error);
bool spot_log_add(SpotLog& log, const Spot& spot, std::string& error);
bool spot_log_commit(SpotLog& log, std::string& error);
// Drops the slot begun, after a failed add or commit.
void spot_log_rollback(SpotLog& log);
// All of one slot's spots in one transaction, or none of them (rolled back) with the reason.
bool spot_log_store_slot(SpotLog& log, const std::vector<Spot>& spots, std::string& error);

struct SpotQuery {
    std::string since;    // UTC lower bound as utc_iso writes it; "" for none
    std::string call;     // de_call or to_call; "" for any
    std::string grid;     // prefix of the grid ("FN", "FN42"); "" for any
    long long limit = 0;  // the most recent rows only; 0 for all
};

struct SpotRow {
    std::string time, protocol, text, de_call, to_call, grid;
    bool has_dial = false, has_report = false;
    double dial = 0, snr = 0, dt = 0, freq = 0;
    long long report = 0;
};

// Rows matching the query, oldest first. False with a reason (without the path) when the file
// cannot be read.
bool spot_log_query(const std::string& path, const SpotQuery& query, std::vector<SpotRow>& rows, std::string& error);

}  // namespace bft8_cli
