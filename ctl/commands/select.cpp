// quorvan-ctl select: an antenna, none or band control, and the status that shows it in force.
#include <string>

#include "client.h"
#include "commands.h"

namespace ctl {

int Select(const Options& options, const std::string& portName) {
    std::string why;
    switch (SendSelect(portName, options.selection, why)) {
        case Sent::Ok:
            return kExitOk;
        case Sent::NotOpened:
            Fail(portName, why);
            return kExitPort;
        case Sent::NoAnswer:
        case Sent::NotSelected:
            Fail(portName, why);
            return kExitAnswer;
    }
    return kExitAnswer;
}

}  // namespace ctl
