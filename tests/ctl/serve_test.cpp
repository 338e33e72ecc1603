// quorvan-ctl serve as a user starts it, against simulated switches: every error of its API, the
// token and the checks of Host and Origin, the frames each request puts on the wire, the event
// streams, many clients at once, and serve beside the other commands.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <openssl/evp.h>
#include <nlohmann/json.hpp>

#include <atomic>
#include <fstream>
#include <future>
#include <regex>
#include <sstream>
#include <thread>

#include "ctl_fixture.h"
#include "serve_support.h"

using namespace std::chrono_literals;
using Json = nlohmann::ordered_json;

namespace ctltest {
namespace {

using Clock = std::chrono::steady_clock;

// Indexed by the band number less one, with numbers from 1 to 10: band 6 is kBands[5], 20M. The
// number is what the low four bits of the status byte carry.
const char* const kBands[] = {"160M", "80M", "60M", "40M", "30M",
                              "20M",  "17M", "15M", "12M", "10M"};
// Shared by the token files, the bearer headers, the cookies and the expected addresses, so that a
// change here keeps them in step. The near misses in the token test are written to differ from it.
const char* const kToken = "0123456789abcdef0123456789abcdef";

// Read in binary, so that the hash and the comparison with the served body both work on the exact
// bytes of the page.
std::string PageText() {
    std::ifstream file(QUORVAN_PAGE, std::ios::binary);
    std::stringstream html;
    html << file.rdbuf();
    return html.str();
}

// 'sha256-BASE64' of what is between the page's <tag> and </tag>: what a browser checks.
std::string PageHash(const std::string& tag) {
    const std::string page = PageText();
    // The 2 stands for the angle brackets: for script the text starts 8 characters after the tag's
    // start. The search wants the tag without attributes and takes the first one found.
    const auto start = page.find("<" + tag + ">") + tag.size() + 2;
    const std::string inside = page.substr(start, page.find("</" + tag + ">") - start);
    unsigned char digest[32];
    unsigned int size = 0;
    EVP_Digest(inside.data(), inside.size(), digest, &size, EVP_sha256(), nullptr);
    unsigned char text[64] = {};
    // The 32 bytes of a SHA-256 digest become 44 base64 characters. EVP_EncodeBlock adds a NUL
    // after them, and the buffer of 64 has room for both.
    EVP_EncodeBlock(text, digest, static_cast<int>(size));
    return "'sha256-" + std::string(reinterpret_cast<char*>(text)) + "'";
}

// The page's own script and style alone, by their hashes: no inline code of anyone else's.
std::string Policy() {
    // Everything is denied first and then opened piece by piece; connect-src 'self' is what lets
    // the page call the API it came from. The text is compared literally, so the order of the
    // directives counts, while the hashes follow the page file by themselves.
    return "default-src 'none'; script-src " + PageHash("script") + "; style-src " +
           PageHash("style") +
           "; connect-src 'self'; img-src 'self' data:; base-uri 'none'; form-action 'none'; "
           "frame-ancestors 'none'";
}

// The antenna goes in the third byte of eight. 0 is the frame for "none", which the status then
// shows as Disconnect All.
Bytes SelectFrame(int antenna) {
    return {0xFA, 0x41, static_cast<std::uint8_t>(antenna), 0, 0, 0, 0, 0};
}

bool Exclusive(const std::string& tty) {
    // O_NOCTTY keeps the terminal from becoming the test program's controlling one, and O_NONBLOCK
    // keeps the open from waiting for a carrier.
    const int fd = open(tty.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    EXPECT_GE(fd, 0) << tty;
    int on = 0;
    // TIOCGEXCL just reads the exclusive flag, so looking does not change who holds the terminal.
    EXPECT_EQ(ioctl(fd, TIOCGEXCL, &on), 0);
    close(fd);
    return on != 0;
}

// What came back from one request. A status of -1 means that no HTTP answer arrived at all; body
// is a discarded JSON value when the text is not JSON, as for the page.
struct Reply {
    int status = -1;
    Json body;
    httplib::Headers headers;
    std::string text;
    std::string Header(const char* name) const {
        // httplib compares header names without regard to case. A missing header and an empty one
        // both give "", which lets the tests state absence as a comparison with "".
        const auto it = headers.find(name);
        return it == headers.end() ? "" : it->second;
    }
};

// Starts serve against the simulated switches of CtlTest and sends it single requests. Get, Post
// and Put all go through Send, and WaitForStatus is the way to wait for something the server finds
// out by polling the switch.
class Serve : public CtlTest {
  protected:
    std::unique_ptr<ServeProcess> Start(const std::vector<std::string>& args = {},
                                        std::map<std::string, std::string> env = {{"QUORVAN_PORT",
                                                                                   "Com3"}},
                                        const std::string& host = "127.0.0.1") {
        auto serve = std::make_unique<ServeProcess>(args, Env(std::move(env)), host);
        // Reported without ending the test, because a function that returns a value cannot use
        // ASSERT. The caller gets the object either way, with the command's own error text in the
        // log.
        EXPECT_TRUE(serve->Started()) << serve->Proc().Err();
        return serve;
    }

    // One request; `contentType` empty sends none.
    static Reply Send(const ServeProcess& serve, const std::string& method, const std::string& path,
                      const std::string& body = "", const std::string& contentType = "",
                      httplib::Headers headers = {}) {
        // The caller's headers go in as they are. A Host among them stands in place of the one
        // httplib would fill in, which is how the foreign Host cases reach the server.
        httplib::Request req;
        req.method = method;
        req.path = path;
        req.headers = std::move(headers);
        req.body = body;
        if (!contentType.empty()) {
            req.set_header("Content-Type", contentType);
        }
        httplib::Response res;
        httplib::Error error = httplib::Error::Success;
        Reply r;
        // Client() makes a new client, so requests share no connection and one refused request
        // cannot upset the next. When the exchange fails, the reply goes back with its status
        // still -1.
        if (serve.Client()->send(req, res, error)) {
            r.status = res.status;
            r.headers = res.headers;
            // quorvan-ctl.exe's COM3 as Com3: the expectations are Linux's.
            r.text = WineRunner().empty() ? res.body : LinuxPortNames(res.body);
            // Parsing without exceptions gives a discarded value for HTML or broken JSON, so a
            // test can check is_object() instead of ending in a throw.
            r.body = Json::parse(r.text, nullptr, false);
        }
        return r;
    }
    static Reply Get(const ServeProcess& serve, const std::string& path,
                     httplib::Headers headers = {}) {
        return Send(serve, "GET", path, "", "", std::move(headers));
    }
    static Reply Post(const ServeProcess& serve, const std::string& path, const std::string& body,
                      httplib::Headers headers = {}) {
        return Send(serve, "POST", path, body, "application/json", std::move(headers));
    }
    static Reply Put(const ServeProcess& serve, const std::string& path, const std::string& body) {
        return Send(serve, "PUT", path, body, "application/json");
    }

    // Polls GET /api/status until `done` holds for it.
    static bool WaitForStatus(const ServeProcess& serve,
                              const std::function<bool(const Json&)>& done,
                              std::chrono::milliseconds timeout) {
        // The condition is looked at after the request, so there is at least one look even with a
        // very short time-out. A look that is not answered 200 counts as not yet.
        const auto until = Clock::now() + timeout;
        do {
            const Reply r = Get(serve, "/api/status");
            if (r.status == 200 && done(r.body)) {
                return true;
            }
            std::this_thread::sleep_for(50ms);
        } while (Clock::now() < until);
        return false;
    }
};

// The map the simulated switch holds at the start, as exact text with the bands from 160M down to
// 10M. Tests compare it literally, so field order and spacing are part of what they check.
std::string StationMapJson(const std::string& port) {
    return R"({"port":")" + port +
           R"(","map":{"160M":1,"80M":1,"60M":2,"40M":2,"30M":3,"20M":3,"17M":4,"15M":4,"12M":4,"10M":4}})";
}

// Compares the three resources with their exact text, so a renamed or moved JSON field fails here
// even when its value is right.
TEST_F(Serve, AnswersTheStatusTheMapAndThePage) {
    AddSwitch(3);
    auto serve = Start();
    EXPECT_EQ(serve->Address(), "http://127.0.0.1:" + std::to_string(serve->Port()) + "/");
    // Waiting for On keeps the comparison below from depending on whether the first poll of the
    // switch is already done.
    ASSERT_TRUE(WaitForStatus(
        *serve, [](const Json& s) { return s["switch"] == "On"; }, 5s));
    const Reply status = Get(*serve, "/api/status");
    // Byte 36 in hex carries all of this: the low four bits are 6, which is 20M; the next three
    // are 3, which is Ant 3; the top bit is clear, so the mode is not Band Control.
    EXPECT_EQ(status.text,
              R"({"port":"Com3","switch":"On","band":"20M","power":"Normal","antenna":3,)"
              R"("antennaName":null,"mode":"Ant 3","byte":"36","link":"ok","names":{}})");
    EXPECT_EQ(status.Header("Content-Type"), "application/json");
    EXPECT_EQ(status.Header("Cache-Control"), "no-store");

    const Reply map = Get(*serve, "/api/map");
    EXPECT_EQ(map.status, 200);
    EXPECT_EQ(map.text, StationMapJson("Com3"));

    const Reply page = Get(*serve, "/");
    EXPECT_EQ(page.status, 200);
    // The served body must match the file byte for byte, because the policy allows the script and
    // style by hashes taken from that same file.
    EXPECT_EQ(page.text, PageText());
    EXPECT_EQ(page.Header("Content-Type"), "text/html; charset=utf-8");
    EXPECT_EQ(page.Header("Content-Security-Policy"), Policy());
    EXPECT_EQ(page.Header("Content-Security-Policy").find("unsafe"), std::string::npos);
    EXPECT_EQ(page.Header("X-Content-Type-Options"), "nosniff");
    EXPECT_EQ(page.Header("Referrer-Policy"), "no-referrer");
    EXPECT_EQ(page.Header("Set-Cookie"), "");  // loopback: no token
}

// One request that must fail, with the status it must fail with. An empty contentType sends no
// such header, and headers can replace the Host or add an Origin.
struct ErrorCase {
    const char* what;
    std::string method;
    std::string path;
    std::string body;
    std::string contentType;
    httplib::Headers headers;
    int status;
};

