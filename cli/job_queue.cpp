/*
 * Wraps the NATS C library for the rest of the program: connect_queue opens the connection and
 * makes sure two streams and a state bucket exist, and publish, fetch and the state functions work
 * through the handles it leaves in JobQueue. A consumer is bound first, then fetch turns its
 * messages into Delivery objects that own them, and each is settled by acknowledge, retry_later or
 * refuse. A message left unsettled comes back after the consumer's ack wait. The state functions
 * read a key's recent entries and write a new one only against the revision that was read.
 * Failures come back as false with a text in error, and retrying is left to the caller.
 */
#include "job_queue.h"

#include <nats/nats.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <thread>

namespace bft8_cli {

namespace {

constexpr const char* jobs_stream = "BFT8_JOBS";
constexpr const char* records_stream = "BFT8_RECORDS";
constexpr const char* state_bucket = "bft8_state";
constexpr const char* workers_consumer = "workers";
constexpr const char* store_consumer = "store";

// Stream and consumer settings take nanoseconds, while the waits and delays passed to the
// library's calls are in milliseconds: an ack wait of 10000 ms is sent as 10000000000.
constexpr int64_t ns_per_ms = 1000000;
// A job whose worker stops answering is delivered again after this: a slot decodes in about a
// second, so a worker silent this long has died (a repeat is harmless, only a waste).
constexpr int64_t job_ack_wait_ms = 10000;
// A result batch waits for the database; the store acknowledges after its transaction commits.
constexpr int64_t result_ack_wait_ms = 60000;
// A republished job or result within this window is stored once: it covers a worker or edge
// restarting and publishing again what it had published before dying.
constexpr int64_t duplicate_window_ms = 20 * 60 * 1000;
// Results are kept a day for late readers; the store consumes them within seconds.
constexpr int64_t result_max_age_ms = 24LL * 3600 * 1000;
// Jobs not yet taken and results not yet stored in flight per consumer.
constexpr int max_ack_pending = 4096;
// The state bucket keeps the entry before the latest, for a job delivered again after its state
// was written.
constexpr int state_history_depth = 2;
// Used both by the library between reconnects and by connect_queue between its first attempts.
constexpr int reconnect_wait_ms = 250;
// Set as the default wait of the JetStream context, so it bounds its other requests as well as
// publishing.
constexpr int64_t publish_wait_ms = 5000;

std::string status_text(natsStatus s, jsErrCode code = static_cast<jsErrCode>(0)) {
    std::string text = natsStatus_GetText(s);
    // The library's own account of the last failure on this thread says more than the status.
    const char* detail = nats_GetLastError(nullptr);
    if (detail != nullptr && detail[0] != '\0') text += ": " + std::string(detail);
    if (code != 0) text += " (JetStream error " + std::to_string(static_cast<int>(code)) + ")";
    return text;
}

// Looks the stream up by name and creates it only when that fails. A stream that exists is
// accepted as it stands, so changing a setting here does not alter one already on the server.
bool ensure_stream(jsCtx* js, const char* name, const char* subjects, jsRetentionPolicy retention, int64_t max_age_ms,
                   std::string& error) {
    jsStreamInfo* info = nullptr;
    jsErrCode code = static_cast<jsErrCode>(0);
    natsStatus s = js_GetStreamInfo(&info, js, name, nullptr, &code);
    if (s == NATS_OK) {
        jsStreamInfo_Destroy(info);
        return true;
    }
    jsStreamConfig config;
    jsStreamConfig_Init(&config);
    config.Name = name;
    const char* subject_list[] = {subjects};
    config.Subjects = subject_list;
    config.SubjectsLen = 1;
    config.Retention = retention;
    config.Storage = js_FileStorage;
    config.Duplicates = duplicate_window_ms * ns_per_ms;
    // An age of 0, as the jobs stream passes, means no limit: jobs then leave by being
    // acknowledged or terminated, not by time.
    config.MaxAge = max_age_ms * ns_per_ms;
    s = js_AddStream(&info, js, &config, nullptr, &code);
    if (s != NATS_OK) {
        // Another process may have made it in the meantime.
        if (js_GetStreamInfo(&info, js, name, nullptr, &code) == NATS_OK) {
            jsStreamInfo_Destroy(info);
            return true;
        }
        // The comma assigns the text and then yields false, the form used for failures throughout.
        return error = std::string("cannot create stream ") + name + ": " + status_text(s, code), false;
    }
    jsStreamInfo_Destroy(info);
    return true;
}

// Opens the bucket or creates it; when the creation fails, a second open covers another process
// having made it first. The handle stays in q.state until the queue is destroyed.
bool ensure_bucket(JobQueue& q, std::string& error) {
    if (js_KeyValue(&q.state, q.js, state_bucket) == NATS_OK) return true;
    kvConfig config;
    kvConfig_Init(&config);
    config.Bucket = state_bucket;
    config.History = state_history_depth;
    config.StorageType = js_FileStorage;
    natsStatus s = js_CreateKeyValue(&q.state, q.js, &config);
    if (s != NATS_OK && js_KeyValue(&q.state, q.js, state_bucket) != NATS_OK)
        return error = "cannot create the state bucket: " + status_text(s), false;
    return true;
}

// Attaches to the durable consumer, creating it if needed. Processes that bind the same durable
// name share its messages, each going to one of them at a time.
bool bind(JobQueue& q, Consumer& c, const char* subjects, const char* stream, const char* durable, int64_t ack_wait_ms,
          std::string& error) {
    jsSubOptions options;
    jsSubOptions_Init(&options);
    options.Stream = stream;
    options.Config.AckPolicy = js_AckExplicit;
    options.Config.AckWait = ack_wait_ms * ns_per_ms;
    options.Config.MaxAckPending = max_ack_pending;
    // No limit on deliveries: a worker hands a job back many times while the slot before it is
    // pending, and a limit would make the server give up on it.
    options.Config.MaxDeliver = -1;
    jsErrCode code = static_cast<jsErrCode>(0);
    natsStatus s = js_PullSubscribe(&c.subscription, q.js, subjects, durable, nullptr, &options, &code);
    if (s != NATS_OK)
        return error = std::string("cannot bind consumer ") + durable + ": " + status_text(s, code), false;
    return true;
}

Headers read_headers(natsMsg* msg) {
    Headers headers;
    const char** keys = nullptr;
    int count = 0;
    if (natsMsgHeader_Keys(msg, &keys, &count) != NATS_OK) return headers;
    for (int i = 0; i < count; ++i) {
        const char* value = nullptr;
        if (natsMsgHeader_Get(msg, keys[i], &value) == NATS_OK && value != nullptr)
            headers.emplace_back(keys[i], value);
    }
    // The library allocates only the array for the caller; the names in it belong to the message,
    // so they are copied above and not freed.
    std::free(keys);
    return headers;
}

// "user:password@" or "token@" after the scheme.
bool url_has_credentials(const std::string& url) {
    const size_t scheme = url.find("://");
    const size_t from = scheme == std::string::npos ? 0 : scheme + 3;
    const size_t at = url.find('@', from);
    const size_t slash = url.find('/', from);
    return at != std::string::npos && (slash == std::string::npos || at < slash);
}

}  // namespace

// Released in the reverse order of their creation, since the bucket and the context are built on
// the connection. Each is checked because connect_queue can fail partway and leave the later ones
// null.
JobQueue::~JobQueue() {
    if (state != nullptr) kvStore_Destroy(state);
    if (js != nullptr) jsCtx_Destroy(js);
    if (connection != nullptr) natsConnection_Destroy(connection);
}

// The members take their defaults first, so the assignment finds a null msg and has nothing to
// free.
Delivery::Delivery(Delivery&& o) noexcept { *this = std::move(o); }

Delivery& Delivery::operator=(Delivery&& o) noexcept {
    if (this != &o) {
        if (msg != nullptr) natsMsg_Destroy(msg);
        msg = o.msg;
        headers = std::move(o.headers);
        body = o.body;
        body_size = o.body_size;
        delivered = o.delivered;
        o.msg = nullptr;
        o.body = nullptr;
    }
    return *this;
}

// Frees the local copy only and tells the server nothing: an unsettled message is delivered again
// once its ack wait runs out.
Delivery::~Delivery() {
    if (msg != nullptr) natsMsg_Destroy(msg);
}

Consumer::~Consumer() {
    if (subscription != nullptr) natsSubscription_Destroy(subscription);
}

bool check_queue_url(const std::string& url, std::string& error) {
    if (url.empty()) return error = "no NATS URL", false;
    if (url_has_credentials(url))
        return error = "the NATS URL carries credentials, which other users can read in the process list: "
                       "put them in a credentials file (--nats-creds FILE)",
               false;
    return true;
}

// Expects a queue that is not connected yet, because the handles are overwritten without being
// released. On a late failure the ones already made stay in q for its destructor.
bool connect_queue(JobQueue& q, const std::string& url, const std::string& name, const std::string& creds_file,
                   int wait_ms, std::string& error) {
    if (!check_queue_url(url, error)) return false;
    natsOptions* options = nullptr;
    if (natsOptions_Create(&options) != NATS_OK) return error = "no memory", false;
    natsOptions_SetURL(options, url.c_str());
    natsOptions_SetName(options, name.c_str());
    // Reconnects without limit once connected; the first connection is retried by the loop below
    // instead.
    natsOptions_SetMaxReconnect(options, -1);
    natsOptions_SetReconnectWait(options, reconnect_wait_ms);
    if (!creds_file.empty()) natsOptions_SetUserCredentialsFromFiles(options, creds_file.c_str(), nullptr);
    natsStatus s = NATS_OK;
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(wait_ms);
    // The deadline is checked after an attempt, so there is at least one even with wait_ms 0. With
    // 1000 ms and attempts that fail at once, they start at about 0, 250, 500, 750 and 1000 ms; a
    // slow attempt can run past the deadline.
    for (;;) {
        s = natsConnection_Connect(&q.connection, options);
        if (s == NATS_OK || std::chrono::steady_clock::now() >= until) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(reconnect_wait_ms));
    }
    // The connection keeps its own copy of the options, so they can go on success and failure
    // alike.
    natsOptions_Destroy(options);
    if (s != NATS_OK) return error = "cannot connect to " + url + ": " + status_text(s), false;
    jsOptions js_options;
    jsOptions_Init(&js_options);
    js_options.Wait = publish_wait_ms;
    s = natsConnection_JetStream(&q.js, q.connection, &js_options);
    if (s != NATS_OK) return error = "no JetStream: " + status_text(s), false;
    // The > wildcard stands for one or more further tokens, so it covers the receiver and segment
    // that follow the prefix.
    const std::string jobs = std::string(job_subject_prefix) + ".>";
    const std::string results = std::string(result_subject_prefix) + ".>";
    // Stops at the first failure, whose text is the one reported. Work-queue retention removes a
    // job once acknowledged; a result under the limits policy stays after its acknowledgement
    // until it reaches its age.
    return ensure_stream(q.js, jobs_stream, jobs.c_str(), js_WorkQueuePolicy, 0, error) &&
           ensure_stream(q.js, records_stream, results.c_str(), js_LimitsPolicy, result_max_age_ms, error) &&
           ensure_bucket(q, error);
}

