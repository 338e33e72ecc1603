/*
 * Renders a SwitchMap as lines of text or as one JSON object; both walk the bands in index order
 * and share one mode lookup, so a mode code out of range shows as ? in the text and as null in the
 * JSON.
 */
#include "status_text.h"

#include "status.h"

namespace ctl {
namespace {

std::string Quoted(const std::string& s) {
    return "\"" + s + "\"";
}

std::string Antenna(int a) {
    return a == 0 ? "-" : std::to_string(a);
}

}  // namespace

namespace {

// Codes count from 1 and captions from 0, so code 1 takes caption 0; code 0 gives a dash, and a
// negative code or one above kModeCount gives ?.
std::string ModeOfCode(int code) {
    if (code >= 1 && code <= kModeCount) {
        return ModeCaption(code - 1);
    }
    return code == 0 ? "-" : "?";
}

}  // namespace

std::string MapText(const SwitchMap& map, const AntennaNames& names) {
    std::string text;
    for (int i = 0; i < kBandCount; ++i) {
        const std::string& name = names.Of(map.antenna[i]);
        text += std::string(GetBandName(i + 1)) + " " + Antenna(map.antenna[i]) +
                (name.empty() ? "" : " (" + name + ")") + "\n";
    }
    return text + "mode " + ModeOfCode(map.modeCode) + "\n";
}

std::string MapJson(const SwitchMap& map, const std::string& port, const AntennaNames& names) {
    std::string json = "{\"port\":" + JsonString(port) + ",\"map\":{";
    for (int i = 0; i < kBandCount; ++i) {
        json += (i ? "," : "") + Quoted(GetBandName(i + 1)) + ":" + std::to_string(map.antenna[i]);
    }
    const std::string mode = ModeOfCode(map.modeCode);
    // The lookup's two marks are told apart here: ? becomes null, the dash an empty string.
    json += "},\"mode\":" + (mode == "?" ? std::string("null") : Quoted(mode == "-" ? "" : mode));
    if (!names.Empty()) {
        std::string named;
        for (int a = 1; a <= 4; ++a) {
            if (!names.Of(a).empty()) {
                named += (named.empty() ? "" : ",") + Quoted(std::to_string(a)) + ":" +
                         JsonString(names.Of(a));
            }
        }
        json += ",\"names\":{" + named + "}";
    }
    return json + "}";
}

}  // namespace ctl
