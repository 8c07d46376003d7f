/*
 * Publishes text payloads to an MQTT broker while libmosquitto's own thread does the network
 * traffic. mqtt_open connects and starts that thread, mqtt_publish hands messages over and counts
 * them in queued, and on_publish counts the acknowledgements. mqtt_close compares the two
 * counters, so that messages still on their way get a few seconds to arrive. The publisher's
 * address is the callback context, so it must not move while the client exists.
 */
#include "report_mqtt.h"

#include <mosquitto.h>

#include <chrono>
#include <cstring>
#include <mutex>
#include <thread>

#include "options.h"

namespace bft8_cli {

namespace {

constexpr int keepalive_seconds = 60;
// How long closing waits for the broker to acknowledge what was published.
constexpr double close_wait_seconds = 5;
constexpr int qos = 1;

void on_publish(mosquitto*, void* context, int) { static_cast<MqttPublisher*>(context)->acknowledged.fetch_add(1); }

// libmosquitto's global set-up, once for the process.
void library_init() {
    static std::once_flag once;
    std::call_once(once, [] { mosquitto_lib_init(); });
}

}  // namespace

bool parse_mqtt_url(const std::string& url, MqttTarget& target) {
    const std::string scheme = "mqtt://";
    if (url.compare(0, scheme.size(), scheme) != 0) return false;
    std::string rest = url.substr(scheme.size());
    size_t slash = rest.find('/');
    std::string hostport = rest.substr(0, slash);
    if (slash != std::string::npos && slash + 1 < rest.size()) target.topic = rest.substr(slash + 1);
    size_t colon = hostport.rfind(':');
    if (colon != std::string::npos) {
        long long port = 0;
        if (!parse_int(hostport.substr(colon + 1), 1, 65535, port)) return false;
        target.port = static_cast<int>(port);
        hostport = hostport.substr(0, colon);
    }
    if (hostport.empty()) return false;
    target.host = hostport;
    return true;
}

bool mqtt_open(MqttPublisher& p, const MqttTarget& target, std::string& error) {
    library_init();
    p.client = mosquitto_new(nullptr, true, &p);
    if (!p.client) {
        error = "no MQTT client could be made";
        return false;
    }
    mosquitto_publish_callback_set(p.client, on_publish);
    int rc = mosquitto_connect(p.client, target.host.c_str(), target.port, keepalive_seconds);
    if (rc == MOSQ_ERR_SUCCESS) rc = mosquitto_loop_start(p.client);
    if (rc != MOSQ_ERR_SUCCESS) {
        error = "cannot reach the MQTT broker " + target.host + ":" + std::to_string(target.port) + ": " +
                (rc == MOSQ_ERR_ERRNO ? std::string(std::strerror(errno)) : mosquitto_strerror(rc));
        // With the client freed and set to null, mqtt_close after a failed open does nothing.
        mosquitto_destroy(p.client);
        p.client = nullptr;
        return false;
    }
    p.topic = target.topic;
    return true;
}

bool mqtt_publish(MqttPublisher& p, const std::string& payload, std::string& error) {
    int rc = mosquitto_publish(p.client, nullptr, p.topic.c_str(), static_cast<int>(payload.size()), payload.data(),
                               qos, false);
    if (rc != MOSQ_ERR_SUCCESS) {
        error = std::string("spot not published: ") + mosquitto_strerror(rc);
        return false;
    }
    p.queued.fetch_add(1);
    return true;
}

void mqtt_close(MqttPublisher& p) {
    if (!p.client) return;
    auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(close_wait_seconds);
    // At QoS 1 on_publish fires once the broker has acknowledged, so equal counters mean nothing
    // is outstanding.
    while (p.acknowledged.load() < p.queued.load() && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    mosquitto_disconnect(p.client);
    // Without force this waits for the thread to end, which needs the disconnect to come first.
    mosquitto_loop_stop(p.client, false);
    mosquitto_destroy(p.client);
    p.client = nullptr;
}

}  // namespace bft8_cli
