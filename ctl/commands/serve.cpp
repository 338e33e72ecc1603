// quorvan-ctl serve, in quorvan-station's process (station.h).
#include <optional>
#include <string>
#include <utility>

#include "serve.h"
#include "station.h"
#include "table.h"

namespace ctl {

int Serve(Options& options, Given& given) {
    const int failed = Prepare(options, given);
    return failed != kExitOk ? failed : RunServe(options, std::move(given.port), given.names);
}

}  // namespace ctl
