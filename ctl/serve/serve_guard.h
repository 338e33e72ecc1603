// serve's checks of who may ask: the Host a request names (DNS rebinding), its token, the origin
// of a state-changing request. Pure, apart from nothing: the caller gives the machine's name.
#pragma once

#include <string>
#include <string_view>

namespace ctl::serve {

struct Listen {
    std::string host;  // as given, without IPv6 brackets
    int port = 0;
    bool tls = false;
};

// 127.0.0.1, ::1 and localhost only: any other address (127.0.0.2, 0.0.0.0) may be reached from
// elsewhere, or by another user's mapping, and needs the token.
bool IsLoopback(const std::string& host);

// HOST[:PORT] of a Host header naming this server: the listen address, localhost, an address
// literal (which no foreign name can rebind to), or the machine's name (also NAME.local), on the
// listen port.
bool HostAllowed(std::string_view header, const Listen& listen, const std::string& machineName);

// The same text, compared in a time that does not depend on where they differ.
bool SameSecret(std::string_view a, std::string_view b);

// The value of cookie `name` in a Cookie header; empty when it is not there.
std::string CookieValue(std::string_view header, std::string_view name);

// "http://HOST" (https under TLS) for a Host header: the page's own origin.
std::string OriginOf(const Listen& listen, std::string_view host);

// A token: 16 to 256 characters of letters, digits, '-', '_' and '.'.
bool TokenUsable(std::string_view token);
// The token that a token file's `text` holds, its line end dropped; false with a line naming
// `path` when it holds none.
bool TokenFromFileText(std::string text, const std::string& path, std::string& token,
                       std::string& error);
std::string Hex(const unsigned char* bytes, std::size_t n);

// The address of the page to open: http[s]://HOST:PORT/ with [brackets] for IPv6.
std::string PageAddress(const Listen& listen, const std::string& host);

}  // namespace ctl::serve
