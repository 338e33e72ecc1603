// quorvan-ctl follow, in quorvan-station's process (station.h).
#include <optional>
#include <string>
#include <utility>

#include "client.h"
#include "station.h"
#include "table.h"

namespace ctl {

// follow looks for the switch itself, and again whenever it is gone.
int Follow(Options& options, Given& given) {
    if (const int failed = Prepare(options, given); failed != kExitOk) {
        return failed;
    }
    WatchOutput();
    return RunFollow(options, std::move(given.port), given.names);
}

}  // namespace ctl
