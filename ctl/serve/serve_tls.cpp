// serve over TLS with Asio's OpenSSL streams: HTTPS when --cert and --key are given, the key
// refused as a token file is when others may read it.
#include <boost/asio/ssl.hpp>
#include <boost/beast/ssl.hpp>

#include "client.h"
#include "serve_platform.h"
#include "serve_session.h"

namespace ctl::serve {
namespace {

using TlsStream = beast::ssl_stream<beast::tcp_stream>;

// One context, with the certificate and key already loaded by MakeTransport, serves every
// connection.
class Tls : public Transport {
  public:
    explicit Tls(std::unique_ptr<asio::ssl::context> context) : context_(std::move(context)) {}

    void Start(tcp::socket socket, Shared& shared, std::shared_ptr<void> slot,
               const std::string& address) override {
        // Shared with the handler, which outlives this call: Start returns before the handshake is
        // done.
        auto tls = std::make_shared<TlsStream>(beast::tcp_stream(std::move(socket)), *context_);
        // The handshake within the first request's time.
        beast::get_lowest_layer(*tls).expires_after(Bounds::kRequestTime);
        tls->async_handshake(
            asio::ssl::stream_base::server, [tls, &shared, slot, address](ErrorCode ec) {
                // Returning lets go of the handler's stream and slot: the connection closes
                // without an HTTP answer.
                if (ec || shared.stopping) {
                    return;
                }
                std::make_shared<Session<TlsStream>>(std::move(*tls), shared, slot, address)->Run();
            });
    }

  private:
    std::unique_ptr<asio::ssl::context> context_;
};

}  // namespace

// A null result means the failure has been reported already. A certificate must come with a key:
// options.key is read without a test.
std::unique_ptr<Transport> MakeTransport(const Options& options) {
    if (!options.cert) {
        return PlainTransport();
    }
    std::string error;
    if (!PrivateFile(*options.key, error)) {
        Fail("", "serve: " + error);
        return nullptr;
    }
    auto context = std::make_unique<asio::ssl::context>(asio::ssl::context::tls_server);
    // Leaves TLS 1.2 and newer.
    context->set_options(asio::ssl::context::default_workarounds | asio::ssl::context::no_sslv2 |
                         asio::ssl::context::no_sslv3 | asio::ssl::context::no_tlsv1 |
                         asio::ssl::context::no_tlsv1_1);
    ErrorCode ec;
    context->use_certificate_chain_file(*options.cert, ec);
    // The key is loaded only after the certificate succeeds, or its result would overwrite the
    // error in ec.
    if (!ec) {
        context->use_private_key_file(*options.key, asio::ssl::context::pem, ec);
    }
    // Both files can load well and still not belong together; this compares the key with the
    // certificate's public key.
    if (ec || SSL_CTX_check_private_key(context->native_handle()) != 1) {
        Fail("", "serve: cannot use the certificate " + *options.cert + " with the key " +
                     *options.key);
        return nullptr;
    }
    return std::make_unique<Tls>(std::move(context));
}

}  // namespace ctl::serve
