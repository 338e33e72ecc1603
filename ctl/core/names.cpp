/*
 * Reads the antenna names from the user's file and finds an antenna by its name. LoadAntennaNames
 * chooses the path, gets the text and checks its size; ParseAntennaNames then takes it line by
 * line through ParseLine and NameFault. The checking helpers return a reason, and an empty string
 * means no fault. Names are stored as written and folded only to be compared. An empty entry means
 * no name is set, which holds because an empty name is refused.
 */
#include "names.h"

#include "utf8.h"

namespace ctl {
namespace {

// The result is a view into the caller's text and lives no longer than that text.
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
    // "20M Yagi" and "20m yagi" become equal, while "É" and "é" stay different.
    std::string out(s);
    for (char& c : out) {
        if (c >= 'A' && c <= 'Z') {
            c = static_cast<char>(c - 'A' + 'a');
        }
    }
    return out;
}

// Why the characters of `name` make no name (read strictly as UTF-8), or its length in
// characters. A name must show: one of invisible characters only would be no name to read.
std::string CharactersFault(std::string_view name, std::size_t& length) {
    // Counts decoded characters, not bytes: "é" as a single character takes two bytes and adds 1.
    // The count is complete only when no fault is returned.
    length = 0;
    bool shows = false;
    while (!name.empty()) {
        const std::optional<Utf8Char> c = DecodeUtf8(name);
        if (!c) {
            return "the name is not UTF-8 text";
        }
        if (IsControl(c->code)) {
            return "the name has a control character";
        }
        if (IsBidiControl(c->code)) {
            return "the name has a character that turns the text around (U+202A to U+202E, "
                   "U+2066 to U+2069)";
        }
        // One visible character anywhere is enough.
        shows = shows || !IsInvisible(c->code);
        ++length;
        name.remove_prefix(c->size);
    }
    return shows ? "" : "the name shows nothing: it has invisible characters only";
}

// Why `name` is no name; empty when it is one.
std::string NameFault(std::string_view name) {
    // Must come first: an empty name would pass the digits-only test further down and be called
    // select's own word.
    if (name.empty()) {
        return "the name is empty";
    }
    for (const char c : name) {
        // Plain char may be signed; without the cast the bytes of UTF-8 text would be negative and
        // pass for control characters.
        const auto u = static_cast<unsigned char>(c);
        if (u < 0x20 || u == 0x7F) {
            return "the name has a control character";
        }
        if (c == '"') {
            return "the name has a '\"' (status prints it in quotes)";
        }
    }
    std::size_t length = 0;
    if (std::string fault = CharactersFault(name, length); !fault.empty()) {
        return fault;
    }
    if (length > kMaxNameLength) {
        return "the name is longer than " + std::to_string(kMaxNameLength) + " characters";
    }
    // A name like "3" could never be told from antenna 3 in select. "40" is refused as well, being
    // digits only, but "40m" is a name.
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
    // The first '=' splits the line, so a name may hold one: "1 = A=B" names antenna 1 "A=B".
    const auto eq = line.find('=');
    if (eq == std::string_view::npos) {
        return "no '=': a line is ANTENNA = NAME, e.g. 1 = 20m Yagi";
    }
    const std::string_view number = Trim(line.substr(0, eq));
    // Exactly one digit: "01", "5" and an empty number are all refused.
    if (number.size() != 1 || number[0] < '1' || number[0] > '4') {
        return "'" + std::string(number) + "' is no antenna: 1 to 4";
    }
    antenna = number[0] - '0';
    name = Trim(line.substr(eq + 1));
    // `names` holds the lines before this one, so the error falls on the second naming.
    if (!names.Of(antenna).empty()) {
        return "antenna " + std::to_string(antenna) + " is named twice";
    }
    if (std::string fault = NameFault(name); !fault.empty()) {
        return fault;
    }
    // The line's own antenna needs no exception here, as it was just found to have no name.
    for (int other = 1; other <= 4; ++other) {
        if (!names.Of(other).empty() && Folded(names.Of(other)) == Folded(name)) {
            return "antenna " + std::to_string(other) + " has that name already";
        }
    }
    return "";
}

// For example: the names are 1 "20m Yagi", 3 "Vertical".
std::string Listed(const AntennaNames& names) {
    std::string list;
    for (int a = 1; a <= 4; ++a) {
        if (!names.Of(a).empty()) {
            list += (list.empty() ? "" : ", ") + std::to_string(a) + " \"" + names.Of(a) + "\"";
        }
    }
    return list.empty() ? "no antenna has a name" : "the names are " + list;
}

}  // namespace

// The empty string is static so that the reference returned for a number out of range stays valid.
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
    // Filled in place of `names`, which therefore keeps its old content when a line is refused.
    AntennaNames parsed;
    if (text.substr(0, 3) == "\xEF\xBB\xBF") {
        text.remove_prefix(3);  // the mark some Windows editors put before UTF-8 text
    }
    int lineNumber = 0;
    while (!text.empty()) {
        // Counted before blank lines and comments are skipped, so that the error gives the line an
        // editor shows.
        ++lineNumber;
        const auto end = text.find('\n');
        std::string_view line = text.substr(0, end);
        // The last line may lack its newline; then the whole rest is taken and the loop ends.
        text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
        // A file with Windows line ends leaves a '\r' here, which Trim does not remove.
        if (!line.empty() && line.back() == '\r') {
            line.remove_suffix(1);
        }
        line = Trim(line);
        // '#' makes a comment only at the start of a line: in "1 = Yagi # old" it belongs to the
        // name.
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
    // Cleared first, so any failure leaves no names rather than earlier ones.
    names = AntennaNames{};
    const std::string path = given ? *given : DefaultNamesPath();
    if (path.empty()) {
        return true;  // no place for a per-user file (no home)
    }
    std::string text;
    bool missing = false;
    if (!ReadNamesFile(path, text, missing, error)) {
        // Only the per-user file may be missing. The read has left its reason in `error`, which
        // must not outlive a success.
        if (missing && !given) {
            error.clear();
            return true;
        }
        return false;
    }
    // Works because the read goes one byte past the bound: 65536 bytes pass, 65537 do not.
    if (text.size() > kMaxNamesFileBytes) {
        error = path + ": larger than " + std::to_string(kMaxNamesFileBytes / 1024) +
                " KiB, not a names file";
        return false;
    }
    return ParseAntennaNames(text, path, names, error);
}

bool AntennaByName(const AntennaNames& names, std::string_view text, int& antenna,
                   std::string& error) {
    // Trimmed and folded as the file's names are, so spaces around the argument do no harm.
    const std::string wanted = Folded(Trim(text));
    int found = 0;
    int fits = 0;
    for (int a = 1; a <= 4; ++a) {
        if (!names.Of(a).empty() && Folded(names.Of(a)) == wanted) {
            found = a;
            ++fits;
        }
    }
    // `antenna` is set only for a single match. Counting them all, not stopping at the first, is
    // what tells an ambiguous name from a known one.
    if (fits == 1) {
        antenna = found;
        return true;
    }
    error = std::string(fits == 0 ? "unknown" : "ambiguous") + " antenna \"" + std::string(text) +
            "\": " + Listed(names);
    return false;
}

}  // namespace ctl
