#include "radio_info.h"

#include <pugixml.hpp>

#include <algorithm>
#include <cctype>

namespace ctl {
namespace {

std::string_view Trimmed(std::string_view s) {
    const auto space = [](char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; };
    while (!s.empty() && space(s.front())) {
        s.remove_prefix(1);
    }
    while (!s.empty() && space(s.back())) {
        s.remove_suffix(1);
    }
    return s;
}

// A whole number of at most 12 digits (tens of Hz up to 10 THz is plenty).
std::optional<std::int64_t> Number(std::string_view text) {
    text = Trimmed(text);
    if (text.empty() || text.size() > 12 ||
        !std::ranges::all_of(text, [](char c) { return c >= '0' && c <= '9'; })) {
        return std::nullopt;
    }
    std::int64_t n = 0;
    for (const char c : text) {
        n = n * 10 + (c - '0');
    }
    return n;
}

// N1MM writes True and False; .NET's serializer true and false; XML Schema allows 1 and 0.
std::optional<bool> Boolean(std::string_view text) {
    text = Trimmed(text);
    const auto is = [&](std::string_view word) {
        return text.size() == word.size() &&
               std::equal(text.begin(), text.end(), word.begin(), [](char a, char b) {
                   return std::tolower(static_cast<unsigned char>(a)) == b;
               });
    };
    if (is("true") || text == "1") {
        return true;
    }
    if (is("false") || text == "0") {
        return false;
    }
    return std::nullopt;
}

// The fields of a RadioInfo root; the first missing or unreadable one is the fault.
class Fields {
  public:
    explicit Fields(pugi::xml_node root) : root_(root) {}

    bool Has(const char* name) const { return root_.child(name) != nullptr; }

    std::int64_t Number(const char* name, bool required = true) {
        if (!Has(name)) {
            Missing(name, required);
            return 0;
        }
        const std::optional<std::int64_t> n = ctl::Number(root_.child(name).child_value());
        if (!n) {
            Bad(name, "a whole number");
        }
        return n.value_or(0);
    }

    bool Boolean(const char* name, bool required = true) {
        if (!Has(name)) {
            Missing(name, required);
            return false;
        }
        const std::optional<bool> b = ctl::Boolean(root_.child(name).child_value());
        if (!b) {
            Bad(name, "True or False");
        }
        return b.value_or(false);
    }

    const std::string& Why() const { return why_; }

  private:
    void Missing(const char* name, bool required) {
        if (required && why_.empty()) {
            why_ = std::string("a RadioInfo without ") + name;
        }
    }
    void Bad(const char* name, const char* wanted) {
        if (why_.empty()) {
            why_ = std::string("a RadioInfo whose ") + name + " '" +
                   std::string(Trimmed(root_.child(name).child_value())).substr(0, 40) +
                   "' is not " + wanted;
        }
    }

    pugi::xml_node root_;
    std::string why_;
};

ParsedPacket Fault(PacketFault fault, std::string why) {
    ParsedPacket p;
    p.fault = fault;
    p.why = std::move(why);
    return p;
}

ParsedPacket FromRoot(const pugi::xml_node& root) {
    Fields fields(root);
    RadioInfo info;
    info.radioNr = static_cast<int>(fields.Number("RadioNr"));
    const std::int64_t freq = fields.Number("Freq");
    const std::int64_t txFreq = fields.Number("TXFreq", false);
    info.transmitting = fields.Boolean("IsTransmitting");
    info.split = fields.Boolean("IsSplit", false);
    // A logger with one radio may leave the active one out: it is this one.
    info.activeRadioNr = fields.Has("ActiveRadioNr")
                             ? static_cast<int>(fields.Number("ActiveRadioNr"))
                             : info.radioNr;
    if (!fields.Why().empty()) {
        return Fault(PacketFault::BadFields, fields.Why());
    }
    if (info.radioNr < 1 || info.activeRadioNr < 1) {
        return Fault(PacketFault::BadFields, "a RadioInfo with a radio number below 1");
    }
    if (freq == 0 && txFreq == 0) {
        return Fault(PacketFault::NoFrequency, "");
    }
    info.rxHz = freq * 10;
    // Without a transmit frequency, one that is not split transmits where it receives.
    info.txHz = txFreq != 0 ? txFreq * 10 : info.split ? 0 : info.rxHz;
    if (info.txHz == 0) {
        return Fault(PacketFault::BadFields, "a RadioInfo that is split without a TXFreq");
    }
    ParsedPacket p;
    p.info = info;
    return p;
}

}  // namespace

ParsedPacket ParseRadioInfo(std::string_view bytes) {
    if (bytes.size() > kMaxPacketBytes) {
        return Fault(PacketFault::TooLarge,
                     "a packet of " + std::to_string(bytes.size()) + " bytes, over 64 KiB");
    }
    pugi::xml_document doc;
    const pugi::xml_parse_result parsed = doc.load_buffer(bytes.data(), bytes.size());
    if (!parsed) {
        return Fault(PacketFault::NotXml, std::string("a packet that is not well-formed XML (") +
                                              parsed.description() + " at byte " +
                                              std::to_string(parsed.offset) + ")");
    }
    const pugi::xml_node root = doc.document_element();
    if (root == nullptr) {
        return Fault(PacketFault::NotXml, "a packet that is not well-formed XML (no element)");
    }
    if (std::string_view(root.name()) != "RadioInfo") {
        return Fault(PacketFault::Other, "");
    }
    return FromRoot(root);
}

}  // namespace ctl