// Returns true only after the stream has answered. A message whose msg_id was seen within the
// duplicate window is acknowledged but not stored again, so a caller unsure whether its last
// attempt arrived can repeat it with the same id.
bool publish(JobQueue& q, const std::string& subject, const Headers& headers, const void* body, int body_size,
             const std::string& msg_id, std::string& error) {
    natsMsg* msg = nullptr;
    natsStatus s = natsMsg_Create(&msg, subject.c_str(), nullptr, static_cast<const char*>(body), body_size);
    if (s != NATS_OK) return error = status_text(s), false;
    for (const auto& h : headers) natsMsgHeader_Set(msg, h.first.c_str(), h.second.c_str());
    jsPubOptions options;
    jsPubOptions_Init(&options);
    if (!msg_id.empty()) options.MsgId = msg_id.c_str();
    jsPubAck* ack = nullptr;
    jsErrCode code = static_cast<jsErrCode>(0);
    s = js_PublishMsg(&ack, q.js, msg, &options, &code);
    // A synchronous publish leaves the message with the caller, so it is freed here whatever the
    // outcome.
    natsMsg_Destroy(msg);
    if (ack != nullptr) jsPubAck_Destroy(ack);
    if (s != NATS_OK) return error = "cannot publish to " + subject + ": " + status_text(s, code), false;
    return true;
}

