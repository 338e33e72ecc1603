// serve with the follower inside it, as a user starts it: the real rigctld (the dummy rig) or
// real RadioInfo packets over UDP on loopback, the simulated switch on a pseudo-terminal. The
// radio, follow, the lock and the history on the API; the interlocks, and the frames each
// request puts on the wire or does not.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include <sstream>
#include <thread>

#include "ctl_fixture.h"
#include "serve_support.h"
#include "services.h"

using namespace std::chrono_literals;
using Json = nlohmann::ordered_json;

namespace ctltest {
namespace {

using Clock = std::chrono::steady_clock;

// A RadioInfo packet as a logger sends it, the fields follow reads; antenna -1: none.
std::string Packet(long tensOfHz, bool transmitting, int antenna = -1) {
    // Frequencies in this packet are in tens of hertz: 1407400 stands for 14074000 Hz. Both
    // frequency fields carry the same value, in keeping with the split flag being False.
    std::ostringstream p;
    p << R"(<?xml version="1.0" encoding="utf-8"?><RadioInfo><app>N1MM</app>)"
      << "<RadioNr>1</RadioNr><Freq>" << tensOfHz << "</Freq><TXFreq>" << tensOfHz
      << "</TXFreq><Mode>CW</Mode>"
      << (antenna < 0 ? "" : "<Antenna>" + std::to_string(antenna) + "</Antenna>")
      << "<ActiveRadioNr>1</ActiveRadioNr><IsTransmitting>" << (transmitting ? "True" : "False")
      << "</IsTransmitting><IsSplit>False</IsSplit></RadioInfo>";
    return p.str();
}

// True means the whole datagram was handed to the system, not that serve has read it. Tests
// therefore wait for the effect, on the API or on the wire, before they go on.
bool SendUdp(const std::string& bytes, int port) {
    const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<std::uint16_t>(port));
    inet_pton(AF_INET, "127.0.0.1", &a.sin_addr);
    const bool sent = sendto(fd, bytes.data(), bytes.size(), 0, reinterpret_cast<sockaddr*>(&a),
                             sizeof a) == static_cast<ssize_t>(bytes.size());
    close(fd);
    return sent;
}

// A status of -1 means no HTTP answer came at all, which no expected status can match.
struct Reply {
    int status = -1;
    Json body;
};

// The radio the test moves: rigctld's dummy rig, or a logger's packets.
enum class Source { Rig, Logger };

// Keeps the three parties of a test together: the radio source, serve as a child process and, from
// the base fixture, the simulated switch. The order is switch first, then the rig if there is one,
// then serve, because serve is given the rig's address on its command line. Move changes the
// radio, Send and Get speak to the API, and the WaitFor helpers bridge the time until serve has
// noticed.
class ServeStation : public CtlTest {
  protected:
    void TearDown() override {
        // serve ends before the daemon it reads from, so it does not see its radio vanish during
        // teardown. Kill does nothing when no rig was started.
        serve.reset();
        rig.Kill();
        CtlTest::TearDown();
    }

    // False covers both missing programs and a daemon that would not start; callers turn it into a
    // skipped test. The port, and with it Address(), is settled only once this has returned true.
    bool StartRig(RigctldOptions options) {
        if (FindProgram("rigctld").empty() || FindProgram("rigctl").empty()) {
            return false;
        }
        rig = Rigctld(options);
        return rig.Start();
    }

    void StartServe(std::vector<std::string> args) {
        serve = std::make_unique<ServeProcess>(args, Env({{"QUORVAN_PORT", "Com3"}}));
        // A fatal assertion leaves only this helper, not the test that called it. That is why
        // tests wrap StartOn in ASSERT_NO_FATAL_FAILURE.
        ASSERT_TRUE(serve->Started()) << serve->Proc().Err();
    }

    // serve following `source`, on 20M (14074 kHz) receiving, the antenna in force.
    void StartOn(Source source, std::vector<std::string> extra = {}) {
        std::vector<std::string> args;
        if (source == Source::Rig) {
            args = {"--rig", rig.Address()};
        } else {
            // Chosen before serve starts, as serve has to be told the port that Move later sends
            // its packets to.
            udpPort = FreeUdpPort();
            args = {"--n1mm", std::to_string(udpPort), "--n1mm-listen", "127.0.0.1"};
        }
        args.insert(args.end(), extra.begin(), extra.end());
        StartServe(args);
        // The radio is moved only once serve is up, since a packet sent earlier would have no
        // listener and be lost. Waiting for the band then guarantees that a test begins with a
        // reading already taken.
        Move(source, 1407400, false);
        ASSERT_TRUE(WaitFor("/api/radio", [](const Json& r) { return r["band"] == "20M"; }));
    }

