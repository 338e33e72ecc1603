#include "serve_mqtt.h"

#include <mosquitto.h>
#include <mqtt_protocol.h>
#include <nlohmann/json.hpp>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <fstream>
#include <mutex>
#include <thread>

#include "client.h"
#include "serve_mqtt_topics.h"
#include "serve_platform.h"
#include "utf8.h"

namespace ctl::serve {
namespace {

using Json = nlohmann::ordered_json;

constexpr int kKeepAliveSeconds = 30;
// The library's backoff, from one second to this, so that a broker back after a restart is
// found again soon and one gone for long is not knocked at every second.
constexpr unsigned kMostBackoffSeconds = 30;
// The broker sends nothing bigger: what a hostile publisher puts on `set` costs this at most.
constexpr std::uint32_t kMostPacket = 64 * 1024;
// The objects of the hub that have a topic of their own, retained.
const char* const kRetainedEvents[] = {"status", "map", "radio", "follow"};

struct Command {
    bool map = false;
    int selection = 0;
    MapChanges changes;
};

std::string BrokerName(const MqttSettings& s) {
    const bool v6 = s.host.find(':') != std::string::npos;
    return (v6 ? "[" + s.host + "]" : s.host) + ":" + std::to_string(s.port);
}

bool ReadCredentials(const std::string& path, MqttSettings& settings, std::string& error) {
    if (!PrivateFile(path, error)) {
        return false;
    }
    std::ifstream in(path, std::ios::binary);
    std::string text(1024, '\0');
    in.read(text.data(), static_cast<std::streamsize>(text.size()));
    text.resize(static_cast<std::size_t>(in.gcount()));
    const auto lineEnd = text.find('\n');
    settings.username = text.substr(0, lineEnd);
    settings.password = lineEnd == std::string::npos ? "" : text.substr(lineEnd + 1);
    for (std::string* field : {&settings.username, &settings.password}) {
        field->erase(std::min(field->find_first_of("\r\n"), field->size()));
    }
    if (settings.username.empty() || in.gcount() == 1024) {
        error = path + ": the username on its first line, the password on the second";
        return false;
    }
    return true;
}

}  // namespace

bool MqttSettingsOf(const Options& options, const std::optional<std::string>& switchPort,
                    MqttSettings& settings, std::string& error) {
    if (!BrokerOf(*options.mqtt, settings.host, settings.port, settings.tls, error)) {
        return false;
    }
    if (settings.tls && MqttTlsRefused(error)) {
        return false;
    }
    settings.id = options.mqttId.value_or(DefaultMqttId(MachineName(), switchPort.value_or("")));
    if (!MqttIdAllowed(settings.id, error)) {
        return false;
    }
    settings.haPrefix = options.haDiscovery;
    if (settings.haPrefix && !MqttIdAllowed(*settings.haPrefix, error)) {
        error = "--ha-discovery's prefix: " + error.substr(error.find(' ') + 1);
        return false;
    }
    return !options.mqttCredentials || ReadCredentials(*options.mqttCredentials, settings, error);
}

struct MqttLink::State {
    State(MqttSettings s, SwitchWorker& w, EventHub& h)
        : settings(std::move(s)), base("quorvan/" + settings.id + "/"), worker(w), hub(h) {}

    bool Setup();
    void Publish(const std::string& topic, const std::string& payload, bool retain);
    void PublishEvent(const std::string& event, const std::string& json);
    void OnConnect(int rc);
    void OnSubscribed();
    void OnDisconnect(int rc);
    void OnMessage(const mosquitto_message& message);
    void RunCommands();
    void RunLoop();
    void OnLog(int level, const char* text);
    void Answer(const serve::Answer& answer);

    const MqttSettings settings;
    const std::string base;  // quorvan/<id>/
    SwitchWorker& worker;
    EventHub& hub;
    mosquitto* client = nullptr;

    std::atomic<bool> connected{false};
    std::atomic<bool> transmitConfigured{false};
    // The loop thread's own: what was said of the connection, to say each thing once.
    bool everConnected = false;
    bool lostSaid = false;
    int refusalSaid = 0;
    std::size_t subscriptionsDue = 0;

