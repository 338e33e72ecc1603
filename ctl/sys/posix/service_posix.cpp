// quorvan-ctl service on Linux: systemd runs serve there, from the unit the package installs.
#include "client.h"
#include "service.h"

namespace ctl {

int Service(Options& /*options*/, Given& /*given*/) {
    Fail("",
         "service: on Linux serve runs under systemd, from the package's quorvan-serve.service: "
         "sudo systemctl enable --now quorvan-serve (its options: sudo systemctl edit "
         "quorvan-serve)");
    return kExitUsage;
}

}  // namespace ctl
