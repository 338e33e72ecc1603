// The follower inside serve: follow's own loops on a thread of their own, the switch through the
// worker's queue (no second opener of the port), the radio and the decisions on the station.
#pragma once

#include <memory>
#include <string>
#include <thread>

#include "args.h"
#include "names.h"
#include "serve_switch.h"

namespace ctl::serve {

class ServeFollow {
  public:
    // Follows the radio options name (--rig or --n1mm); none: serve follows nothing.
    static std::unique_ptr<ServeFollow> Make(const Options& options, const AntennaNames& names,
                                             SwitchWorker& worker);
    ~ServeFollow();
    ServeFollow(const ServeFollow&) = delete;
    ServeFollow& operator=(const ServeFollow&) = delete;

    // The logger's UDP port bound; false with why.
    bool Open(std::string& error);
    void Start();
    // Once g_stop is set: the loop's turn ends, the thread with it.
    void Join();

    struct Parts;

  private:
    explicit ServeFollow(std::unique_ptr<Parts> parts);

    std::unique_ptr<Parts> parts_;
    std::thread thread_;
};

}  // namespace ctl::serve
