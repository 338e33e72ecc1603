// One look at the switch, the same for status, status --watch and serve's poll; and the status
// command made of it.
#pragma once

#include <string>

#include "args.h"
#include "names.h"
#include "switch_state.h"

namespace ctl {

enum class Look {
    Taken,      // the byte is in the model
    NoAnswer,   // the switch did not answer: the model says Off
    Unsteady,   // two answers in a row differed: neither is taken, the model stays as it was
    Held,       // other programs held the port throughout the wait: the model's link is busy
    Gone,       // the port no longer exists (the caller says what that means)
    NotOpened,  // the port could not be opened for another reason (in `why`)
};

// Opens model.port, waiting up to kBusyMarkMs while another program holds it, and asks the
// status. A byte that is not the one known (IsKnownStatus) is asked again at once, in an opening
// of its own, and taken only when both answers agree: a byte left over from a cut-off answer to
// an earlier request is not taken for the status. `why` says what went wrong.
Look LookAtSwitch(SwitchModel& model, std::string& why);

// status, once or with --watch: the exit code.
int RunStatus(const Options& options, const std::string& port, const AntennaNames& names);

}  // namespace ctl
