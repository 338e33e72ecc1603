#include "names.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>

namespace ctl {
namespace {

std::string_view Trim(std::string_view s) {
    const auto blank = [](char c) { return c == ' ' || c == '\t'; };
    while (!s.empty() && blank(s.front())) {
        s.remove_prefix(1);
    }
    while (!s.empty() && blank(s.back())) {
        s.remove_suffix(1);
    }
    return s;
}

// ASCII letters folded; other bytes (UTF-8 text) compared as they are.
std::string Folded(std::string_view s) {
    std::string out(s);
    for (char& c : out) {
        if (c >= 'A' && c <= 'Z') {
            c = static_cast<char>(c - 'A' + 'a');
        }
    }
    return out;
}

// The characters of well-formed UTF-8 text; none when it is not.
std::optional<std::size_t> Utf8Length(std::string_view s) {
    std::size_t count = 0;
    for (std::size_t i = 0; i < s.size(); ++count) {
        const auto lead = static_cast<unsigned char>(s[i]);
        const std::size_t more = lead < 0x80                   ? 0
                                 : lead >= 0xC2 && lead < 0xE0 ? 1
                                 : lead >= 0xE0 && lead < 0xF0 ? 2
                                 : lead >= 0xF0 && lead < 0xF5 ? 3
                                                               : 4;
        if (more == 4 || i + more >= s.size()) {
            return std::nullopt;
        }
        for (std::size_t k = 1; k <= more; ++k) {
            if ((static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80) {
                return std::nullopt;
            }
        }
        i += more + 1;
    }
    return count;
}

// Why `name` is no name; empty when it is one.
std::string NameFault(std::string_view name) {
    if (name.empty()) {
        return "the name is empty";
    }
    for (const char c : name) {
        const auto u = static_cast<unsigned char>(c);
        if (u < 0x20 || u == 0x7F) {
            return "the name has a control character";
        }
        if (c == '"') {
            return "the name has a '\"' (status prints it in quotes)";
        }
    }
    const auto length = Utf8Length(name);
    if (!length) {
        return "the name is not UTF-8 text";
    }
    if (*length > kMaxNameLength) {
        return "the name is longer than " + std::to_string(kMaxNameLength) + " characters";
    }
    const std::string folded = Folded(name);
    if (folded == "none" || folded == "band" ||
        folded.find_first_not_of("0123456789") == std::string::npos) {
        return "'" + std::string(name) + "' is select's own word (1-4, none, band), not a name";
    }
    return "";
}

// One line that is neither blank nor a comment; why not, empty when it names an antenna.
std::string ParseLine(std::string_view line, const AntennaNames& names, int& antenna,
                      std::string_view& name) {
    const auto eq = line.find('=');
    if (eq == std::string_view::npos) {
        return "no '=': a line is ANTENNA = NAME, e.g. 1 = 20m Yagi";
    }
    const std::string_view number = Trim(line.substr(0, eq));
    if (number.size() != 1 || number[0] < '1' || number[0] > '4') {
        return "'" + std::string(number) + "' is no antenna: 1 to 4";
    }
    antenna = number[0] - '0';
    name = Trim(line.substr(eq + 1));
    if (!names.Of(antenna).empty()) {
        return "antenna " + std::to_string(antenna) + " is named twice";
    }
    if (std::string fault = NameFault(name); !fault.empty()) {
        return fault;
    }
    for (int other = 1; other <= 4; ++other) {
        if (!names.Of(other).empty() && Folded(names.Of(other)) == Folded(name)) {
            return "antenna " + std::to_string(other) + " has that name already";
        }
    }
    return "";
}

std::string Listed(const AntennaNames& names) {
    std::string list;
    for (int a = 1; a <= 4; ++a) {
        if (!names.Of(a).empty()) {
            list += (list.empty() ? "" : ", ") + std::to_string(a) + " \"" + names.Of(a) + "\"";
        }
    }
    return list.empty() ? "no antenna has a name" : "the names are " + list;
}

struct FileCloser {
    void operator()(std::FILE* f) const { std::fclose(f); }
};

// The file's text, at most kMaxNamesFileBytes. `missing` tells a file that is not there.
bool ReadNamesFile(const std::string& path, std::string& text, bool& missing, std::string& error) {
    missing = false;
    const std::unique_ptr<std::FILE, FileCloser> file(std::fopen(path.c_str(), "rb"));
    if (!file) {
        missing = errno == ENOENT || errno == ENOTDIR;
        error = path + ": cannot be read: " + std::strerror(errno);
        return false;
    }
    text.resize(kMaxNamesFileBytes + 1);
    const std::size_t got = std::fread(text.data(), 1, text.size(), file.get());
    if (std::ferror(file.get())) {
        error = path + ": cannot be read: " + std::strerror(errno);
        return false;
    }
    if (got > kMaxNamesFileBytes) {
        error = path + ": larger than " + std::to_string(kMaxNamesFileBytes / 1024) +
                " KiB, not a names file";
        return false;
    }
    text.resize(got);
    return true;
}

}  // namespace

const std::string& AntennaNames::Of(int antenna) const {
    static const std::string none;
    return antenna >= 1 && antenna <= 4 ? name[static_cast<std::size_t>(antenna)] : none;
}

bool AntennaNames::Empty() const {
    for (int a = 1; a <= 4; ++a) {
        if (!Of(a).empty()) {
            return false;
        }
    }
    return true;
}

bool ParseAntennaNames(std::string_view text, const std::string& file, AntennaNames& names,
                       std::string& error) {
    AntennaNames parsed;
    if (text.substr(0, 3) == "\xEF\xBB\xBF") {
        text.remove_prefix(3);  // the mark some Windows editors put before UTF-8 text
    }
    int lineNumber = 0;
    while (!text.empty()) {
        ++lineNumber;
        const auto end = text.find('\n');
        std::string_view line = text.substr(0, end);
        text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
        if (!line.empty() && line.back() == '\r') {
            line.remove_suffix(1);
        }
        line = Trim(line);
        if (line.empty() || line[0] == '#') {
            continue;
        }
        int antenna = 0;
        std::string_view name;
        if (const std::string why = ParseLine(line, parsed, antenna, name); !why.empty()) {
            error = file;
            error += ":" + std::to_string(lineNumber) + ": " + why;
            return false;
        }
        parsed.name[static_cast<std::size_t>(antenna)] = std::string(name);
    }
    names = parsed;
    return true;
}

bool LoadAntennaNames(const std::optional<std::string>& given, AntennaNames& names,
                      std::string& error) {
    names = AntennaNames{};
    const std::string path = given ? *given : DefaultNamesPath();
    if (path.empty()) {
        return true;  // no place for a per-user file (no home)
    }
    std::string text;
    bool missing = false;
    if (!ReadNamesFile(path, text, missing, error)) {
        if (missing && !given) {
            error.clear();
            return true;
        }
        return false;
    }
    return ParseAntennaNames(text, path, names, error);
}

bool AntennaByName(const AntennaNames& names, std::string_view text, int& antenna,
                   std::string& error) {
    const std::string wanted = Folded(Trim(text));
    int found = 0;
    int fits = 0;
    for (int a = 1; a <= 4; ++a) {
        if (!names.Of(a).empty() && Folded(names.Of(a)) == wanted) {
            found = a;
            ++fits;
        }
    }
    if (fits == 1) {
        antenna = found;
        return true;
    }
    error = std::string(fits == 0 ? "unknown" : "ambiguous") + " antenna \"" + std::string(text) +
            "\": " + Listed(names);
    return false;
}

}  // namespace ctl
