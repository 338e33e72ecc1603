// quorvan-ctl serve --mqtt as a user starts it, against the real broker (Debian's mosquitto on a
// private loopback port, its own config) and its own command-line clients, the switch simulated:
// the frames each command puts on the wire, the retained topics, the last will, a broker that
// restarts, credentials, garbage on `set`, and Home Assistant's configs.
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include <csignal>
#include <fstream>
#include <memory>
#include <sstream>
#include <thread>

#include "ctl_fixture.h"
#include "services.h"

using namespace std::chrono_literals;
using Json = nlohmann::json;

namespace ctltest {
namespace {

// The lines of a subscriber's output on `topic`.
std::ptrdiff_t LinesOn(const std::string& out, const std::string& topic) {
    std::ptrdiff_t n = 0;
    for (std::size_t at = out.find(topic + " "); at != std::string::npos;
         at = out.find(topic + " ", at + 1)) {
        n += at == 0 || out[at - 1] == '\n' ? 1 : 0;
    }
    return n;
}

class Broker {
  public:
    // `passwords`: user and password for a password_file; none: anonymous clients allowed.
    // `tls`: the listener's certificate lines.
    bool Start(const std::filesystem::path& dir, const std::vector<std::string>& passwords = {},
               const std::string& tls = "") {
        conf_ = dir / "mosquitto.conf";
        std::ofstream conf(conf_);
        port_ = FreeTcpPort();
        // As root it would become the user mosquitto, who may not read the test's own folder.
        conf << "listener " << port_ << " 127.0.0.1\npersistence false\nuser "
             << getpwuid(geteuid())->pw_name << "\n"
             << tls;
        if (passwords.empty()) {
            conf << "allow_anonymous true\n";
        } else {
            const std::string file = (dir / "passwords").string();
            std::ofstream(file).close();
            const Result made =
                Run(FindProgram("mosquitto_passwd"), {"-b", file, passwords[0], passwords[1]});
            if (made.exitCode != 0) {
                return false;
            }
            conf << "allow_anonymous false\npassword_file " << file << "\n";
        }
        conf.close();
        return Restart();
    }
    bool Restart() {
        process_ = std::make_unique<Process>(FindProgram("mosquitto"),
                                             std::vector<std::string>{"-c", conf_.string()});
        return WaitForListener(port_, 10s);
    }
    void Kill() { process_.reset(); }
    int Port() const { return port_; }
    std::string Url() const { return "mqtt://127.0.0.1:" + std::to_string(port_); }

    // A client of the broker's own project, to its end.
    Result Client(const std::string& program, std::vector<std::string> args) const {
        args.insert(args.begin(), {"-h", "127.0.0.1", "-p", std::to_string(port_)});
        return Run(FindProgram(program), args, {}, 20s);
    }
    // What is retained on `topic` ("" when nothing is).
    std::string Retained(const std::string& topic) const {
        return Client("mosquitto_sub", {"-t", topic, "-C", "1", "-W", "2", "--retained-only"}).out;
    }
    void Publish(const std::string& topic, const std::string& payload, bool retain = false) const {
        std::vector<std::string> args = {"-q", "1", "-t", topic, "-m", payload};
        if (retain) {
            args.push_back("-r");
        }
        EXPECT_EQ(Client("mosquitto_pub", args).exitCode, 0);
    }
    // A subscriber that runs beside the test: "TOPIC PAYLOAD" a line. Returned once it has
    // subscribed: a probe of its own on a topic beside has come back.
    std::unique_ptr<Process> Subscribe(const std::string& topic) const {
        const std::string probe = "quorvan-test/probe";
        auto sub = std::make_unique<Process>(
            FindProgram("mosquitto_sub"),
            std::vector<std::string>{"-h", "127.0.0.1", "-p", std::to_string(port_), "-t", topic,
                                     "-t", probe, "-v", "-q", "1"});
        for (int tries = 0; tries < 20; ++tries) {
            Publish(probe, "ready");
            if (sub->WaitForOutput(
                    [&](const std::string& out, const std::string&) {
                        return out.find(probe + " ready") != std::string::npos;
                    },
                    500ms)) {
                break;
            }
        }
        return sub;
    }

  private:
    std::filesystem::path conf_;
    int port_ = 0;
    std::unique_ptr<Process> process_;
};

class Mqtt : public CtlTest {
  protected:
    void SetUp() override {
        CtlTest::SetUp();
        if (FindProgram("mosquitto").empty() || FindProgram("mosquitto_sub").empty()) {
            GTEST_SKIP() << "needs mosquitto and mosquitto-clients";
        }
    }

