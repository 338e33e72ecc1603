/*
 * Turns the bytes of one datagram into a reading or a fault with its reason. ParseRadioInfo checks
 * size, XML and root name in turn, then FromRoot reads the elements through Fields. A Fields
 * reader that fails returns 0 or false and notes why, so FromRoot must check Why before it trusts
 * the values. A bad Antenna takes a separate path through antennaWhy and leaves the reading
 * standing.
 */
#include "radio_info.h"

#include <pugixml.hpp>

#include <algorithm>
#include <cctype>

namespace ctl {
namespace {

std::string_view Trimmed(std::string_view s) {
    // The cast matters: isspace is undefined for a negative char, which a byte above 127 can be.
    const auto space = [](char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; };
    while (!s.empty() && space(s.front())) {
        s.remove_prefix(1);
    }
    while (!s.empty() && space(s.back())) {
        s.remove_suffix(1);
    }
    return s;
}

bool Digits(std::string_view text) {
    // all_of holds for an empty text, hence the first test. Signs and decimal points fail, so
    // negative numbers never get through.
    return !text.empty() && std::ranges::all_of(text, [](char c) { return c >= '0' && c <= '9'; });
}

// The whole number as sent, when it is one from low to high: checked on the digits, before any
// conversion could wrap it.
std::optional<std::int64_t> Number(std::string_view text, std::int64_t low, std::int64_t high) {
    text = Trimmed(text);
    // Leading zeros would spoil the length test below; the last digit stays, so "000" becomes "0".
    while (text.size() > 1 && text.front() == '0') {
        text.remove_prefix(1);
    }
    const std::string most = std::to_string(high);
    // Digit strings of equal length compare as their numbers do. With high 32, "7" is shorter and
    // passes, "33" compares greater and fails, and "100" is too long.
    if (!Digits(text) || text.size() > most.size() ||
        (text.size() == most.size() && text > std::string_view(most))) {
        return std::nullopt;
    }
    std::int64_t n = 0;
    for (const char c : text) {
        n = n * 10 + (c - '0');
    }
    return n >= low ? std::optional<std::int64_t>(n) : std::nullopt;
}

// N1MM writes True and False; .NET's serializer true and false; XML Schema allows 1 and 0.
std::optional<bool> Boolean(std::string_view text) {
    text = Trimmed(text);
    const auto is = [&](std::string_view word) {
        return text.size() == word.size() &&
               std::equal(text.begin(), text.end(), word.begin(), [](char a, char b) {
                   // Only the packet's side is lowered, so the words passed to `is` must be
                   // lower-case.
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
    // root_ is a handle into the parsed document, which must outlive this object.
    explicit Fields(pugi::xml_node root) : root_(root) {}

    bool Has(const char* name) const { return root_.child(name) != nullptr; }

    // A radio number, 1 to kMaxRadioNr.
    int Radio(const char* name) {
        if (!Has(name)) {
            Missing(name, true);
            return 0;
        }
        const auto n = ctl::Number(root_.child(name).child_value(), 1, kMaxRadioNr);
        if (!n) {
            Bad(name, "a radio number 1 to " + std::to_string(kMaxRadioNr));
        }
        return static_cast<int>(n.value_or(0));
    }

    // A frequency in tens of Hz, 0 to kMaxFreq.
    std::int64_t Freq(const char* name, bool required = true) {
        // `required` excuses absence only: a TXFreq that is present but empty or not a number is
        // still a fault.
        if (!Has(name)) {
            Missing(name, required);
            return 0;
        }
        const auto n = ctl::Number(root_.child(name).child_value(), 0, kMaxFreq);
        if (!n) {
            Bad(name, "a whole number of tens of Hz up to 300 GHz");
        }
        return n.value_or(0);
    }

    // A number 0 to `high` that the packet may leave out, or send empty; `why` says what else it
    // sent.
    std::optional<int> Optional(const char* name, int high, std::string& why) const {
        if (!Has(name) || Trimmed(root_.child(name).child_value()).empty()) {
            return std::nullopt;
        }
        const auto n = ctl::Number(root_.child(name).child_value(), 0, high);
        if (!n) {
            // Goes to the caller's string, not why_, so a bad value here does not fail the whole
            // packet.
            why = BadText(name, "a number 0 to " + std::to_string(high));
        }
        return n ? std::optional<int>(static_cast<int>(*n)) : std::nullopt;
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
    std::string BadText(const char* name, const std::string& wanted) const {
        return std::string("a RadioInfo whose ") + name + " '" +
               std::string(Trimmed(root_.child(name).child_value())).substr(0, 40) + "' is not " +
               wanted;
    }
    void Bad(const char* name, const std::string& wanted) {
        if (why_.empty()) {
            why_ = BadText(name, wanted);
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
    // The order of the reads decides which fault is told: without RadioNr and Freq, the reason
    // names RadioNr.
    info.radioNr = fields.Radio("RadioNr");
    const std::int64_t freq = fields.Freq("Freq");
    const std::int64_t txFreq = fields.Freq("TXFreq", false);
    info.transmitting = fields.Boolean("IsTransmitting");
    info.split = fields.Boolean("IsSplit", false);
    std::string antennaWhy;
    info.antenna = fields.Optional("Antenna", kMaxAntennaCode, antennaWhy);
    // A logger with one radio may leave the active one out: it is this one.
    info.activeRadioNr = fields.Has("ActiveRadioNr") ? fields.Radio("ActiveRadioNr") : info.radioNr;
    // Must come before the zero test: an unreadable Freq also reads as 0 and would pass for
    // NoFrequency, which carries no reason.
    if (!fields.Why().empty()) {
        return Fault(PacketFault::BadFields, fields.Why());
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
    // Can be set beside a good info, with fault still None; the caller decides whether it counts.
    p.antennaWhy = std::move(antennaWhy);
    return p;
}

}  // namespace

ParsedPacket ParseRadioInfo(std::string_view bytes) {
    if (bytes.size() > kMaxPacketBytes) {
        return Fault(PacketFault::TooLarge,
                     "a packet of " + std::to_string(bytes.size()) + " bytes, over 64 KiB");
    }
    pugi::xml_document doc;
    // load_buffer parses its own copy and doc ends with this call, so the result must hold values,
    // not nodes.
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
    // Tested after the parse, so a broken packet of another kind is NotXml, not Other.
    if (std::string_view(root.name()) != "RadioInfo") {
        return Fault(PacketFault::Other, "");
    }
    return FromRoot(root);
}

}  // namespace ctl