// Runs a table of refused requests against one server, then the Host names and the Origin it must
// accept. The switch is checked after the refusals, so a single frame that slipped through in one
// of them would show.
TEST_F(Serve, AnswersEveryErrorAsJsonAndSendsNothing) {
    AddSwitch(3);
    auto serve = Start();
    const std::string json = "application/json";
    const std::string port = std::to_string(serve->Port());
    const std::string select = R"({"antenna":2})";
    // The large numbers are picked for what a cut to 32 bits would leave: 4294967297 is 2^32 + 1
    // and would become 1, a real antenna. 18446744073709551616 is 2^64 and no longer fits an
    // unsigned 64-bit integer, so the JSON library reads it as floating point. 1.0 is refused
    // although it is whole, since the value must be an integer in the JSON itself. In the map -1
    // and 5 lie just outside the range, as 0 there means no antenna.
    const std::vector<ErrorCase> cases = {
        {"bad JSON", "POST", "/api/select", "{\"antenna\":", json, {}, 400},
        {"antenna 5", "POST", "/api/select", R"({"antenna":5})", json, {}, 400},
        {"antenna 0", "POST", "/api/select", R"({"antenna":0})", json, {}, 400},
        {"antenna 2.5", "POST", "/api/select", R"({"antenna":2.5})", json, {}, 400},
        {"no antenna", "POST", "/api/select", "{}", json, {}, 400},
        {"more than the antenna", "POST", "/api/select", R"({"antenna":2,"x":1})", json, {}, 400},
        {"a name no antenna has", "POST", "/api/select", R"({"antenna":"Yagi"})", json, {}, 400},
        {"a list", "POST", "/api/select", "[2]", json, {}, 400},
        // Numbers as sent, never cut to an int first.
        {"antenna 2^32 + 1", "POST", "/api/select", R"({"antenna":4294967297})", json, {}, 400},
        {"antenna 2^32 + 2", "POST", "/api/select", R"({"antenna":4294967298})", json, {}, 400},
        {"antenna -2^32 + 1", "POST", "/api/select", R"({"antenna":-4294967295})", json, {}, 400},
        {"antenna 2^63 + 1",
         "POST",
         "/api/select",
         R"({"antenna":9223372036854775809})",
         json,
         {},
         400},
        {"antenna 1e20", "POST", "/api/select", R"({"antenna":1e20})", json, {}, 400},
        {"antenna 1.5", "POST", "/api/select", R"({"antenna":1.5})", json, {}, 400},
        {"antenna 1.0", "POST", "/api/select", R"({"antenna":1.0})", json, {}, 400},
        {"antenna true", "POST", "/api/select", R"({"antenna":true})", json, {}, 400},
        {"map: antenna 2^32 + 4", "PUT", "/api/map", R"({"160M":4294967300})", json, {}, 400},
        {"map: antenna 2^64", "PUT", "/api/map", R"({"160M":18446744073709551616})", json, {}, 400},
        {"map: antenna 0.5", "PUT", "/api/map", R"({"160M":0.5})", json, {}, 400},
        {"map: bad JSON", "PUT", "/api/map", "{", json, {}, 400},
        {"map: no such band", "PUT", "/api/map", R"({"6M":1})", json, {}, 400},
        {"map: antenna 5", "PUT", "/api/map", R"({"20M":5})", json, {}, 400},
        {"map: antenna -1", "PUT", "/api/map", R"({"20M":-1})", json, {}, 400},
        {"map: antenna as text", "PUT", "/api/map", R"({"20M":"2"})", json, {}, 400},
        {"map: no band", "PUT", "/api/map", "{}", json, {}, 400},
        {"foreign Host", "GET", "/api/status", "", "", {{"Host", "evil.example:" + port}}, 403},
        {"foreign Host, select",
         "POST",
         "/api/select",
         select,
         json,
         {{"Host", "evil.example:" + port}},
         403},
        {"Host on another port", "GET", "/api/status", "", "", {{"Host", "127.0.0.1:1"}}, 403},
        {"Host without the port", "GET", "/api/status", "", "", {{"Host", "127.0.0.1"}}, 403},
        {"Host a name ending in an address",
         "GET",
         "/",
         "",
         "",
         {{"Host", "127.0.0.1.evil.example:" + port}},
         403},
        {"foreign Origin",
         "POST",
         "/api/select",
         select,
         json,
         {{"Origin", "http://evil.example"}},
         403},
        {"Origin on another port",
         "PUT",
         "/api/map",
         R"({"20M":1})",
         json,
         {{"Origin", "http://127.0.0.1:1"}},
         403},
        {"Origin over TLS",
         "POST",
         "/api/select",
         select,
         json,
         {{"Origin", "https://127.0.0.1:" + port}},
         403},
        {"Origin null", "POST", "/api/select", select, json, {{"Origin", "null"}}, 403},
        {"no such page", "GET", "/nothing", "", "", {}, 404},
        {"no such API", "GET", "/api", "", "", {}, 404},
        {"DELETE the map", "DELETE", "/api/map", "", "", {}, 405},
        {"GET select", "GET", "/api/select", "", "", {}, 405},
        {"POST status", "POST", "/api/status", "{}", json, {}, 405},
        {"PUT the page", "PUT", "/", "{}", json, {}, 405},
        {"body over 4 KiB",
         "POST",
         "/api/select",
         R"({"antenna":2,"pad":")" + std::string(4200, 'x') + "\"}",
         json,
         {},
         413},
        {"text/plain", "POST", "/api/select", select, "text/plain", {}, 415},
        {"no Content-Type", "POST", "/api/select", select, "", {}, 415},
        {"a form", "PUT", "/api/map", R"({"20M":1})", "application/x-www-form-urlencoded", {}, 415},
    };
    for (const ErrorCase& c : cases) {
        SCOPED_TRACE(c.what);
        // The headers are copied for the call, so the table stays as written.
        const Reply r = Send(*serve, c.method, c.path, c.body, c.contentType, c.headers);
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(r.Header("Content-Type"), "application/json");
        // Checked with ASSERT before the indexing below: the [] operator with a name throws on a
        // JSON value that is not an object.
        ASSERT_TRUE(r.body.is_object()) << r.text;
        EXPECT_TRUE(r.body["error"].is_string()) << r.text;
        // Exactly one member: the error text and nothing beside it. The string check comes first
        // because [] on a missing name adds a null member to the object.
        EXPECT_EQ(r.body.size(), 1u) << r.text;
        for (const auto& [name, value] : r.headers) {
            // rfind from position 0 can match just at the start of the name. Without such headers
            // a browser does not let a page of another origin read the answer.
            EXPECT_EQ(name.rfind("Access-Control-", 0), std::string::npos) << name;
        }
        if (c.status == 405) {
            // HTTP requires a 405 to name the methods that are allowed.
            EXPECT_NE(r.Header("Allow"), "");
        }
    }
    // Commands leaves out the status queries: the server polls the switch the whole time, and yet
    // this list must be empty.
    EXPECT_TRUE(Commands(*switches[3]).empty());

    // The names a browser may give this server.
    const std::vector<std::string> hosts = {"127.0.0.1:" + port, "localhost:" + port,
                                            "LocalHost:" + port, "localhost.:" + port,
                                            "[::1]:" + port,     "10.1.2.3:" + port};
    // An IP address is accepted even when the server does not listen on it, as with 10.1.2.3.
    // localhost is matched without regard to case and may end in a dot. The port has to be the
    // server's own each time.
    for (const std::string& host : hosts) {
        SCOPED_TRACE(host);
        EXPECT_EQ(Get(*serve, "/api/status", {{"Host", host}}).status, 200);
    }
    // One byte is held back, because gethostname need not end a shortened name with a NUL; the
    // zeroed last byte does it.
    char name[256] = {};
    ASSERT_EQ(gethostname(name, sizeof name - 1), 0);
    EXPECT_EQ(Get(*serve, "/api/status", {{"Host", std::string(name) + ":" + port}}).status, 200);
    EXPECT_EQ(Get(*serve, "/api/status", {{"Host", std::string(name) + ".local:" + port}}).status,
              200);
    // Starting with the machine's name is not enough: the name alone and the name with .local are
    // accepted, any longer ending such as this one is not.
    EXPECT_EQ(
        Get(*serve, "/api/status", {{"Host", std::string(name) + ".evil.example:" + port}}).status,
        403);
    // The page's own origin.
    const Reply own = Post(*serve, "/api/select", select, {{"Origin", "http://127.0.0.1:" + port}});
    EXPECT_EQ(own.status, 200) << own.text;
    // The one frame here belongs to the request just sent, which also confirms that none of the
    // refused ones was carried out late.
    EXPECT_EQ(Commands(*switches[3]), (std::vector<Bytes>{SelectFrame(2)}));
}

// Two kinds of refusal at the start, told apart by exit code: 2 for a command line or setting that
// cannot be used, 4 for an address that cannot be listened on.
TEST_F(Serve, RefusesACommandLineThatMakesNoSenseAndAnAddressInUse) {
    const struct {
        std::vector<std::string> args;
        std::string err;
    } cases[] = {
        {{"serve", "--listen", "nohost"}, "'nohost' is not ADDRESS:PORT"},
        {{"serve", "--listen", "127.0.0.1:0"}, "'127.0.0.1:0' is not ADDRESS:PORT"},
        {{"serve", "--cert", "c.pem"}, "--cert and --key go together"},
        {{"serve", "extra"}, "serve takes no argument 'extra'"},
        {{"status", "--listen", "127.0.0.1:8073"}, "--listen is not an option of status"},
        {{"select", "2", "--token-file", "t"}, "--token-file is not an option of select"},
    };
    // No switch has been added yet and no port is given, so these errors have to come from reading
    // the arguments alone.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args[0] + " " + c.args[1]);
        const Result r = Ctl(c.args);
        EXPECT_EQ(r.exitCode, 2);
        EXPECT_EQ(r.err, "quorvan-ctl: " + c.err + "\n");
    }
    AddSwitch(3);
    auto serve = Start();
    // HostHeader() is the address the first server listens on, so the second one must fail to
    // bind. ServeProcess looks for the words "cannot listen" when it decides on another port, so
    // this message and that search belong together.
    const Result taken =
        Ctl({"serve", "--listen", serve->HostHeader()}, {{"QUORVAN_PORT", "Com3"}});
    EXPECT_EQ(taken.exitCode, 4);
    EXPECT_EQ(taken.err, "quorvan-ctl: serve: cannot listen on " + serve->HostHeader() + "\n");
}

