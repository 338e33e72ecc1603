// quorvan-ctl --help: the commands' forms from the table, between the usage line and the rest.
#include <algorithm>
#include <string>
#include <string_view>
#include <vector>

#include "ports.h"
#include "table.h"

namespace ctl {
namespace {

// The help text names the ports and the devices they are.
static_assert(kMaxPortNumber == 16);

// Ends right after "commands:" and its newline, because HelpText appends the first command's form
// directly.
const char* const kHelpHead =
    "usage: quorvan-ctl [-p PORT] COMMAND [ARGS]\n"
    "\n"
    "Operates the Quorvan antenna switch from the command line.\n"
    "\n"
    "commands:\n";

// Just the commands' forms come from the table. The options, port rules and exit codes here are
// fixed text, to be changed by hand along with the code they describe.
const char* const kHelpTail =
    "\n"
    "options:\n"
    "  -p, --port PORT            the port: ComN or a device path (also -pComN, --port=ComN)\n"
    "  -j, --json                 status, map and ports: JSON\n"
    "  -w, --watch                status: every change until interrupted\n"
    "  --names FILE               the antenna names from FILE (also --names=FILE)\n"
    "  -h, --help                 this text\n"
    "  -V, --version              the version\n"
    "Letters go together: -jw is -j -w.\n"
    "\n"
    "The port: -p PORT, else $QUORVAN_PORT, else the first port on which the switch\n"
    "answers. Com1-Com8 are /dev/ttyUSB0-7, Com9-Com12 /dev/ttyACM0-3, Com13-Com16\n"
    "/dev/ttyS0-3. A port may also be an absolute path (/dev/ttyUSB9,\n"
    "/dev/serial/by-id/usb-...); its directory must not be writable by group or others,\n"
    "and it, the entry and the directories above it must be this user's or root's.\n"
    "/dev/ptmx and the console are no port. With QUORVAN_PORT_DIR set, ComN is\n"
    "$QUORVAN_PORT_DIR/comN, and find's other ports are the ttyUSBn and ttyACMn in that\n"
    "directory, not in /dev.\n"
    "A port that another program holds is waited for up to 2 seconds.\n"
    "\n"
    "Antenna names: a line such as \"1 = 20m Yagi\" for each antenna named (1 to 4, a name\n"
    "of up to 40 characters; lines beginning with # are comments), from --names FILE, else\n"
    "$XDG_CONFIG_HOME/quorvan/antennas or ~/.config/quorvan/antennas (on Windows\n"
    "%APPDATA%\\Quorvan\\antennas.txt) when it exists. status and map show them beside the\n"
    "numbers; select takes a name in any case. A file that does not parse, a name that\n"
    "is not strict UTF-8 or would not show as it reads, and a file that is not a regular\n"
    "file are a usage error.\n"
    "\n"
    "QUORVAN_TRACE=FILE appends a line per exchange with the switch to FILE (time, port,\n"
    "bytes sent and received, how it ended, milliseconds).\n"
    "\n"
    "SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGUSR1, SIGUSR2 and SIGALRM end it at once, the port\n"
    "given back as it was found; the exit code is then 128 plus the signal's number. serve\n"
    "first stops cleanly (the exchange under way ends); a second signal ends it at once.\n"
    "On Windows the ports are COM1 to COM256, find and ports take those Windows lists, and\n"
    "Ctrl+C, Ctrl+Break and closing the console end it at once, the port closed, with 130,\n"
    "131 and 129; release has nothing to do (exit 2).\n"
    "\n"
    "exit codes: 0 done; 2 usage, or a UDP port that follow cannot listen on; 3 no switch\n"
    "found; 4 port busy or not openable (or not released); 5 no answer or a wrong answer from\n"
    "the switch; 6 the output could not be written; 7 service: refused by the service\n"
    "manager, or not as asked (installed already, not installed).\n";

// The commands' usage in the first column, what they do in the second.
constexpr std::size_t kUsageColumn = 2;
// Leaves room for usages of up to 25 characters beside their text: 2 of indent, 25, and a gap of 2
// make 29.
constexpr std::size_t kTextColumn = 29;

// The lines of a text, '\n' between them.
std::vector<std::string_view> Lines(std::string_view text) {
    // The views point into the text passed in, which has to outlive them.
    std::vector<std::string_view> lines;
    // With <=, an empty text gives one empty line and a text ending in '\n' gives an empty last
    // one. For "a\nb", from goes 0, 2, 4 and the loop ends after "b".
    for (std::size_t from = 0; from <= text.size();) {
        // find gives npos on the last line; min turns that into the end of the text, and from then
        // passes the size.
        const std::size_t to = std::min(text.find('\n', from), text.size());
        lines.push_back(text.substr(from, to - from));
        from = to + 1;
    }
    return lines;
}

// A usage line takes the first line of the text beside it when there is room for a gap of
// two; a longer one stands alone, the text below it.
void AddForm(std::string& help, const HelpForm& form) {
    const std::vector<std::string_view> text = Lines(form.text);
    // Index of the next text line to place, shared by both loops, so that each line is written
    // once and in order.
    std::size_t next = 0;
    for (const std::string_view usage : Lines(form.usage)) {
        help += std::string(kUsageColumn, ' ') + std::string(usage);
        // This test also keeps the unsigned subtraction below from wrapping. "select
        // 1|2|3|4|none|band" has 24 characters: 2 + 24 + 2 is 28, so it fits and gets 29 - 2 - 24
        // = 3 spaces.
        if (kUsageColumn + usage.size() + 2 <= kTextColumn && next < text.size()) {
            help += std::string(kTextColumn - kUsageColumn - usage.size(), ' ');
            help += text[next++];
        }
        help += "\n";
    }
    // Writes what found no place beside a usage line. For map set, two usage lines take two of the
    // three text lines and the third comes here; where no usage line is short enough, the whole
    // text does.
    for (; next < text.size(); ++next) {
        help += std::string(kTextColumn, ' ') + std::string(text[next]) + "\n";
    }
}

}  // namespace

// The order of the entries, and of the forms within each, is the order on the screen.
std::string HelpText(std::span<const CommandEntry> commands) {
    std::string help = kHelpHead;
    for (const CommandEntry& entry : commands) {
        for (const HelpForm& form : entry.help) {
            AddForm(help, form);
        }
    }
    return help + kHelpTail;
}

}  // namespace ctl