    // serve --mqtt on the broker, no page; returns once it says it is on the broker.
    std::unique_ptr<Process> StartServe(const Broker& on, std::vector<std::string> extra = {}) {
        std::vector<std::string> args = {"serve",  "--listen",  "none", "--mqtt",
                                         on.Url(), "--mqtt-id", "t1"};
        args.insert(args.end(), extra.begin(), extra.end());
        auto serve = std::make_unique<Process>(QUORVAN_CTL, args, Env({{"QUORVAN_PORT", "Com3"}}));
        EXPECT_TRUE(serve->WaitForOutput(
            [](const std::string&, const std::string& err) {
                return err.find("on the MQTT broker") != std::string::npos;
            },
            20s))
            << serve->Err();
        return serve;
    }

    static bool WaitForLine(Process& sub, const std::string& text,
                            std::chrono::milliseconds timeout = 10s) {
        return sub.WaitForOutput(
            [&](const std::string& out, const std::string&) {
                return out.find(text) != std::string::npos;
            },
            timeout);
    }

    Broker broker;
};

TEST_F(Mqtt, EachSetSelectsOnceAndAnswersOnResult) {
    auto& sw = AddSwitch(3, Disconnected());
    std::ofstream(Dir() / "names") << "1 = Beam\n4 = Dipole\n";
    ASSERT_TRUE(broker.Start(Dir()));
    auto serve = StartServe(broker, {"--names", (Dir() / "names").string()});
    auto results = broker.Subscribe("quorvan/t1/result");
    ASSERT_TRUE(WaitForListener(broker.Port(), 1s));
    struct Case {
        const char* payload;
        int antenna;  // the select frame's
    };
    const Case cases[] = {
        {"3", 3},
        {"none", 0},
        {"{\"antenna\": 2}", 2},
        {"Ant 4 (Dipole)", 4},
        {"Disconnect All", 0},
        {"Beam", 1},
        {"{\"antenna\": \"Beam\"}\n", 1},
    };
    std::vector<Bytes> want;
    for (const Case& c : cases) {
        broker.Publish("quorvan/t1/set", c.payload);
        want.push_back({0xFA, 0x41, static_cast<std::uint8_t>(c.antenna), 0, 0, 0, 0, 0});
        const bool selected = WaitForSelects(sw, want.size(), 10s);
        results->WaitForOutput([](const std::string&, const std::string&) { return false; }, 1s);
        ASSERT_TRUE(selected) << c.payload << "\n" << serve->Err() << results->Out();
    }
    ASSERT_TRUE(results->WaitForOutput(
        [&](const std::string& out, const std::string&) {
            return LinesOn(out, "quorvan/t1/result") >= std::ssize(cases);
        },
        10s));
    EXPECT_EQ(HexFrames(Commands(sw)), HexFrames(want));
    EXPECT_NE(results->Out().find("quorvan/t1/result {\"ok\":true,\"port\":"), std::string::npos)
        << results->Out();
    // Retained: a client that comes later has the status the last command left.
    const Json status = Json::parse(broker.Retained("quorvan/t1/status"));
    EXPECT_EQ(status["antenna"], 1);
    EXPECT_EQ(status["antennaName"], "Beam");
    EXPECT_EQ(broker.Retained("quorvan/t1/availability"), "online\n");
}

// Each is answered with an error on result, once, and puts nothing on the wire; a command left
// retained is an old one, never run.
TEST_F(Mqtt, GarbageOnSetIsAnErrorOnResultAndNothingOnTheWire) {
    auto& sw = AddSwitch(3, Disconnected());
    ASSERT_TRUE(broker.Start(Dir()));
    broker.Publish("quorvan/t1/set", "2", true);
    auto serve = StartServe(broker);
    auto results = broker.Subscribe("quorvan/t1/result");
    const std::string bad[] = {
        "",
        "7",
        "0",
        "{",
        "{\"antenna\": 3, \"x\": 1}",
        "{\"antenna\": 3.0}",
        "3.0",
        "Ant 5",
        "\xff\xfe",
        "\xc0\xb3",
        "a\x01b",
        std::string(5000, '3'),
        "[3]",
        "null",
    };
    for (const std::string& payload : bad) {
        broker.Publish("quorvan/t1/set", payload);
    }
    broker.Publish("quorvan/t1/map/set", "{\"20M\": 9}");
    // Over the size the broker may send serve at all: not delivered, and however many come,
    // the commands after them still do.
    for (int i = 0; i < 25; ++i) {
        broker.Publish("quorvan/t1/set", std::string(100 * 1024, '1'));
    }
    ASSERT_TRUE(results->WaitForOutput(
        [&](const std::string& out, const std::string&) {
            return LinesOn(out, "quorvan/t1/result") >= std::ssize(bad) + 1;
        },
        10s))
        << results->Out();
    broker.Publish("quorvan/t1/set", "4");
    ASSERT_TRUE(WaitForSelects(sw, 1, 10s)) << serve->Err();
    EXPECT_TRUE(WaitForLine(*results, "\"ok\":true"));
    EXPECT_EQ(HexFrames(Commands(sw)), HexFrames({Select(4)}));
    std::istringstream lines(results->Out());
    std::string line;
    int errors = 0;
    while (std::getline(lines, line)) {
        errors += line.find("quorvan/t1/result {\"error\":") == 0 ? 1 : 0;
    }
    EXPECT_EQ(errors, std::ssize(bad) + 1) << results->Out();
}

// A change made beside serve (quorvan-ctl select) is on the retained status within a poll.
TEST_F(Mqtt, StatusFollowsAChangeMadeBeside) {
    AddSwitch(3);
    ASSERT_TRUE(broker.Start(Dir()));
    auto serve = StartServe(broker);
    auto status = broker.Subscribe("quorvan/t1/status");
    ASSERT_TRUE(WaitForLine(*status, "\"antenna\":3"));
    ASSERT_EQ(Ctl({"select", "1"}, {{"QUORVAN_PORT", "Com3"}}).exitCode, 0);
    EXPECT_TRUE(WaitForLine(*status, "\"antenna\":1", 5s)) << status->Out();
    EXPECT_NE(broker.Retained("quorvan/t1/status").find("\"antenna\":1"), std::string::npos);
}

// Offline as the broker's last will when serve dies, and said by serve on a clean stop.
TEST_F(Mqtt, AvailabilityIsOfflineWhenKilledOrStopped) {
    AddSwitch(3);
    ASSERT_TRUE(broker.Start(Dir()));
    for (const int sig : {SIGKILL, SIGTERM}) {
        auto serve = StartServe(broker);
        auto availability = broker.Subscribe("quorvan/t1/availability");
        ASSERT_TRUE(WaitForLine(*availability, "online"));
        serve->Signal(sig);
        EXPECT_TRUE(WaitForLine(*availability, "offline")) << sig;
        EXPECT_EQ(serve->Wait(10s), 128 + sig);
        EXPECT_EQ(broker.Retained("quorvan/t1/availability"), "offline\n");
    }
}

// The broker restarts with nothing retained: serve says it once each way and retains again.
TEST_F(Mqtt, ABrokerRestartIsSaidOnceAndTheStatusRetainedAgain) {
    auto& sw = AddSwitch(3);
    ASSERT_TRUE(broker.Start(Dir()));
    auto serve = StartServe(broker);
    ASSERT_NE(broker.Retained("quorvan/t1/status"), "");
    broker.Kill();
    ASSERT_TRUE(serve->WaitForOutput(
        [](const std::string&, const std::string& err) {
            return err.find("lost the MQTT broker") != std::string::npos;
        },
        10s));
    std::this_thread::sleep_for(2500ms);  // a few of the client's tries against a closed port
    ASSERT_TRUE(broker.Restart());
    ASSERT_TRUE(serve->WaitForOutput(
        [](const std::string&, const std::string& err) {
            return err.find("back on the MQTT broker") != std::string::npos;
        },
        40s))
        << serve->Err();
    EXPECT_NE(broker.Retained("quorvan/t1/status").find("\"antenna\":3"), std::string::npos);
    EXPECT_EQ(broker.Retained("quorvan/t1/availability"), "online\n");
    const std::string& err = serve->Err();
    EXPECT_EQ(err.find("lost the MQTT broker"), err.rfind("lost the MQTT broker")) << err;
    broker.Publish("quorvan/t1/set", "2");
    EXPECT_TRUE(WaitForSelects(sw, 1, 10s));
}

TEST_F(Mqtt, CredentialsComeFromAPrivateFileAndAreNeverPrinted) {
    AddSwitch(3);
    ASSERT_TRUE(broker.Start(Dir(), {"station", "s3cret-Pa55"}));
    const auto file = [&](const std::string& text, mode_t mode) {
        const std::string path = (Dir() / "credentials").string();
        std::ofstream(path, std::ios::trunc) << text;
        chmod(path.c_str(), mode);
        return path;
    };
    const std::vector<std::string> base = {"serve",  "--listen",   "none",
                                           "--mqtt", broker.Url(), "--mqtt-credentials"};
    auto args = base;
    args.push_back(file("station\ns3cret-Pa55\n", 0644));
    const Result open = Ctl(args, {{"QUORVAN_PORT", "Com3"}});
    EXPECT_EQ(open.exitCode, 2);
    EXPECT_NE(open.err.find("others may read it"), std::string::npos) << open.err;

    args.back() = file("station\nwrong-Pa55\n", 0600);
    Process wrong(QUORVAN_CTL, args, Env({{"QUORVAN_PORT", "Com3"}}));
    EXPECT_TRUE(wrong.WaitForOutput(
        [](const std::string&, const std::string& err) {
            return err.find("refused the connection") != std::string::npos;
        },
        20s))
        << wrong.Err();
    wrong.Signal(SIGTERM);
    wrong.Wait(10s);
    EXPECT_EQ(wrong.Err().find("wrong-Pa55"), std::string::npos) << wrong.Err();

    args.back() = file("station\ns3cret-Pa55\n", 0600);
    Process right(QUORVAN_CTL, args, Env({{"QUORVAN_PORT", "Com3"}}));
    EXPECT_TRUE(right.WaitForOutput(
        [](const std::string&, const std::string& err) {
            return err.find("on the MQTT broker") != std::string::npos;
        },
        20s))
        << right.Err();
}

TEST_F(Mqtt, AnIdOrUrlThatIsNoTopicLevelIsRefused) {
    const char* const bad[][2] = {
        {"--mqtt-id", "a/b"},  {"--mqtt-id", "a+b"},
        {"--mqtt-id", "#"},    {"--mqtt-id", "\xff"},
        {"--mqtt-id", ""},     {"--mqtt", "http://127.0.0.1"},
        {"--mqtt", "mqtt://"}, {"--mqtt", "mqtt://h:99999"},
    };
    for (const auto& option : bad) {
        std::vector<std::string> args = {"serve", "--listen", "none", "--mqtt",
                                         "mqtt://127.0.0.1:9"};
        args.insert(args.end(), {option[0], option[1]});
        const Result r = Ctl(args);
        EXPECT_EQ(r.exitCode, 2) << option[0] << " " << option[1] << "\n" << r.err;
        EXPECT_NE(r.err.find("serve"), std::string::npos) << r.err;
    }
}

TEST_F(Mqtt, HomeAssistantDiscoveryAndItsRemoval) {
    AddSwitch(3);
    std::ofstream(Dir() / "names") << "2 = Yagi\n";
    ASSERT_TRUE(broker.Start(Dir()));
    auto serve = StartServe(broker, {"--ha-discovery", "--names", (Dir() / "names").string()});
    const std::string topic = "homeassistant/select/quorvan_t1/antenna/config";
    const Json select = Json::parse(broker.Retained(topic));
    EXPECT_EQ(select["options"],
              Json({"Ant 1", "Ant 2 (Yagi)", "Ant 3", "Ant 4", "Disconnect All", "Band Control"}));
    EXPECT_EQ(select["command_topic"], "quorvan/t1/set");
    EXPECT_EQ(select["state_topic"], "quorvan/t1/status");
    EXPECT_EQ(select["availability_topic"], "quorvan/t1/availability");
    EXPECT_EQ(select["unique_id"], "quorvan_t1_antenna");
    for (const char* sensor : {"band", "power", "switch", "mode"}) {
        const std::string config =
            broker.Retained("homeassistant/sensor/quorvan_t1/" + std::string(sensor) + "/config");
        EXPECT_EQ(Json::parse(config)["device"]["identifiers"], Json({"quorvan_t1"})) << sensor;
    }
    // Following no radio: no transmit sensor, and no radio on the broker.
    EXPECT_EQ(broker.Retained("homeassistant/binary_sensor/quorvan_t1/transmit/config"), "");
    EXPECT_EQ(broker.Retained("quorvan/t1/radio"), "");
    // What Home Assistant sends when the option is picked selects that antenna.
    broker.Publish("quorvan/t1/set", "Ant 2 (Yagi)");
    EXPECT_TRUE(WaitForSelects(*switches.at(3), 1, 10s));
    serve->Signal(SIGTERM);
    serve->Wait(10s);
    const Result removed = Ctl({"serve", "--mqtt", broker.Url(), "--mqtt-id", "t1", "--ha-remove"});
    EXPECT_EQ(removed.exitCode, 0) << removed.err;
    EXPECT_EQ(broker.Retained(topic), "");
}

// Following the radio, a set while it transmits is refused on result with the API's words and
// puts nothing on the wire; on receive the same set selects. Home Assistant gets the transmit
// sensor, unknown until the radio tells.
TEST_F(Mqtt, WhileTheRadioTransmitsASetIsRefused) {
    auto& sw = AddSwitch(3);
    Rigctld rig(RigctldOptions{.pttByRig = true});
    if (FindProgram("rigctld").empty() || !rig.Start()) {
        GTEST_SKIP() << "needs rigctld (libhamlib-utils)";
    }
    ASSERT_TRUE(rig.Set({"F", "14074000"}));
    ASSERT_TRUE(rig.Set({"T", "1"}));
    ASSERT_TRUE(broker.Start(Dir()));
    auto radio = broker.Subscribe("quorvan/t1/radio");
    auto results = broker.Subscribe("quorvan/t1/result");
    auto serve = StartServe(broker, {"--rig", rig.Address(), "--ha-discovery"});
    ASSERT_TRUE(WaitForLine(*radio, "\"transmitting\":true")) << radio->Out() << serve->Err();
    const Json sensor =
        Json::parse(broker.Retained("homeassistant/binary_sensor/quorvan_t1/transmit/config"));
    EXPECT_EQ(sensor["state_topic"], "quorvan/t1/radio");
    EXPECT_NE(sensor["value_template"].get<std::string>().find("'None'"), std::string::npos);

    const std::size_t before = Commands(sw).size();
    broker.Publish("quorvan/t1/set", "2");
    ASSERT_TRUE(WaitForLine(*results, "{\"error\":\"the radio is transmitting\"}"))
        << results->Out() << serve->Err();
    EXPECT_EQ(Commands(sw).size(), before);

    ASSERT_TRUE(rig.Set({"T", "0"}));
    ASSERT_TRUE(WaitForLine(*radio, "\"transmitting\":false")) << radio->Out();
    broker.Publish("quorvan/t1/set", "2");
    ASSERT_TRUE(WaitForSelects(sw, 1, 10s)) << serve->Err();
    const std::vector<Bytes> commands = Commands(sw);
    const Bytes two = {0xFA, 0x41, 2, 0, 0, 0, 0, 0};
    EXPECT_NE(std::ranges::find(commands, two), commands.end())
        << ::testing::PrintToString(HexFrames(commands));
    rig.Kill();
}

// mqtts://: the broker's certificate checked against the system's authorities (here the test's
// own, as SSL_CERT_FILE names it) and its name; one of no such authority is said.
TEST_F(Mqtt, TlsChecksTheBrokersCertificate) {
    AddSwitch(3);
    const std::string openssl = FindProgram("openssl");
    if (openssl.empty()) {
        GTEST_SKIP() << "needs openssl";
    }
    const std::string d = Dir().string() + "/";
    const std::vector<std::vector<std::string>> steps = {
        {"req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", d + "ca.key", "-out",
         d + "ca.pem", "-days", "2", "-subj", "/CN=test authority"},
        {"req", "-newkey", "rsa:2048", "-nodes", "-keyout", d + "broker.key", "-out",
         d + "broker.csr", "-subj", "/CN=localhost"},
        {"x509", "-req", "-in", d + "broker.csr", "-CA", d + "ca.pem", "-CAkey", d + "ca.key",
         "-CAcreateserial", "-out", d + "broker.pem", "-days", "2", "-extfile", d + "ext"},
    };
    std::ofstream(d + "ext") << "subjectAltName=DNS:localhost\n";
    for (const auto& step : steps) {
        ASSERT_EQ(ctltest::Run(openssl, step).exitCode, 0) << step[0];
    }
    ASSERT_TRUE(
        broker.Start(Dir(), {}, "certfile " + d + "broker.pem\nkeyfile " + d + "broker.key\n"));
    const std::string url = "mqtts://localhost:" + std::to_string(broker.Port());
    const std::vector<std::string> args = {"serve", "--listen",  "none", "--mqtt",
                                           url,     "--mqtt-id", "t1"};
    for (const bool trusted : {false, true}) {
        auto env = Env({{"QUORVAN_PORT", "Com3"}});
        env["SSL_CERT_FILE"] = trusted ? d + "ca.pem" : d + "broker.csr";
        Process serve(QUORVAN_CTL, args, env);
        const std::string want = trusted ? "on the MQTT broker" : "certificate verify failed";
        EXPECT_TRUE(serve.WaitForOutput(
            [&](const std::string&, const std::string& err) {
                return err.find(want) != std::string::npos;
            },
            20s))
            << serve.Err();
    }
}

}  // namespace
}  // namespace ctltest