TEST_F(Serve, AnAddressThatIsNotLoopbackNeedsTheToken) {
    AddSwitch(3);
    const std::string tokenFile = (Dir() / "token").string();
    {
        // The stream is a temporary and is closed at the end of this statement, so the content is
        // on file before the mode is changed. 0600 is needed, as a file that others may read is
        // refused.
        std::ofstream(tokenFile) << kToken << "\n";
        chmod(tokenFile.c_str(), 0600);
    }
    for (const char* host : {"127.0.0.2", "0.0.0.0"}) {
        SCOPED_TRACE(host);
        auto serve = Start({"--token-file", tokenFile}, {{"QUORVAN_PORT", "Com3"}}, host);
        const std::string port = std::to_string(serve->Port());
        if (std::string(host) == "127.0.0.2") {
            EXPECT_EQ(serve->Address(), "http://127.0.0.2:" + port + "/?token=" + kToken);
        }
        const std::string bearer = std::string("Bearer ") + kToken;
        const std::string cookie = std::string("quorvan_token=") + kToken;
        // The token is accepted from three places: a bearer header, the quorvan_token cookie, and
        // the address of the page itself. In the address of an API path it does not count. The
        // scheme name is read without regard to case and may be followed by more than one space,
        // but the token has to match in full: one character more or fewer gives 401.
        const struct {
            const char* what;
            std::string path;
            httplib::Headers headers;
            int status;
        } cases[] = {
            {"no token", "/api/status", {}, 401},
            {"no token, page", "/", {}, 401},
            {"no token, events", "/api/events", {}, 401},
            {"wrong bearer", "/api/status", {{"Authorization", "Bearer 0123456789abcdef"}}, 401},
            {"bearer one longer", "/api/status", {{"Authorization", bearer + "0"}}, 401},
            {"bearer one shorter",
             "/api/status",
             {{"Authorization", bearer.substr(0, bearer.size() - 1)}},
             401},
            {"wrong cookie",
             "/api/status",
             {{"Cookie", "quorvan_token=00000000000000000000"}},
             401},
            {"token of another cookie",
             "/api/status",
             {{"Cookie", std::string("x=") + kToken}},
             401},
            {"wrong token in the address", "/?token=0123456789abcdef0123456789abcdee", {}, 401},
            {"the token in an API address", std::string("/api/status?token=") + kToken, {}, 401},
            {"bearer", "/api/status", {{"Authorization", bearer}}, 200},
            {"bearer in lower case",
             "/api/status",
             {{"Authorization", std::string("bearer ") + kToken}},
             200},
            {"BEARER, two spaces",
             "/api/status",
             {{"Authorization", std::string("BEARER  ") + kToken}},
             200},
            {"another scheme",
             "/api/status",
             {{"Authorization", std::string("Basic ") + kToken}},
             401},
            {"cookie", "/api/status", {{"Cookie", "a=b; " + cookie + "; c=d"}}, 200},
            {"the address printed", std::string("/?token=") + kToken, {}, 200},
            // The Host is looked at first: a rebound name learns nothing of the token.
            {"foreign Host, no token", "/api/status", {{"Host", "evil.example:" + port}}, 403},
        };
        for (const auto& c : cases) {
            SCOPED_TRACE(c.what);
            const Reply r = Get(*serve, c.path, c.headers);
            EXPECT_EQ(r.status, c.status) << r.text;
            // The cookie is handed out just when the page is opened with the right token in its
            // address. A wrong token in the same place, or a right one in a header, sets none.
            EXPECT_EQ(r.Header("Set-Cookie"), c.path.rfind("/?", 0) == 0 && c.status == 200
                                                  ? cookie + "; HttpOnly; SameSite=Strict; Path=/"
                                                  : "");
        }
        // What the page does after it was opened: it sends the cookie it was given and its own
        // origin.
        const Reply select =
            Send(*serve, "POST", "/api/select", R"({"antenna":1})", "application/json",
                 {{"Cookie", cookie}, {"Origin", "http://" + serve->HostHeader()}});
        EXPECT_EQ(select.status, 200) << select.text;
        // Asks for antenna 2 without a token. The check after the loop would show frame 2 if this
        // had been carried out.
        EXPECT_EQ(Post(*serve, "/api/select", R"({"antenna":2})").status, 401);
    }
    // One frame for antenna 1 from each of the two hosts, and none from the requests answered 401.
    EXPECT_EQ(Commands(*switches[3]), (std::vector<Bytes>{SelectFrame(1), SelectFrame(1)}));
}

TEST_F(Serve, MakesTheTokenFileOnFirstUseAndRefusesOneOthersMayRead) {
    AddSwitch(3);
    const auto config = Dir() / "config";
    const auto home = Dir() / "home";
    // With both variables set, XDG_CONFIG_HOME decides. When it is set but empty, the file goes
    // under .config in HOME.
    const struct {
        const char* what;
        std::map<std::string, std::string> env;
        std::filesystem::path file;
    } cases[] = {
        {"XDG_CONFIG_HOME",
         {{"XDG_CONFIG_HOME", config.string()}, {"HOME", home.string()}},
         config / "quorvan/serve-token"},
        {"HOME",
         {{"XDG_CONFIG_HOME", ""}, {"HOME", home.string()}},
         home / ".config/quorvan/serve-token"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto env = c.env;
        env["QUORVAN_PORT"] = "Com3";
        std::string token;
        {
            // Lives in a block of its own, so the first server has ended before the second starts.
            // The second can then know the token just from the file.
            auto serve = Start({}, env, "127.0.0.2");
            struct stat st {};
            ASSERT_EQ(stat(c.file.c_str(), &st), 0);
            // The mask 07777 takes in the set-id and sticky bits too, so the mode must be 0600 and
            // nothing more.
            EXPECT_EQ(st.st_mode & 07777, 0600u);
            std::ifstream(c.file) >> token;
            // 64 hexadecimal digits are 32 bytes.
            EXPECT_TRUE(std::regex_match(token, std::regex("[0-9a-f]{64}"))) << token;
            EXPECT_EQ(serve->Address(),
                      "http://127.0.0.2:" + std::to_string(serve->Port()) + "/?token=" + token);
            EXPECT_EQ(Get(*serve, "/api/status", {{"Authorization", "Bearer " + token}}).status,
                      200);
            // Counts the entries of the directory; the token file itself is the 1.
            EXPECT_EQ(std::distance(std::filesystem::directory_iterator(c.file.parent_path()),
                                    std::filesystem::directory_iterator()),
                      1);  // no half-written file left
        }
        // The same token the next time.
        auto again = Start({}, env, "127.0.0.2");
        // The port may differ between the two runs, so it is taken anew, while the token must be
        // the one read above. An address a user has saved would otherwise lose its token at each
        // restart.
        EXPECT_EQ(again->Address(),
                  "http://127.0.0.2:" + std::to_string(again->Port()) + "/?token=" + token);
    }
    // Loopback makes none.
    std::filesystem::remove_all(config);
    // The returned server is a temporary and is stopped at the end of this statement, so the
    // directory is looked at after its whole run.
    Start({}, {{"QUORVAN_PORT", "Com3"}, {"XDG_CONFIG_HOME", config.string()}});
    EXPECT_FALSE(std::filesystem::exists(config));

    const std::string readable = (Dir() / "readable").string();
    std::ofstream(readable) << kToken << "\n";
    // 0640 and 0604 open the file to the group alone and to the others alone, so a check of just
    // one of the two bits fails in one of the rounds.
    for (const mode_t mode : {0644, 0640, 0604}) {
        SCOPED_TRACE(mode);
        chmod(readable.c_str(), mode);
        // Port 1 is never meant to be used: the token file has to be refused before the server
        // listens.
        const Result r = Ctl({"serve", "--listen", "127.0.0.2:1", "--token-file", readable});
        EXPECT_EQ(r.exitCode, 2);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, "quorvan-ctl: serve: " + readable +
                             ": others may read it (or it is not this user's): chmod 600 " +
                             readable + "\n");
    }
    // The mode is put right first, so that the content is the one reason left to refuse. Writing
    // the file again keeps its mode.
    chmod(readable.c_str(), 0600);
    std::ofstream(readable) << "short\n";
    const Result r = Ctl({"serve", "--listen", "127.0.0.2:1", "--token-file", readable});
    EXPECT_EQ(r.exitCode, 2);
    EXPECT_NE(r.err.find("no token in it"), std::string::npos) << r.err;
}