bool bind_workers(JobQueue& q, Consumer& c, std::string& error) {
    const std::string subjects = std::string(job_subject_prefix) + ".>";
    return bind(q, c, subjects.c_str(), jobs_stream, workers_consumer, job_ack_wait_ms, error);
}

bool bind_store(JobQueue& q, Consumer& c, std::string& error) {
    const std::string subjects = std::string(result_subject_prefix) + ".>";
    return bind(q, c, subjects.c_str(), records_stream, store_consumer, result_ack_wait_ms, error);
}

// Replaces the contents of out, which destroys the deliveries it held before, along with the
// memory their body pointers refer to.
bool fetch(Consumer& c, int batch, int timeout_ms, std::vector<Delivery>& out, std::string& error) {
    out.clear();
    natsMsgList list = {};
    jsErrCode code = static_cast<jsErrCode>(0);
    natsStatus s = natsSubscription_Fetch(&list, c.subscription, batch, timeout_ms, &code);
    if (s == NATS_TIMEOUT) return true;
    if (s != NATS_OK) {
        natsMsgList_Destroy(&list);
        return error = "cannot fetch: " + status_text(s, code), false;
    }
    for (int i = 0; i < list.Count; ++i) {
        Delivery d;
        d.msg = list.Msgs[i];
        // Ownership passes to the Delivery; the emptied place keeps natsMsgList_Destroy from
        // freeing the message a second time.
        list.Msgs[i] = nullptr;
        d.headers = read_headers(d.msg);
        d.body = reinterpret_cast<const uint8_t*>(natsMsg_GetData(d.msg));
        d.body_size = natsMsg_GetDataLength(d.msg);
        jsMsgMetaData* meta = nullptr;
        // Without metadata the count stays 0, which a real delivery never has, as the first one
        // counts 1.
        if (natsMsg_GetMetaData(&meta, d.msg) == NATS_OK) {
            d.delivered = meta->NumDelivered;
            jsMsgMetaData_Destroy(meta);
        }
        out.push_back(std::move(d));
    }
    natsMsgList_Destroy(&list);
    return true;
}

