// What the client knows of the switch, and its one text and one JSON form: the output of status,
// status --watch, serve's /api/status and its status events alike.
#pragma once

#include <optional>
#include <string>

#include "band_map.h"
#include "frames.h"
#include "names.h"

namespace ctl {

// Busy: other programs held the port throughout a look's wait (kBusyMarkMs), so what is shown is
// the last state read. NoSwitch: serve found no port that answers as the switch.
enum class Link { Ok, Busy, NoSwitch };

struct SwitchModel {
    std::optional<std::string> port;
    Link link = Link::Ok;
    // Whether the last look had an answer; none before the first.
    std::optional<bool> on;
    // The last status byte taken. Every status field is read from it alone: a byte that does not
    // tell the antenna or the mode gives none, whatever an earlier byte told.
    std::optional<StatusByte> lastByte;
    // The band map as the switch last answered it, where it was read (serve); it is not in the
    // status object.
    std::optional<SwitchMap> map;
};

// A look's answer: the byte, or NO_REPLY for none (the fields stay those of the last byte).
void TakeStatus(SwitchModel& model, StatusByte s);
// Whether `s` is what the last look told: then one answer is enough to take it.
bool IsKnownStatus(const SwitchModel& model, StatusByte s);

// "switch=On band=20M power=Normal antenna=3 mode=\"Ant 3\" byte=36"; '?' for what is not known,
// '-' for no band and no antenna; " link=busy" at the end while the link is busy. The antenna's
// name, when it has one, follows its number: antenna=3 name="20m Yagi".
std::string StatusLine(const SwitchModel& model, const AntennaNames& names = {});
// One JSON object on one line, every field always there in this order: port, switch, band,
// power, antenna, antennaName, mode, byte, link, names; null for what is not known.
std::string StatusJson(const SwitchModel& model, const AntennaNames& names = {});

}  // namespace ctl
