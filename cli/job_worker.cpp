#include "job_worker.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <thread>
#include <unordered_set>

#include "decode_run.h"
#include "job_queue.h"
#include "message_fields.h"

namespace bft8_cli {

namespace {

constexpr const char* state_magic = "bft8-state 1";
// Callsigns kept per segment: a busy segment hears a few thousand a day, and the entry (about 10
// bytes a callsign) stays well inside the server's 1 MB message limit.
constexpr size_t max_state_calls = 50000;
// Decoder objects kept warm: each holds a callsign table of several MB.
constexpr size_t max_cached_segments = 32;
// A job whose slot before it is not done yet comes back after this; after so many returns it is
// decoded anyway (the slot before was lost, e.g. expired from a full queue).
constexpr int hand_back_delay_ms = 200;
constexpr uint64_t max_hand_backs = 150;
// A failure of the server: the job comes back after this.
constexpr int failure_delay_ms = 1000;
constexpr int fetch_timeout_ms = 500;
constexpr long long ft8_slot_ms = 15000;
constexpr long long ft4_slot_ms = 7500;

struct CachedSegment {
    std::string key;
    std::unique_ptr<DecodeRun> run;
    long long slot_ms = 0;  // the slot whose state the object's table holds
    long long taught = 0;   // callsigns of the state it holds, counted from the first ever
    long long last_used = 0;
};

struct Cache {
    std::vector<CachedSegment> segments;
    long long clock = 0;
};

long long now_ms() {
    using namespace std::chrono;
    return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

long long state_total(const SegmentState& s) { return s.dropped + static_cast<long long>(s.calls.size()); }

std::string strip_brackets(const std::string& call) {
    if (call.size() > 2 && call.front() == '<' && call.back() == '>') return call.substr(1, call.size() - 2);
    return call;
}

bool teach(DecodeRun& run, const SegmentState& state, long long from_total) {
    for (long long i = from_total - state.dropped; i < static_cast<long long>(state.calls.size()); ++i)
        learn_text(run, "CQ " + state.calls[static_cast<size_t>(i)]);
    return true;
}

CachedSegment& cached(Cache& cache, const std::string& key) {
    for (auto& s : cache.segments)
        if (s.key == key) return s.last_used = ++cache.clock, s;
    if (cache.segments.size() >= max_cached_segments) {
        size_t oldest = 0;
        for (size_t i = 1; i < cache.segments.size(); ++i)
            if (cache.segments[i].last_used < cache.segments[oldest].last_used) oldest = i;
        cache.segments.erase(cache.segments.begin() + static_cast<long>(oldest));
    }
    cache.segments.push_back(CachedSegment{key, nullptr, 0, 0, ++cache.clock});
    return cache.segments.back();
}

// A decoder object whose callsign table holds what `state` says was heard before the job.
DecodeRun* decoder_for(Cache& cache, const std::string& key, const SlotJob& job, const SegmentState& state, int effort,
                       std::string& error) {
    CachedSegment& seg = cached(cache, key);
    const bool usable = seg.run != nullptr && seg.slot_ms <= state.slot_ms && seg.taught >= state.dropped &&
                        seg.taught <= state_total(state);
    if (!usable) {
        seg.run = std::make_unique<DecodeRun>();
        DecodeOptions options;
        options.ft4 = job.ft4;
        options.effort = effort;
        options.start_time = job.start_time;
        if (!start_run(*seg.run, options, job_rate, error)) {
            seg.run.reset();
            return nullptr;
        }
        seg.taught = state.dropped;
    }
    teach(*seg.run, state, seg.taught);
    seg.slot_ms = state.slot_ms;
    seg.taught = state_total(state);
    return seg.run.get();
}

long long slot_length_ms(const SlotJob& job) { return job.ft4 ? ft4_slot_ms : ft8_slot_ms; }

bool too_old(const SlotJob& job, int max_age_slots) {
    const long long slot_end = job.slot_ms + slot_length_ms(job);
    return now_ms() - slot_end > max_age_slots * slot_length_ms(job);
}

// The state the job decodes on: the latest entry when it is the job's slot before; the entry before
// it when the latest is the job's own (the job was delivered again after its state was written).
enum class Base { ready, rewritten, done_before, waiting };

Base choose_base(const SlotJob& job, const std::vector<StateEntry>& history, SegmentState& base, uint64_t& revision) {
    SegmentState latest;
    revision = 0;
    if (!history.empty() && parse_state(history[0].value, latest)) revision = history[0].revision;
    if (latest.slot_ms == job.slot_ms) {
        base = SegmentState{};
        if (history.size() > 1) parse_state(history[1].value, base);
        return Base::rewritten;
    }
    if (latest.slot_ms > job.slot_ms) return Base::done_before;
    base = latest;
    // An edge that starts (again) names no slot before its first job: whatever is done comes first.
    if (latest.slot_ms == job.prev_slot_ms || job.prev_slot_ms == 0) return Base::ready;
    return Base::waiting;
}

void handle(JobQueue& queue, Delivery& d, Cache& cache, const WorkerSettings& settings, WorkerStats& stats) {
    SlotJob job;
    std::string error;
    if (!read_job(d.headers, d.body, d.body_size, job, error)) {
        std::fprintf(stderr, "bft8 worker: refusing a malformed job: %s\n", error.c_str());
        refuse(queue, d);
        ++stats.refused;
        return;
    }
    const std::string key = job.key.receiver + "." + job.key.segment;
    const std::string id = job_id(job.key, job.slot_ms);
    std::vector<StateEntry> history;
    if (!state_history(queue, key, history, error)) {
        std::fprintf(stderr, "bft8 worker: %s: %s; trying again\n", id.c_str(), error.c_str());
        retry_later(queue, d, failure_delay_ms);
        return;
    }
    SegmentState base;
    uint64_t revision = 0;
    Base choice = choose_base(job, history, base, revision);
    if (choice == Base::done_before) {
        acknowledge(queue, d, error);
        return;
    }
    if (choice == Base::waiting && d.delivered < max_hand_backs) {
        retry_later(queue, d, hand_back_delay_ms);
        ++stats.handed_back;
        return;
    }
    SlotResult result;
    result.key = job.key;
    result.ft4 = job.ft4;
    result.dial = job.dial;
    result.slot_ms = job.slot_ms;
    Headers headers = result_headers(result);
    if (too_old(job, settings.max_age_slots)) {
        headers.emplace_back("Bft8-Dropped", "too old");
        ++stats.dropped_old;
    } else {
        DecodeRun* run = decoder_for(cache, key, job, base, settings.effort, error);
        if (run == nullptr || !decode_slot(*run, job_audio(job), result.records, error)) {
            std::fprintf(stderr, "bft8 worker: %s: %s; trying again\n", id.c_str(), error.c_str());
            cached(cache, key).run.reset();
            retry_later(queue, d, failure_delay_ms);
            return;
        }
        ++stats.decoded;
        stats.records += static_cast<long long>(result.records.size());
    }
    const std::string body = result_body(result);
    const std::string subject = key_subject(result_subject_prefix, job.key);
    if (!publish(queue, subject, headers, body.data(), static_cast<int>(body.size()), id, error)) {
        std::fprintf(stderr, "bft8 worker: %s: %s; trying again\n", id.c_str(), error.c_str());
        retry_later(queue, d, failure_delay_ms);
        return;
    }
    if (choice != Base::rewritten) {
        SegmentState next = base;
        next.slot_ms = job.slot_ms;
        learn_records(next, result.records);
        // Another worker that took the same job after a timeout may have written it first: the
        // state is then the same, and the job is done either way.
        if (state_update(queue, key, format_state(next), revision, error)) {
            CachedSegment& seg = cached(cache, key);
            seg.slot_ms = next.slot_ms;
            seg.taught = state_total(next);
        } else {
            cached(cache, key).run.reset();
        }
    }
    if (!acknowledge(queue, d, error))
        std::fprintf(stderr, "bft8 worker: %s: %s (it will be decoded again)\n", id.c_str(), error.c_str());
}

}  // namespace

std::string format_state(const SegmentState& state) {
    std::string text = std::string(state_magic) + "\nslot " + std::to_string(state.slot_ms) + "\ndropped " +
                       std::to_string(state.dropped) + "\n";
    for (const auto& call : state.calls) text += call + "\n";
    return text;
}

bool parse_state(const std::string& text, SegmentState& state) {
    state = SegmentState{};
    size_t at = 0;
    auto next_line = [&](std::string& line) {
        const size_t end = text.find('\n', at);
        if (end == std::string::npos) return false;
        line = text.substr(at, end - at);
        at = end + 1;
        return true;
    };
    std::string line;
    if (!next_line(line) || line != state_magic) return false;
    if (!next_line(line) || std::sscanf(line.c_str(), "slot %lld", &state.slot_ms) != 1) return false;
    if (!next_line(line) || std::sscanf(line.c_str(), "dropped %lld", &state.dropped) != 1) return false;
    while (next_line(line))
        if (!line.empty()) state.calls.push_back(line);
    return true;
}

void learn_records(SegmentState& state, const std::vector<bft8x_record>& records) {
    std::unordered_set<std::string> known(state.calls.begin(), state.calls.end());
    for (const auto& r : records) {
        const MessageFields fields = message_fields(r.text);
        for (const std::string& word : {fields.de_call, fields.to_call}) {
            const std::string call = strip_brackets(word);
            if (call.empty() || call.find('.') != std::string::npos || !known.insert(call).second) continue;
            state.calls.push_back(call);
        }
    }
    if (state.calls.size() > max_state_calls) {
        const size_t extra = state.calls.size() - max_state_calls;
        state.calls.erase(state.calls.begin(), state.calls.begin() + static_cast<long>(extra));
        state.dropped += static_cast<long long>(extra);
    }
}

bool run_worker(JobQueue& queue, const WorkerSettings& settings, const std::atomic<bool>& stop, WorkerStats& stats,
                std::string& error) {
    Consumer consumer;
    if (!bind_workers(queue, consumer, error)) return false;
    Cache cache;
    long long idle_since = now_ms();
    while (!stop.load()) {
        std::vector<Delivery> jobs;
        std::string fetch_error;
        if (!fetch(consumer, 1, fetch_timeout_ms, jobs, fetch_error)) {
            std::fprintf(stderr, "bft8 worker: %s; trying again\n", fetch_error.c_str());
            std::this_thread::sleep_for(std::chrono::milliseconds(failure_delay_ms));
            continue;
        }
        if (jobs.empty()) {
            if (settings.stop_after_idle_ms > 0 && now_ms() - idle_since > settings.stop_after_idle_ms) break;
            continue;
        }
        idle_since = now_ms();
        for (auto& job : jobs) handle(queue, job, cache, settings, stats);
    }
    return true;
}

}  // namespace bft8_cli