// Starts serve with a certificate made on the spot and goes the way a browser goes: page with
// token, cookie, then a select. After that come the certificates and keys that must be refused.
TEST_F(Serve, SpeaksHttpsWithACertificateAndItsKey) {
    if (!std::filesystem::exists("/usr/bin/openssl")) {
        GTEST_SKIP() << "needs openssl to make a certificate";
    }
    AddSwitch(3);
    const std::string cert = (Dir() / "cert.pem").string();
    const std::string key = (Dir() / "key.pem").string();
    // Self-signed and valid for one day. The option -nodes leaves the key without a passphrase,
    // since nobody is there to type one.
    const Result made = ctltest::Run(
        "/usr/bin/openssl", {"req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", key,
                             "-out", cert, "-days", "1", "-subj", "/CN=127.0.0.2"});
    ASSERT_EQ(made.exitCode, 0) << made.err;
    const std::string tokenFile = (Dir() / "token").string();
    std::ofstream(tokenFile) << kToken << "\n";
    chmod(tokenFile.c_str(), 0600);
    auto serve = Start({"--token-file", tokenFile, "--cert", cert, "--key", key},
                       {{"QUORVAN_PORT", "Com3"}}, "127.0.0.2");
    const std::string origin = "https://" + serve->HostHeader();
    EXPECT_EQ(serve->Address(), origin + "/?token=" + kToken);
    httplib::SSLClient tls(serve->ListenHost(), serve->Port());
    // No authority has signed the certificate, so checking it would fail before the first request
    // is sent.
    tls.enable_server_certificate_verification(false);
    const auto page = tls.Get(std::string("/?token=") + kToken);
    ASSERT_TRUE(page);
    EXPECT_EQ(page->status, 200);
    // Over TLS the cookie carries Secure in addition, so the browser does not send it over plain
    // HTTP. The HTTP test expects the same text without it.
    EXPECT_EQ(
        page->get_header_value("Set-Cookie"),
        std::string("quorvan_token=") + kToken + "; HttpOnly; SameSite=Strict; Path=/; Secure");
    // The origin has to name https here. In the plain HTTP test an https origin with the right
    // host and port is refused.
    const httplib::Headers cookie = {{"Cookie", std::string("quorvan_token=") + kToken},
                                     {"Origin", origin}};
    const auto select = tls.Post("/api/select", cookie, R"({"antenna":2})", "application/json");
    ASSERT_TRUE(select);
    EXPECT_EQ(select->status, 200) << select->body;
    // Plain HTTP gets no answer from it.
    EXPECT_EQ(Get(*serve, "/api/status").status, -1);

    const Result bad = Ctl({"serve", "--listen", "127.0.0.1:1", "--cert", key, "--key", key});
    EXPECT_EQ(bad.exitCode, 2);
    EXPECT_EQ(bad.err, "quorvan-ctl: serve: cannot use the certificate " + key + " with the key " +
                           key + "\n");
    // A key others may read is refused as a token file is.
    for (const mode_t mode : {0644, 0640, 0604}) {
        SCOPED_TRACE(mode);
        chmod(key.c_str(), mode);
        // Token file and certificate are good here, which leaves the mode of the key as the
        // reason. A server that did start would not end by itself, so the run is limited to 5
        // seconds and gets a free port.
        const Result open =
            ctltest::Run(QUORVAN_CTL,
                         {"serve", "--listen", "127.0.0.2:" + std::to_string(FreeTcpPort()),
                          "--token-file", tokenFile, "--cert", cert, "--key", key},
                         Env({}), 5s);
        EXPECT_EQ(open.exitCode, 2);
        EXPECT_EQ(open.out, "");
        EXPECT_EQ(open.err, "quorvan-ctl: serve: " + key +
                                ": others may read it (or it is not this user's): chmod 600 " +
                                key + "\n");
    }
}

// Walks one switch through a fixed order of selections. The failure at the end relies on the last
// one, Band Control, still being in force.
TEST_F(Serve, SelectPutsOneFrameOnTheWireAndAnswersTheVerifiedStatus) {
    // antenna is a JSON value, so that numbers and words take the same way into the request. Band
    // control shows antenna 3 because the switch is on 20M and its map gives 20M to antenna 3.
    const struct {
        Json antenna;
        Bytes frame;
        std::string mode;
        int shownAntenna;
    } cases[] = {
        {1, SelectFrame(1), "Ant 1", 1},
        {4, SelectFrame(4), "Ant 4", 4},
        {"none", SelectFrame(0), "Disconnect All", 0},
        {"band", {0xFA, 0x43, 0, 0, 0, 0, 0, 6}, "Band Control", 3},
    };
    auto& sw = AddSwitch(3);
    auto serve = Start();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.antenna.dump());
        // Drops what the earlier rounds sent, so that the comparison below counts the frames of
        // this request alone.
        sw.ClearRequests();
        const Reply r = Post(*serve, "/api/select", Json{{"antenna", c.antenna}}.dump());
        EXPECT_EQ(r.status, 200) << r.text;
        EXPECT_EQ(r.body["mode"], c.mode);
        EXPECT_EQ(r.body["antenna"], c.shownAntenna);
        EXPECT_EQ(r.body["switch"], "On");
        EXPECT_EQ(Commands(sw), (std::vector<Bytes>{c.frame}));
        // The answer to the select and the next GET must agree at once; there is no waiting for a
        // poll here.
        EXPECT_EQ(Get(*serve, "/api/status").body["mode"], c.mode);
    }
    // Answered, but the status shows another: no success, and still one frame.
    sim::Faults zero;
    // The frame is answered, but the switch does not change over. The status read afterwards still
    // shows Band Control from the last round, and that is what the error has to name.
    zero.reply = Bytes{0x00};
    sw.SetFaults(zero);
    sw.ClearRequests();
    const Reply r = Post(*serve, "/api/select", R"({"antenna":2})");
    EXPECT_EQ(r.status, 502);
    EXPECT_EQ(r.body["error"], "the switch answered, but its status shows Band Control, not Ant 2");
    // The select is not sent a second time when the status does not bear it out.
    EXPECT_EQ(Commands(sw), (std::vector<Bytes>{SelectFrame(2)}));
}

// Antennas 1 and 3 have names, 2 and 4 have none. The switch starts on 3, so the status must show
// Vertical, and a select by name must then change both the number and the name.
TEST_F(Serve, TellsTheAntennasNamesAndSelectsByName) {
    auto& sw = AddSwitch(3);
    const std::string file = (Dir() / "antennas").string();
    std::ofstream(file) << "1 = 20m Yagi\n3 = Vertical\n";
    auto serve = Start({"--names", file});
    ASSERT_TRUE(WaitForStatus(
        *serve, [](const Json& s) { return s["switch"] == "On"; }, 5s));
    const Json status = Get(*serve, "/api/status").body;
    EXPECT_EQ(status["antennaName"], "Vertical");
    // Just the antennas that have a name are listed, with their numbers as text keys, since JSON
    // has no others.
    EXPECT_EQ(status["names"].dump(), R"({"1":"20m Yagi","3":"Vertical"})");
    sw.ClearRequests();
    // The name is matched without regard to case, and the answer gives it back as it is spelled in
    // the file.
    const Reply r = Post(*serve, "/api/select", R"({"antenna":"20M YAGI"})");
    EXPECT_EQ(r.status, 200) << r.text;
    EXPECT_EQ(r.body["antenna"], 1);
    EXPECT_EQ(r.body["antennaName"], "20m Yagi");
    EXPECT_EQ(Commands(sw), (std::vector<Bytes>{SelectFrame(1)}));
    const Reply none = Post(*serve, "/api/select", R"({"antenna":"Beam"})");
    EXPECT_EQ(none.status, 400);
    // The error for an unknown name lists the known ones, so a caller can see what would have
    // worked.
    EXPECT_NE(none.body["error"].get<std::string>().find("20m Yagi"), std::string::npos)
        << none.text;
    // A names file that does not parse: no server.
    std::ofstream(file) << "5 = Nothing\n";
    // There is no antenna 5. A file with such a line keeps the server from starting, with the exit
    // code of a bad setting and nothing on the standard output.
    const Result bad = Ctl({"serve", "--listen", "127.0.0.1:1", "--names", file});
    EXPECT_EQ(bad.exitCode, 2);
    EXPECT_EQ(bad.out, "");
}

// A request may name just some of the bands; the others keep what the switch holds. So the map has
// to be read from the switch before the whole of it is stored again.
TEST_F(Serve, PutMapStoresTheBandsNamedAndAnswersWhatTheSwitchHolds) {
    auto& sw = AddSwitch(3);
    auto serve = Start();
    sw.ClearRequests();
    // "none" and 0 both mean no antenna, and the band 20m is accepted in lower case although the
    // answer spells it 20M.
    const Reply r = Put(*serve, "/api/map", R"({"160M":4,"10M":"none","20m":0})");
    EXPECT_EQ(r.status, 200) << r.text;
    EXPECT_EQ(r.text, R"({"port":"Com3","map":{"160M":4,"80M":1,"60M":2,"40M":2,"30M":3,)"
                      R"("20M":0,"17M":4,"15M":4,"12M":4,"10M":0}})");
    // The map read afresh, then the one store; the mode as it was.
    EXPECT_EQ(Commands(sw), (std::vector<Bytes>{{0xFA, 0x42, 0x41, 0x22, 0x30, 0x44, 0x40, 3}}));
    // A second program reads the map from the switch, so this does not rest on what the server
    // remembers. The command line writes a dash where the API writes 0.
    const Result map = Ctl({"map"}, {{"QUORVAN_PORT", "Com3"}});
    EXPECT_EQ(map.out,
              "160M 4\n80M 1\n60M 2\n40M 2\n30M 3\n20M -\n17M 4\n15M 4\n12M 4\n10M -\n"
              "mode Ant 3\n");
    // A map the switch does not keep: what it holds is answered with the failure.
    sim::Faults wrong;
    // The switch claims antenna 1 for each band, while the request wanted 160M on 2, so the store
    // cannot be reported as done.
    wrong.reply = Bytes{0xFA, 0x42, 0x11, 0x11, 0x11, 0x11, 0x11, 3};
    sw.SetFaults(wrong);
    const Reply refused = Put(*serve, "/api/map", R"({"160M":2})");
    EXPECT_EQ(refused.status, 502);
}

// Three ways to fail and their codes: 409 when another program holds the port, 502 when the switch
// does not answer, and status fields that tell the two apart.
TEST_F(Serve, AnswersBusyNoAnswerAndNoSwitch) {
    auto& sw = AddSwitch(3);
    auto serve = Start();
    ASSERT_TRUE(WaitForStatus(
        *serve, [](const Json& s) { return s["switch"] == "On"; }, 5s));
    {
        // Held beyond the bounded wait by another program.
        Holder held(sw.TtyPath());
        // Measured because the server should wait a while for the port before it gives up, but not
        // for long. The lower bound lies a little under 2 seconds to allow for timer slack.
        const auto start = Clock::now();
        const Reply r = Post(*serve, "/api/select", R"({"antenna":2})");
        EXPECT_EQ(r.status, 409) << r.text;
        // The port by its name, never a placeholder.
        EXPECT_EQ(r.body["error"],
                  "port busy: another program holds it" +
                      std::string(WineRunner().empty()
                                      ? " (a program that died may have left it exclusive: "
                                        "unplug the switch, or run quorvan-ctl release Com3)"
                                      : ""));
        EXPECT_GE(Clock::now() - start, 1900ms);
        EXPECT_LT(Clock::now() - start, 10s);
        EXPECT_EQ(Get(*serve, "/api/map").status, 409);
        EXPECT_EQ(Put(*serve, "/api/map", R"({"20M":1})").status, 409);
        // GET /api/status goes on answering 200 while the port is held; WaitForStatus takes
        // nothing else. The trouble shows in its link field.
        EXPECT_TRUE(WaitForStatus(
            *serve, [](const Json& s) { return s["link"] == "busy"; }, 5s));
    }
    // The holder went out of scope with the block, and the server has to find its way back without
    // being restarted.
    EXPECT_TRUE(WaitForStatus(
        *serve, [](const Json& s) { return s["link"] == "ok"; }, 5s));
    // The refused requests were not put aside: nothing of them is sent once the port is free
    // again.
    EXPECT_TRUE(Commands(sw).empty());

    sim::Faults silent;
    silent.silent = true;
    // From here on the port can be opened but queries stay unanswered, which must be told as 502
    // and not as a busy port.
    sw.SetFaults(silent);
    for (const auto& [method, path, body] :
         std::vector<std::tuple<std::string, std::string, std::string>>{
             {"POST", "/api/select", R"({"antenna":2})"},
             {"GET", "/api/map", ""},
             {"PUT", "/api/map", R"({"20M":1})"}}) {
        SCOPED_TRACE(method + " " + path);
        // The GET has an empty body and therefore sends no Content-Type either.
        const Reply r = Send(*serve, method, path, body, body.empty() ? "" : "application/json");
        EXPECT_EQ(r.status, 502) << r.text;
    }
    // A switch that gives no answer is shown as Off.
    EXPECT_TRUE(WaitForStatus(
        *serve, [](const Json& s) { return s["switch"] == "Off"; }, 5s));
}

