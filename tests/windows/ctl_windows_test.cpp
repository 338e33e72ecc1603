// quorvan-ctl.exe under Wine where Windows differs from Linux: Ctrl+C (Wine turns a SIGINT into
// the console's Ctrl+C event) for the commands and serve, serve's token under %APPDATA% and its
// refusal of HTTPS, a pipe whose reader went, output that cannot be written, release;
// and where Wine does: a COM port with nothing behind it fails with error 1 (Windows: 2, "no such
// port").
#include <pwd.h>
#include <unistd.h>

#include <csignal>
#include <fstream>
#include <iterator>
#include <regex>

#include "ctl_fixture.h"
#include "output_failures.h"
#include "serve_support.h"

using namespace std::chrono_literals;

namespace ctltest {
namespace {

class CtlWindows : public CtlTest {};

TEST_F(CtlWindows, CtrlCEndsAtOnceWith130AndThePortIsFree) {
    sim::Faults silent;
    silent.silent = true;
    // The empty string stands for the plain command. It is left out of the arguments below, as the
    // program would otherwise receive an empty one.
    for (const char* watch : {"", "--watch"}) {
        SCOPED_TRACE(watch);
        auto& sw = AddSwitch(3);
        // Silent before the program starts, so its first query already goes unanswered and keeps
        // it in the read.
        sw.SetFaults(silent);
        std::vector<std::string> args = {"status"};
        if (*watch != '\0') {
            args.emplace_back(watch);
        }
        Process p(QUORVAN_CTL, args, Env({{"QUORVAN_PORT", "Com3"}}));
        // The query is on the wire: the program waits in its 960 ms read, the port open.
        ASSERT_TRUE(sw.WaitForRequests(1, 10s));
        const auto sent = std::chrono::steady_clock::now();
        p.Signal(SIGINT);
        EXPECT_EQ(p.Wait(5s), 130);
        // The limit lies below the 960 ms of the read: a program that finished its read before
        // ending would miss it. The 5 s above only keep a hung one from blocking the test.
        EXPECT_LT(std::chrono::steady_clock::now() - sent, 600ms);
        EXPECT_EQ(p.Err(), "");
        // Nothing of the ended program holds the port.
        sw.SetFaults({});
        // The switch answers again, so this command can fail only if the port could not be had.
        const Result r = Ctl({"--port", "Com3", "status"});
        EXPECT_EQ(r.exitCode, 0) << r.err;
    }
}

TEST_F(CtlWindows, ServeStopsOnCtrlCWith130AndGivesThePortBack) {
    sim::Faults silent;
    silent.silent = true;
    auto& sw = AddSwitch(3);
    ServeProcess serve({}, Env({{"QUORVAN_PORT", "Com3"}}));
    ASSERT_TRUE(serve.Started()) << serve.Proc().Err();
    auto events = OpenEvents(serve);
    // A status event on the stream shows that serve is up and polling before the switch goes
    // silent.
    ASSERT_TRUE(events->ReadUntil(
        [](const std::string& t) { return t.find("event: status") != std::string::npos; }, 10s));
    sw.SetFaults(silent);
    // Forgets the polls made so far, so that the wait below is met by a later one.
    sw.ClearRequests();
    // A query on the wire: the poll waits in its read, the port open.
    ASSERT_TRUE(sw.WaitForRequests(1, 5s));
    const auto sent = std::chrono::steady_clock::now();
    serve.Proc().Signal(SIGINT);
    EXPECT_EQ(serve.Proc().Wait(5s), 130);
    // Looser than for the commands, which end in the middle of a read: serve may see its read out
    // first.
    EXPECT_LT(std::chrono::steady_clock::now() - sent, 3s);  // the read's time-out at most
    // The stream was ended, behind any event the stop left queued.
    bool ended = false;
    // ReadFor counts as the end of the stream once it returns false. Events still queued make it
    // return true, so it is called again in steps of 100 ms, for 2 s at most.
    for (const auto until = std::chrono::steady_clock::now() + 2s;
         !ended && std::chrono::steady_clock::now() < until;) {
        ended = !events->ReadFor(100ms);
    }
    EXPECT_TRUE(ended) << events->Text();
    sw.SetFaults({});
    const Result r = Ctl({"--port", "Com3", "status"});
    EXPECT_EQ(r.exitCode, 0) << r.err;
}

// %APPDATA% as Wine sets it for this user: the prefix's drive_c/users/NAME/AppData/Roaming.
std::filesystem::path AppData() {
    // Null if the user id has no entry; the name is then empty and drops out of the path.
    // WINEPREFIX has to be set, since a path cannot be made from a null pointer.
    const passwd* user = getpwuid(getuid());
    return std::filesystem::path(std::getenv("WINEPREFIX")) / "drive_c/users" /
           (user != nullptr ? user->pw_name : "") / "AppData/Roaming";
}

TEST_F(CtlWindows, ServeKeepsItsTokenUnderAppDataAndRefusesHttps) {
    AddSwitch(3);
    const std::map<std::string, std::string> env = {{"QUORVAN_PORT", "Com3"}};
    const std::filesystem::path file = AppData() / "Quorvan" / "serve-token";
    // Removes a token left from before, so the first run has to make one.
    std::filesystem::remove(file);
    std::string token;
    // The first run creates the file and the second has to find and keep it. The token is
    // remembered from run 0 only, so a new one in run 1 would differ.
    for (int run = 0; run < 2; ++run) {
        SCOPED_TRACE(run);
        ServeProcess serve({}, Env(env), "0.0.0.0");
        ASSERT_TRUE(serve.Started()) << serve.Proc().Err();
        std::ifstream in(file);
        std::string read;
        in >> read;
        EXPECT_TRUE(std::regex_match(read, std::regex("[0-9a-f]{64}"))) << read;
        if (run == 0) {
            token = read;
        }
        EXPECT_EQ(read, token);  // the same the next time
        const auto address = serve.Address();
        // The comparison runs to the end of the address, so nothing may follow the token. Without
        // the marker, find gives npos and substr throws, which fails the test too.
        EXPECT_EQ(address.substr(address.find("/?token=")), "/?token=" + token);
        auto client = serve.Client();
        // The same request is refused without the token and answered with it, so the value in the
        // file is the one serve checks.
        EXPECT_EQ(client->Get("/api/status")->status, 401);
        EXPECT_EQ(client->Get("/api/status", {{"Authorization", "Bearer " + token}})->status, 200);
    }
    std::filesystem::remove(file);
    // A file that others may read (Wine's access list of a file follows its mode): refused.
    const std::string readable = (Dir() / "readable").string();
    std::ofstream(readable) << "0123456789abcdef0123456789abcdef\n";
    // Replaces the whole mode with 0604. The group gets nothing, so it is the read bit for others
    // that has to be noticed.
    std::filesystem::permissions(readable, std::filesystem::perms::owner_read |
                                               std::filesystem::perms::owner_write |
                                               std::filesystem::perms::others_read);
    const Result open = Ctl({"serve", "--listen", "127.0.0.2:1", "--token-file", readable}, env);
    EXPECT_EQ(open.exitCode, 2);
    EXPECT_NE(open.err.find("others may read it"), std::string::npos) << open.err;
    // This test creates neither c.pem nor k.pem, so the refusal has to come from the options and
    // not from a file that cannot be read.
    const Result tls = Ctl({"serve", "--cert", "c.pem", "--key", "k.pem"}, env);
    EXPECT_EQ(tls.exitCode, 2);
    EXPECT_EQ(tls.out, "");
    EXPECT_EQ(tls.err,
              "quorvan-ctl: serve: HTTPS (--cert, --key) is not in this build of quorvan-ctl: use "
              "an SSH tunnel or a reverse proxy in front of it\n");
}

TEST_F(CtlWindows, APipeWithoutItsReaderEndsWith6) {
    {
        // Windows cannot tell before a write: a watch ends at its next line.
        auto& sw = AddSwitch(3);
        Process p(QUORVAN_CTL, {"status", "--watch"}, Env({{"QUORVAN_PORT", "Com3"}}));
        // Waits for the first status line, so the pipe is known to have worked before its reader
        // goes.
        ASSERT_TRUE(p.WaitForOutput(
            [](const auto& out, const auto&) { return out.find("switch=On") != std::string::npos; },
            10s));
        p.CloseOut();
        // A change of band gives the watch something new to print, and that write is the one that
        // fails.
        sw.SetBand(1);
        EXPECT_EQ(p.Wait(5s), 6);
        EXPECT_EQ(p.Err(), "quorvan-ctl: cannot write the output: Broken pipe\n");
    }
    for (const char* command : {"find", "status"}) {
        SCOPED_TRACE(command);
        // The reader goes while the answer is on its way: the one write fails.
        sim::Faults late;
        // Holds the answer back for 300 ms. The request is seen at once, which leaves time to
        // close the pipe before the program has anything to write.
        late.delayMs = 300;
        auto& sw = AddSwitch(3);
        sw.SetFaults(late);
        Process p(QUORVAN_CTL, {command}, Env({{"QUORVAN_PORT", "Com3"}}));
        ASSERT_TRUE(sw.WaitForRequests(1, 10s));
        p.CloseOut();
        EXPECT_EQ(p.Wait(5s), 6);
        EXPECT_EQ(p.Err(), "quorvan-ctl: cannot write the output: Broken pipe\n");
    }
}

TEST_F(CtlWindows, EveryCommandFailsOnOutputThatCannotBeWritten) {
    AddSwitch(3);
    // The helper chooses the commands and the output file; the lambda runs each one against the
    // switch on Com3 and hands back its result.
    ExpectOutputFailures(System::Windows, [&](const auto& args, const std::string& outFile) {
        return ctltest::Run(QUORVAN_CTL, args, Env({{"QUORVAN_PORT", "Com3"}}), 10s, outFile);
    });
}

// The output as written (the fixture reads stdout and stderr in Linux's spelling of the ports).
std::string OutputOf(const std::filesystem::path& file) {
    std::ifstream in(file);
    // Copies character by character without skipping white space, so line ends stay in the
    // comparison. A file that cannot be opened gives an empty string.
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

TEST_F(CtlWindows, PortsAreWindowsComNamesCom20Included) {
    const std::filesystem::path out = Dir() / "out.txt";
    const struct {
        int port;
        std::vector<std::string> args;
        std::string out;
    } cases[] = {
        {3, {"find"}, "COM3\n"},
        {20, {"find"}, "COM20\n"},
        {20,
         {"--port", "COM20", "status"},
         "switch=On band=20M power=Normal antenna=3 mode=\"Ant 3\" byte=36\n"},
        {20,
         {"--port", "com20", "map", "--json"},
         "{\"port\":\"COM20\",\"map\":{\"160M\":1,\"80M\":1,\"60M\":2,\"40M\":2,"
         "\"30M\":3,\"20M\":3,\"17M\":4,\"15M\":4,\"12M\":4,\"10M\":4},\"mode\":\"Ant 3\"}\n"},
        {3,
         {"status", "-j"},
         "{\"port\":\"COM3\",\"switch\":\"On\",\"band\":\"20M\",\"power\":\"Normal\","
         "\"antenna\":3,\"antennaName\":null,\"mode\":\"Ant 3\",\"byte\":\"36\",\"link\":\"ok\","
         "\"names\":{}}\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args[0] + " on COM" + std::to_string(c.port));
        // Takes away the switch of the previous row, so that the search in find, and in status
        // without a port, meets only this row's.
        switches.clear();
        AddSwitch(c.port);
        // Run with an output file, not Ctl, whose result would have the ports respelled.
        const Result r = ctltest::Run(QUORVAN_CTL, c.args, Env(), 10s, out.string());
        EXPECT_EQ(r.exitCode, 0) << r.err;
        EXPECT_EQ(OutputOf(out), c.out);
    }
}

TEST_F(CtlWindows, ASilentSwitch) {
    sim::Faults silent;
    silent.silent = true;
    // A pattern and not fixed text, because the error number may vary. The texts in the table are
    // patterns too and have to match all of stderr, newlines included.
    const std::string readFailed =
        "quorvan-ctl: Com3: Read length failed: RC=1 Bytes read=0, Error=[0-9]+ \n";
    const struct {
        std::vector<std::string> args;
        int exitCode;
        std::string err;
    } cases[] = {
        {{"status"}, 5, "quorvan-ctl: Com3: no answer from the switch\n"},
        {{"select", "2"}, 5, readFailed + "quorvan-ctl: Com3: no answer from the switch\n"},
        {{"map"}, 5, readFailed + "quorvan-ctl: Com3: no whole answer .*\n"},
        {{"find"}, 3, "quorvan-ctl: no switch found on Com1 to Com1[67], Com20\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args[0]);
        AddSwitch(3).SetFaults(silent);
        const std::map<std::string, std::string> port = {{"QUORVAN_PORT", "COM3"}};
        // find gets no port and has to search; a switch that stays silent counts there as none
        // found (3). The other commands are told the port and report the missing answer (5).
        const Result r = Ctl(c.args, c.args[0] == "find" ? Env() : port);
        EXPECT_EQ(r.exitCode, c.exitCode);
        EXPECT_EQ(r.out, "");
        EXPECT_TRUE(std::regex_match(r.err, std::regex(c.err))) << r.err;
    }
}

TEST_F(CtlWindows, ReleaseSaysWindowsFreesThePortAndExits2) {
    AddSwitch(3);
    const Result r = Ctl({"release", "Com3"});
    EXPECT_EQ(r.exitCode, 2);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err,
              "quorvan-ctl: Com3: nothing to release: Windows frees a port when the program "
              "that had it open ends\n");
    // The refusal comes without a byte sent to the switch.
    EXPECT_TRUE(Wire(*switches[3]).empty());
}

TEST_F(CtlWindows, TheOutputIsTheSameBytesAsOnLinux) {
    AddSwitch(3);
    // Binary standard output: \n, never \r\n, in text and JSON alike.
    const Result text = Ctl({"map"}, {{"QUORVAN_PORT", "Com3"}});
    EXPECT_EQ(text.exitCode, 0);
    EXPECT_EQ(text.out.find('\r'), std::string::npos);
    const Result json = Ctl({"status", "--json"}, {{"QUORVAN_PORT", "Com3"}});
    EXPECT_EQ(json.out.back(), '\n');
    EXPECT_EQ(json.out.find('\r'), std::string::npos);
}

// No switch is added in this test, so a search finds nothing and a named port has nothing behind
// it.
TEST_F(CtlWindows, HelpNoSwitchAndAPortWithNothingBehindIt) {
    const Result help = Ctl({"--help"});
    EXPECT_EQ(help.exitCode, 0);
    for (const char* word : {"find", "status", "select", "map set", "follow", "release",
                             "QUORVAN_TRACE", "exit codes", "6 the output could not be"}) {
        EXPECT_NE(help.out.find(word), std::string::npos) << word;
    }
    for (const char* command : {"find", "status", "map"}) {
        const Result r = Ctl({command});
        EXPECT_EQ(r.exitCode, 3) << command;
        EXPECT_EQ(r.out, "");
        EXPECT_TRUE(std::regex_match(r.err, std::regex("quorvan-ctl: no switch found on .*\n")))
            << r.err;
    }
    // Naming the port skips the search, so the failed open itself is reported, with exit code 4
    // instead of 3.
    const Result r = Ctl({"--port", "Com5", "status"});
    EXPECT_EQ(r.exitCode, 4);
    EXPECT_EQ(r.err, "quorvan-ctl: Com5: cannot open the port (error 1)\n");
}

TEST_F(CtlWindows, TheWireTraceHasALinePerExchange) {
    const std::filesystem::path trace = Dir() / "trace.log";
    // All three commands below get the same trace file, so each has to append to it for the line
    // count at the end to come out.
    const std::map<std::string, std::string> env = {{"QUORVAN_TRACE", trace.string()},
                                                    {"QUORVAN_PORT", "Com3"}};
    auto& sw = AddSwitch(3);
    EXPECT_EQ(Ctl({"map"}, env).exitCode, 0);
    EXPECT_EQ(Ctl({"status"}, env).exitCode, 0);
    sim::Faults silent;
    silent.silent = true;
    // Only now, so that map and status are answered and select alone runs into the time-out.
    sw.SetFaults(silent);
    EXPECT_EQ(Ctl({"select", "2"}, env).exitCode, 5);
    const std::string time = "\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\d\\.\\d{3}Z quorvan-ctl ";
    const std::string ms = " \\d+\\.\\d ms";
    // Four lines from three commands: map makes two exchanges, status one and select one. The last
    // pattern also bounds the wait for an answer that never comes, from 1000.0 to 1099.9 ms.
    const std::vector<std::string> expected = {
        time + "COM3 sent FA 62 00 00 00 00 00 00 received FA 62 11 22 33 44 44 03 answered" + ms,
        time + "COM3 sent FB received 36 answered" + ms,
        time + "COM3 sent FB received 36 answered" + ms,
        time + "COM3 sent FA 41 02 00 00 00 00 00 received - no answer 10[0-9]{2}\\.\\d ms",
    };
    std::ifstream in(trace);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) {
        lines.push_back(line);
    }
    // Stops here on a mismatch, because the loop uses the index of a line to pick its pattern and
    // would run past the end of the shorter list.
    ASSERT_EQ(lines.size(), expected.size());
    for (std::size_t i = 0; i < lines.size(); ++i) {
        EXPECT_TRUE(std::regex_match(lines[i], std::regex(expected[i]))) << lines[i];
    }
}

}  // namespace
}  // namespace ctltest
