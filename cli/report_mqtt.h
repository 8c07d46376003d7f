// Spots published to an MQTT broker as JSON, one message per spot, for local dashboards
// (libmosquitto). The URL names the broker and the topic: mqtt://HOST[:PORT][/TOPIC], port 1883 and
// topic bft8/spots by default. Messages go at QoS 1 from libmosquitto's own network thread;
// closing waits (a few seconds at most) until the broker has acknowledged every one. One
// publisher is used by one thread at a time.
#pragma once

#include <atomic>
#include <string>

struct mosquitto;

namespace bft8_cli {

struct MqttTarget {
    std::string host;
    int port = 1883;
    std::string topic = "bft8/spots";
};

// False when the URL is not mqtt://HOST[:PORT][/TOPIC].
bool parse_mqtt_url(const std::string& url, MqttTarget& target);

struct MqttPublisher {
    mosquitto* client = nullptr;
    std::string topic;
    std::atomic<long long> queued{0}, acknowledged{0};
};

// Connects (the connection is kept up by libmosquitto, reconnecting when lost). False with a
// reason when the broker cannot be reached.
bool mqtt_open(MqttPublisher& p, const MqttTarget& target, std::string& error);
// Queues one message; false with a reason when libmosquitto refuses it.
bool mqtt_publish(MqttPublisher& p, const std::string& payload, std::string& error);
void mqtt_close(MqttPublisher& p);

}  // namespace bft8_cli
