/*
 * Works on plain text to decide whether a request names this server and carries its token, and
 * builds the addresses and origins that go with a Listen. HostAllowed splits the Host header,
 * lowers its case and compares it with the names this server answers to; the token functions check
 * a token's form, compare two secrets and find one in a cookie. No function keeps state between
 * calls.
 */
#include "serve_guard.h"

#include <algorithm>
#include <cctype>
#include <utility>

namespace ctl::serve {
namespace {

// The unsigned char matters: tolower is undefined for the negative values a plain char may hold.
std::string Lower(std::string_view text) {
    std::string out(text);
    std::ranges::transform(out, out.begin(),
                           [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return out;
}

bool IsIPv4(std::string_view host) {
    int parts = 0;
    std::size_t digits = 0;
    for (const char c : host) {
        if (c == '.') {
            if (digits == 0) {
                return false;
            }
            ++parts;
            digits = 0;
        } else if (c >= '0' && c <= '9' && digits < 3) {
            ++digits;
        } else {
            return false;
        }
    }
    return parts == 3 && digits > 0;
}

// The colon is required, or a name of hex letters such as "cafe" would pass. SplitHost leaves a
// colon in the host only when it stood in brackets. Dots allow forms like ::ffff:1.2.3.4.
bool IsIPv6(std::string_view host) {
    return host.find(':') != std::string_view::npos &&
           std::ranges::all_of(
               host, [](unsigned char c) { return std::isxdigit(c) != 0 || c == ':' || c == '.'; });
}

// HOST[:PORT] into its parts, [v6] without the brackets; the port is 80 (443 under TLS) when
// none is written.
bool SplitHost(std::string_view header, bool tls, std::string& host, int& port) {
    std::string_view rest;
    if (!header.empty() && header[0] == '[') {
        // The brackets are cut first, as the address has colons itself: "[::1]:8080" gives host
        // "::1" and rest ":8080".
        const auto close = header.find(']');
        if (close == std::string_view::npos) {
            return false;
        }
        host = header.substr(1, close - 1);
        rest = header.substr(close + 1);
    } else {
        const auto colon = header.find(':');
        host = header.substr(0, colon);
        rest = colon == std::string_view::npos ? "" : header.substr(colon);
    }
    port = tls ? 443 : 80;
    if (rest.empty()) {
        return !host.empty();
    }
    // rest still has its colon, so 2 to 6 characters mean one to five digits: at most 99999, which
    // fits an int. "host:" and "[::1]x" are refused here.
    if (rest[0] != ':' || rest.size() < 2 || rest.size() > 6) {
        return false;
    }
    port = 0;
    for (const char c : rest.substr(1)) {
        if (c < '0' || c > '9') {
            return false;
        }
        port = port * 10 + (c - '0');
    }
    return !host.empty();
}

}  // namespace

bool IsLoopback(const std::string& host) {
    const std::string h = Lower(host);
    return h == "127.0.0.1" || h == "::1" || h == "localhost";
}

bool HostAllowed(std::string_view header, const Listen& listen, const std::string& machineName) {
    std::string host;
    int port = 0;
    if (!SplitHost(header, listen.tls, host, port) || port != listen.port) {
        return false;
    }
    host = Lower(host);
    // back() needs a character: SplitHost has already refused an empty host.
    if (host.back() == '.') {
        host.pop_back();  // "localhost." is localhost
    }
    // The machine's name on the LAN's multicast DNS too: .local names resolve there alone.
    const std::string machine = Lower(machineName);
    // Without the test for an empty machine name, a host of ".local" would match when no name is
    // known.
    return host == Lower(listen.host) || host == "localhost" || IsIPv4(host) || IsIPv6(host) ||
           (!machine.empty() && (host == machine || host == machine + ".local"));
}

bool SameSecret(std::string_view a, std::string_view b) {
    // The length is no secret (the token's is fixed); the bytes are.
    unsigned char diff = a.size() == b.size() ? 0 : 1;
    // The loop runs over the longer text and has no early exit; diff only gains bits. The missing
    // characters count as zero bytes, so the 1 set above for unequal lengths is what tells "abc"
    // from "abc" with a zero byte after it.
    const std::string_view& shorter = a.size() < b.size() ? a : b;
    const std::string_view& longer = a.size() < b.size() ? b : a;
    for (std::size_t i = 0; i < longer.size(); ++i) {
        const char c = i < shorter.size() ? shorter[i] : '\0';
        diff = static_cast<unsigned char>(diff | (c ^ longer[i]));
    }
    return diff == 0;
}

// The first cookie of that name wins, and the name's case counts. In "a=1; b=x=y" the value of b
// is "x=y", since a pair is split at its first '='. A cookie with an empty value looks the same as
// a missing one.
std::string CookieValue(std::string_view header, std::string_view name) {
    while (!header.empty()) {
        const auto end = header.find(';');
        std::string_view pair = header.substr(0, end);
        header = end == std::string_view::npos ? "" : header.substr(end + 1);
        while (!pair.empty() && pair.front() == ' ') {
            pair.remove_prefix(1);
        }
        const auto eq = pair.find('=');
        if (eq != std::string_view::npos && pair.substr(0, eq) == name) {
            std::string_view value = pair.substr(eq + 1);
            while (!value.empty() && value.back() == ' ') {
                value.remove_suffix(1);
            }
            return std::string(value);
        }
    }
    return "";
}

// host goes in as the header wrote it, port included: a browser leaves the default port out of
// both Host and Origin, so the two agree.
std::string OriginOf(const Listen& listen, std::string_view host) {
    return std::string(listen.tls ? "https://" : "http://") + std::string(host);
}

// These characters need no escaping in a cookie or a query, where '+', '%' or ';' would change the
// value.
bool TokenUsable(std::string_view token) {
    return token.size() >= 16 && token.size() <= 256 &&
           std::ranges::all_of(token, [](unsigned char c) {
               return std::isalnum(c) != 0 || c == '-' || c == '_' || c == '.';
           });
}

// Only line ends at the very end are dropped; a space or a second line makes the text unusable.
// token is set on success alone, and the error names the file without its content.
bool TokenFromFileText(std::string text, const std::string& path, std::string& token,
                       std::string& error) {
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) {
        text.pop_back();
    }
    if (!TokenUsable(text)) {
        error = path + ": no token in it (16 to 256 letters, digits, '-', '_' or '.')";
        return false;
    }
    token = std::move(text);
    return true;
}

// Two digits a byte, the high half first: 0x3f gives "3f".
std::string Hex(const unsigned char* bytes, std::size_t n) {
    static const char kDigits[] = "0123456789abcdef";
    std::string out;
    for (std::size_t i = 0; i < n; ++i) {
        out += kDigits[bytes[i] >> 4];
        out += kDigits[bytes[i] & 0xF];
    }
    return out;
}

std::string PageAddress(const Listen& listen, const std::string& host) {
    const bool v6 = host.find(':') != std::string::npos;
    return std::string(listen.tls ? "https://" : "http://") + (v6 ? "[" + host + "]" : host) + ":" +
           std::to_string(listen.port) + "/";
}

}  // namespace ctl::serve
