// serve --mqtt: the switch on the station's MQTT broker, one more client of the switch's one
// owner. What goes on which topic, and how a command comes in and its answer goes out; the
// topics' texts and Home Assistant's configs are serve_mqtt_topics.*.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "args.h"
#include "serve_events.h"
#include "serve_switch.h"

struct mosquitto;

namespace ctl::serve {

struct MqttSettings {
    std::string host;
    int port = 1883;
    bool tls = false;
    std::string id;  // the topics' quorvan/<id>/
    std::string username;
    std::string password;  // never printed
    std::optional<std::string> haPrefix;
};

// The settings the command line and the credentials file give; false with the line that
// refuses them (exit 2). `switchPort`: the port given, for the default id.
bool MqttSettingsOf(const Options& options, const std::optional<std::string>& switchPort,
                    MqttSettings& settings, std::string& error);

class MqttLink {
  public:
    MqttLink(MqttSettings settings, SwitchWorker& worker, EventHub& hub);
    ~MqttLink();
    MqttLink(const MqttLink&) = delete;
    MqttLink& operator=(const MqttLink&) = delete;

    // Connects in the background, again whenever the broker is lost; false with a line said
    // when the client cannot even be set up.
    bool Start();
    // `offline` published, the commands under way answered, the connection closed.
    void Stop();

  private:
    struct State;
    std::shared_ptr<State> state_;
};

// --ha-remove: empty retained configs for every entity, so Home Assistant forgets the device.
int RemoveDiscovery(const MqttSettings& settings);

// serve_mqtt_tls.cpp, serve_mqtt_tls_none.cpp: true with the line that says why for a build
// without TLS; the client set to check the broker's certificate (false when it cannot be).
bool MqttTlsRefused(std::string& error);
bool UseMqttTls(mosquitto* client);

}  // namespace ctl::serve
