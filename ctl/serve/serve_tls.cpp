// serve's server with cpp-httplib's TLS (OpenSSL): HTTPS when --cert and --key are given.
#include "client.h"
#include "serve_http.h"

namespace ctl::serve {

std::unique_ptr<httplib::Server> MakeServer(const Options& options) {
    if (!options.cert) {
        return std::make_unique<httplib::Server>();
    }
    auto server = std::make_unique<httplib::SSLServer>(options.cert->c_str(), options.key->c_str());
    if (!server->is_valid()) {
        Fail("", "serve: cannot use the certificate " + *options.cert + " with the key " +
                     *options.key);
        return nullptr;
    }
    return server;
}

}  // namespace ctl::serve
