#include "switch_state.h"

#include <nlohmann/json.hpp>

#include <cstdio>

#include "status.h"

namespace ctl {
namespace {

using Json = nlohmann::ordered_json;

// The fields of the last byte taken, as every output names them; none for what it does not tell.
struct Fields {
    std::optional<std::string> onOff;
    std::optional<std::string> band;  // none also for a byte with no band
    bool noBand = false;              // a byte was taken, and it names no band
    std::optional<std::string> power;
    std::optional<int> antenna;  // 1 to 4, 0 for none
    std::optional<std::string> mode;
    std::optional<std::string> byte;
};

std::string Hex(StatusByte b) {
    char buf[3];
    std::snprintf(buf, sizeof buf, "%02X", b);
    return buf;
}

Fields FieldsOf(const SwitchModel& model) {
    Fields f;
    if (model.on) {
        f.onOff = *model.on ? "On" : "Off";
    }
    if (!model.lastByte) {
        return f;
    }
    const SwitchStatus status = DecodeStatus(*model.lastByte);
    f.byte = Hex(*model.lastByte);
    f.noBand = !status.hasBand;
    if (status.hasBand) {
        f.band = status.band;
    }
    f.power = status.power;
    if (status.activeAntenna) {
        f.antenna = *status.activeAntenna < 4 ? *status.activeAntenna + 1 : 0;
    }
    // Under the flag the mode bits name the antenna only: band control is in force.
    const int mode = status.bandControl ? kModeBandControl : status.mode.value_or(kModeNone);
    if (mode < kModeCount) {
        f.mode = ModeCaption(mode);
    }
    return f;
}

Json TextOrNull(const std::optional<std::string>& text) {
    return text ? Json(*text) : Json(nullptr);
}

const char* LinkText(Link link) {
    switch (link) {
        case Link::Busy:
            return "busy";
        case Link::NoSwitch:
            return "no switch";
        case Link::Ok:
            break;
    }
    return "ok";
}

std::string Quoted(const std::string& s) {
    return "\"" + s + "\"";
}

}  // namespace

void TakeStatus(SwitchModel& model, StatusByte s) {
    model.on = s != NO_REPLY;
    if (s != NO_REPLY) {
        model.lastByte = s;
    }
}

bool IsKnownStatus(const SwitchModel& model, StatusByte s) {
    return model.on.value_or(false) && model.lastByte == s;
}

std::string StatusLine(const SwitchModel& model, const AntennaNames& names) {
    const Fields f = FieldsOf(model);
    const std::string unknown = "?";
    std::string line = "switch=" + f.onOff.value_or(unknown);
    line += " band=" + (f.noBand ? std::string("-") : f.band.value_or(unknown));
    line += " power=" + f.power.value_or(unknown);
    line += " antenna=" + (!f.antenna        ? unknown
                           : *f.antenna == 0 ? std::string("-")
                                             : std::to_string(*f.antenna));
    if (f.antenna && !names.Of(*f.antenna).empty()) {
        line += " name=" + Quoted(names.Of(*f.antenna));
    }
    line += " mode=" + (f.mode ? Quoted(*f.mode) : unknown);
    line += " byte=" + f.byte.value_or(unknown);
    if (model.link != Link::Ok) {
        line += std::string(" link=") + (model.link == Link::Busy ? "busy" : "\"no switch\"");
    }
    return line;
}

std::string StatusJson(const SwitchModel& model, const AntennaNames& names) {
    const Fields f = FieldsOf(model);
    Json named = Json::object();
    for (int a = 1; a <= 4; ++a) {
        if (!names.Of(a).empty()) {
            named[std::to_string(a)] = names.Of(a);
        }
    }
    const std::string& name = names.Of(f.antenna.value_or(0));
    Json status = Json::object();
    status["port"] = TextOrNull(model.port);
    status["switch"] = TextOrNull(f.onOff);
    status["band"] = TextOrNull(f.band);
    status["power"] = TextOrNull(f.power);
    status["antenna"] = f.antenna ? Json(*f.antenna) : Json(nullptr);
    status["antennaName"] = name.empty() ? Json(nullptr) : Json(name);
    status["mode"] = TextOrNull(f.mode);
    status["byte"] = TextOrNull(f.byte);
    status["link"] = LinkText(model.link);
    status["names"] = std::move(named);
    // A port path or a name need not be UTF-8: what is no UTF-8 becomes U+FFFD, never bad JSON.
    return status.dump(-1, ' ', false, Json::error_handler_t::replace);
}

}  // namespace ctl
