// serve's HTTP side: the checks every request passes, the page and the JSON API, on Beast's
// messages. serve_net.* reads and writes them and bounds what a client may send.
#pragma once

#include <boost/beast/http.hpp>
#include <nlohmann/json.hpp>

#include <string>
#include <string_view>

#include "serve_guard.h"
#include "serve_switch.h"

namespace ctl::serve {

namespace http = boost::beast::http;
using Request = http::request<http::string_body>;
using RequestHeader = http::request_header<>;
using Response = http::response<http::string_body>;

// The page, ctl/serve/web/index.html as it was at build time, and the hashes of its one script
// and one style for the page's Content-Security-Policy (serve_page.cpp, generated).
extern const std::string_view kPage;
extern const std::string_view kPageScriptHash;
extern const std::string_view kPageStyleHash;

struct Site {
    Listen listen;
    std::string token;  // empty: none needed (loopback)
    std::string machineName;
};

// What a request whose header has been read is for.
enum class Route {
    Refused,  // the refusal is in the response; the body is not read, the connection ends
    Answer,   // answered at once, the switch not waited for
    Switch,   // answered once the switch has: on a thread that may wait
    Events,   // an event stream
};
Route Check(const Site& site, const RequestHeader& req, Response& res);

// The answer to a whole request that Check let through (Answer or Switch); `address`: the
// client's, for the history and the lock.
Response Respond(const Site& site, SwitchWorker& worker, const Request& req,
                 const std::string& address = "");

// {"error": TEXT} with `status`, the headers every answer has.
Response ErrorResponse(int status, const std::string& text, unsigned version = 11);
// The answer's headers every answer has (the policy, no caching, ...).
void AddCommonHeaders(Response& res);
// The text of a status for an error answer that has no text of its own.
const char* ErrorText(int status);

// `text` with every byte that is not part of valid UTF-8 (and every control character) as '?':
// what a client sent, fit to be quoted in JSON.
std::string Printable(std::string_view text);

// The antenna a JSON value names as sent: an integer from `low` to `high` exactly, never a
// fraction, nor a number that only fits once cut to an int.
bool AntennaNumber(const nlohmann::json& value, int low, int high, int& antenna);

// /api/select's body, {"antenna": 1|2|3|4|"none"|"band"|"<name>"}, into 1 to 4, 0 or -1; the
// MQTT `set` reads it too.
bool SelectionOf(const nlohmann::json& body, const AntennaNames& names, int& selection,
                 std::string& error);
// PUT /api/map's body, {"160M": 1, "80M": "none", ...}: the bands named and their antennas 0 to 4.
bool ChangesOf(const nlohmann::json& body, MapChanges& changes, std::string& error);

}  // namespace ctl::serve
