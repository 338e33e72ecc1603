/*
 * Asks the switch for its status byte and turns the result into a printed line and an exit code.
 * Each query opens and closes the port, and a byte not yet known is queried twice before it enters
 * the SwitchModel. A single status starts from an empty model; the watch keeps its model between
 * looks and prints when the rendered line changes.
 */
#include "switch_poll.h"

#include <cstdio>

#include "client.h"
#include "status.h"

namespace ctl {
namespace {

std::string Hex(StatusByte b) {
    char buf[3];
    std::snprintf(buf, sizeof buf, "%02X", b);
    return buf;
}

// One opening, one status query; `failed` is set when the port could not be opened.
StatusByte AskOnce(SwitchModel& model, std::string& why, std::optional<Look>& failed) {
    CComPort port{CString(model.port->c_str())};
    if (OpenPort(port, why)) {
        const StatusByte s = port.QueryStatus();
        port.Close();
        model.link = Link::Ok;
        return s;
    }
    // Reads the error OpenPort left, so no call that may set it can come between. Only a held port
    // changes the link here.
    switch (GetLastError()) {
        case ERROR_SHARING_VIOLATION:
            model.link = Link::Busy;
            failed = Look::Held;
            break;
        case ERROR_FILE_NOT_FOUND:
            failed = Look::Gone;
            break;
        default:
            failed = Look::NotOpened;
            break;
    }
    return NO_REPLY;
}

}  // namespace

Look LookAtSwitch(SwitchModel& model, std::string& why) {
    std::optional<Look> failed;
    const StatusByte first = AskOnce(model, why, failed);
    // A failed opening also returns NO_REPLY, so this test must come before the one for a silent
    // switch.
    if (failed) {
        return *failed;
    }
    if (first == NO_REPLY) {
        TakeStatus(model, NO_REPLY);
        why = "no answer from the switch";
        return Look::NoAnswer;
    }
    // With 36 known, a read of 16 is asked again: 16 twice is taken, 16 then 36 leaves the model
    // at 36. After a look without an answer no byte counts as known, so even an unchanged one
    // needs two openings.
    if (!IsKnownStatus(model, first)) {
        const StatusByte again = AskOnce(model, why, failed);
        if (failed) {
            return *failed;
        }
        if (again != first) {
            why = "no steady answer from the switch: status " + Hex(first) + ", then " +
                  (again == NO_REPLY ? std::string("none") : Hex(again));
            return Look::Unsteady;
        }
    }
    TakeStatus(model, first);
    return Look::Taken;
}

namespace {

std::string StatusText(const Options& options, const SwitchModel& model,
                       const AntennaNames& names) {
    return (options.json ? StatusJson(model, names) : StatusLine(model, names)) + "\n";
}

int StatusOnce(const Options& options, const std::string& portName, const AntennaNames& names) {
    SwitchModel model;
    model.port = portName;
    std::string why;
    switch (LookAtSwitch(model, why)) {
        case Look::Taken:
            WriteOut(StatusText(options, model, names));
            return kExitOk;
        case Look::NoAnswer:
        case Look::Unsteady:
            Fail(portName, why);
            return kExitAnswer;
        case Look::Held:
        case Look::Gone:
        case Look::NotOpened:
            break;
    }
    Fail(portName, why);
    return kExitPort;
}

// status --watch: a line each time what it shows changes.
class StatusWatch {
  public:
    StatusWatch(const Options& options, const std::string& port, const AntennaNames& names)
        : options_(options), names_(names) {
        model_.port = port;
    }

    // One look; the milliseconds to wait before the next.
    int Tick() {
        std::string why;
        const Look look = LookAtSwitch(model_, why);
        if (look == Look::Gone) {
            // A port that no longer exists is a switch that is gone.
            TakeStatus(model_, NO_REPLY);
            // Clears a busy mark from an earlier look, which AskOnce leaves standing when the port
            // is missing.
            model_.link = Link::Ok;
        } else if (look == Look::NotOpened && why != lastWhy_) {
            Fail(*model_.port, why);
        }
        // Any other result empties the reason, so a lasting failure is reported once, and again if
        // it returns later.
        lastWhy_ = look == Look::NotOpened ? why : std::string();
        const std::string line = StatusText(options_, model_, names_);
        // When the write fails printed_ stays as it was, so the next look tries again.
        if ((first_ || line != printed_) && WriteOut(line)) {
            printed_ = line;
            first_ = false;
        }
        return kStatusPollMs;
    }

  private:
    const Options& options_;
    const AntennaNames& names_;
    SwitchModel model_;
    std::string printed_;
    bool first_ = true;
    std::string lastWhy_;
};

}  // namespace

int RunStatus(const Options& options, const std::string& port, const AntennaNames& names) {
    if (!options.watch) {
        return StatusOnce(options, port, names);
    }
    WatchOutput();
    StatusWatch watch(options, port, names);
    while (!g_stop) {
        SleepFor(watch.Tick());
    }
    return kExitOk;
}

}  // namespace ctl