// Covers a server that starts before there is a switch, then one that is plugged in, pulled out
// and put back. One server process goes through all of it.
TEST_F(Serve, LooksForTheSwitchAndAgainWhenItIsGone) {
    // Without QUORVAN_PORT the server has to look for the switch itself.
    auto serve = Start({}, {});
    const Json none = Get(*serve, "/api/status").body;
    EXPECT_EQ(none["link"], "no switch");
    // The fields are there with null as their value, so a reader of the JSON need not tell a
    // missing name from an unknown one.
    EXPECT_EQ(none["port"], nullptr);
    EXPECT_EQ(none["switch"], nullptr);
    for (const auto& [method, path, body] :
         std::vector<std::tuple<std::string, std::string, std::string>>{
             {"POST", "/api/select", R"({"antenna":2})"},
             {"GET", "/api/map", ""},
             {"PUT", "/api/map", R"({"20M":1})"}}) {
        SCOPED_TRACE(method + " " + path);
        const Reply r = Send(*serve, method, path, body, body.empty() ? "" : "application/json");
        // 503 when there is no switch at all, as against 409 for a busy port and 502 for a switch
        // that fails to answer.
        EXPECT_EQ(r.status, 503);
        EXPECT_EQ(r.body["error"], "no switch");
    }
    auto& sw = AddSwitch(5);
    EXPECT_TRUE(WaitForStatus(
        *serve, [](const Json& s) { return s["port"] == "Com5"; }, 5s));
    // Done with the switch found a moment ago, which shows that the port is usable for commands
    // and not just listed.
    EXPECT_EQ(Post(*serve, "/api/select", R"({"antenna":1})").status, 200);
    sw.Unplug();
    EXPECT_TRUE(WaitForStatus(
        *serve, [](const Json& s) { return s["link"] == "no switch"; }, 5s));
    sw.Replug();
    EXPECT_TRUE(WaitForStatus(
        *serve, [](const Json& s) { return s["port"] == "Com5"; }, 5s));
    // The map is asked from the switch again, so this works only if the port was opened anew after
    // the replug.
    EXPECT_EQ(Get(*serve, "/api/map").status, 200);
}

// The JSON of the last `event` in a stream's text.
std::optional<Json> LastEvent(const std::string& text, const std::string& event) {
    // The search runs from the end, so an older event of the same kind is passed over.
    const auto at = text.rfind("event: " + event + "\ndata: ");
    if (at == std::string::npos) {
        return std::nullopt;
    }
    // 14 is the length of "event: " and "\ndata: " together, 7 each.
    const auto start = at + event.size() + 14;
    const auto end = text.find('\n', start);
    // Without the line end the event has not fully arrived. Saying that there is none makes
    // ReadUntil read on instead of judging half an object.
    if (end == std::string::npos) {
        return std::nullopt;
    }
    return Json::parse(text.substr(start, end - start), nullptr, false);
}

// A band set on the switch reaches the stream as a status event within one poll (on a loaded
// machine).
void ExpectBandEvent(sim::SimulatedSwitch& sw, RawClient& events, int band) {
    // The band has to differ from the one in force, otherwise the last event already fits and the
    // wait ends without measuring anything. Bands run from 1 to 10; band 3 is looked up as
    // kBands[2], 60M.
    const auto changed = Clock::now();
    sw.SetBand(static_cast<std::uint8_t>(band));
    EXPECT_TRUE(events.ReadUntil(
        [&](const std::string& t) {
            const auto s = LastEvent(t, "status");
            return s && (*s)["band"] == kBands[band - 1];
        },
        3s));
    // Shorter than the wait above on purpose: an event that comes late and one that never comes
    // fail at different lines.
    EXPECT_LT(Clock::now() - changed, 1500ms);
}

// One stream is read throughout. It must begin with the present state and then tell both changes
// on the switch itself and a map stored by another program.
TEST_F(Serve, EventStreamsTellEachChangeWithinAPoll) {
    auto& sw = AddSwitch(3);
    auto serve = Start();
    ASSERT_TRUE(WaitForStatus(
        *serve, [](const Json& s) { return s["switch"] == "On"; }, 5s));
    auto events = OpenEvents(*serve);
    // At once: the status and the map.
    ASSERT_TRUE(events->ReadUntil(
        [](const std::string& t) { return LastEvent(t, "status") && LastEvent(t, "map"); }, 5s))
        << events->Text();
    EXPECT_NE(events->Text().find("Content-Type: text/event-stream"), std::string::npos);
    // The JSON type used here keeps the order of its members, so dump() can be compared with
    // literal text.
    EXPECT_EQ(LastEvent(events->Text(), "map")->dump(), StationMapJson("Com3"));
    // The switch starts on band 6, and no band here follows itself, so each round is a real
    // change.
    for (const int band : {3, 8, 1}) {
        SCOPED_TRACE(band);
        ExpectBandEvent(sw, *events, band);
    }
    // The map stored by another program, read at the next refresh.
    EXPECT_EQ(Ctl({"map", "set", "160M=3"}, {{"QUORVAN_PORT", "Com3"}}).exitCode, 0);
    // The longer wait is for the map, which the server does not read as often as the status.
    EXPECT_TRUE(events->ReadUntil(
        [](const std::string& t) {
            const auto m = LastEvent(t, "map");
            return m && (*m)["map"]["160M"] == 3;
        },
        10s));
}

// One thread of work that waited for a full socket would hold up the others. Three streams are
// left unread while a fourth has to get its events within the usual time.
TEST_F(Serve, AClientThatDoesNotReadItsStreamDelaysNoOther) {
    auto& sw = AddSwitch(3);
    auto serve = Start();
    // Streams whose clients never read, with the smallest buffers there are.
    std::vector<std::unique_ptr<RawClient>> stuck;
    // Nothing reads from these clients. A receive buffer asked for as 1 byte becomes the smallest
    // the kernel allows, so that data piles up on the server's side early.
    for (int i = 0; i < 3; ++i) {
        stuck.push_back(OpenEvents(*serve, "", 1));
    }
    auto events = OpenEvents(*serve);
    ASSERT_TRUE(events->ReadUntil(
        [](const std::string& t) { return LastEvent(t, "map").has_value(); }, 5s));
    // Twelve changes, so the unread streams go on being written to for some time. The bands run 1
    // to 10 and then 1 and 2, so two rounds in a row never set the same one.
    for (int i = 0; i < 12; ++i) {
        SCOPED_TRACE(i);
        const int band = i % 10 + 1;
        ExpectBandEvent(sw, *events, band);
    }
    // GET /api/status too goes on being answered.
    EXPECT_EQ(Get(*serve, "/api/status").status, 200);
}

// GET PATH on a connection of its own from the loopback address `from`: the whole answer, or
// status -1 when none came.
RawAnswer RawGet(const ServeProcess& serve, const std::string& path, const std::string& from) {
    RawClient client(serve.ListenHost(), serve.Port(), 0, from);
    client.Send("GET " + path + " HTTP/1.1\r\nHost: " + serve.HostHeader() + "\r\n\r\n");
    // Waits for a complete answer, not for the end of the connection, as the server may keep it
    // open for a next request.
    client.ReadUntil([](const std::string& t) { return !WholeAnswers(t).empty(); }, 10s);
    const auto answers = WholeAnswers(client.Text());
    // The connection is closed when client goes out of scope, so a caller who counts connections
    // does not have to count this one for long.
    return answers.empty() ? RawAnswer{-1, ""} : answers[0];
}

// Loopback address n: 127.0.0.n.
std::string Loopback(int n) {
    return "127.0.0." + std::to_string(n);
}

// First a crowd of short requests, then as many event streams as there may be. The second part
// fills the total without any address going over its own share.
TEST_F(Serve, AnswersAHundredClientsAtOnceAndBoundsTheEventStreams) {
    AddSwitch(3);
    auto serve = Start();
    // From four addresses, each within its bound of connections.
    std::vector<std::future<int>> answers;
    for (int i = 0; i < 100; ++i) {
        // launch::async gives each request a thread of its own. Without it the library could put
        // the work off until get(), and the requests would run one after another.
        answers.push_back(std::async(std::launch::async, [&serve, i] {
            return RawGet(*serve, "/api/status", Loopback(1 + i % 4)).status;
        }));
    }
    int ok = 0;
    for (auto& a : answers) {
        ok += a.get() == 200 ? 1 : 0;
    }
    EXPECT_EQ(ok, 100);

    // 64 event streams at most, 8 from each address; the others are told so, and the rest is
    // still answered.
    std::vector<std::unique_ptr<RawClient>> streams;
    for (int i = 0; i < 64; ++i) {
        streams.push_back(OpenEvents(*serve, "", 0, Loopback(10 + i / 8)));
    }
    // An event from each stream shows that the server has taken it in. Without this the next
    // request could arrive before the 64 places are filled.
    for (auto& s : streams) {
        ASSERT_TRUE(s->ReadUntil(
            [](const std::string& t) { return LastEvent(t, "status").has_value(); }, 10s));
    }
    // This address has no stream yet, so the refusal can come just from the total. The error text
    // differs from the one for a single address.
    const RawAnswer over = RawGet(*serve, "/api/events", Loopback(20));
    EXPECT_EQ(over.status, 503);
    EXPECT_EQ(Json::parse(over.body, nullptr, false)["error"], "too many event streams open");
    // Event streams have their own limit; ordinary requests still get through when it is reached.
    EXPECT_EQ(Get(*serve, "/api/status").status, 200);
    EXPECT_EQ(Post(*serve, "/api/select", R"({"antenna":1})").status, 200);
}

