// Decoding through bft8x: one decoder object per run (the slots of one recording, or of one
// listening session), each slot decoded into bft8x records. Keeping the object across slots lets
// its callsign table name in a later slot the hashed callsigns heard in an earlier one.
#pragma once

#include <string>
#include <vector>

#include "bft8x.h"

namespace bft8_cli {

enum class DecoderChoice { best, basic, deep };

struct DecodeOptions {
    bool ft4 = false;
    DecoderChoice decoder = DecoderChoice::best;  // best: the strongest bft8x has for the protocol
    int effort = 3;                               // 1..3
    std::string my_call;                          // "" for none; turns on the a-priori passes
    std::string his_call;                         // "" for none; only with my_call
    int contact = BFT8X_CONTACT_NONE;             // where the contact with his_call stands
    double start_time = 0;  // s of the first sample relative to the slot boundary (negative: before)
};

// The BFT8X_DECODER_* a choice stands for.
int bft8x_decoder_kind(DecoderChoice choice);

// Seconds of audio before each slot boundary worth handing to the decoders with the options, as
// listening keeps it (slot_layout): FT8's decoders and FT4's deep decoder search starts 2.5 s either
// side of on time; the basic FT4 decoder searches from the boundary on, and bft8x drops audio
// before it.
double decode_lead(const DecodeOptions& options);

// The rate a run takes audio at: the input's own where the decoders search the whole band at it
// (bft8x converts for the deep decoder itself), else 12000 Hz, to which the caller converts.
int decode_rate(int input_rate);

// A decoder object and the rate it was made for. Not copyable; the object goes with the run.
struct DecodeRun {
    bft8x_decoder* decoder = nullptr;
    int rate = 0;

    DecodeRun() = default;
    DecodeRun(const DecodeRun&) = delete;
    DecodeRun& operator=(const DecodeRun&) = delete;
    ~DecodeRun();
};

// Makes run's object for audio at rate (as decode_rate gives it). False with a reason when bft8x
// refuses the options (a callsign it cannot take, a rate outside its range).
bool start_run(DecodeRun& run, const DecodeOptions& options, int rate, std::string& error);

// Decodes one slot of samples at the run's rate, from the slot boundary plus options.start_time,
// into records (strongest first). False with a reason only when the library fails (no memory).
bool decode_slot(DecodeRun& run, const std::vector<float>& samples, std::vector<bft8x_record>& records,
                 std::string& error);

// One slot of a batch: its samples (at the batch's rate) and, after decode_batch, its records or
// the reason it failed.
struct BatchSlot {
    std::vector<float> samples;
    std::vector<bft8x_record> records;
    std::string error;
    bool ok = false;
};

// Decodes every job of a batch on up to threads threads, each slot with a decoder object of its own
// made with options at rate, so that no slot's result depends on which thread took it or on the
// slots decoded before it. Hashed callsigns are then named by name_records, in slot order.
void decode_batch(const DecodeOptions& options, int rate, std::vector<BatchSlot>& jobs, int threads);

// Names the hashed callsigns in one slot's records through namer's callsign table, as a station
// that heard the slots in order names them: the table first learns every callsign of the slot,
// then each record's text is made again from its payload.
void name_records(DecodeRun& namer, std::vector<bft8x_record>& records);

// Teaches run's callsign table the callsigns of a message text, as a station learns them from what
// it has heard or sent, so hashed callsigns in later decodes are named. False when the text cannot
// be packed.
bool learn_text(DecodeRun& run, const std::string& text);

// One slot at any rate with a run of its own (the audio converted first where decode_rate asks).
bool decode_samples(const std::vector<float>& samples, int rate, const DecodeOptions& options,
                    std::vector<bft8x_record>& records, std::string& error);

// A callsign as typed, in capital letters: the tool takes callsigns in either case and shows them
// in capitals, as they travel.
std::string capitals(const std::string& call);

// Checks the callsigns (in capitals) as bft8x takes them, with the tool's reasons: his_call only
// with my_call, each a valid callsign. False with the reason.
bool check_calls(const std::string& my_call, const std::string& his_call, std::string& error);

// The contact state named by --contact (none, called-cq, sent-grid, sent-report, sent-roger-report,
// sent-rr73) into contact; false with the reason when the name is unknown or his_call is missing.
bool read_contact(const std::string& name, const std::string& his_call, int& contact, std::string& error);

// "basic" or "deep": the decoder that found a record.
const char* decoder_name(const bft8x_record& record);

// "FT8" or "FT4".
const char* protocol_name(const bft8x_record& record);

}  // namespace bft8_cli