    // The rig takes frequency and PTT as two commands, so serve may read it between them; a
    // logger's packet brings both at once. The antenna goes only into the packet and is ignored
    // for the rig.
    void Move(Source source, long tensOfHz, bool transmitting, int antenna = -1) {
        if (source == Source::Rig) {
            // rigctl wants hertz: 1407400 becomes "14074000".
            ASSERT_TRUE(rig.Set({"F", std::to_string(tensOfHz * 10)}));
            ASSERT_TRUE(rig.Set({"T", transmitting ? "1" : "0"}));
        } else {
            ASSERT_TRUE(SendUdp(Packet(tensOfHz, transmitting, antenna), udpPort));
        }
    }

    // Builds the request by hand so that a test can choose any header and body, the wrong ones
    // included. An empty type leaves the Content-Type header out, as Get does.
    Reply Send(const std::string& method, const std::string& path, const std::string& body = "",
               httplib::Headers headers = {}, const std::string& type = "application/json") {
        httplib::Request req;
        req.method = method;
        req.path = path;
        req.headers = std::move(headers);
        req.body = body;
        if (!type.empty()) {
            req.set_header("Content-Type", type);
        }
        httplib::Response res;
        httplib::Error error = httplib::Error::Success;
        Reply r;
        if (serve->Client()->send(req, res, error)) {
            r.status = res.status;
            // With exceptions turned off, a body that is not JSON becomes a discarded value, and
            // the test fails on its own comparison instead of being thrown out of.
            r.body = Json::parse(res.body, nullptr, false);
        }
        return r;
    }
    Reply Get(const std::string& path) { return Send("GET", path, "", {}, ""); }

    // Polls GET path until `done` holds for its answer.
    bool WaitFor(const std::string& path, const std::function<bool(const Json&)>& done,
                 std::chrono::milliseconds timeout = 10s) {
        const auto until = Clock::now() + timeout;
        // Asks at least once whatever the timeout. The predicate sees only bodies that came with
        // status 200.
        do {
            const Reply r = Get(path);
            if (r.status == 200 && done(r.body)) {
                return true;
            }
            std::this_thread::sleep_for(20ms);
        } while (Clock::now() < until);
        // Puts the answer at the time of failure into the test's output, since the caller's
        // ASSERT_TRUE would show only "false".
        ADD_FAILURE() << path << ": " << Get(path).body.dump();
        return false;
    }

    // Looks for the text in serve's standard error alone; standard output is ignored.
    bool WaitForErr(const std::string& text, std::chrono::milliseconds timeout = 10s) {
        return serve->Proc().WaitForOutput(
            [&](const std::string&, const std::string& err) {
                return err.find(text) != std::string::npos;
            },
            timeout);
    }