// Fills the share of one address twice, first with streams and then with plain connections, and
// looks each time whether another address is still served.
TEST_F(Serve, BoundsTheConnectionsAndStreamsOfEachAddress) {
    AddSwitch(3);
    auto serve = Start();
    const std::string many = Loopback(5);
    std::vector<std::unique_ptr<RawClient>> streams;
    for (int i = 0; i < 8; ++i) {
        streams.push_back(OpenEvents(*serve, "", 0, many));
        // Reading the first event makes sure that this stream is counted before the next one is
        // opened.
        ASSERT_TRUE(streams.back()->ReadUntil(
            [](const std::string& t) { return LastEvent(t, "status").has_value(); }, 10s));
    }
    const RawAnswer ninth = RawGet(*serve, "/api/events", many);
    EXPECT_EQ(ninth.status, 503);
    EXPECT_EQ(Json::parse(ninth.body, nullptr, false)["error"],
              "too many event streams from this address");
    // Another address still gets its own; the one that held them, once one is closed.
    auto other = OpenEvents(*serve, "", 0, Loopback(6));
    EXPECT_TRUE(other->ReadUntil(
        [](const std::string& t) { return LastEvent(t, "status").has_value(); }, 10s));
    // Destroying the client closes its socket.
    streams.pop_back();
    // Its slot is given back once the server sees the client gone.
    bool reopened = false;
    // The server notices the close at a time of its own, so a refusal is tried again, up to 50
    // times with a pause of 100 ms after each.
    for (int tries = 0; tries < 50 && !reopened; ++tries) {
        auto again = OpenEvents(*serve, "", 0, many);
        again->ReadUntil(
            [](const std::string& t) {
                // Either outcome ends the wait: a status event when the stream was opened, or a
                // whole 503 when it was not. Otherwise a refused try would cost the full 5
                // seconds.
                return LastEvent(t, "status") ||
                       (t.find(" 503 ") != t.npos && !WholeAnswers(t).empty());
            },
            5s);
        reopened = LastEvent(again->Text(), "status").has_value();
        if (!reopened) {
            std::this_thread::sleep_for(100ms);
        }
    }
    EXPECT_TRUE(reopened);

    // 32 connections of one address at most: the next is closed at once, unanswered.
    std::vector<std::unique_ptr<RawClient>> open;
    // An address not used before in this test, so that no stream takes up part of its 32
    // connections.
    const std::string crowd = Loopback(7);
    for (int i = 0; i < 32; ++i) {
        open.push_back(std::make_unique<RawClient>(serve->ListenHost(), serve->Port(), 0, crowd));
        open.back()->Send("GET /api/status HTTP/1.1\r\nHost: " + serve->HostHeader() + "\r\n\r\n");
        // The answer shows that the server has accepted the connection. The client then stays in
        // the list and so keeps the connection open and counted.
        ASSERT_TRUE(open.back()->ReadUntil(
            [](const std::string& t) { return !WholeAnswers(t).empty(); }, 10s));
    }
    RawClient over(serve->ListenHost(), serve->Port(), 0, crowd);
    over.Send("GET /api/status HTTP/1.1\r\nHost: " + serve->HostHeader() + "\r\n\r\n");
    EXPECT_FALSE(over.ReadUntil([](const std::string& t) { return !t.empty(); }, 10s));
    EXPECT_EQ(over.Text(), "");
    // The limit belongs to the address, not to the server as a whole.
    EXPECT_EQ(RawGet(*serve, "/api/status", Loopback(8)).status, 200);
}

// Sends the same select through serve and through the command line at once. They compete for one
// port, and both have to wait for their turn and succeed.
TEST_F(Serve, WorksBesideSelectRunAtTheSameTime) {
    auto& sw = AddSwitch(3);
    sim::Faults slow;
    slow.delayMs = 60;  // each exchange holds the port a while, so that the two meet
    sw.SetFaults(slow);
    auto serve = Start();
    sw.ClearRequests();
    std::vector<Bytes> expected;
    for (int round = 0; round < 8; ++round) {
        SCOPED_TRACE(round);
        // Both ask for the same antenna: each one's check of the status holds whoever is first.
        const int antenna = round % 4 + 1;
        // The lambda refers to the loop's own antenna. That holds because http.get() is called
        // before the round ends.
        auto http = std::async(std::launch::async, [&] {
            return Post(*serve, "/api/select", Json{{"antenna", antenna}}.dump());
        });
        const Result cli = Ctl({"select", std::to_string(antenna)}, {{"QUORVAN_PORT", "Com3"}});
        const Reply r = http.get();
        EXPECT_EQ(cli.exitCode, 0) << cli.err;
        EXPECT_EQ(r.status, 200) << r.text;
        // The two frames of a round are the same, so the expected list does not depend on who came
        // first. Eight rounds make 16 frames, and a repeated or lost one shifts the comparison.
        expected.push_back(SelectFrame(antenna));
        expected.push_back(SelectFrame(antenna));
    }
    EXPECT_EQ(Commands(sw), expected);
}

// Sends each signal at an awkward moment, with a read from the switch under way and a stream open.
// The end has to come soon, free the port and close the stream.
TEST_F(Serve, AnEndingSignalStopsItAndGivesThePortBack) {
    sim::Faults silent;
    silent.silent = true;
    for (const int sig : {SIGTERM, SIGINT, SIGHUP}) {
        SCOPED_TRACE(sig);
        auto& sw = AddSwitch(3);
        auto serve = Start();
        auto events = OpenEvents(*serve);
        // Both first events read: what came before the signal is not taken for a stream left open.
        ASSERT_TRUE(events->ReadUntil(
            [](const std::string& t) { return LastEvent(t, "status") && LastEvent(t, "map"); },
            5s));
        // The order counts: silence first, then the list is emptied. A request seen after that is
        // one the switch will not answer, so the server is still waiting for it.
        sw.SetFaults(silent);
        sw.ClearRequests();
        // A query on the wire: the poll waits in its read, the port held.
        ASSERT_TRUE(sw.WaitForRequests(1, 5s));
        // Makes sure that the port really is held before the signal; otherwise finding it free
        // afterwards would say nothing.
        ASSERT_TRUE(Exclusive(sw.TtyPath()));
        const auto sent = Clock::now();
        serve->Proc().Signal(sig);
        // The shell's way of telling a death by signal: 143 for SIGTERM, 130 for SIGINT, 129 for
        // SIGHUP.
        EXPECT_EQ(serve->Proc().Wait(5s), 128 + sig);
        EXPECT_LT(Clock::now() - sent, 2s);  // the read's time-out at most
        // The flag stays on the terminal if a program leaves it set, and other programs would then
        // be kept out.
        EXPECT_FALSE(Exclusive(sw.TtyPath()));
        // The stream was ended, not left hanging (what was sent before the signal read first).
        const auto until = Clock::now() + 2s;
        bool open = true;
        while (open && Clock::now() < until) {
            // ReadFor returns true both for data and for silence, so the loop ends early just when
            // the server closes the stream.
            open = events->ReadFor(50ms);
        }
        EXPECT_FALSE(open);
    }
}

// Sends `head`, then `flood` again and again (up to 2 MiB) until the server answers: the answer
// must come long before, and the connection end after it.
RawAnswer Flooded(const ServeProcess& serve, const std::string& head, const std::string& flood) {
    RawClient client(serve.ListenHost(), serve.Port());
    client.Send(head);
    // With an empty flood the head is the whole request and the loop is skipped.
    for (std::size_t sent = 0; !flood.empty() && sent < 2 * 1024 * 1024; sent += flood.size()) {
        // Looks for an answer before each block. A closed connection, an answer or a failed send
        // ends the flood, so little more is sent once the server has made up its mind.
        if (!client.ReadFor(1ms) || !client.Text().empty() || !client.Send(flood)) {
            break;
        }
    }
    const bool ended = !client.ReadUntil([](const std::string&) { return false; }, 10s);
    EXPECT_TRUE(ended) << "the connection stays open";
    const auto answers = WholeAnswers(client.Text());
    // One answer exactly: the rest of the flood must not be taken for a second request and
    // answered as well.
    EXPECT_EQ(answers.size(), 1u) << client.Text().substr(0, 300);
    return answers.empty() ? RawAnswer{-1, ""} : answers[0];
}

