/*
 * Turns the switch's status bytes and band map frames into text and JSON, and map arguments back
 * into a map. Status bytes accumulate in a StatusView through ApplyStatus, and StatusLine and
 * StatusJson print what the view holds so far. A map goes from MapFromAnswer to MapText or
 * MapJson, or through ApplyMapSettings to StoreFrame, which builds the frame that stores it. In a
 * SwitchMap antennas run from 1 to 4 with 0 for none, and a mode code is one more than its caption
 * index.
 */
#include "status_text.h"

#include <cstdio>

namespace ctl {
namespace {

constexpr const char* kModeCaptions[] = {"Ant 1", "Ant 2",          "Ant 3",
                                         "Ant 4", "Disconnect All", "Band Control"};

std::string Hex(StatusByte b) {
    char buf[3];
    std::snprintf(buf, sizeof buf, "%02X", b);
    return buf;
}

std::string Quoted(const std::string& s) {
    return "\"" + s + "\"";
}

std::string Antenna(int a) {
    return a == 0 ? "-" : std::to_string(a);
}

}  // namespace

const char* ModeCaption(int modeIndex) {
    return modeIndex >= 0 && modeIndex < kModeCount ? kModeCaptions[modeIndex] : "";
}

// NO_REPLY changes the switch state alone: band, power, antenna, mode and byte keep what the last
// real status said.
void ApplyStatus(StatusView& view, StatusByte s) {
    if (s == NO_REPLY) {
        view.onOff = "Off";
        return;
    }
    view.onOff = "On";
    view.lastByte = s;
    const int c = StatusModeCode(s);
    // Codes 0 and 5 both give index 4, Disconnect All; code 3 gives index 2, Ant 3.
    const int v = (c == 0) ? 4 : c - 1;
    // Indexes 0 to 3 are antennas 1 to 4, and index 4 is none (0). Code 6, Band Control, does not
    // say which antenna is active, so the earlier value stays.
    if (c <= 5) {
        view.antenna = v < 4 ? v + 1 : 0;
    }
    // With the flag set the mode bits name the active antenna only: the mode is not known.
    if (StatusFlag(s)) {
        view.mode.reset();
    } else {
        view.mode = v;
    }
    const int b = StatusBandCode(s);
    view.power = b == 0 ? "Low" : "Normal";
    // Codes the table does not name (a decoder's 6 m and above) are no band of ours.
    view.band = (b >= 1 && b <= kBandCount) ? GetBandName(b) : "--------";
}

// A question mark stands for a field without a known value, a dash for a known absence, such as
// antenna 0 or a mode index that has no caption.
std::string StatusLine(const StatusView& view) {
    std::string line = "switch=" + (view.onOff.empty() ? std::string("?") : view.onOff);
    line += " band=" + view.band.value_or("?");
    line += " power=" + view.power.value_or("?");
    line += " antenna=" + (view.antenna ? Antenna(*view.antenna) : std::string("?"));
    std::string mode = "?";
    if (view.mode) {
        mode = *view.mode < kModeCount ? Quoted(ModeCaption(*view.mode)) : "-";
    }
    line += " mode=" + mode;
    line += " byte=" + (view.lastByte ? Hex(*view.lastByte) : std::string("?"));
    if (view.link == Link::Busy) {
        line += " link=busy";
    }
    return line;
}

// Here a field without a known value is null, and a mode index that has no caption is an empty
// string. Antenna 0 stays the number 0.
std::string StatusJson(const StatusView& view, const std::string& port) {
    const auto text = [](const std::optional<std::string>& s) {
        return s ? Quoted(*s) : std::string("null");
    };
    std::string json = "{\"port\":" + Quoted(port);
    json += ",\"switch\":" + (view.onOff.empty() ? std::string("null") : Quoted(view.onOff));
    json += ",\"band\":" + text(view.band);
    json += ",\"power\":" + text(view.power);
    json += ",\"antenna\":" + (view.antenna ? std::to_string(*view.antenna) : "null");
    std::string mode = "null";
    if (view.mode) {
        mode = *view.mode < kModeCount ? Quoted(ModeCaption(*view.mode)) : "\"\"";
    }
    json += ",\"mode\":" + mode;
    json += ",\"byte\":" + (view.lastByte ? Quoted(Hex(*view.lastByte)) : "null");
    if (view.link != Link::Unstated) {
        json += std::string(",\"link\":") + (view.link == Link::Busy ? "\"busy\"" : "\"ok\"");
    }
    return json + "}";
}

SwitchMap MapFromAnswer(const CommandFrame& answer) {
    SwitchMap map;
    for (int k = 0; k < kBandCount / 2; ++k) {
        // One byte holds two bands, the high half first: 0x12 in answer[2] puts the first band on
        // antenna 1 and the second on antenna 2. A half above 4 counts as none.
        const int nibbles[2] = {answer[2 + k] >> 4, answer[2 + k] & 0x0F};
        for (int j = 0; j < 2; ++j) {
            map.antenna[2 * k + j] = nibbles[j] <= 4 ? nibbles[j] : 0;
        }
    }
    map.modeCode = answer[7];
    return map;
}

CommandFrame StoreFrame(const SwitchMap& map) {
    BandMap entries;
    for (int i = 0; i < kBandCount; ++i) {
        // The frame builder counts antennas from 0, so antenna 1 becomes 0 and none becomes -1.
        entries[i] = map.antenna[i] - 1;
    }
    // A code outside 1 to kModeCount, 0 included, is passed on as -1.
    const int modeIndex = map.modeCode >= 1 && map.modeCode <= kModeCount ? map.modeCode - 1 : -1;
    return BuildStoreBandMapFrame(entries, modeIndex);
}

namespace {

std::string ModeOfCode(int code) {
    if (code >= 1 && code <= kModeCount) {
        return ModeCaption(code - 1);
    }
    return code == 0 ? "-" : "?";
}

}  // namespace

std::string MapText(const SwitchMap& map) {
    std::string text;
    for (int i = 0; i < kBandCount; ++i) {
        text += std::string(GetBandName(i + 1)) + " " + Antenna(map.antenna[i]) + "\n";
    }
    return text + "mode " + ModeOfCode(map.modeCode) + "\n";
}

std::string MapJson(const SwitchMap& map, const std::string& port) {
    std::string json = "{\"port\":" + Quoted(port) + ",\"map\":{";
    for (int i = 0; i < kBandCount; ++i) {
        json += (i ? "," : "") + Quoted(GetBandName(i + 1)) + ":" + std::to_string(map.antenna[i]);
    }
    const std::string mode = ModeOfCode(map.modeCode);
    // ModeOfCode's marks become JSON values: an unknown code is null, code 0 an empty string.
    json += "},\"mode\":" + (mode == "?" ? std::string("null") : Quoted(mode == "-" ? "" : mode));
    return json + "}";
}

// Returns an index from 0, one less than GetBandName takes, or -1 for no match. Only the M may be
// in lower case: 160m matches 160M.
int BandIndexFromName(const std::string& name) {
    for (int i = 0; i < kBandCount; ++i) {
        const std::string band = GetBandName(i + 1);
        if (band.size() != name.size()) {
            continue;
        }
        bool same = true;
        for (std::size_t k = 0; k < band.size(); ++k) {
            const char c = name[k];
            same = same && (c == band[k] || (band[k] == 'M' && c == 'm'));
        }
        if (same) {
            return i;
        }
    }
    return -1;
}

bool ApplyMapSettings(SwitchMap& map, const std::vector<std::string>& args, std::string& error) {
    if (args.empty()) {
        error = "map set needs ten digits or BAND=ANTENNA pairs";
        return false;
    }
    if (args.size() == 1 && args[0].find('=') == std::string::npos) {
        const std::string& digits = args[0];
        if (digits.size() != kBandCount) {
            error = "'" + digits + "': ten digits 0 to 4 expected, one a band from 160M to 10M";
            return false;
        }
        // Every digit is checked before the first is stored, so a bad one leaves the map as it
        // was.
        for (int i = 0; i < kBandCount; ++i) {
            if (digits[i] < '0' || digits[i] > '4') {
                error = "'" + digits + "': ten digits 0 to 4 expected, one a band from 160M to 10M";
                return false;
            }
        }
        for (int i = 0; i < kBandCount; ++i) {
            map.antenna[i] = digits[i] - '0';
        }
        return true;
    }
    // Pairs go into a copy, so a bad third pair discards the first two as well. Bands not named
    // keep their antenna, and a band named twice takes the last value.
    SwitchMap changed = map;
    for (const std::string& a : args) {
        const auto eq = a.find('=');
        const int band = eq == std::string::npos ? -1 : BandIndexFromName(a.substr(0, eq));
        if (band < 0) {
            error = "'" + a + "': BAND=ANTENNA expected, BAND one of 160M to 10M";
            return false;
        }
        const std::string value = a.substr(eq + 1);
        if (value.size() == 1 && value[0] >= '0' && value[0] <= '4') {
            changed.antenna[band] = value[0] - '0';
        } else if (value == "-" || value == "none") {
            changed.antenna[band] = 0;
        } else {
            error = "'" + a + "': the antenna is 1 to 4, or 0, - or none";
            return false;
        }
    }
    map = changed;
    return true;
}

}  // namespace ctl
