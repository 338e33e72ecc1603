// serve in a build without TLS (Windows: Asio without OpenSSL): plain HTTP only, and --cert and
// --key refused plainly rather than served unencrypted.
#include "client.h"
#include "serve_net.h"

namespace ctl::serve {

std::unique_ptr<Transport> MakeTransport(const Options& options) {
    if (options.cert) {
        Fail("",
             "serve: HTTPS (--cert, --key) is not in this build of quorvan-ctl: "
             "use an SSH tunnel or a reverse proxy in front of it");
        return nullptr;
    }
    return PlainTransport();
}

}  // namespace ctl::serve