// Each case is sent by raw socket, since an ordinary client would not produce such requests. The
// status tells which limit was met: 431 for headers, 413 for the body, 400 for a request that
// cannot be read.
TEST_F(Serve, RefusesOversizedAndMalformedRequestsAndReadsNoFurther) {
    AddSwitch(3);
    auto serve = Start();
    const std::string host = "Host: " + serve->HostHeader() + "\r\n";
    const std::string post =
        "POST /api/select HTTP/1.1\r\n" + host + "Content-Type: application/json\r\n";
    // These lines have fewer than ten characters each, so together they stay far below 8 KiB and
    // it is their number that is refused.
    std::string lines;
    for (int i = 0; i < 65; ++i) {
        lines += "X-" + std::to_string(i) + ": 1\r\n";
    }
    // Chunk sizes are written in hexadecimal: 400 is 1024 bytes. Five of them make 5 KiB, which is
    // over the 4 KiB a body may have, although no Content-Length ever says so.
    const std::string chunk = "400\r\n" + std::string(1024, ' ') + "\r\n";
    // Where flood is given, the request never comes to an end, so the answer has to be given while
    // data is still arriving. 99999999999999999999 is larger than the greatest unsigned 64-bit
    // number, about 1.8 times 10^19, and so tests the reading of the number and not the limit.
    const struct {
        const char* what;
        std::string head;
        std::string flood;
        int status;
    } cases[] = {
        {"8,000-byte header lines without end", "GET / HTTP/1.1\r\n" + host,
         "X-Pad: " + std::string(8000, 'a') + "\r\n", 431},
        {"one header line over 8 KiB",
         "GET / HTTP/1.1\r\n" + host + "X-Pad: " + std::string(9000, 'a') + "\r\n\r\n", "", 431},
        {"65 header lines", "GET / HTTP/1.1\r\n" + host + lines + "\r\n", "", 431},
        {"a chunked body without end", post + "Transfer-Encoding: chunked\r\n\r\n", chunk, 413},
        {"a chunked body of 5 KiB",
         post + "Transfer-Encoding: chunked\r\n\r\n" + chunk + chunk + chunk + chunk + chunk +
             "0\r\n\r\n",
         "", 413},
        {"Content-Length over 4 KiB", post + "Content-Length: 300000000\r\n\r\n",
         std::string(8192, ' '), 413},
        {"Content-Length -1", post + "Content-Length: -1\r\n\r\n", "", 400},
        {"Content-Length past 64 bits", post + "Content-Length: 99999999999999999999\r\n\r\n", "",
         400},
        {"two Content-Lengths", post + "Content-Length: 2\r\nContent-Length: 3\r\n\r\n{}", "", 400},
        {"two Host headers", "GET /api/status HTTP/1.1\r\n" + host + host + "\r\n", "", 400},
        {"no request line", "\x01\x02\x03 / HTTP/1.1\r\n\r\n", "", 400},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const RawAnswer r = Flooded(*serve, c.head, c.flood);
        EXPECT_EQ(r.status, c.status);
        EXPECT_TRUE(Json::parse(r.body, nullptr, false)["error"].is_string()) << r.body;
    }
    // Several of the cases are addressed to /api/select, and none of them may reach the switch.
    EXPECT_TRUE(Commands(*switches[3]).empty());
    EXPECT_EQ(Get(*serve, "/api/status").status, 200);
}

// Puts several requests into one write, so that the later ones are already in the server's hands
// while it answers the first.
TEST_F(Serve, AnswersPipelinedRequestsInTheirOrder) {
    AddSwitch(3);
    auto serve = Start();
    const std::string host = "Host: " + serve->HostHeader() + "\r\n";
    const std::string status = "GET /api/status HTTP/1.1\r\n" + host + "\r\n";
    const std::string missing = "GET /nothing HTTP/1.1\r\n" + host + "\r\n";
    // The body is 13 characters long, as its header says. A wrong count would make the next
    // request start in the wrong place.
    const std::string select = "POST /api/select HTTP/1.1\r\n" + host +
                               "Content-Type: application/json\r\nContent-Length: 13\r\n\r\n"
                               R"({"antenna":2})";
    // The select stands between two reads, and in the longest case the request that fails is the
    // last. A 404 at any other place would show that the answers were mixed up.
    const struct {
        std::vector<std::string> requests;
        std::vector<int> statuses;
    } cases[] = {
        {{status, status}, {200, 200}},
        {{status, select, status}, {200, 200, 200}},
        {{status, status, status, status, missing}, {200, 200, 200, 200, 404}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.requests.size());
        RawClient client(serve->ListenHost(), serve->Port());
        std::string all;
        for (const auto& r : c.requests) {
            all += r;
        }
        client.Send(all);  // at once, in one write
        // Waits until there are as many whole answers as requests; an answer cut off in the middle
        // does not count yet.
        client.ReadUntil(
            [&](const std::string& t) { return WholeAnswers(t).size() >= c.statuses.size(); }, 10s);
        std::vector<int> got;
        for (const auto& a : WholeAnswers(client.Text())) {
            got.push_back(a.status);
        }
        EXPECT_EQ(got, c.statuses);
    }
}

TEST_F(Serve, IgnoresRangesAndGivesTheWholeResource) {
    AddSwitch(3);
    auto serve = Start();
    // 8 characters and 1300 times 3 make 3908. That is within the 4000 kept below and also within
    // the 8 KiB for a header line, so the request is judged by its ranges and not by its size.
    std::string ranges = "bytes=0-";
    for (int i = 0; i < 1300; ++i) {
        ranges += ",0-";
    }
    const Reply page = Get(*serve, "/", {{"Range", ranges.substr(0, 4000)}});
    EXPECT_EQ(page.status, 200);
    EXPECT_EQ(page.text, PageText());
    // Six bytes of the object would not be valid JSON, so is_object() shows that the whole of it
    // came.
    const Reply status = Get(*serve, "/api/status", {{"Range", "bytes=0-5"}});
    EXPECT_EQ(status.status, 200);
    EXPECT_TRUE(status.body.is_object()) << status.text;
}

// Thirty clients keep sending, but never finish a request line. Meanwhile ordinary requests and an
// older event stream have to go on as before.
TEST_F(Serve, DropsASlowClientAfterItsRequestsTimeAndServesTheOthersMeanwhile) {
    AddSwitch(3);
    auto serve = Start();
    auto events = OpenEvents(*serve);
    ASSERT_TRUE(events->ReadUntil(
        [](const std::string& t) { return LastEvent(t, "status").has_value(); }, 5s));
    // A byte a second, never the whole request line: each connection's time is its request's,
    // not its last read's.
    std::vector<std::unique_ptr<RawClient>> slow;
    for (int i = 0; i < 30; ++i) {
        slow.push_back(std::make_unique<RawClient>(serve->ListenHost(), serve->Port(), 0,
                                                   Loopback(3 + i % 3)));
        slow.back()->Send("G");
    }
    const auto start = Clock::now();
    // The largest duration stands for "still open". A client that is never dropped keeps it and
    // fails the upper bound below.
    std::vector<Clock::duration> closed(slow.size(), Clock::duration::max());
    while (Clock::now() - start < 15s && std::ranges::count(closed, Clock::duration::max()) > 0) {
        for (std::size_t i = 0; i < slow.size(); ++i) {
            // A close shows in one of two ways, as the end of the data or as a failed send.
            // Clients already closed are passed over, so their time is noted once.
            if (closed[i] == Clock::duration::max() &&
                (!slow[i]->ReadFor(0ms) || !slow[i]->Send("E"))) {
                closed[i] = Clock::now() - start;
            }
        }
        EXPECT_EQ(Get(*serve, "/api/status").status, 200);
        std::this_thread::sleep_for(1s);
    }
    for (const auto& d : closed) {
        // Each byte would start a time limit for single reads anew, and such a limit would never
        // run out here. The bounds are wide because the loop looks about once a second.
        EXPECT_GE(d, 4s);
        EXPECT_LT(d, 12s);
    }
    // The stream opened before goes on.
    EXPECT_TRUE(events->ReadFor(0ms));
}

// Gives the server bytes that are not UTF-8 in three places: a Host header, the port's path and a
// name of an antenna. The JSON library by default throws when it has to write such text, so it
// must not get there unchecked.
TEST_F(Serve, WritesValidJsonWhateverTheBytesItIsGiven) {
    AddSwitch(3);
    {
        auto serve = Start();
        const std::string port = std::to_string(serve->Port());
        // Three kinds of broken UTF-8: bytes that never occur in it, a lead byte without its
        // second byte, and an encoded surrogate.
        for (const std::string& host :
             {std::string("\xff\xfe:") + port, std::string("ex\xc3\x28mple:") + port,
              std::string("\xed\xa0\x80:") + port}) {
            const Reply r = Get(*serve, "/api/status", {{"Host", host}});
            EXPECT_EQ(r.status, 403);
            EXPECT_TRUE(r.body.is_object()) << r.text;
        }
    }
    // A port path that is no UTF-8: refused at start with one line, never a crash.
    const std::string odd = (Dir() / "tty\xff\xfe").string();
    // Made directly, since Start() would report the refusal as a failed test. The error is not
    // about listening, so the constructor does not try another port.
    ServeProcess oddPort({}, Env({{"QUORVAN_PORT", odd}}));
    EXPECT_FALSE(oddPort.Started());
    EXPECT_EQ(oddPort.Proc().Wait(5s), 2);
    // A name that is no UTF-8: refused at start, or served as valid JSON; never a crash.
    const std::string file = (Dir() / "names").string();
    // The escape ends after ff, as g is no hexadecimal digit; a name going on with a letter from a
    // to f would change the byte.
    std::ofstream(file) << "1 = Ya\xffgi\n";
    auto named = std::make_unique<ServeProcess>(std::vector<std::string>{"--names", file},
                                                Env({{"QUORVAN_PORT", "Com3"}}));
    // Both ways of dealing with the name are accepted, so each branch checks what has to hold for
    // its own.
    if (named->Started()) {
        ASSERT_TRUE(WaitForStatus(
            *named, [](const Json& s) { return s["switch"] == "On"; }, 5s));
        EXPECT_TRUE(Get(*named, "/api/status").body.is_object());
        EXPECT_EQ(Post(*named, "/api/select", R"({"antenna":1})").status, 200);
        EXPECT_TRUE(named->Proc().Running());
    } else {
        EXPECT_EQ(named->Proc().Wait(5s), 2);
    }
}

// A silent switch that other programs poll too: each look holds the port for a read's time-out,
// and still serve and every poller get their turns and tell no answer, not a busy port.
TEST_F(Serve, ASilentSwitchThatOthersPollIsNoAnswer) {
    auto& sw = AddSwitch(3);
    auto serve = Start();
    ASSERT_TRUE(WaitForStatus(
        *serve, [](const Json& s) { return s["switch"] == "On"; }, 5s));
    sim::Faults silent;
    silent.silent = true;
    sw.SetFaults(silent);
    std::vector<std::unique_ptr<Process>> pollers;
    // Two further processes on the same port, so that with the server three take turns at it.
    for (int i = 0; i < 2; ++i) {
        pollers.push_back(std::make_unique<Process>(QUORVAN_CTL,
                                                    std::vector<std::string>{"status", "--watch"},
                                                    Env({{"QUORVAN_PORT", "Com3"}})));
    }
    // Longer than the usual 5 seconds, because each turn of another program costs a full read
    // time-out.
    EXPECT_TRUE(WaitForStatus(
        *serve, [](const Json& s) { return s["switch"] == "Off"; }, 20s));
    for (const auto& p : pollers) {
        // The pollers are held to the same rule as the server: they have to say Off, though much
        // of the time another program holds the port.
        EXPECT_TRUE(p->WaitForOutput(
            [](const std::string& out, const std::string&) {
                return out.find("switch=Off") != std::string::npos;
            },
            20s))
            << p->Out();
    }
}

