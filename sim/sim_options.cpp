// quorvan-switch-sim's options, one table for the parser and the usage.
#include "sim_options.h"

#include <algorithm>
#include <iterator>
#include <string_view>

#include "sim_words.h"

namespace {

using simtool::Options;
using simtool::ParseHexByte;
using simtool::ParseInt;

// Turns the command line into an Options value through a table whose entries pair an option's name
// with a function that checks and stores its value. ParseArgs looks up each option in that table
// and runs the entry's function, while Usage walks the same entries to build its text. Both take
// an empty value text as the mark of a flag.
struct Option {
    std::string_view name;
    std::string_view value;  // what the usage calls its value; empty for a flag
    // Takes the value (empty for a flag); false when it will not do.
    bool (*apply)(Options&, std::string_view);
};

// Ten hex digits become five bytes, two digits each: 1234010203 gives 12 34 01 02 03. ParseHexByte
// gets exactly two characters here, so it never strips a prefix, and a pair such as 0x is refused.
std::optional<std::array<std::uint8_t, 5>> ParseMap(std::string_view v) {
    if (v.size() != 10) {
        return std::nullopt;
    }
    std::array<std::uint8_t, 5> m{};
    for (std::size_t k = 0; k < m.size(); ++k) {
        const auto b = ParseHexByte(v.substr(2 * k, 2));
        if (!b) {
            return std::nullopt;
        }
        m[k] = *b;
    }
    return m;
}

constexpr Option kOptions[] = {
    {"--port-dir", "DIR",
     [](Options& o, std::string_view v) {
         o.portDir = std::string(v);
         return !v.empty();
     }},
    {"--com", "N",
     [](Options& o, std::string_view v) {
         const auto n = ParseInt(v, 1, 256);
         // A refused number leaves 0 here, but ParseArgs then drops the whole Options.
         o.com = static_cast<int>(n.value_or(0));
         return n.has_value();
     }},
    {"--paced", "",
     [](Options& o, std::string_view) {
         o.paced = true;
         return true;
     }},
    {"--band", "N",
     [](Options& o, std::string_view v) {
         const auto n = ParseInt(v, 0, 15);
         o.band = static_cast<int>(n.value_or(0));
         return n.has_value();
     }},
    {"--map", "HEX10",
     [](Options& o, std::string_view v) {
         o.map = ParseMap(v);
         return o.map.has_value();
     }},
    {"--mode", "N",
     [](Options& o, std::string_view v) {
         const auto n = ParseInt(v, 1, 6);
         o.mode = n ? std::optional<int>(static_cast<int>(*n)) : std::nullopt;
         return n.has_value();
     }},
    {"--log", "",
     [](Options& o, std::string_view) {
         o.log = true;
         return true;
     }},
};

}  // namespace

namespace simtool {

std::string Usage() {
    const std::string head = "usage: quorvan-switch-sim";
    std::string text = head;
    std::size_t lineStart = 0;
    for (const Option& opt : kOptions) {
        std::string item = "[" + std::string(opt.name);
        if (!opt.value.empty()) {
            item += " " + std::string(opt.value);
        }
        item += "]";
        // Counts the current line, a space and the item. With this table the first line is 87
        // columns long after --map; --mode would make it 98, so it starts a new line, indented by
        // the head's 25 columns.
        if (text.size() - lineStart + 1 + item.size() > 90) {
            text += "\n" + std::string(head.size(), ' ');
            lineStart = text.size() - head.size();
        }
        text += " " + item;
    }
    return text + "\n";
}

std::optional<Options> ParseArgs(int argc, char** argv) {
    Options o;
    for (int i = 1; i < argc; ++i) {
        const std::string_view a = argv[i];
        const auto opt = std::find_if(std::begin(kOptions), std::end(kOptions),
                                      [a](const Option& k) { return k.name == a; });
        if (opt == std::end(kOptions)) {
            return std::nullopt;
        }
        std::string_view value;
        if (!opt->value.empty()) {
            if (i + 1 >= argc) {
                return std::nullopt;
            }
            // The next word is the value whatever it looks like: --port-dir --log names a
            // directory.
            value = argv[++i];
        }
        if (!opt->apply(o, value)) {
            return std::nullopt;
        }
    }
    return o;
}

}  // namespace simtool
