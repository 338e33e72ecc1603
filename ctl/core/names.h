// The names a station gives its antennas ("1 = 20m Yagi"), for quorvan-ctl's output and for
// select NAME. The switch knows numbers only; the names are the user's file.
#pragma once

#include <array>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace ctl {

struct AntennaNames {
    std::array<std::string, 5> name;  // [1] to [4]; empty where none is set

    // The name of antenna 1 to 4; empty for none set and for any other number.
    const std::string& Of(int antenna) const;
    bool Empty() const;
};

// What a names file may hold: a bound on its size, and on a name's length in characters.
inline constexpr std::size_t kMaxNamesFileBytes = std::size_t{64} * 1024;
inline constexpr std::size_t kMaxNameLength = 40;

// The file `name` in the per-user folder: $XDG_CONFIG_HOME/quorvan (else ~/.config/quorvan), on
// Windows %APPDATA%\Quorvan; empty when the system tells no such folder. names_posix.cpp,
// names_windows.cpp.
std::string UserConfigFile(const std::string& name);

// The per-user file: $XDG_CONFIG_HOME/quorvan/antennas (else ~/.config/quorvan/antennas), on
// Windows %APPDATA%\Quorvan\antennas.txt.
std::string DefaultNamesPath();

// The text of the names file at `path`, read up to one byte past kMaxNamesFileBytes so that the
// caller tells a file over the bound (names_posix.cpp, names_windows.cpp). A regular file only,
// opened without waiting: a FIFO or a named pipe would hold the command until something wrote to
// it. False with one line naming the file in `error`; `missing` tells a file that is not there.
bool ReadNamesFile(const std::string& path, std::string& text, bool& missing, std::string& error);

// Reads --names FILE when given, else the per-user file. A per-user file that does not exist is
// no names; a given file that cannot be read, and a file that does not parse, are false with one
// line naming the file (and the line) in `error`.
bool LoadAntennaNames(const std::optional<std::string>& given, AntennaNames& names,
                      std::string& error);

// select NAME: the antenna whose name is `text` in any case. False with a line that lists the
// names when none or more than one fits.
bool AntennaByName(const AntennaNames& names, std::string_view text, int& antenna,
                   std::string& error);

// The text of a names file called `file` (for the error line "FILE:LINE: reason"). Besides the
// rules of the file's lines, a name that two antennas share in any case is refused here, and so
// is one that select would read as its own word (digits only, none, band). A name is strict
// UTF-8 text that shows on a terminal as it reads: no control character (C0, DEL, C1), none that
// turns the text around, not of invisible characters only.
bool ParseAntennaNames(std::string_view text, const std::string& file, AntennaNames& names,
                       std::string& error);

}  // namespace ctl
