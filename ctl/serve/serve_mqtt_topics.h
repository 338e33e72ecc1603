// serve --mqtt's texts, apart from the connection: the broker's address, the id in the topics,
// what a command on `set` and `map/set` asks for, and Home Assistant's discovery configs.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "names.h"
#include "serve_switch.h"

namespace ctl::serve {

// A command's payload over this is refused unread: the longest sensible one is a few dozen bytes.
inline constexpr std::size_t kMaxCommandPayload = 4096;

// mqtt://HOST[:PORT] (1883) or mqtts://HOST[:PORT] (8883); [V6]:PORT for an IPv6 address.
bool BrokerOf(std::string_view url, std::string& host, int& port, bool& tls, std::string& error);

// This machine's name and the switch's port, lowercase, each other byte '-': "shack-com3".
std::string DefaultMqttId(const std::string& machineName, const std::string& port);
// False with the reason for an id that is empty, too long, not UTF-8 or holds '/', '+', '#'.
bool MqttIdAllowed(std::string_view id, std::string& error);

// The antenna a `set` payload names: /api/select's body, a plain word (1 to 4, none, band, an
// antenna's name) or one of the Home Assistant select's options.
bool SelectionOfPayload(std::string_view payload, const AntennaNames& names, int& selection,
                        std::string& error);
// The bands a `map/set` payload changes, as PUT /api/map's body.
bool MapChangesOfPayload(std::string_view payload, MapChanges& changes, std::string& error);

// The Home Assistant select's option for 1 to 4, 0 (none) or -1 (band control).
std::string SelectOption(int selection, const AntennaNames& names);

struct Retained {
    std::string topic;
    std::string payload;
};
// Every entity's config under `prefix` for the switch of `id`; `transmit` adds the binary
// sensor of the radio's transmit, for a serve that follows a radio.
std::vector<Retained> DiscoveryConfigs(const std::string& prefix, const std::string& id,
                                       const AntennaNames& names, bool transmit);

}  // namespace ctl::serve
