// The switch's answers for a reader of quorvan-ctl, as text and JSON: the status byte as the
// window shows it (DecodeStatus) and the band map as the switch holds it (SwitchMap).
#pragma once

#include <optional>
#include <string>

#include "band_map.h"
#include "frames.h"
#include "names.h"
#include "status.h"
#include "utf8.h"  // JsonString

namespace ctl {

// Whether the switch could be reached, for status --watch: Busy after 2 s in which another program
// held the port (the state shown is then the last one read); Unstated in a one-shot status.
enum class Link { Unstated, Ok, Busy };

// The window's status displays. An empty field is one no answer has told yet; a tick keeps what
// its byte does not tell, as the window does, except the mode: under a byte with bit 7 set the
// mode bits name the antenna only, and the mode of an earlier byte need not be the one in force.
struct StatusView {
    std::string onOff;                   // "On" or "Off", empty before the first tick
    std::optional<std::string> band;     // "160M" ... "10M", or "--------"
    std::optional<std::string> power;    // "Low" or "Normal"
    std::optional<int> antenna;          // 1 to 4, 0 for none
    std::optional<int> mode;             // mode index 0 to 5, 6 for none of the six
    std::optional<StatusByte> lastByte;  // the last byte answered
    Link link = Link::Unstated;

    bool operator==(const StatusView&) const = default;
};

// One tick: the byte answered, or NO_REPLY (also for a port that no longer exists).
void ApplyStatus(StatusView& view, StatusByte s);

// "switch=On band=20M power=Normal antenna=3 mode=\"Ant 3\" byte=36"; '?' for what is not known,
// '-' for no antenna and for no mode; " link=busy" at the end while the link is busy. The
// antenna's name, when it has one, follows its number: antenna=3 name="20m Yagi".
std::string StatusLine(const StatusView& view, const AntennaNames& names = {});
// One JSON object on one line; null for what is not known; "link" ("ok" or "busy") last unless
// the link is unstated. With names, "antennaName" (null for none) follows "antenna".
std::string StatusJson(const StatusView& view, const std::string& port,
                       const AntennaNames& names = {});

// "160M 1" ... "10M -" and "mode Ant 1", a line each; a named antenna "20M 3 (20m Yagi)".
std::string MapText(const SwitchMap& map, const AntennaNames& names = {});
// With names, "names" last: {"1":"20m Yagi", ...}, the named antennas only.
std::string MapJson(const SwitchMap& map, const std::string& port, const AntennaNames& names = {});

}  // namespace ctl
