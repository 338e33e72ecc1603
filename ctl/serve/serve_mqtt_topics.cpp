/*
 * Turns the texts of the MQTT link into settings and commands and builds the Home Assistant
 * configs, keeping no state between calls. A command is first bounded in size and encoding; a
 * plain word is then rewritten as the HTTP API's JSON body, so both forms end in the same
 * SelectionOf. Option texts sent out in the select's config come back as commands, so SelectOption
 * serves both to write and to recognise them.
 */
#include "serve_mqtt_topics.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cctype>

#include "args.h"
#include "serve_http.h"
#include "utf8.h"

namespace ctl::serve {
namespace {

using Json = nlohmann::ordered_json;

constexpr std::size_t kMaxId = 64;

// The five-digit limit keeps std::stoi from overflowing: 99999 is the largest it can see. `port`
// is written before the range check, so 70000 returns false with `port` already changed.
bool PortNumber(const std::string& text, int& port) {
    if (text.empty() || text.size() > 5 ||
        !std::ranges::all_of(text, [](char c) { return c >= '0' && c <= '9'; })) {
        return false;
    }
    port = std::stoi(text);
    return port >= 1 && port <= 65535;
}

std::string Dump(const Json& json) {
    // Bytes that are not UTF-8 become the replacement character; the default handler would throw.
    return json.dump(-1, ' ', false, Json::error_handler_t::replace);
}

// The word a plain payload is, as /api/select's body would carry it.
Json WordAsBody(std::string_view word, const AntennaNames& names) {
    // Options are tried first, as Home Assistant sends back the text it was offered: "Ant 3
    // (Dipole)" gives 3, "Disconnect All" gives "none".
    for (int s = -1; s <= 4; ++s) {
        if (word == SelectOption(s, names)) {
            return Json{{"antenna", s == 0 ? Json("none") : s < 0 ? Json("band") : Json(s)}};
        }
    }
    // A lone digit becomes a JSON number, since a string in the body stands for none, band or a
    // name. "7" is not caught here and goes on as a name.
    if (word.size() == 1 && word[0] >= '1' && word[0] <= '4') {
        return Json{{"antenna", word[0] - '0'}};
    }
    return Json{{"antenna", std::string(word)}};
}

// What every entity shares: the device, availability and where its state comes from.
Json Entity(const std::string& id, const std::string& object, const std::string& name) {
    const std::string base = "quorvan/" + id + "/";
    return Json{
        {"name", name},
        {"unique_id", "quorvan_" + id + "_" + object},
        {"availability_topic", base + "availability"},
        {"payload_available", "online"},
        {"payload_not_available", "offline"},
        {"state_topic", base + "status"},
        {"device",
         {{"identifiers", Json::array({"quorvan_" + id})},
          {"name", "Antenna switch " + id},
          {"model", "four-port antenna switch"},
          {"manufacturer", "Quorvan"}}},
    };
}

Json AntennaSelect(const std::string& id, const AntennaNames& names) {
    Json select = Entity(id, "antenna", "Antenna");
    Json options = Json::array();
    Json byMode = Json::object();
    for (const int s : {1, 2, 3, 4, 0, -1}) {
        options.push_back(SelectOption(s, names));
        // With antenna 2 named Beam this adds "Ant 2": "Ant 2 (Beam)". The dumped object doubles
        // as a dictionary in the template, where a mode it lacks gives None.
        byMode[SelectOption(s, AntennaNames{})] = SelectOption(s, names);
    }
    select["command_topic"] = "quorvan/" + id + "/set";
    select["options"] = options;
    // The status's mode is the caption without the names: each mapped to its option.
    select["value_template"] = "{{ " + Dump(byMode) + ".get(value_json.mode, None) }}";
    select["icon"] = "mdi:antenna";
    return select;
}

Json Sensor(const std::string& id, const std::string& object, const std::string& name,
            const std::string& field) {
    Json sensor = Entity(id, object, name);
    sensor["value_template"] = "{{ value_json." + field + " }}";
    return sensor;
}

}  // namespace

bool BrokerOf(std::string_view url, std::string& host, int& port, bool& tls, std::string& error) {
    const std::string text(url);
    // Not quoted: a URL with user:password@ in it would put the password in the line.
    error =
        "--mqtt is mqtt://HOST[:PORT] or mqtts://HOST[:PORT] (credentials: "
        "--mqtt-credentials FILE)";
    std::string rest;
    if (text.rfind("mqtt://", 0) == 0) {
        tls = false;
        rest = text.substr(7);
    } else if (text.rfind("mqtts://", 0) == 0) {
        tls = true;
        rest = text.substr(8);
    } else {
        return false;
    }
    if (!rest.empty() && rest.back() == '/') {
        rest.pop_back();
    }
    port = tls ? 8883 : 1883;
    std::string portText;
    if (SplitHostPort(rest, host, portText)) {
        return PortNumber(portText, port);
    }
    host = rest;
    // SplitHostPort did not accept `rest`, so a ':' still in it, as in an unbracketed IPv6
    // address, is refused here.
    const bool bare = rest.find_first_of(":/@[]?# ") == std::string::npos;
    return !host.empty() && bare && IsStrictUtf8(host);
}

// "Shack PC" with /dev/ttyUSB0 gives "shack-pc-ttyusb0". A port without a slash is kept whole:
// find_last_of returns npos, and adding 1 wraps to 0.
std::string DefaultMqttId(const std::string& machineName, const std::string& port) {
    std::string id = machineName.empty() ? "quorvan" : machineName;
    if (!port.empty()) {
        id += "-" + port.substr(port.find_last_of("/\\") + 1);
    }
    std::ranges::transform(id, id.begin(), [](unsigned char c) {
        const auto lower = static_cast<char>(std::tolower(c));
        const bool kept = (lower >= 'a' && lower <= 'z') || (c >= '0' && c <= '9') || c == '_';
        return kept && c < 0x80 ? lower : '-';
    });
    return id.substr(0, kMaxId);
}

// MqttSettingsOf also checks the Home Assistant prefix with this and replaces the message's text
// up to the first space, so each message must begin with the option's name and a space.
bool MqttIdAllowed(std::string_view id, std::string& error) {
    const std::string shown = Printable(id.substr(0, 100));
    if (id.empty() || id.size() > kMaxId) {
        error = "--mqtt-id is 1 to 64 bytes";
    } else if (!IsStrictUtf8(id) || Printable(id) != id) {
        error = "--mqtt-id '" + shown + "' is not UTF-8 text";
    } else if (id.find_first_of("/+#") != std::string_view::npos) {
        error = "--mqtt-id '" + shown + "' has a '/', '+' or '#': it is one level of a topic";
    } else {
        return true;
    }
    return false;
}

namespace {

// A command's payload: at most kMaxCommandPayload bytes of strict UTF-8.
bool Bounded(std::string_view payload, std::string& error) {
    if (payload.size() > kMaxCommandPayload) {
        error = "the command is over 4 KiB";
        return false;
    }
    if (!IsStrictUtf8(payload)) {
        error = "the command is not UTF-8";
        return false;
    }
    return true;
}

}  // namespace

bool SelectionOfPayload(std::string_view payload, const AntennaNames& names, int& selection,
                        std::string& error) {
    if (!Bounded(payload, error)) {
        return false;
    }
    std::string_view word = payload;
    // Only the tail is trimmed, for publishers that send a line end: "3\n" selects antenna 3,
    // while " 3" keeps its space and goes on as a name.
    while (!word.empty() && (word.back() == '\n' || word.back() == '\r' || word.back() == ' ')) {
        word.remove_suffix(1);
    }
    if (!word.empty() && word.front() == '{') {
        const nlohmann::json body = nlohmann::json::parse(word, nullptr, false);
        if (body.is_discarded()) {
            error = "the command is no JSON";
            return false;
        }
        return SelectionOf(body, names, selection, error);
    }
    if (word.empty() || Printable(word) != word) {
        error = "the command is {\"antenna\": ...} or 1 to 4, none, band or a name";
        return false;
    }
    return SelectionOf(WordAsBody(word, names), names, selection, error);
}

bool MapChangesOfPayload(std::string_view payload, MapChanges& changes, std::string& error) {
    if (!Bounded(payload, error)) {
        return false;
    }
    // With exceptions off, bad syntax yields a discarded value; an empty payload ends there too.
    const nlohmann::json body = nlohmann::json::parse(payload, nullptr, false);
    if (body.is_discarded()) {
        error = "the command is no JSON";
        return false;
    }
    return ChangesOf(body, changes, error);
}

// The results for empty names must equal the status's mode texts, as AntennaSelect uses them as
// keys. Zero and negatives return before names.Of is asked.
std::string SelectOption(int selection, const AntennaNames& names) {
    if (selection == 0) {
        return "Disconnect All";
    }
    if (selection < 0) {
        return "Band Control";
    }
    const std::string& name = names.Of(selection);
    const std::string ant = "Ant " + std::to_string(selection);
    return name.empty() ? ant : ant + " (" + name + ")";
}

// RemoveDiscovery calls this without names and with `transmit` true to learn which topics to
// empty. Topics must therefore not depend on names, and an entity dropped here is no longer
// cleared from the broker. A topic looks like homeassistant/select/quorvan_shack/antenna/config.
std::vector<Retained> DiscoveryConfigs(const std::string& prefix, const std::string& id,
                                       const AntennaNames& names, bool transmit) {
    const std::string node = "/quorvan_" + id + "/";
    std::vector<Retained> configs;
    const auto add = [&](const char* component, const std::string& object, const Json& config) {
        configs.push_back({prefix + "/" + component + node + object + "/config", Dump(config)});
    };
    add("select", "antenna", AntennaSelect(id, names));
    add("sensor", "band", Sensor(id, "band", "Band", "band"));
    add("sensor", "power", Sensor(id, "power", "Power", "power"));
    add("sensor", "switch", Sensor(id, "switch", "Switch", "switch"));
    add("sensor", "mode", Sensor(id, "mode", "Mode", "mode"));
    if (transmit) {
        Json tx = Entity(id, "transmit", "Transmit");
        // Replaces the status topic that Entity set, as `transmitting` is read from the radio's
        // object.
        tx["state_topic"] = "quorvan/" + id + "/radio";
        // Unknown (the radio cannot tell, or is not read) is Home Assistant's "None".
        tx["value_template"] =
            "{{ 'None' if value_json.transmitting is none else "
            "('ON' if value_json.transmitting else 'OFF') }}";
        tx["device_class"] = "running";
        add("binary_sensor", "transmit", tx);
    }
    return configs;
}

}  // namespace ctl::serve
