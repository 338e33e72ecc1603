// quorvan-ctl release on Windows: nothing to release. A COM port is exclusive only while a
// program has it open, and Windows closes a program's handles when it ends, however it ends.
#include "client.h"
#include "release.h"

namespace ctl {

int Release(const std::string& portName) {
    Fail(portName,
         "nothing to release: Windows frees a port when the program that had it open ends");
    return kExitUsage;
}

}  // namespace ctl
