// serve's server in a build without TLS (Windows: cpp-httplib without OpenSSL): plain HTTP only,
// and --cert and --key refused plainly rather than served unencrypted.
#include "client.h"
#include "serve_http.h"

namespace ctl::serve {

std::unique_ptr<httplib::Server> MakeServer(const Options& options) {
    if (options.cert) {
        Fail("",
             "serve: HTTPS (--cert, --key) is not in this build of quorvan-ctl: "
             "use an SSH tunnel or a reverse proxy in front of it");
        return nullptr;
    }
    return std::make_unique<httplib::Server>();
}

}  // namespace ctl::serve
