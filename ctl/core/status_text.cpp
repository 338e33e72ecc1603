#include "status_text.h"

#include <cstdio>

namespace ctl {
namespace {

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

void ApplyStatus(StatusView& view, StatusByte s) {
    const SwitchStatus status = DecodeStatus(s);
    if (!status.answered) {
        view.onOff = "Off";
        return;
    }
    view.onOff = "On";
    view.lastByte = s;
    if (status.activeAntenna) {
        view.antenna = *status.activeAntenna < 4 ? *status.activeAntenna + 1 : 0;
    }
    // Under the flag the window keeps its mode radio, but the mode in force is not known.
    view.mode = status.mode;
    view.power = status.power;
    view.band = status.band;
}

std::string StatusLine(const StatusView& view, const AntennaNames& names) {
    std::string line = "switch=" + (view.onOff.empty() ? std::string("?") : view.onOff);
    line += " band=" + view.band.value_or("?");
    line += " power=" + view.power.value_or("?");
    line += " antenna=" + (view.antenna ? Antenna(*view.antenna) : std::string("?"));
    if (view.antenna && !names.Of(*view.antenna).empty()) {
        line += " name=" + Quoted(names.Of(*view.antenna));
    }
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

std::string StatusJson(const StatusView& view, const std::string& port, const AntennaNames& names) {
    const auto text = [](const std::optional<std::string>& s) {
        return s ? Quoted(*s) : std::string("null");
    };
    std::string json = "{\"port\":" + JsonString(port);
    json += ",\"switch\":" + (view.onOff.empty() ? std::string("null") : Quoted(view.onOff));
    json += ",\"band\":" + text(view.band);
    json += ",\"power\":" + text(view.power);
    json += ",\"antenna\":" + (view.antenna ? std::to_string(*view.antenna) : "null");
    if (!names.Empty()) {
        const std::string& name = names.Of(view.antenna.value_or(0));
        json += ",\"antennaName\":" + (name.empty() ? std::string("null") : JsonString(name));
    }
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

namespace {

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