// Waits for the server to confirm, so true means the message will not come back. After false it
// may be delivered again, and the caller has to cope with the repeat.
bool acknowledge(JobQueue&, Delivery& d, std::string& error) {
    jsErrCode code = static_cast<jsErrCode>(0);
    natsStatus s = natsMsg_AckSync(d.msg, nullptr, &code);
    if (s != NATS_OK) return error = "cannot acknowledge: " + status_text(s, code), false;
    return true;
}

// Asks for the message again after delay_ms instead of the full ack wait. The outcome is not
// checked, because if the request is lost the ack wait brings the message back anyway. Each return
// raises the delivered count, which the worker uses to stop handing a job back.
void retry_later(JobQueue&, Delivery& d, int delay_ms) { natsMsg_NakWithDelay(d.msg, delay_ms, nullptr); }

// Restarts the ack wait for this message, so work that takes longer is not given to another
// consumer as well.
void still_working(JobQueue&, Delivery& d) { natsMsg_InProgress(d.msg, nullptr); }

// Ends delivery for good despite the unlimited MaxDeliver, for a message that would fail the same
// way each time, such as a malformed job.
void refuse(JobQueue&, Delivery& d) { natsMsg_Term(d.msg, nullptr); }

// An unknown key is a success with no entries. Otherwise entry 0 is the latest and entry 1 the one
// before it, an order the worker relies on: with slots 15000 and 30000 stored, a redelivered job
// for 30000 finds its own state at 0 and the state to decode on at 1.
bool state_history(JobQueue& q, const std::string& key, std::vector<StateEntry>& entries, std::string& error) {
    entries.clear();
    kvEntryList list = {};
    natsStatus s = kvStore_History(&list, q.state, key.c_str(), nullptr);
    if (s == NATS_NOT_FOUND) return true;
    if (s != NATS_OK) return error = "cannot read the state of " + key + ": " + status_text(s), false;
    // The list runs oldest first; a deleted entry carries no value and ends what came before it.
    for (int i = list.Count - 1; i >= 0; --i) {
        kvEntry* e = list.Entries[i];
        if (kvEntry_Operation(e) != kvOp_Put) break;
        // The value is copied with its length, since the list that owns it is freed below.
        entries.push_back(StateEntry{
                std::string(static_cast<const char*>(kvEntry_Value(e)), static_cast<size_t>(kvEntry_ValueLen(e))),
                kvEntry_Revision(e)});
    }
    kvEntryList_Destroy(&list);
    return true;
}

// A compare-and-swap that keeps two workers from overwriting each other. If both read revision 8,
// the first write succeeds and gives the key a higher revision; the second still passes 8 and
// fails. The new revision is not handed back, so read the history again before the next update.
bool state_update(JobQueue& q, const std::string& key, const std::string& value, uint64_t revision,
                  std::string& error) {
    uint64_t written = 0;
    const int size = static_cast<int>(value.size());
    natsStatus s = revision == 0 ? kvStore_Create(&written, q.state, key.c_str(), value.data(), size)
                                 : kvStore_Update(&written, q.state, key.c_str(), value.data(), size, revision);
    if (s != NATS_OK) return error = "cannot write the state of " + key + ": " + status_text(s), false;
    return true;
}

}  // namespace bft8_cli