    Rigctld rig;
    int udpPort = 0;
    std::unique_ptr<ServeProcess> serve;
};

// Runs each of its tests once per source, so that both ways of learning about the radio are held
// to the same behaviour.
class ServeStationSource : public ServeStation, public ::testing::WithParamInterface<Source> {
  protected:
    void SetUp() override {
        ServeStation::SetUp();
        // PTT by the rig's command is needed here because these tests expect transmitting to read
        // true or false. The logger's runs need no Hamlib and are not skipped without it.
        if (GetParam() == Source::Rig && !StartRig({.pttByRig = true})) {
            GTEST_SKIP() << "needs rigctld and rigctl (libhamlib-utils)";
        }
    }
};

// The last argument names the runs, so a failure reads Rigctld or Logger instead of an index.
INSTANTIATE_TEST_SUITE_P(Sources, ServeStationSource,
                         ::testing::Values(Source::Rig, Source::Logger), [](const auto& p) {
                             return p.param == Source::Rig ? "Rigctld" : "Logger";
                         });

// 160M 80M: 1, 60M 40M: 2, 30M 20M: 3, above: 4; nothing connected at start.
TEST_P(ServeStationSource, FollowsTheRadioAndShowsItAndWhoSwitched) {
    // With nothing connected, following 20M has to put a select on the wire, and the first one
    // seen is the follower's.
    auto& sw = AddSwitch(3, Disconnected());
    ASSERT_NO_FATAL_FAILURE(StartOn(GetParam()));
    ASSERT_TRUE(WaitForSelects(sw, 1, 5s));
    EXPECT_EQ(Selects(sw).back(), Select(3));
    const Json radio = Get("/api/radio").body;
    EXPECT_EQ(radio["source"], GetParam() == Source::Rig ? "rigctld" : "logger");
    EXPECT_EQ(radio["link"], "up");
    EXPECT_EQ(radio["frequency"], 14074000);
    EXPECT_EQ(radio["kHz"], "14074 kHz");
    EXPECT_EQ(radio["transmitting"], false);
    EXPECT_EQ(radio["ptt"], "read");
    // Polled, not read once: the select can be seen on the wire before the follower has noted its
    // result.
    ASSERT_TRUE(WaitFor("/api/follow", [](const Json& f) {
        return f["state"] == "on" && f["last"] == "14074 kHz 20M: antenna 3";
    }));
    const Json history = Get("/api/history").body;
    ASSERT_EQ(history["changes"].size(), 1U);
    EXPECT_EQ(history["changes"][0]["change"], "antenna 3");
    EXPECT_EQ(history["changes"][0]["by"], "follow");

    // Who made each change: the API with its address, and a program beside serve.
    ASSERT_EQ(Send("POST", "/api/select", R"({"antenna":1})").status, 200);
    // This is a process of its own that works the port directly, so serve can learn of the change
    // only from the switch. Hence the wait for the third entry.
    ASSERT_EQ(Ctl({"select", "4"}, {{"QUORVAN_PORT", "Com3"}}).exitCode, 0);
    ASSERT_TRUE(WaitFor("/api/history", [](const Json& h) { return h["changes"].size() == 3; }));
    // Newest first: antenna 4 is at 0, antenna 1 at 1, and the follower's antenna 3 has moved to
    // 2.
    const Json changes = Get("/api/history").body["changes"];
    EXPECT_EQ(changes[0]["change"], "antenna 4");
    EXPECT_EQ(changes[0]["by"], "other");
    EXPECT_EQ(changes[0]["text"], "antenna 4 by another program");
    EXPECT_EQ(changes[1]["change"], "antenna 1");
    EXPECT_EQ(changes[1]["by"], "api");
    EXPECT_EQ(changes[1]["address"], "127.0.0.1");
}

// Every switching request, the page's and the API's, while the radio transmits: refused, and
// nothing on the wire; the same once it receives goes through.
TEST_P(ServeStationSource, WhileTheRadioTransmitsNoSelectNorSaveReachesTheWire) {
    auto& sw = AddSwitch(3);
    ASSERT_NO_FATAL_FAILURE(StartOn(GetParam()));
    Move(GetParam(), 1407400, true);
    ASSERT_TRUE(WaitFor("/api/radio", [](const Json& r) { return r["transmitting"] == true; }));
    // Counted only after serve is known to see the transmission, so whatever went out while
    // starting is not held against the requests below.
    const std::size_t before = Commands(sw).size();
    struct Case {
        const char* method;
        const char* path;
        const char* body;
    };
    const Case cases[] = {
        {"POST", "/api/select", R"({"antenna":1})"},
        {"POST", "/api/select", R"({"antenna":"none"})"},
        {"POST", "/api/select", R"({"antenna":"band"})"},
        {"PUT", "/api/map", R"({"20M":2})"},
    };
    for (const Case& c : cases) {
        const Reply r = Send(c.method, c.path, c.body);
        EXPECT_EQ(r.status, 409) << c.body;
        EXPECT_EQ(r.body.dump(), R"({"error":"the radio is transmitting"})") << c.body;
    }
    EXPECT_EQ(Commands(sw).size(), before);

    Move(GetParam(), 1407400, false);
    ASSERT_TRUE(WaitFor("/api/radio", [](const Json& r) { return r["transmitting"] == false; }));
    EXPECT_EQ(Send("POST", "/api/select", R"({"antenna":1})").status, 200);
    // Exactly one more: the select just sent goes out, and none of the four refused requests was
    // kept to be sent later.
    ASSERT_EQ(Commands(sw).size(), before + 1);
    EXPECT_EQ(Commands(sw).back(), Select(1));
}

// The lock holds every client and the follower; follow's pause holds the follower only, which
// resumes on the next reading.
TEST_P(ServeStationSource, TheLockHoldsEveryoneAndThePauseHoldsFollow) {
    // Here the switch starts so that 20M calls for no select. The counts below rely on it: antenna
    // 2 is the first select and antenna 4 the second.
    auto& sw = AddSwitch(3);
    ASSERT_NO_FATAL_FAILURE(StartOn(GetParam()));
    const Reply locked = Send("POST", "/api/lock", R"({"locked":true})");
    ASSERT_EQ(locked.status, 200);
    // The ordered JSON type keeps keys as they arrived, so comparing the dump also fixes their
    // order and rules out extra ones.
    EXPECT_EQ(locked.body.dump(), R"({"locked":true,"by":"127.0.0.1"})");
    const std::size_t before = Commands(sw).size();
    const Reply refused = Send("POST", "/api/select", R"({"antenna":2})");
    EXPECT_EQ(refused.status, 409);
    EXPECT_EQ(refused.body.dump(), R"({"error":"locked by 127.0.0.1"})");
    // 40M: the follower wants antenna 2, and is refused in the queue as the clients are.
    Move(GetParam(), 710000, false);
    // The message proves that the follower tried and was refused. Without this wait the unchanged
    // count could merely mean that the new frequency had not been read yet.
    ASSERT_TRUE(WaitForErr("7100 kHz 40M: locked by 127.0.0.1; trying again"));
    EXPECT_EQ(Commands(sw).size(), before);
    ASSERT_EQ(Send("POST", "/api/lock", R"({"locked":false})").status, 200);
    // The radio is not moved after the unlocking, so this select comes from the follower's own new
    // try.
    ASSERT_TRUE(WaitForSelects(sw, 1, 5s));
    EXPECT_EQ(Selects(sw).back(), Select(2));

    ASSERT_EQ(Send("POST", "/api/follow", R"({"enabled":false})").body["state"], "paused");
    Move(GetParam(), 2107400, false);  // 15M: antenna 4, not while paused
    // The radio goes on being read during the pause. Once 15M shows here the follower has had its
    // chance, and the count still at one means something.
    ASSERT_TRUE(WaitFor("/api/radio", [](const Json& r) { return r["band"] == "15M"; }));
    EXPECT_EQ(Selects(sw).size(), 1U);
    ASSERT_EQ(Send("POST", "/api/follow", R"({"enabled":true})").body["state"], "on");
    // Again without a Move: antenna 4 comes from the 21074 kHz the radio already stands at.
    ASSERT_TRUE(WaitForSelects(sw, 2, 5s));
    EXPECT_EQ(Selects(sw).back(), Select(4));
}

// rigctld as most rigs come: its backend cannot read PTT. Shown; --require-ptt then refuses.
class ServeStationNoPtt : public ServeStation, public ::testing::WithParamInterface<bool> {};

// Bool() gives false and true, that is, one run without the option and one with it.
INSTANTIATE_TEST_SUITE_P(RequirePtt, ServeStationNoPtt, ::testing::Bool(),
                         [](const auto& p) { return p.param ? "RequirePtt" : "Plain"; });

TEST_P(ServeStationNoPtt, IsShownAndRequirePttRefusesSwitching) {
    if (!StartRig({})) {
        GTEST_SKIP() << "needs rigctld and rigctl (libhamlib-utils)";
    }
    const bool requirePtt = GetParam();
    auto& sw = AddSwitch(3);
    // Starts serve directly because StartOn would also move the radio; this test needs only the
    // frequency the rig comes up with.
    std::vector<std::string> args = {"--rig", rig.Address()};
    if (requirePtt) {
        args.emplace_back("--require-ptt");
    }
    StartServe(args);
    // Before this answer serve may not have read the rig, and a refusal could then have another
    // cause.
    ASSERT_TRUE(WaitFor("/api/radio", [](const Json& r) { return r["ptt"] == "not reported"; }));
    const Json radio = Get("/api/radio").body;
    // Null, not false: an unknown state must not look like receiving.
    EXPECT_EQ(radio["transmitting"], nullptr);
    EXPECT_EQ(radio["requirePtt"], requirePtt);
    const std::size_t before = Commands(sw).size();
    const Reply r = Send("POST", "/api/select", R"({"antenna":1})");
    if (requirePtt) {
        EXPECT_EQ(r.status, 409);
        // The j delimiter is needed because the text itself contains a parenthesis followed by a
        // quote, which would end a plain raw string.
        EXPECT_EQ(r.body.dump(),
                  R"j({"error":"the radio does not report transmit (--require-ptt)"})j");
        EXPECT_EQ(Commands(sw).size(), before);
    } else {
        EXPECT_EQ(r.status, 200) << r.body.dump();
        EXPECT_EQ(Commands(sw).size(), before + 1);
    }
}

// The logger chooses the antenna: its Antenna field, whatever the band map gives for the band.
TEST_F(ServeStation, TheLoggersAntennaIsSelectedWhateverTheBandMap) {
    auto& sw = AddSwitch(3, Disconnected());
    udpPort = FreeUdpPort();
    // StartOn does not fit here, as its packet has no Antenna field. The packet below names
    // antenna 2 where the map has 3, so the select shows which of the two was used.
    StartServe({"--n1mm", std::to_string(udpPort), "--antenna", "logger"});
    ASSERT_TRUE(SendUdp(Packet(1407400, false, 2), udpPort));  // 20M: the map's is 3
    ASSERT_TRUE(WaitForSelects(sw, 1, 5s));
    EXPECT_EQ(Selects(sw).back(), Select(2));
}

// The lock's and follow's bodies are a boolean and nothing else, behind the same checks as
// select's.
TEST_F(ServeStation, LockAndFollowTakeABooleanBehindTheSameChecks) {
    AddSwitch(3);
    // No radio option is given, so follow has no source; the last case and the final checks depend
    // on that.
    StartServe({});
    struct Case {
        const char* path;
        std::string body;
        int status;
        httplib::Headers headers;
        std::string type = "application/json";
    };
    // Numbers, strings and null do not pass for a boolean, and an extra or differently cased key
    // is refused too. The 415 and 403 rows carry valid bodies, so only the type or the Origin can
    // be the reason. 5000 spaces are no JSON either, so 413 instead of 400 shows that the size is
    // judged before the content.
    const Case cases[] = {
        {"/api/lock", R"({"locked":1})", 400, {}},
        {"/api/lock", R"({"locked":"true"})", 400, {}},
        {"/api/lock", R"({"locked":null})", 400, {}},
        {"/api/lock", R"({"locked":true,"by":"x"})", 400, {}},
        {"/api/lock", R"({"Locked":true})", 400, {}},
        {"/api/lock", "true", 400, {}},
        {"/api/lock", R"([{"locked":true}])", 400, {}},
        {"/api/lock", R"({"locked":tru)", 400, {}},
        {"/api/lock", R"({"locked":true})", 415, {}, "text/plain"},
        {"/api/lock", R"({"locked":true})", 403, {{"Origin", "http://evil.example"}}},
        {"/api/follow", R"({"enabled":0})", 400, {}},
        {"/api/follow", R"({"enabled":true})", 403, {{"Origin", "http://evil.example"}}},
        {"/api/follow", std::string(5000, ' '), 413, {}},
        // Without a radio there is nothing to pause.
        {"/api/follow", R"({"enabled":false})", 409, {}},
    };
    for (const Case& c : cases) {
        const Reply r = Send("POST", c.path, c.body, c.headers, c.type);
        EXPECT_EQ(r.status, c.status) << c.path << " " << c.body.substr(0, 40);
        // Each refusal has to be an object with an error text, whichever check it came from. A
        // missing key reads as null here and fails the test.
        EXPECT_TRUE(r.body.is_object() && r.body["error"].is_string()) << r.body.dump();
    }
    // After all the refusals the state is as at the start, so no refused request took effect on
    // the way.
    EXPECT_EQ(Get("/api/lock").body.dump(), R"({"locked":false,"by":null})");
    EXPECT_EQ(Get("/api/follow").body.dump(), R"({"state":"off","source":null,"last":null})");
    EXPECT_EQ(Get("/api/radio").body["link"], "none");
}

// serve's --listen stays its HTTP address; follow's --listen is --n1mm-listen in serve.
TEST_F(ServeStation, TakesFollowsOptionsWithTheUdpAddressUnderItsOwnName) {
    struct Case {
        std::vector<std::string> args;
        std::string error;
    };
    // Ctl takes the whole command line, hence the leading serve or follow, which StartServe leaves
    // out. In the last row the form with = gives an empty value outright, and that is refused, not
    // replaced by a default.
    const Case cases[] = {
        {{"serve", "--radio", "2"}, "--radio goes with --n1mm"},
        {{"serve", "--n1mm-listen", "127.0.0.1"}, "--n1mm-listen goes with --n1mm"},
        {{"serve", "--rig", "127.0.0.1:4532", "--n1mm"}, "serve takes --rig or --n1mm, not both"},
        {{"serve", "--require-ptt"}, "--outside and --require-ptt go with --rig or --n1mm"},
        {{"serve", "--rig", "nowhere"}, "'nowhere' is not HOST:PORT"},
        {{"follow", "--n1mm", "--n1mm-listen", "127.0.0.1"},
         "--n1mm-listen is not an option of follow"},
        {{"serve", "--n1mm", "--n1mm-listen="}, "--n1mm-listen needs an address"},
    };
    for (const Case& c : cases) {
        const Result r = Ctl(c.args);
        // No switch was added, so the complaint about the options must come without one. The text
        // is searched for within standard error, which leaves room for other words around it.
        EXPECT_EQ(r.exitCode, 2) << c.error;
        EXPECT_NE(r.err.find(c.error), std::string::npos) << r.err;
    }
}

}  // namespace
}  // namespace ctltest