    std::mutex mutex;  // the commands and the stop
    std::condition_variable wake;
    std::deque<Command> commands;
    bool stopping = false;
    std::thread commander;
    bool closing = false;  // the connection is to end: the loop ends with it
    std::thread loop;
    std::string lastLogSaid;  // the loop thread's
};

// QoS 1 throughout: a retained status that is lost in a reconnect would stay stale.
void MqttLink::State::Publish(const std::string& topic, const std::string& payload, bool retain) {
    mosquitto_publish(client, nullptr, topic.c_str(), static_cast<int>(payload.size()),
                      payload.data(), 1, retain);
}

// While the broker is away nothing is queued (the library would hold every poll's change):
// the last of each goes out once it is back.
void MqttLink::State::PublishEvent(const std::string& event, const std::string& json) {
    if (!connected || std::ranges::find(kRetainedEvents, event) == std::end(kRetainedEvents)) {
        return;
    }
    // The radio and follow are news only where serve follows a radio: each names its source.
    if (event == "radio" || event == "follow") {
        const nlohmann::json object = nlohmann::json::parse(json, nullptr, false);
        if (!object.is_object() || !object.contains("source") || !object["source"].is_string()) {
            return;
        }
    }
    Publish(base + event, json, true);
    if (event == "radio" && settings.haPrefix && !transmitConfigured.exchange(true)) {
        for (const Retained& config :
             DiscoveryConfigs(*settings.haPrefix, settings.id, worker.Names(), true)) {
            Publish(config.topic, config.payload, true);
        }
    }
}

void MqttLink::State::OnConnect(int rc) {
    if (rc != 0) {
        if (rc != refusalSaid) {
            Fail("", "serve: the MQTT broker at " + BrokerName(settings) +
                         " refused the connection: " + mosquitto_reason_string(rc));
            refusalSaid = rc;
        }
        return;
    }
    refusalSaid = 0;
    // Commands at most once from the broker: never run twice, and one the broker could not
    // hand over in a reconnect is lost whole (the session is a clean one either way). At QoS 1
    // each oversized command the broker drops for us keeps one of its slots in flight (mosquitto
    // 2.0): twenty of them and no command would come at all.
    const char* const topics[] = {"set", "map/set"};
    subscriptionsDue = std::size(topics);
    for (const char* topic : topics) {
        mosquitto_subscribe(client, nullptr, (base + topic).c_str(), 0);
    }
}

// Online once commands come: then what the switch is, and the configs, go out.
void MqttLink::State::OnSubscribed() {
    if (--subscriptionsDue != 0) {
        return;
    }
    Publish(base + "availability", "online", true);
    if (settings.haPrefix) {
        const bool transmit = transmitConfigured;
        for (const Retained& config :
             DiscoveryConfigs(*settings.haPrefix, settings.id, worker.Names(), transmit)) {
            Publish(config.topic, config.payload, true);
        }
    }
    connected = true;
    for (const char* event : kRetainedEvents) {
        const std::string last = hub.Last(event);
        if (!last.empty()) {
            PublishEvent(event, last);
        }
    }
    Fail("", std::string("serve: ") + (everConnected ? "back on" : "on") + " the MQTT broker at " +
                 BrokerName(settings) + " as " + base);
    everConnected = true;
    lostSaid = false;
}

void MqttLink::State::OnDisconnect(int rc) {
    connected = false;
    if (rc != 0 && everConnected && !lostSaid) {
        Fail("", "serve: lost the MQTT broker at " + BrokerName(settings) + "; trying again");
        lostSaid = true;
    }
}

// On the library's network thread: what needs the switch is handed on, never waited for here.
void MqttLink::State::OnMessage(const mosquitto_message& message) {
    if (message.retain) {
        return;  // a command someone left retained is an old one: never run again
    }
    const std::string topic = message.topic != nullptr ? message.topic : "";
    const std::string_view payload(static_cast<const char*>(message.payload),
                                   static_cast<std::size_t>(std::max(message.payloadlen, 0)));
    Command command;
    std::string error;
    command.map = topic == base + "map/set";
    const bool ok = command.map
                        ? MapChangesOfPayload(payload, command.changes, error)
                        : SelectionOfPayload(payload, worker.Names(), command.selection, error);
    if (!ok) {
        Answer(ErrorAnswer(400, error));
        return;
    }
    {
        const std::lock_guard lock(mutex);
        if (stopping) {
            return;
        }
        commands.push_back(command);
    }
    wake.notify_all();
}

void MqttLink::State::Answer(const serve::Answer& answer) {
    const Json result = Json::parse(answer.json, nullptr, false);
    if (answer.status != 200 || !result.is_object()) {
        Publish(base + "result", answer.json, false);
        return;
    }
    Json ok = {{"ok", true}};
    ok.update(result);
    Publish(base + "result", ok.dump(-1, ' ', false, Json::error_handler_t::replace), false);
}

// One command at a time, in the order they came, each answered once.
void MqttLink::State::RunCommands() {
    for (;;) {
        Command command;
        {
            std::unique_lock lock(mutex);
            wake.wait(lock, [&] { return stopping || !commands.empty(); });
            if (commands.empty()) {
                return;
            }
            command = commands.front();
            commands.pop_front();
        }
        Answer(command.map ? worker.StoreMap(command.changes) : worker.Select(command.selection));
    }
}

// The library's loop, and again after it ends on an error it takes for fatal (a TLS handshake
// that failed, a protocol error): a broker mended meanwhile is found without a restart of serve.
void MqttLink::State::RunLoop() {
    for (unsigned backoff = 1;; backoff = std::min(backoff * 2, kMostBackoffSeconds)) {
        mosquitto_loop_forever(client, -1, 1);
        std::unique_lock lock(mutex);
        if (wake.wait_for(lock, std::chrono::seconds(backoff), [&] { return closing; })) {
            return;
        }
        // Under the lock: a stop between the check and the reconnect would be undone by it.
        mosquitto_reconnect(client);
    }
}

// The library's own errors (a certificate that is not trusted, ...), each said once in a row.
void MqttLink::State::OnLog(int level, const char* text) {
    if ((level & MOSQ_LOG_ERR) == 0 || text == nullptr || lastLogSaid == text) {
        return;
    }
    lastLogSaid = text;
    Fail("", "serve: MQTT: " + TerminalText(text));
}

bool MqttLink::State::Setup() {
    client = mosquitto_new(nullptr, true, this);
    if (client == nullptr) {
        return false;
    }
    mosquitto_int_option(client, MOSQ_OPT_PROTOCOL_VERSION, MQTT_PROTOCOL_V5);
    if (!settings.username.empty()) {
        mosquitto_username_pw_set(client, settings.username.c_str(), settings.password.c_str());
    }
    if (settings.tls && !UseMqttTls(client)) {
        return false;
    }
    const std::string will = base + "availability";
    mosquitto_will_set(client, will.c_str(), 7, "offline", 1, true);
    mosquitto_reconnect_delay_set(client, 1, kMostBackoffSeconds, true);
    mosquitto_connect_callback_set(
        client, [](mosquitto*, void* self, int rc) { static_cast<State*>(self)->OnConnect(rc); });
    mosquitto_disconnect_callback_set(client, [](mosquitto*, void* self, int rc) {
        static_cast<State*>(self)->OnDisconnect(rc);
    });
    mosquitto_log_callback_set(client, [](mosquitto*, void* self, int level, const char* text) {
        static_cast<State*>(self)->OnLog(level, text);
    });
    mosquitto_subscribe_callback_set(client, [](mosquitto*, void* self, int, int, const int*) {
        static_cast<State*>(self)->OnSubscribed();
    });
    mosquitto_message_callback_set(client, [](mosquitto*, void* self, const mosquitto_message* m) {
        static_cast<State*>(self)->OnMessage(*m);
    });
    return true;
}

MqttLink::MqttLink(MqttSettings settings, SwitchWorker& worker, EventHub& hub)
    : state_(std::make_shared<State>(std::move(settings), worker, hub)) {}

MqttLink::~MqttLink() {
    Stop();
}

bool MqttLink::Start() {
    mosquitto_lib_init();
    State& s = *state_;
    if (!s.Setup()) {
        Fail("", "serve: cannot set up the MQTT client");
        return false;
    }
    // The hub keeps its watchers: one that outlives the link finds it stopped.
    std::weak_ptr<State> weak = state_;
    s.hub.Watch([weak](const std::string& event, const std::string& json) {
        if (const auto state = weak.lock()) {
            state->PublishEvent(event, json);
        }
    });
    mosquitto_property* props = nullptr;
    mosquitto_property_add_int32(&props, MQTT_PROP_MAXIMUM_PACKET_SIZE, kMostPacket);
    // A broker not there yet is not an error: the loop tries again, and says so once it is back.
    if (mosquitto_connect_bind_v5(s.client, s.settings.host.c_str(), s.settings.port,
                                  kKeepAliveSeconds, nullptr, props) != MOSQ_ERR_SUCCESS) {
        Fail("", "serve: no MQTT broker at " + BrokerName(s.settings) + " yet; trying again");
        s.everConnected = true;
        s.lostSaid = true;
    }
    mosquitto_property_free_all(&props);
    s.commander = std::thread([&s] { s.RunCommands(); });
    mosquitto_threaded_set(s.client, true);
    s.loop = std::thread([&s] { s.RunLoop(); });
    return true;
}

void MqttLink::Stop() {
    State& s = *state_;
    if (s.client == nullptr) {
        return;
    }
    {
        const std::lock_guard lock(s.mutex);
        s.stopping = true;
    }
    s.wake.notify_all();
    if (s.commander.joinable()) {
        s.commander.join();
    }
    s.connected = false;
    // The will is for a serve that dies; a clean stop says it itself.
    int mid = 0;
    mosquitto_publish(s.client, &mid, (s.base + "availability").c_str(), 7, "offline", 1, true);
    {
        const std::lock_guard lock(s.mutex);
        s.closing = true;
        mosquitto_disconnect(s.client);
    }
    s.wake.notify_all();
    if (s.loop.joinable()) {
        s.loop.join();
    }
    mosquitto_destroy(s.client);
    s.client = nullptr;
    mosquitto_lib_cleanup();
}

namespace {

// --ha-remove's one connection: each empty config acknowledged before it ends.
struct Removal {
    std::mutex mutex;
    std::condition_variable wake;
    int connectRc = -1;
    int acknowledged = 0;
};

}  // namespace

int RemoveDiscovery(const MqttSettings& settings) {
    mosquitto_lib_init();
    Removal removal;
    mosquitto* client = mosquitto_new(nullptr, true, &removal);
    if (client == nullptr || (settings.tls && !UseMqttTls(client))) {
        Fail("", "serve: cannot set up the MQTT client");
        return kExitUsage;
    }
    if (!settings.username.empty()) {
        mosquitto_username_pw_set(client, settings.username.c_str(), settings.password.c_str());
    }
    mosquitto_connect_callback_set(client, [](mosquitto*, void* r, int rc) {
        auto& self = *static_cast<Removal*>(r);
        const std::lock_guard lock(self.mutex);
        self.connectRc = rc;
        self.wake.notify_all();
    });
    mosquitto_publish_callback_set(client, [](mosquitto*, void* r, int) {
        auto& self = *static_cast<Removal*>(r);
        const std::lock_guard lock(self.mutex);
        ++self.acknowledged;
        self.wake.notify_all();
    });
    const std::vector<Retained> configs =
        DiscoveryConfigs(settings.haPrefix.value_or("homeassistant"), settings.id, {}, true);
    int exitCode = kExitPort;
    if (mosquitto_connect(client, settings.host.c_str(), settings.port, kKeepAliveSeconds) ==
        MOSQ_ERR_SUCCESS) {
        mosquitto_loop_start(client);
        std::unique_lock lock(removal.mutex);
        removal.wake.wait_for(lock, std::chrono::seconds(10),
                              [&] { return removal.connectRc >= 0; });
        if (removal.connectRc == 0) {
            for (const Retained& config : configs) {
                mosquitto_publish(client, nullptr, config.topic.c_str(), 0, nullptr, 1, true);
            }
            const auto all = static_cast<int>(configs.size());
            removal.wake.wait_for(lock, std::chrono::seconds(10),
                                  [&] { return removal.acknowledged == all; });
            exitCode = removal.acknowledged == all ? kExitOk : kExitPort;
        }
        lock.unlock();
        mosquitto_disconnect(client);
        mosquitto_loop_stop(client, false);
    }
    if (exitCode != kExitOk) {
        Fail("", "serve: the Home Assistant configs could not be removed from the MQTT broker at " +
                     BrokerName(settings) +
                     (removal.connectRc > 0
                          ? std::string(": ") + mosquitto_connack_string(removal.connectRc)
                          : ""));
    }
    mosquitto_destroy(client);
    mosquitto_lib_cleanup();
    return exitCode;
}

}  // namespace ctl::serve
