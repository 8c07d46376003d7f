/*
 * Turns audio into bft8x records, either slot by slot through a decoder object kept in a
 * DecodeRun, or as a batch spread over threads. start_run builds that object from the options and
 * must succeed before decode_slot uses it; decode_samples does both in one call, converting the
 * audio first where decode_rate asks. In decode_batch each slot gets a fresh object, so callsigns
 * heard in one slot do not reach another, and name_records can fill them in afterwards from one
 * shared table. The other functions check or translate settings and name a record's origin.
 */
#include "decode_run.h"

#include <cctype>
#include <climits>
#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <thread>

#include "audio_source.h"
#include "resample.h"
#include "slot_clock.h"

namespace bft8_cli {

namespace {

// The lowest rate at which a signal's tones still fit below half the rate all the way up to the
// 3100 Hz the decoders search to; below it the audio is converted up rather than the band cut.
constexpr int full_band_rate = 6207;
constexpr int converted_rate = 12000;

int bft8x_protocol(const DecodeOptions& options) { return options.ft4 ? BFT8X_FT4 : BFT8X_FT8; }

const char* or_null(const std::string& s) { return s.empty() ? nullptr : s.c_str(); }

}  // namespace

DecodeRun::~DecodeRun() { bft8x_decoder_destroy(decoder); }

int bft8x_decoder_kind(DecoderChoice choice) {
    switch (choice) {
        case DecoderChoice::basic: return BFT8X_DECODER_BASIC;
        case DecoderChoice::deep: return BFT8X_DECODER_DEEP;
        case DecoderChoice::best: break;
    }
    return BFT8X_DECODER_BEST;
}

double decode_lead(const DecodeOptions& options) {
    return options.ft4 && options.decoder == DecoderChoice::basic ? 0.0 : slot_layout(options.ft4).before;
}

// The lower limit itself is kept, but 6206 Hz gives 12000, as does a rate above max_decoder_rate.
int decode_rate(int input_rate) {
    return input_rate >= full_band_rate && input_rate <= max_decoder_rate ? input_rate : converted_rate;
}

std::string capitals(const std::string& call) {
    std::string upper = call;
    for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return upper;
}

// Lets bft8x judge the callsigns by setting them on a throwaway decoder. my_call is tried alone
// first, and the pair only if that passes, so the reason names the right option; when both are bad
// it names my_call.
bool check_calls(const std::string& my_call, const std::string& his_call, std::string& error) {
    if (!his_call.empty() && my_call.empty()) return error = "--his-call needs --my-call", false;
    bft8x_config config;
    bft8x_config_init(&config, BFT8X_FT8);
    bft8x_decoder* probe = nullptr;
    if (bft8x_decoder_create(&config, &probe) < 0) return error = "no memory to check the callsigns", false;
    int rc = bft8x_set_calls(probe, or_null(my_call), nullptr);
    bool his_ok = rc == BFT8X_OK && bft8x_set_calls(probe, or_null(my_call), or_null(his_call)) == BFT8X_OK;
    bft8x_decoder_destroy(probe);
    if (rc != BFT8X_OK) return error = "'" + my_call + "' is not a valid callsign (--my-call)", false;
    if (!his_ok) return error = "'" + his_call + "' is not a valid callsign (--his-call)", false;
    return true;
}

// contact is written only on success and otherwise keeps its value. Only his_call is tested here;
// that my_call goes with it is check_calls' rule.
bool read_contact(const std::string& name, const std::string& his_call, int& contact, std::string& error) {
    struct State {
        const char* name;
        int value;
    };
    static const State states[] = {
            {"none", BFT8X_CONTACT_NONE},
            {"called-cq", BFT8X_CONTACT_CALLED_CQ},
            {"sent-grid", BFT8X_CONTACT_SENT_GRID},
            {"sent-report", BFT8X_CONTACT_SENT_REPORT},
            {"sent-roger-report", BFT8X_CONTACT_SENT_ROGER_REPORT},
            {"sent-rr73", BFT8X_CONTACT_SENT_RR73},
    };
    for (const State& s : states) {
        if (name != s.name) continue;
        if (his_call.empty() && s.value != BFT8X_CONTACT_NONE)
            return error = "--contact needs --my-call and --his-call", false;
        contact = s.value;
        return true;
    }
    return error = "--contact wants none, called-cq, sent-grid, sent-report, sent-roger-report or sent-rr73, not '" +
                   name + "'",
           false;
}

bool start_run(DecodeRun& run, const DecodeOptions& options, int rate, std::string& error) {
    // The old object goes first and the pointer is cleared, so that a failed create cannot leave
    // the destructor a pointer already destroyed.
    bft8x_decoder_destroy(run.decoder);
    run.decoder = nullptr;
    bft8x_config config;
    bft8x_config_init(&config, bft8x_protocol(options));
    config.sample_rate = rate;
    config.decoder = bft8x_decoder_kind(options.decoder);
    config.effort = options.effort;
    config.start_time = static_cast<float>(options.start_time);
    int rc = bft8x_decoder_create(&config, &run.decoder);
    if (rc == BFT8X_OK) rc = bft8x_set_calls(run.decoder, or_null(options.my_call), or_null(options.his_call));
    if (rc == BFT8X_OK) rc = bft8x_set_contact(run.decoder, options.contact);
    if (rc != BFT8X_OK) {
        error = std::string("the decoder refuses its settings: ") + bft8x_strerror(rc);
        return false;
    }
    run.rate = rate;
    return true;
}

bool decode_slot(DecodeRun& run, const std::vector<float>& samples, std::vector<bft8x_record>& records,
                 std::string& error) {
    records.assign(BFT8X_MAX_RECORDS, bft8x_record{});
    // bft8x reads one slot and the second after it; a longer buffer is cut so its length fits an int.
    int count = samples.size() < static_cast<size_t>(INT_MAX) ? static_cast<int>(samples.size()) : INT_MAX;
    int n = bft8x_decode(run.decoder, samples.data(), count, records.data(), BFT8X_MAX_RECORDS, nullptr);
    if (n < 0) {
        records.clear();
        error = std::string("the decoder failed: ") + bft8x_strerror(n);
        return false;
    }
    // The vector was sized to the library's limit for bft8x to write into; now it shrinks to the n
    // records found. A slot with no decodes gives an empty vector and true.
    records.resize(static_cast<size_t>(n));
    return true;
}

void decode_batch(const DecodeOptions& options, int rate, std::vector<BatchSlot>& jobs, int threads) {
    std::atomic<size_t> next{0};
    auto work = [&] {
        // The atomic increment hands each index to exactly one worker, so the fields of a job need
        // no lock.
        for (size_t i = next++; i < jobs.size(); i = next++) {
            BatchSlot& job = jobs[i];
            DecodeRun run;
            job.ok = start_run(run, options, rate, job.error) && decode_slot(run, job.samples, job.records, job.error);
        }
    };
    // The calling thread works too, so one is taken off: 3 jobs on 8 threads make 2 helpers, 10
    // jobs on 4 threads make 3. With no jobs nothing is subtracted, because 0 - 1 would wrap round
    // in size_t.
    const size_t helpers = std::min(jobs.size(), static_cast<size_t>(std::max(1, threads))) - (jobs.empty() ? 0 : 1);
    std::vector<std::thread> pool;
    for (size_t t = 0; t < helpers; ++t) pool.emplace_back(work);
    work();
    for (std::thread& t : pool) t.join();
}

void name_records(DecodeRun& namer, std::vector<bft8x_record>& records) {
    char text[BFT8X_TEXT_SIZE];
    // Round 0 unpacks each payload only for what the callsign table learns; round 1 unpacks again
    // and stores the text. A hashed callsign in the first record can thus be named from the last
    // one. A payload that does not unpack leaves its record's text as it was.
    for (int round = 0; round < 2; ++round)
        for (bft8x_record& r : records)
            if (bft8x_unpack(namer.decoder, r.payload, text, nullptr, nullptr) == BFT8X_OK && round == 1)
                std::memcpy(r.text, text, sizeof text);
}

bool learn_text(DecodeRun& run, const std::string& text) {
    uint8_t payload[BFT8X_PAYLOAD_BYTES];
    // Packing is done for its effect on the callsign table, and the payload is dropped. A run
    // without a decoder gives false.
    return run.decoder && bft8x_pack(run.decoder, text.c_str(), 0, payload, nullptr) == BFT8X_OK;
}

bool decode_samples(const std::vector<float>& samples, int rate, const DecodeOptions& options,
                    std::vector<bft8x_record>& records, std::string& error) {
    records.clear();
    const std::vector<float>* audio = &samples;
    std::vector<float> converted;
    const int working = decode_rate(rate);
    if (working != rate) {
        if (!resample(samples, rate, working, converted, error)) return false;
        audio = &converted;
    }
    DecodeRun run;
    return start_run(run, options, working, error) && decode_slot(run, *audio, records, error);
}

const char* decoder_name(const bft8x_record& record) { return record.decoder == BFT8X_DECODER_DEEP ? "deep" : "basic"; }

const char* protocol_name(const bft8x_record& record) { return record.protocol == BFT8X_FT4 ? "FT4" : "FT8"; }

}  // namespace bft8_cli