// For values from 0 to 255: two digits, with a zero in front where needed, and the closing NUL
// fill the buffer exactly. 7 gives 07.
std::string HexByte(int b) {
    char buf[3];
    std::snprintf(buf, sizeof buf, "%02X", static_cast<unsigned>(b));
    return buf;
}

// Makes the simulated switch answer its status queries with b from now on, whatever its real state
// is.
void AnswerStatus(sim::SimulatedSwitch& sw, int b) {
    sim::Faults f;
    f.statusOverride = static_cast<std::uint8_t>(b);
    sw.SetFaults(f);
}

// Whether a status object shows byte b taken (0xFF: no answer).
bool Shows(const Json& s, int b) {
    // 0xFF is how a switch without an answer shows, so there is no byte to compare, just the state
    // Off. For the other values On and the byte must both fit.
    return b == 0xFF ? s["switch"] == "Off" : s["switch"] == "On" && s["byte"] == HexByte(b);
}

// The last complete line without its line end. A text that stops in the middle of a line gives "",
// which does not parse as JSON, so the callers go on waiting.
std::string LastLine(const std::string& text) {
    if (text.empty() || text.back() != '\n') {
        return "";
    }
    // The search starts before the final line end. For "a\nbc\n" it finds position 1, and the
    // result is the 2 characters from position 2, bc.
    const auto start = text.rfind('\n', text.size() - 2);
    return text.substr(start == std::string::npos ? 0 : start + 1,
                       text.size() - (start == std::string::npos ? 1 : start + 2));
}

using ByByte = std::map<int, Json>;

// status --watch -j on one switch, walked through the bytes given: each line as it came.
void WalkWatch(sim::SimulatedSwitch& sw, const std::map<std::string, std::string>& env,
               const std::string& names, const std::vector<int>& bytes, ByByte& seen) {
    // Set before the process starts, so that its first line already shows the first byte and no
    // other state comes before it.
    AnswerStatus(sw, bytes.front());
    Process p(QUORVAN_CTL, {"--names", names, "status", "--watch", "--json"}, env);
    for (const int b : bytes) {
        AnswerStatus(sw, b);
        const bool shown = p.WaitForOutput(
            [&](const std::string& out, const std::string&) {
                // Output can be looked at while a line is being written, so a line that does not
                // parse means "not yet" and not a failure.
                const Json line = Json::parse(LastLine(out), nullptr, false);
                return !line.is_discarded() && Shows(line, b);
            },
            10s);
        // ASSERT leaves just this function. The bytes not reached are then missing from seen, and
        // the comparison at the end of the test finds the gap.
        ASSERT_TRUE(shown) << "status --watch, byte " << HexByte(b) << ": " << p.Out();
        seen[b] = Json::parse(LastLine(p.Out()));
    }
}

// serve on one switch, walked through the bytes given: the status event for each, and
// /api/status once it came.
void WalkServe(const ServeProcess& serve, sim::SimulatedSwitch& sw, const std::vector<int>& bytes,
               ByByte& api, ByByte& events) {
    auto stream = OpenEvents(serve);
    for (const int b : bytes) {
        AnswerStatus(sw, b);
        // Starts behind what was read for the earlier bytes, so an old event cannot be taken for
        // the new one.
        std::size_t from = stream->Text().size();
        const bool shown = stream->ReadUntil(
            [&](const std::string& t) {
                // The searched text is 20 characters long, which is the 20 used below to reach the
                // data.
                const auto at = t.find("event: status\ndata: ", from);
                if (at == std::string::npos) {
                    return false;
                }
                const auto end = t.find('\n', at + 20);
                if (end == std::string::npos) {
                    return false;
                }
                // Moves past the event just looked at. If it still showed the former byte, the
                // next look starts behind it.
                from = end;
                const Json e = Json::parse(t.substr(at + 20, end - at - 20), nullptr, false);
                if (!e.is_discarded() && Shows(e, b)) {
                    events[b] = e;
                    return true;
                }
                return false;
            },
            10s);
        ASSERT_TRUE(shown) << "serve's events, byte " << HexByte(b);
        // Asked straight after the event: the two outputs have to agree already, without a wait
        // for the next poll.
        const auto r = serve.Client()->Get("/api/status");
        ASSERT_TRUE(r && r->status == 200);
        api[b] = Json::parse(r->body, nullptr, false);
    }
}

// All 256 status bytes through every output: status -j, status --watch -j, /api/status and
// serve's status events give the same object. The one-shot runs once a byte; --watch and serve
// each walk the bytes as the test changes them, four ways at once (a switch each) to keep it
// short.
TEST_F(Serve, EveryStatusByteReadsTheSameInEveryOutput) {
    // Three groups of switches: Com3 for the single runs, Com4 to Com7 for --watch and Com8 to
    // Com11 for serve. Two walks never share a switch, so one cannot change the byte under the
    // other.
    constexpr int kWays = 4;
    const std::string names = (Dir() / "names.txt").string();
    std::ofstream(names) << "1 = Yagi\n3 = Dipole\n";
    auto& single = AddSwitch(3);
    std::vector<sim::SimulatedSwitch*> watched;
    std::vector<sim::SimulatedSwitch*> served;
    std::vector<std::vector<int>> ways(kWays);
    for (int w = 0; w < kWays; ++w) {
        watched.push_back(&AddSwitch(4 + w));
        served.push_back(&AddSwitch(4 + kWays + w));
        // Way w gets w, w + 4, w + 8 and so on, 64 bytes each. 0xFF is the last one of way 3.
        for (int b = w; b < 256; b += kWays) {
            ways[w].push_back(b);
        }
        // Set before the server starts, so that it finds the first byte of its walk from the
        // beginning.
        AnswerStatus(*served[w], ways[w].front());
    }
    // Sized here and not resized later, because the threads keep references to the elements. Each
    // thread writes to a map of its own, so no lock is needed.
    std::vector<ByByte> watchSeen(kWays);
    std::vector<ByByte> apiSeen(kWays);
    std::vector<ByByte> eventSeen(kWays);
    std::vector<std::unique_ptr<ServeProcess>> serves;
    std::vector<std::thread> walks;
    for (int w = 0; w < kWays; ++w) {
        serves.push_back(
            Start({"--names", names}, {{"QUORVAN_PORT", "Com" + std::to_string(4 + kWays + w)}}));
        // std::thread copies its arguments; std::ref is needed where the walk has to work on the
        // object itself. The servers are held by pointer, so they stay in place when the vector of
        // them grows.
        walks.emplace_back(WalkWatch, std::ref(*watched[w]),
                           Env({{"QUORVAN_PORT", "Com" + std::to_string(4 + w)}}), names, ways[w],
                           std::ref(watchSeen[w]));
        walks.emplace_back(WalkServe, std::cref(*serves[w]), std::ref(*served[w]), ways[w],
                           std::ref(apiSeen[w]), std::ref(eventSeen[w]));
    }
    // Filled by the main thread while the walks are running.
    ByByte once;
    for (int b = 0; b < 256; ++b) {
        AnswerStatus(single, b);
        const Result r = Ctl({"--names", names, "status", "-j"}, {{"QUORVAN_PORT", "Com3"}});
        // No answer makes the one-shot command fail with exit code 5, so there is no object to
        // keep. once has no entry for this byte.
        if (b == 0xFF) {
            EXPECT_EQ(r.exitCode, 5);
            continue;
        }
        ASSERT_EQ(r.exitCode, 0) << HexByte(b) << ": " << r.err;
        once[b] = Json::parse(r.out, nullptr, false);
        ASSERT_FALSE(once[b].is_discarded()) << r.out;
    }
    // The maps are read from here on, which is allowed only after the threads that fill them have
    // ended.
    for (std::thread& t : walks) {
        t.join();
    }
    // The port is each switch's own; everything else is the byte's.
    const auto same = [](Json s) {
        // The object was passed by value, so the recorded one keeps its real port.
        s["port"] = "ComN";
        return s.dump();
    };
    for (int b = 0; b < 256; ++b) {
        SCOPED_TRACE("status " + HexByte(b));
        // Undoes the distribution above: byte 0x36 is 54, and 54 % 4 finds it in way 2.
        const int w = b % kWays;
        ASSERT_TRUE(watchSeen[w].count(b) && apiSeen[w].count(b) && eventSeen[w].count(b));
        // The one-shot object is the measure for the others. For 0xFF there is none, so the one
        // from --watch takes its place.
        const Json& s = b == 0xFF ? watchSeen[w][b] : once[b];
        EXPECT_EQ(same(watchSeen[w][b]), same(s));
        EXPECT_EQ(same(apiSeen[w][b]), same(s));
        EXPECT_EQ(same(eventSeen[w][b]), same(s));
        if (b == 0xFF) {
            continue;
        }
        // What each field says of the byte's bits.
        const int band = b & 0x0F;
        const int code = (b >> 4) & 0x07;
        // Numbers 1 to 10 are bands. 0 and 11 to 15 give null, but just 0 is told as low power.
        EXPECT_EQ(s["band"].is_null(), band == 0 || band > 10) << s;
        EXPECT_EQ(s["power"], band == 0 ? "Low" : "Normal");
        // Codes 6 and 7 name no antenna. Code 6 still has a mode, and code 7 has neither, unless
        // the top bit makes the mode Band Control.
        EXPECT_EQ(s["antenna"].is_null(), code >= 6) << s;
        if ((b & 0x80) != 0) {
            EXPECT_EQ(s["mode"], "Band Control");
        } else {
            EXPECT_EQ(s["mode"].is_null(), code == 7) << s;
        }
        // The names file has entries for 1 and 3. A null antenna differs from both numbers, so the
        // name must be null there too.
        EXPECT_EQ(s["antennaName"].is_null(), s["antenna"] != 1 && s["antenna"] != 3) << s;
        // An odd byte is still an answer: the link counts as ok even where the band or the antenna
        // is null.
        EXPECT_EQ(s["link"], "ok");
    }
}

}  // namespace
}  // namespace ctltest
