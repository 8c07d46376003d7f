// The spots of a distributed skim in PostgreSQL (libpq), written in batches and idempotently: a spot
// is unique by (receiver, segment, slot, text) and a slot by (receiver, segment, slot), so a result
// delivered twice (a worker that died after publishing, a store that died before acknowledging)
// adds nothing the second time.
//
// Table spots: receiver, segment ("14074000-FT8"), slot (timestamptz of the slot boundary), protocol,
// dial and rf (Hz: rf = dial + freq), snr (dB in 2500 Hz), dt (s from the nominal start 0.5 s after
// the boundary), freq (Hz of tone 0 above the dial), text, and from the text de_call, to_call, grid
// and report (NULL where it carries none).
// Table slots: receiver, segment, slot, records (spots decoded), dropped (the job came too late to be
// decoded): one row per job handled, so a lost slot shows as a missing row.
#pragma once

#include <string>
#include <vector>

#include "slot_job.h"
#include "spot_log.h"

struct pg_conn;

namespace bft8_cli {

// Refuses a connection string that carries a password (it would show in the process list): libpq
// reads it from ~/.pgpass or the file PGPASSFILE names.
bool check_postgres_dsn(const std::string& dsn, std::string& error);

struct ResultStore {
    pg_conn* connection = nullptr;
    std::string dsn;
    ResultStore() = default;
    ResultStore(const ResultStore&) = delete;
    ResultStore& operator=(const ResultStore&) = delete;
    ~ResultStore();
};

// Connects and makes the tables where they are missing. False with the reason.
bool open_store(ResultStore& store, const std::string& dsn, std::string& error);

struct StoredResult {
    SlotResult result;
    bool dropped = false;
};

// Writes the batch in one transaction; new_spots receives the spots that were not stored before.
// On a failure nothing of the batch is written and the connection is reset for the next try.
bool store_results(ResultStore& store, const std::vector<StoredResult>& batch, long long& new_spots,
                   std::string& error);

// The spots a query selects, oldest first, as the SQLite spot log gives them (`bft8 spots --postgres`);
// visit returns false to stop. False with the reason.
bool store_rows(const std::string& dsn, const SpotQuery& query, bool (*visit)(const SpotRow& row, void* context),
                void* context, std::string& error);
// The stations heard among the spots a query selects, by call.
bool store_summary(const std::string& dsn, const SpotQuery& query, std::vector<CallSummary>& calls, std::string& error);

}  // namespace bft8_cli
