/*
 * Judges each HTTP request by its header and then builds its answer. Check runs first, before the
 * body is needed: it either fills in a refusal or returns the route of the path asked for. Respond
 * then takes the complete request, gets the page or a JSON answer from the worker and its station,
 * and adds the common headers. It does not repeat Check's tests of host, token, method and content
 * type, so it must be given only requests that passed.
 */
#include "serve_http.h"

#include <algorithm>
#include <cctype>
#include <cstdint>

#include "frames.h"

namespace ctl::serve {
namespace {

using Json = nlohmann::json;

constexpr std::size_t kMaxFields = 64;    // header lines
constexpr std::size_t kMaxTarget = 2048;  // the address asked for
const char* const kCookie = "quorvan_token";

// One address served, compared exactly with the target's path. route is what Check hands back to
// its caller.
struct Path {
    const char* path;
    const char* allow;  // the Allow header's value
    Route route;
};
// Route::Switch marks the paths answered through the worker's Select, ReadMap and StoreMap.
// ApiAnswer has no branch for /api/events, so the caller must serve that route without Respond. A
// new path needs a row here and a branch in StationAnswer or ApiAnswer.
const Path kPaths[] = {
    {"/", "GET, HEAD", Route::Answer},
    {"/api/status", "GET, HEAD", Route::Answer},
    {"/api/events", "GET", Route::Events},
    {"/api/select", "POST", Route::Switch},
    {"/api/map", "GET, HEAD, PUT", Route::Switch},
    {"/api/radio", "GET, HEAD", Route::Answer},
    {"/api/history", "GET, HEAD", Route::Answer},
    {"/api/lock", "GET, HEAD, POST", Route::Answer},
    {"/api/follow", "GET, HEAD, POST", Route::Answer},
};

std::string Lower(std::string_view text) {
    std::string out(text);
    std::ranges::transform(out, out.begin(),
                           [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return out;
}

// A missing field and an empty one both give an empty view; where the difference matters, count is
// used instead. The view points into req and lives no longer than it.
std::string_view Field(const RequestHeader& req, http::field name) {
    const auto it = req.find(name);
    return it == req.end() ? std::string_view() : std::string_view(it->value());
}

// The path is not unescaped, so an address written with %2F for a slash matches no row of kPaths.
std::string_view PathOf(const RequestHeader& req) {
    const std::string_view target = req.target();
    return target.substr(0, target.find('?'));
}

int HexDigit(char c) {
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
}

// Undoes form encoding: "a%2Db+c" becomes "a-b c". A '%' without two hex digits after it, as in
// "%4" or "%zz", stays as it is.
std::string Unescape(std::string_view text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '%' && i + 2 < text.size() && HexDigit(text[i + 1]) >= 0 &&
            HexDigit(text[i + 2]) >= 0) {
            out += static_cast<char>(HexDigit(text[i + 1]) * 16 + HexDigit(text[i + 2]));
            i += 2;
        } else {
            out += text[i] == '+' ? ' ' : text[i];
        }
    }
    return out;
}

// The value of `name` in the address's query; none when it is not there.
std::optional<std::string> QueryValue(const RequestHeader& req, std::string_view name) {
    // The first pair of that name wins. "?token" without '=' gives an empty text, not none; the
    // name itself is compared without unescaping.
    const std::string_view target = req.target();
    const auto q = target.find('?');
    std::string_view query = q == std::string_view::npos ? "" : target.substr(q + 1);
    while (!query.empty()) {
        const auto end = query.find('&');
        const std::string_view pair = query.substr(0, end);
        query = end == std::string_view::npos ? "" : query.substr(end + 1);
        const auto eq = pair.find('=');
        if (pair.substr(0, eq) == name) {
            return Unescape(eq == std::string_view::npos ? "" : pair.substr(eq + 1));
        }
    }
    return std::nullopt;
}

// Replaces the whole of res, so a header meant for the refusal must be set after this call.
// Returning the route lets Guard refuse in one statement.
Route Refuse(Response& res, int status, const std::string& text, unsigned version) {
    res = ErrorResponse(status, text, version);
    // The body the refused request may carry is not read: the connection cannot go on.
    res.keep_alive(false);
    return Route::Refused;
}

// Tries the Authorization header, then the cookie, then the query; a wrong secret in one does not
// stop the next from being tried. Guard calls it only when the site has a token.
bool Authorized(const Site& site, const RequestHeader& req) {
    // The scheme's name is not case-sensitive; one or more spaces after it.
    const std::string_view auth = Field(req, http::field::authorization);
    const auto space = auth.find(' ');
    if (space != std::string_view::npos && Lower(auth.substr(0, space)) == "bearer") {
        std::string_view secret = auth.substr(space);
        // With nothing but spaces after the scheme the search gives npos; min holds the cut to the
        // text's length, which leaves an empty secret.
        secret.remove_prefix(std::min(secret.find_first_not_of(' '), secret.size()));
        if (SameSecret(secret, site.token)) {
            return true;
        }
    }
    const std::string cookie = CookieValue(Field(req, http::field::cookie), kCookie);
    if (!cookie.empty() && SameSecret(cookie, site.token)) {
        return true;
    }
    // The address printed at start: the page sets the cookie from it.
    const auto token = QueryValue(req, "token");
    // The query's token counts for the page alone: an /api/ address with ?token= still needs the
    // header or the cookie.
    return PathOf(req) == "/" && token && SameSecret(*token, site.token);
}

// Parameters and case do not count: "Application/JSON ; charset=utf-8" passes.
bool IsJson(std::string_view contentType) {
    std::string type = Lower(contentType.substr(0, contentType.find(';')));
    // For a text of spaces alone npos + 1 wraps to 0, and everything is erased.
    type.erase(type.find_last_not_of(' ') + 1);
    return type == "application/json";
}

// The client's own header's faults: the message cannot be taken at all.
bool Malformed(const RequestHeader& req, Response& res) {
    // Field reads just the first Host, so a second one would go by unchecked.
    if (req.count(http::field::host) > 1) {
        Refuse(res, 400, "more than one Host header", req.version());
        return true;
    }
    // Counts lines, not names: a field sent twice counts twice.
    if (static_cast<std::size_t>(std::distance(req.begin(), req.end())) > kMaxFields) {
        Refuse(res, 431, "more than 64 header lines", req.version());
        return true;
    }
    if (req.target().size() > kMaxTarget) {
        Refuse(res, 414, ErrorText(414), req.version());
        return true;
    }
    return false;
}

// The order decides what a caller learns: the host comes first, then the token, so without the
// token a request gets 401 whether or not its path exists. Path, method, origin and body type
// follow. res is written only when the request is refused.
Route Guard(const Site& site, const RequestHeader& req, Response& res) {
    const unsigned v = req.version();
    const std::string_view host = Field(req, http::field::host);
    if (!HostAllowed(host, site.listen, site.machineName)) {
        // The text is the client's own: it is cut to 100 bytes and made printable before it is
        // sent back.
        return Refuse(res, 403, "foreign Host '" + Printable(host.substr(0, 100)) + "'", v);
    }
    if (!site.token.empty() && !Authorized(site, req)) {
        return Refuse(res, 401, "no or wrong token: open the address quorvan-ctl serve printed", v);
    }
    const std::string_view path = PathOf(req);
    const auto* route = std::ranges::find_if(kPaths, [&](const Path& p) { return path == p.path; });
    if (route == std::end(kPaths)) {
        return Refuse(res, 404, ErrorText(404), v);
    }
    const std::string method(req.method_string());
    if (std::string_view(route->allow).find(method) == std::string_view::npos || method.empty()) {
        Refuse(res, 405,
               Printable(method.substr(0, 20)) + " is not for " + std::string(path) + " (" +
                   route->allow + ")",
               v);
        // Set after Refuse, which has just replaced res.
        res.set(http::field::allow, route->allow);
        return Route::Refused;
    }
    if (req.method() == http::verb::post || req.method() == http::verb::put) {
        // count tells a missing Origin, which passes because programs mostly send none, from an
        // empty one, which is compared and refused. "null", which browsers send for some pages, is
        // refused too.
        if (req.count(http::field::origin) != 0 &&
            Field(req, http::field::origin) != OriginOf(site.listen, host)) {
            return Refuse(res, 403, "foreign Origin", v);
        }
        // An HTML form cannot send this type, and a script on another site's page must first ask
        // by a preflight request.
        if (!IsJson(Field(req, http::field::content_type))) {
            return Refuse(res, 415, "the body must be application/json", v);
        }
    }
    return route->route;
}

// Leaves the length unset: the caller runs prepare_payload once the body is final.
Response JsonResponse(const Answer& answer, unsigned version) {
    Response res{static_cast<http::status>(answer.status), version};
    AddCommonHeaders(res);
    res.set(http::field::content_type, "application/json");
    res.body() = answer.json;
    return res;
}

// The headers go into res and the body into the Answer, whose json field holds HTML here; Respond
// joins the two and lets these headers win.
Answer PageAnswer(const Site& site, const Request& req, Response& res) {
    res.set(http::field::content_type, "text/html; charset=utf-8");
    // Opening the page with ?token= stores the token as a cookie, which the page's later requests
    // then carry. HttpOnly hides it from scripts and SameSite=Strict keeps it off requests that
    // come from other sites. Secure is added under TLS alone, as a browser would not send such a
    // cookie over plain HTTP.
    if (!site.token.empty() && QueryValue(req, "token")) {
        res.set(http::field::set_cookie, std::string(kCookie) + "=" + site.token +
                                             "; HttpOnly; SameSite=Strict; Path=/" +
                                             (site.listen.tls ? "; Secure" : ""));
    }
    return Answer{200, std::string(kPage)};
}

// {"NAME": true|false}, that one field and a boolean, nothing else.
bool FlagOf(const Json& body, const char* name, bool& flag, std::string& error) {
    // contains must come before body[name]: on a const object, [] with a missing key is undefined.
    // flag is set on success alone.
    if (!body.is_object() || body.size() != 1 || !body.contains(name) || !body[name].is_boolean()) {
        error = std::string("the body is {\"") + name + "\": true or false}";
        return false;
    }
    flag = body[name].get<bool>();
    return true;
}

// The station's own state: the radio, follow, the lock and the history; answered at once.
std::optional<Answer> StationAnswer(Station& station, const Request& req, const Who& who) {
    // None means that the path is not the station's and ApiAnswer goes on with it. Reads are
    // answered first, so what gets past the second test is a POST to the lock or to follow.
    const std::string_view path = PathOf(req);
    const bool post = req.method() == http::verb::post;
    if (path == "/api/radio" || path == "/api/history" || (!post && path == "/api/lock") ||
        (!post && path == "/api/follow")) {
        return Answer{200, path == "/api/radio"     ? station.RadioJson()
                           : path == "/api/history" ? station.HistoryJson()
                           : path == "/api/lock"    ? station.LockJson()
                                                    : station.FollowJson()};
    }
    if (path != "/api/lock" && path != "/api/follow") {
        return std::nullopt;
    }
    // The false turns exceptions off: bad JSON comes back as a discarded value and gets a 400, not
    // the 500 that Respond gives for an exception.
    const Json body = Json::parse(req.body(), nullptr, false);
    bool flag = false;
    std::string error;
    if (body.is_discarded()) {
        return ErrorAnswer(400, "the body is no JSON");
    }
    if (!FlagOf(body, path == "/api/lock" ? "locked" : "enabled", flag, error)) {
        return ErrorAnswer(400, error);
    }
    if (path == "/api/lock") {
        // The lock is set with the address of whoever asked. The answer is read after the change,
        // so it shows the new state.
        station.SetLock(flag, who.address);
        return Answer{200, station.LockJson()};
    }
    if (!station.SetFollowEnabled(flag)) {
        return ErrorAnswer(409, "serve follows no radio (--rig or --n1mm)");
    }
    return Answer{200, station.FollowJson()};
}

// Each branch returns, and what is left at the end is taken as a PUT of the map. A new path must
// therefore get its branch above that.
Answer ApiAnswer(SwitchWorker& worker, const Request& req, const std::string& address) {
    const std::string_view path = PathOf(req);
    if (path == "/api/status") {
        return Answer{200, worker.StatusJson()};
    }
    // A browser sends its Origin with each POST and PUT; a program mostly does not.
    const Who who{req.count(http::field::origin) != 0 ? "page" : "api", address};
    if (auto answer = StationAnswer(worker.Station(), req, who)) {
        return *answer;
    }
    if (path == "/api/map" && req.method() != http::verb::put) {
        return worker.ReadMap();
    }
    const Json body = Json::parse(req.body(), nullptr, false);
    if (body.is_discarded()) {
        return ErrorAnswer(400, "the body is no JSON");
    }
    std::string error;
    if (path == "/api/select") {
        int selection = 0;
        // The worker is asked only when the body was understood; otherwise error holds the reason
        // for the 400.
        return SelectionOf(body, worker.Names(), selection, error) ? worker.Select(selection, who)
                                                                   : ErrorAnswer(400, error);
    }
    MapChanges changes;
    return ChangesOf(body, changes, error) ? worker.StoreMap(changes, who)
                                           : ErrorAnswer(400, error);
}

}  // namespace

// The selection is 1 to 4 for an antenna, 0 for "none" and -1 for "band". {"antenna": 2} gives 2;
// {"antenna": 0} is no valid number here and no text either, so it ends at the last error.
bool SelectionOf(const Json& body, const AntennaNames& names, int& selection, std::string& error) {
    if (!body.is_object() || !body.contains("antenna") || body.size() != 1) {
        error = "the body is {\"antenna\": 1 to 4, \"none\", \"band\" or a name}";
        return false;
    }
    const Json& a = body["antenna"];
    if (AntennaNumber(a, 1, 4, selection)) {
        return true;
    }
    // Tested before the names, so an antenna that bears one of these two words cannot be selected
    // by its name here.
    if (a == "none" || a == "band") {
        selection = a == "none" ? 0 : -1;
        return true;
    }
    if (a.is_string()) {
        return AntennaByName(names, a.get<std::string>(), selection, error);
    }
    error = "the antenna is 1 to 4, \"none\", \"band\" or a name";
    return false;
}

// {"20M": 2, "40M": "none"} sets 2 for the first band and 0 for the second. On false, changes may
// already hold the bands read before the faulty one, so the caller must drop it.
bool ChangesOf(const Json& body, MapChanges& changes, std::string& error) {
    if (!body.is_object() || body.empty()) {
        error = "the body is {\"BAND\": 0 to 4 or \"none\", ...}, BAND 160M to 10M";
        return false;
    }
    for (const auto& [band, value] : body.items()) {
        const int i = BandIndexFromName(band);
        // Declared inside the loop so that it starts at 0 for each band: "none" skips
        // AntennaNumber and relies on that.
        int antenna = 0;
        if (i < 0) {
            error = "no band '" + Printable(band.substr(0, 20)) + "' (160M to 10M)";
            return false;
        }
        if (value != "none" && !AntennaNumber(value, 0, 4, antenna)) {
            error = band + ": the antenna is 0 to 4 or \"none\"";
            return false;
        }
        changes[i] = antenna;
    }
    return true;
}

// Malformed goes first because Guard reads the Host by its first line. res is filled in only when
// Route::Refused comes back.
Route Check(const Site& site, const RequestHeader& req, Response& res) {
    if (Malformed(req, res)) {
        return Route::Refused;
    }
    return Guard(site, req, res);
}

// Any standard exception while the answer is made becomes a plain 500, without its text.
Response Respond(const Site& site, SwitchWorker& worker, const Request& req,
                 const std::string& address) {
    Response res;
    Answer answer;
    try {
        if (PathOf(req) == "/") {
            answer = PageAnswer(site, req, res);
        } else {
            answer = ApiAnswer(worker, req, address);
        }
    } catch (const std::exception&) {
        return ErrorResponse(500, "the server failed", req.version());
    }
    Response out = JsonResponse(answer, req.version());
    // Copied after JsonResponse so that the page's text/html replaces application/json; set
    // overwrites, it does not add a second line.
    for (const auto& field : res) {
        out.set(field.name_string(), field.value());
    }
    out.keep_alive(req.keep_alive());
    // Takes the Content-Length from the body, so it must run before a HEAD's body is cleared.
    out.prepare_payload();
    if (req.method() == http::verb::head) {
        out.body().clear();  // the length stays the one a GET would get
    }
    return out;
}

// Ready to send, its length set. The text passes through Printable since it may quote the client,
// and JSON must be valid UTF-8.
Response ErrorResponse(int status, const std::string& text, unsigned version) {
    Response res = JsonResponse(ErrorAnswer(status, Printable(text)), version);
    res.prepare_payload();
    return res;
}

// The hashes must match the page's inline script and style byte for byte: after a change to
// either, the browser blocks it until its hash is renewed. The policy is put together once, at the
// first response.
void AddCommonHeaders(Response& res) {
    // The single page's own script and style, by their hashes, nothing from elsewhere.
    static const std::string policy =
        "default-src 'none'; script-src '" + std::string(kPageScriptHash) + "'; style-src '" +
        std::string(kPageStyleHash) +
        "'; connect-src 'self'; img-src 'self' data:; base-uri 'none'; form-action 'none'; "
        "frame-ancestors 'none'";
    res.set("Content-Security-Policy", policy);
    res.set("X-Content-Type-Options", "nosniff");
    res.set("Referrer-Policy", "no-referrer");
    // Browsers store no answer, so a reload shows the state as it is now.
    res.set(http::field::cache_control, "no-store");
}

// Fixed texts by status. Malformed writes its own for its 431, as that one is about the number of
// lines, not the size.
const char* ErrorText(int status) {
    switch (status) {
        case 400:
            return "bad request";
        case 404:
            return "no such page";
        case 408:
            return "the request did not come in time";
        case 413:
            return "the body is over 4 KiB";
        case 414:
            return "the address is too long";
        case 431:
            return "the header is over 8 KiB";
        case 503:
            return "the server is busy";
        default:
            return "the request failed";
    }
}

// Keeps valid UTF-8 and puts '?' for each control character or byte that fits no sequence. After a
// bad byte it moves on by one only, so the next good character is kept: the bytes 41 C3 28 give
// "A?(".
std::string Printable(std::string_view text) {
    std::string out;
    std::size_t i = 0;
    while (i < text.size()) {
        const auto c = static_cast<unsigned char>(text[i]);
        // The sequence's length from its first byte; 0 for a byte no sequence starts with.
        const std::size_t n = c < 0x80                 ? 1
                              : c >= 0xC2 && c <= 0xDF ? 2
                              : c >= 0xE0 && c <= 0xEF ? 3
                              : c >= 0xF0 && c <= 0xF4 ? 4
                                                       : 0;
        // A sequence cut off by the end of the text fails here, before its missing bytes could be
        // read.
        bool ok = n > 0 && i + n <= text.size();
        for (std::size_t k = 1; ok && k < n; ++k) {
            ok = (static_cast<unsigned char>(text[i + k]) & 0xC0) == 0x80;
        }
        // No overlong form, no surrogate, nothing past U+10FFFF.
        const auto c1 = ok && n > 1 ? static_cast<unsigned char>(text[i + 1]) : 0x80;
        // The second byte settles all of these. ED A0 80 would be the surrogate U+D800: A0 is
        // above 9F, so ED becomes '?', and so do the two bytes after it, which start no sequence.
        ok = ok && !(c == 0xE0 && c1 < 0xA0) && !(c == 0xED && c1 > 0x9F) &&
             !(c == 0xF0 && c1 < 0x90) && !(c == 0xF4 && c1 > 0x8F);
        if (!ok || (n == 1 && (c < 0x20 || c == 0x7F))) {
            out += '?';
            ++i;
        } else {
            out.append(text.substr(i, n));
            i += n;
        }
    }
    return out;
}

// antenna is written only on success. high must not be negative, as it is cast to unsigned for the
// first comparison.
bool AntennaNumber(const Json& value, int low, int high, int& antenna) {
    std::int64_t n = 0;
    if (value.is_number_unsigned()) {
        const auto u = value.get<std::uint64_t>();
        // Compared before the cast: a value of 2^63 or more would turn negative as a signed
        // number.
        if (u > static_cast<std::uint64_t>(high)) {
            return false;
        }
        n = static_cast<std::int64_t>(u);
    } else if (value.is_number_integer()) {
        n = value.get<std::int64_t>();
    } else {
        return false;  // a fraction, 1e20, text, ...
    }
    if (n < low || n > high) {
        return false;
    }
    antenna = static_cast<int>(n);
    return true;
}

}  // namespace ctl::serve
