// serve in a build without an HTTP library: said plainly, never a silent success.
#include "client.h"
#include "serve.h"

namespace ctl {

// NOLINTNEXTLINE(performance-unnecessary-value-param): serve's own signature, which moves it
int RunServe(const Options&, std::optional<std::string>, const AntennaNames&) {
    Fail("", "serve is not in this build of quorvan-ctl");
    return kExitUsage;
}

}  // namespace ctl
