// Slot jobs and results as a distributed skim's worker and store receive them from the queue:
// arbitrary headers (mostly the known names, with values from the input) and bodies. An accepted job
// must give audio the decoder can take (finite samples) and, like an accepted result, be published
// again as headers and body that read back to the same job or result.
#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>

#include "fuzz_input.h"
#include "slot_job.h"

namespace {

const char* const header_names[] = {"Bft8-Receiver",  "Bft8-Segment", "Bft8-Mode", "Bft8-Dial", "Bft8-Slot",
                                    "Bft8-Prev-Slot", "Bft8-Start",   "Bft8-Gain", "Bft8-Rate"};
constexpr size_t header_count = sizeof header_names / sizeof header_names[0];

// Up to 15 headers: a byte below 240 names a known header, anything else is followed by a name.
bft8_cli::Headers read_headers(bft8_fuzz::Reader& in) {
    bft8_cli::Headers headers;
    for (int n = in.byte() % 16; n > 0; --n) {
        const uint8_t pick = in.byte();
        std::string name = pick < 240 ? header_names[pick % header_count] : in.text();
        headers.emplace_back(name, in.text());
    }
    return headers;
}

bool same_key(const bft8_cli::JobKey& a, const bft8_cli::JobKey& b) {
    return a.receiver == b.receiver && a.segment == b.segment;
}

void check_job(const bft8_cli::Headers& headers, const uint8_t* body, size_t size) {
    bft8_cli::SlotJob job;
    std::string error;
    if (!bft8_cli::read_job(headers, body, static_cast<int>(size), job, error)) {
        FUZZ_CHECK(!error.empty());
        return;
    }
    for (float s : bft8_cli::job_audio(job)) FUZZ_CHECK(std::isfinite(s));
    const std::vector<uint8_t> again_body = bft8_cli::job_body(job);
    FUZZ_CHECK(again_body.size() == size && (size == 0 || std::memcmp(again_body.data(), body, size) == 0));
    bft8_cli::SlotJob again;
    FUZZ_CHECK(bft8_cli::read_job(bft8_cli::job_headers(job), again_body.data(), static_cast<int>(again_body.size()),
                                  again, error));
    FUZZ_CHECK(same_key(again.key, job.key) && again.ft4 == job.ft4 && again.dial == job.dial);
    FUZZ_CHECK(again.slot_ms == job.slot_ms && again.prev_slot_ms == job.prev_slot_ms);
    FUZZ_CHECK(again.start_time == job.start_time && again.gain == job.gain && again.samples == job.samples);
}

void check_result(const bft8_cli::Headers& headers, const std::string& body) {
    bft8_cli::SlotResult result;
    std::string error;
    if (!bft8_cli::read_result(headers, body, result, error)) {
        FUZZ_CHECK(!error.empty());
        return;
    }
    bft8_cli::SlotResult again;
    FUZZ_CHECK(bft8_cli::read_result(bft8_cli::result_headers(result), bft8_cli::result_body(result), again, error));
    FUZZ_CHECK(same_key(again.key, result.key) && again.ft4 == result.ft4 && again.dial == result.dial);
    FUZZ_CHECK(again.slot_ms == result.slot_ms && again.records.size() == result.records.size());
    for (size_t i = 0; i < again.records.size(); ++i) {
        const bft8x_record& a = again.records[i];
        const bft8x_record& r = result.records[i];
        FUZZ_CHECK(a.snr == r.snr && a.time == r.time && a.freq == r.freq && a.decoder == r.decoder);
        FUZZ_CHECK(a.pass == r.pass && a.ap == r.ap && a.i3 == r.i3 && a.n3 == r.n3);
        FUZZ_CHECK(std::strcmp(a.text, r.text) == 0);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    bft8_fuzz::Reader in(data, size);
    const bool job = in.byte() < 128;
    const bft8_cli::Headers headers = read_headers(in);
    const uint8_t* body = data + in.pos;
    const size_t body_size = in.remaining();
    if (job)
        check_job(headers, body, body_size);
    else
        check_result(headers, std::string(reinterpret_cast<const char*>(body), body_size));
    return 0;
}
