// quorvan-ctl as a whole program against the simulated switch: every command's output, exit code
// and frames on the wire, and every fault the switch or the port can show.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <fstream>
#include <regex>
#include <thread>

#include "ctl_fixture.h"
#include "output_failures.h"

using namespace std::chrono_literals;

namespace ctltest {
namespace {

// Requests as they appear on the wire: 0xFA, a command byte and six bytes of data, or 0xFB alone.
// 0x78 is the question of the scan and 0x62 reads the antenna map; the cases also expect 0x41 for
// selecting an antenna, 0x43 for selecting by band and 0x42 for storing a map.
const Bytes kProbe = {0xFA, 0x78, 0, 0, 0, 0, 0, 0};
const Bytes kRead = {0xFA, 0x62, 0, 0, 0, 0, 0, 0};
const Bytes kStatus = {0xFB};
// A one-shot status asks twice, and takes the byte only when both answers agree.
const std::vector<Bytes> kStatusTwice = {kStatus, kStatus};
// The status byte 36 reads digit by digit: 3 is the antenna, 6 the band, counted in the map's
// order from 160M as 1, so 20M is the sixth. The same antenna on 160M gives 31.
const char* const kStationJson =
    "{\"port\":\"Com3\",\"switch\":\"On\",\"band\":\"20M\",\"power\":\"Normal\",\"antenna\":3,"
    "\"antennaName\":null,\"mode\":\"Ant 3\",\"byte\":\"36\",\"link\":\"ok\",\"names\":{}}\n";

// The switch's answer to the read carries this map as one hex digit per band, 11 22 33 44 44,
// followed by 03 for the mode.
const char* const kStationMap =
    "160M 1\n80M 1\n60M 2\n40M 2\n30M 3\n20M 3\n17M 4\n15M 4\n12M 4\n10M 4\nmode Ant 3\n";

struct Case {
    std::vector<std::string> args;
    int exitCode;
    std::string out;
    std::string err;  // a regular expression for all of standard error
    std::vector<Bytes> wire;
    // Stands last so that a case can leave it out and get Com3. A single {} after the expected
    // error therefore means no frames on the wire; a second {} empties the environment entries,
    // and the port then comes from --port or the scan.
    std::map<std::string, std::string> env = {{"QUORVAN_PORT", "Com3"}};
};

class CtlCommands : public CtlTest {
  protected:
    // Each case on a fresh switch on com3 with these faults.
    void RunCases(const std::vector<Case>& cases, const sim::Faults& faults = {}) {
        for (const Case& c : cases) {
            std::string line;
            for (const auto& a : c.args) {
                line += a + " ";
            }
            SCOPED_TRACE(line);
            auto& sw = AddSwitch(3);
            // The faults are set before the program starts, so they already hold for its first
            // request.
            sw.SetFaults(faults);
            const Result r = Ctl(c.args, c.env);
            EXPECT_EQ(r.exitCode, c.exitCode);
            EXPECT_EQ(r.out, c.out);
            // regex_match must cover the whole text, so an empty pattern demands an empty standard
            // error. A dot matches no newline, so a pattern with one \n at its end also fails when
            // a second line was written.
            EXPECT_TRUE(std::regex_match(r.err, std::regex(c.err))) << "stderr: " << r.err;
            // The whole sequence is compared: a frame too many, a missing one or a changed order
            // fails the case.
            EXPECT_EQ(HexFrames(Wire(sw)), HexFrames(c.wire));
        }
    }
};

// The frames are as much a part of the expectation as the text: a select is followed by one status
// question, while a one-shot status asks two. The cases with a trailing {} cover the scan and the
// port options; the others take the port from QUORVAN_PORT.
TEST_F(CtlCommands, EveryCommandItsOutputAndItsFrames) {
    // The store frames follow from the station map. 160M=4 and 10m=- turn the digits 1122334444
    // into 4122334440, sent as 41 22 33 44 40 with the mode 03 behind them; "-" is stored as 0.
    // Ten digits given at once replace all bands, yet the map is still read first, since the mode
    // that goes back comes from that answer.
    RunCases({
        {{"find"}, 0, "Com3\n", "", {kProbe}, {}},
        {{"status"},
         0,
         "switch=On band=20M power=Normal antenna=3 mode=\"Ant 3\" byte=36\n",
         "",
         kStatusTwice},
        {{"status", "--json"}, 0, kStationJson, "", kStatusTwice},
        // Without a port named the scan comes first, Com1 and Com2 missing.
        {{"status"},
         0,
         "switch=On band=20M power=Normal antenna=3 mode=\"Ant 3\" byte=36\n",
         "",
         {kProbe, kStatus, kStatus},
         {}},
        {{"--port", "com3", "select", "1"},
         0,
         "",
         "",
         {{0xFA, 0x41, 1, 0, 0, 0, 0, 0}, kStatus},
         {}},
        {{"select", "2"}, 0, "", "", {{0xFA, 0x41, 2, 0, 0, 0, 0, 0}, kStatus}},
        {{"select", "3"}, 0, "", "", {{0xFA, 0x41, 3, 0, 0, 0, 0, 0}, kStatus}},
        {{"select", "4"}, 0, "", "", {{0xFA, 0x41, 4, 0, 0, 0, 0, 0}, kStatus}},
        {{"select", "none"}, 0, "", "", {{0xFA, 0x41, 0, 0, 0, 0, 0, 0}, kStatus}},
        {{"select", "band"}, 0, "", "", {{0xFA, 0x43, 0, 0, 0, 0, 0, 6}, kStatus}},
        {{"map"}, 0, kStationMap, "", {kRead}},
        {{"map", "--json"},
         0,
         "{\"port\":\"Com3\",\"map\":{\"160M\":1,\"80M\":1,\"60M\":2,\"40M\":2,\"30M\":3,"
         "\"20M\":3,\"17M\":4,\"15M\":4,\"12M\":4,\"10M\":4},\"mode\":\"Ant 3\"}\n",
         "",
         {kRead}},
        // Bands not named keep the switch's value; the mode goes back as the switch had it.
        {{"map", "set", "160M=4", "10m=-"},
         0,
         "160M 4\n80M 1\n60M 2\n40M 2\n30M 3\n20M 3\n17M 4\n15M 4\n12M 4\n10M -\nmode Ant 3\n",
         "",
         {kRead, {0xFA, 0x42, 0x41, 0x22, 0x33, 0x44, 0x40, 0x03}}},
        {{"map", "set", "0123401234"},
         0,
         "160M -\n80M 1\n60M 2\n40M 3\n30M 4\n20M -\n17M 1\n15M 2\n12M 3\n10M 4\nmode Ant 3\n",
         "",
         {kRead, {0xFA, 0x42, 0x01, 0x23, 0x40, 0x12, 0x34, 0x03}}},
        {{"-p", "Com3", "status", "-j"}, 0, kStationJson, "", kStatusTwice, {}},
        {{"--version"}, 0, "quorvan-ctl " QUORVAN_VERSION "\n", "", {}},
    });
}

// A switch that would answer is on com3 in each case, so a command that went ahead in spite of its
// error would show on the wire. Exit code 2 stands for a mistake in the arguments or in
// QUORVAN_PORT, 4 for a well-formed port that is not there. Cases that combine a bad argument with
// the absent Com5 fix the order of the checks: they must end with 2, not 4.
TEST_F(CtlCommands, UsageAndPortErrorsSendNothing) {
    RunCases({
        {{}, 2, "", "quorvan-ctl: no command \\(try --help\\)\n", {}},
        {{"select", "5"}, 2, "", "quorvan-ctl: select takes .*\n", {}},
        // Checked before any port is looked for, also one that does not exist.
        {{"map", "set", "160M=9"}, 2, "", "quorvan-ctl: '160M=9': the antenna is .*\n", {}},
        // A name is looked up before the port too: Com5 is not there.
        {{"--port", "Com5", "map", "set", "20M=1", "40M=hexbeam"},
         2,
         "",
         "quorvan-ctl: unknown antenna \"hexbeam\": .*\n",
         {}},
        {{"map", "set", "hexbeam"}, 2, "", "quorvan-ctl: 'hexbeam': ten digits .*\n", {}},
        {{"--port", "Com5", "map", "set", "20M=1", "99M=2"},
         2,
         "",
         "quorvan-ctl: '99M=2': BAND=ANTENNA expected.*\n",
         {}},
        {{"--port", "Com0", "status"},
         2,
         "",
         "quorvan-ctl: 'Com0' is no port: Com1 to Com16, or the absolute path of a device\n",
         {}},
        {{"status"},
         2,
         "",
         "quorvan-ctl: QUORVAN_PORT='dev/ttyUSB0' is no port: Com1 to Com16, or the absolute "
         "path of a device\n",
         {},
         {{"QUORVAN_PORT", "dev/ttyUSB0"}}},
        // The options that some commands take only: the first one given that the command (or
        // its second word) does not take is the error.
        {{"map", "x", "--json"}, 2, "", "quorvan-ctl: --json is not an option of map\n", {}},
        {{"map", "set", "-j", "--rig", "h:1"},
         2,
         "",
         "quorvan-ctl: --json is not an option of map\n",
         {}},
        {{"map", "x"}, 2, "", "quorvan-ctl: map takes no argument 'x' \\(map set ...\\?\\)\n", {}},
        {{"frobnicate", "-w"}, 2, "", "quorvan-ctl: --watch is not an option of frobnicate\n", {}},
        {{"frobnicate"}, 2, "", "quorvan-ctl: unknown command 'frobnicate' \\(try --help\\)\n", {}},
        {{"serve", "--watch"}, 2, "", "quorvan-ctl: --watch is not an option of serve\n", {}},
        {{"follow", "--rig", "h:1", "--cert", "c"},
         2,
         "",
         "quorvan-ctl: --cert is not an option of follow\n",
         {}},
        // follow and serve get their names and port where they run, and say what is wrong there.
        {{"--names", "no-such-names-file", "follow", "--rig", "h:1"},
         2,
         "",
         "quorvan-ctl: .*no-such-names-file.*\n",
         {}},
        {{"serve"},
         2,
         "",
         "quorvan-ctl: QUORVAN_PORT='x' is no port: .*\n",
         {},
         {{"QUORVAN_PORT", "x"}}},
        {{"--port", "Com5", "status"}, 4, "", "quorvan-ctl: Com5: no such port\n", {}},
        {{"--port", "Com5", "map", "set", "1111111111"},
         4,
         "",
         "quorvan-ctl: Com5: no such port\n",
         {}},
    });
    // The help names every command and the exit codes.
    const Result help = Ctl({"--help"});
    EXPECT_EQ(help.exitCode, 0);
    for (const char* word : {"find", "status", "select", "map set", "follow", "--require-ptt",
                             "release", "link=busy", "QUORVAN_TRACE", "QUORVAN_PORT_DIR", "SIGQUIT",
                             "exit codes", "6 the output could not be"}) {
        EXPECT_NE(help.out.find(word), std::string::npos) << word;
    }
    // --list-commands is for the tests: in no help, a line per command of the table.
    EXPECT_EQ(help.out.find("--list-commands"), std::string::npos);
    const Result list = Ctl({"--list-commands"});
    EXPECT_EQ(list.exitCode, 0);
    // A tab parts a command from its options. The newlines on both sides of "map set" in the next
    // check ask for a line of its own without options.
    EXPECT_NE(list.out.find("status\t--watch --json\n"), std::string::npos) << list.out;
    EXPECT_NE(list.out.find("\nmap set\n"), std::string::npos) << list.out;
}

// service install's options are serve's, checked by serve's parse before anything is
// registered; remove and status take none. Linux has systemd for it.
TEST_F(CtlCommands, ServiceTakesServesOptionsAndLinuxPointsToSystemd) {
    RunCases({
        {{"service"}, 2, "", "quorvan-ctl: service takes install .*\n", {}},
        {{"service", "start"}, 2, "", "quorvan-ctl: service takes install .*\n", {}},
        {{"service", "install", "--listen", "nowhere"},
         2,
         "",
         "quorvan-ctl: 'nowhere' is not ADDRESS:PORT\n",
         {}},
        {{"service", "install", "--cert", "c.pem"},
         2,
         "",
         "quorvan-ctl: --cert and --key go .*\n",
         {}},
        {{"service", "install", "-j"},
         2,
         "",
         "quorvan-ctl: --json is not an option of service\n",
         {}},
        {{"service", "install", "extra"},
         2,
         "",
         "quorvan-ctl: serve takes no argument 'extra'\n",
         {}},
        {{"service", "remove", "--listen", "127.0.0.1:1"},
         2,
         "",
         "quorvan-ctl: service remove takes no option or argument\n",
         {}},
        {{"--port", "Com3", "service", "status"},
         2,
         "",
         "quorvan-ctl: service status takes no option or argument\n",
         {}},
    });
    // The hint at systemd is the answer of the Linux program, so it is checked only when no runner
    // is set. The options here are valid; the refusal still counts as a usage error, code 2.
    if (WineRunner().empty()) {
        RunCases({{{"service", "install", "--listen", "127.0.0.1:8074"},
                   2,
                   "",
                   "quorvan-ctl: service: on Linux serve runs under systemd, .*quorvan-serve.*\n",
                   {}}});
    }
}

// A question without an answer ends the command: status does not ask its second time and select
// does not go on to read the status. A named port that stays silent gives 5, while the scan, which
// passes over such a port, ends with 3.
TEST_F(CtlCommands, ASilentSwitch) {
    sim::Faults f;
    f.silent = true;
    // select and map report the failed read before their own line; status and find print only
    // their own.
    const std::string readFailed =
        "quorvan-ctl: Com3: Read length failed: RC=1 Bytes read=0, Error=[0-9]+ \n";
    RunCases(
        {
            {{"status"}, 5, "", "quorvan-ctl: Com3: no answer from the switch\n", {kStatus}},
            {{"select", "2"},
             5,
             "",
             readFailed + "quorvan-ctl: Com3: no answer from the switch\n",
             {{0xFA, 0x41, 2, 0, 0, 0, 0, 0}}},
            {{"map"}, 5, "", readFailed + "quorvan-ctl: Com3: no whole answer .*\n", {kRead}},
            // Nothing is stored on a map that was never read.
            {{"map", "set", "160M=2"},
             5,
             "",
             readFailed + "quorvan-ctl: Com3: no whole answer .*\n",
             {kRead}},
            {{"find"}, 3, "", "quorvan-ctl: no switch found on Com1 to Com16\n", {kProbe}, {}},
        },
        f);
}

TEST_F(CtlCommands, AShortAnswer) {
    sim::Faults f;
    // Three bytes cut the eight-byte answer to a map read, but a status answer is one byte and
    // arrives whole, so status succeeds under the same fault. Giving all ten digits does not spare
    // map set the read, so here too nothing is stored.
    f.answerBytes = 3;
    const std::string shortRead =
        "quorvan-ctl: Com3: Read length failed: RC=1 Bytes read=3, Error=[0-9]+ \n";
    RunCases(
        {
            {{"map"}, 5, "", shortRead + "quorvan-ctl: Com3: no whole answer .*\n", {kRead}},
            {{"map", "set", "0000000000"},
             5,
             "",
             shortRead + "quorvan-ctl: Com3: no whole answer .*\n",
             {kRead}},
            // A select's answer is not examined: that one came is enough, as in the window.
            {{"select", "4"}, 0, "", "", {{0xFA, 0x41, 4, 0, 0, 0, 0, 0}, kStatus}},
            {{"status"},
             0,
             "switch=On band=20M power=Normal antenna=3 mode=\"Ant 3\" byte=36\n",
             "",
             kStatusTwice},
        },
        f);
}

TEST_F(CtlCommands, GarbageAndAStatusOfFF) {
    sim::Faults f;
    // The answer now has its length but not the expected content, hence "Read answer failed" in
    // place of "Read length failed". The scan does not take such a port for a switch.
    f.garbage = true;
    RunCases(
        {
            {{"map"},
             5,
             "",
             "quorvan-ctl: Com3: Read answer failed: .*\nquorvan-ctl: Com3: no whole answer .*\n",
             {kRead}},
            {{"find"}, 3, "", "quorvan-ctl: no switch found on Com1 to Com16\n", {kProbe}, {}},
        },
        f);
    sim::Faults ff;
    // A status of FF counts as no answer, so the second question is not sent.
    ff.statusFF = true;
    RunCases({{{"status"}, 5, "", "quorvan-ctl: Com3: no answer from the switch\n", {kStatus}}},
             ff);
}

TEST_F(CtlCommands, AStoreWhoseAnswerDoesNotComeIsReported) {
    auto& sw = AddSwitch(3);
    // The read is answered; the switch is unplugged as the store arrives.
    sw.OnRequest([&sw](const sim::Request& r) {
        // Only the map read arms the fault, so the frame that meets it is the store. The length is
        // tested first because a status request has one byte and no bytes[1].
        if (r.bytes.size() == 8 && r.bytes[1] == 0x62) {
            sim::Faults f;
            f.vanishOnNextFrame = true;
            sw.SetFaults(f);
        }
    });
    const Result r = Ctl({"map", "set", "2222222222"}, {{"QUORVAN_PORT", "Com3"}});
    // The store was sent but not confirmed, so the program can claim neither the old map nor the
    // new one: the failure code, a message that says so, and no map on standard output.
    EXPECT_EQ(r.exitCode, 5);
    EXPECT_TRUE(std::regex_match(
        r.err, std::regex("quorvan-ctl: Com3: Read length failed: .*\nquorvan-ctl: Com3: no whole "
                          "answer from the switch to the store; what it holds is unknown\n")))
        << r.err;
    EXPECT_EQ(r.out, "");
}

TEST_F(CtlCommands, AnUnpluggedSwitchAndNoSwitchAnywhere) {
    {
        auto& sw = AddSwitch(3);
        sw.Unplug();
        const Result r = Ctl({"status"}, {{"QUORVAN_PORT", "Com3"}});
        // A port that was named and is missing gives 4; with no port named, the scan below finds
        // nothing and gives 3.
        EXPECT_EQ(r.exitCode, 4);
        EXPECT_EQ(r.err, "quorvan-ctl: Com3: no such port\n");
    }
    // With no switch left and no port named, the three commands go through the same scan and must
    // end alike.
    switches.clear();
    for (const char* command : {"find", "status", "map"}) {
        const Result r = Ctl({command});
        EXPECT_EQ(r.exitCode, 3) << command;
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, "quorvan-ctl: no switch found on Com1 to Com16\n");
    }
}

TEST_F(CtlCommands, ABusyPortIsWaitedForThenRefused) {
    auto& sw = AddSwitch(3);
    {
        Holder held(sw.TtyPath());
        const Result r = Ctl({"select", "2"}, {{"QUORVAN_PORT", "Com3"}});
        EXPECT_EQ(r.exitCode, 4);
        EXPECT_EQ(r.err,
                  "quorvan-ctl: Com3: port busy: another program holds it (a program that died "
                  "may have left it exclusive: unplug the switch, or run quorvan-ctl release "
                  "Com3)\n");
        // The lower bound shows that the program kept trying for nearly two seconds before it gave
        // up; the upper bound leaves room for a slow machine.
        EXPECT_GE(r.ms, 1900);
        EXPECT_LT(r.ms, 10000);
        // A port that another program holds must not receive a single byte.
        EXPECT_TRUE(Wire(sw).empty());
    }
    {
        // Let go within the wait: the command goes through.
        auto held = std::make_unique<Holder>(sw.TtyPath());
        // The port is let go from a second thread because Ctl blocks this one until the program
        // has ended.
        std::thread release([&] {
            std::this_thread::sleep_for(400ms);
            held->Release();
        });
        const Result r = Ctl({"select", "2"}, {{"QUORVAN_PORT", "Com3"}});
        // Joined before the checks, so that the thread is finished with `held` before the block
        // destroys it.
        release.join();
        EXPECT_EQ(r.exitCode, 0) << r.err;
        // The 400 ms may begin a little before the program's own clock does, so 50 ms are allowed
        // for that.
        EXPECT_GE(r.ms, 350);
        EXPECT_EQ(Wire(sw), (std::vector<Bytes>{{0xFA, 0x41, 2, 0, 0, 0, 0, 0}, kStatus}));
    }
    {
        // The scan waits for a held port too, and says which it was when it stays held.
        Holder held(sw.TtyPath());
        const Result r = Ctl({"find"});
        // Code 4 and not 3: the held port may well be the switch, so the scan cannot say that
        // there is none.
        EXPECT_EQ(r.exitCode, 4);
        EXPECT_EQ(r.err, "quorvan-ctl: no switch found on Com1 to Com16 (busy: Com3)\n");
    }
}

TEST_F(CtlCommands, WatchPrintsEachChangeUntilInterrupted) {
    auto& sw = AddSwitch(3);
    Process p(QUORVAN_CTL, {"status", "--watch"}, Env({{"QUORVAN_PORT", "Com3"}}));
    // Counting newlines counts complete lines, so a line that has arrived only in part does not
    // end a wait.
    const auto lines = [](const std::string& out) {
        return static_cast<int>(std::count(out.begin(), out.end(), '\n'));
    };
    ASSERT_TRUE(p.WaitForOutput([&](const auto& out, const auto&) { return lines(out) >= 1; }, 5s));
    // Unchanged polls print nothing.
    ASSERT_TRUE(sw.WaitForRequests(3, 5s));
    EXPECT_EQ(lines(p.Out()), 1);
    // Band 1 is 160M: the byte changes from 36 to 31 and the antenna stays 3.
    sw.SetBand(1);
    ASSERT_TRUE(p.WaitForOutput([&](const auto& out, const auto&) { return lines(out) >= 2; }, 5s));
    // The line printed for this has switch=Off and keeps the last known values, band 160M and byte
    // 31.
    sw.Unplug();
    ASSERT_TRUE(p.WaitForOutput([&](const auto& out, const auto&) { return lines(out) >= 3; }, 5s));
    AddSwitch(3);  // plugged in again
    ASSERT_TRUE(p.WaitForOutput([&](const auto& out, const auto&) { return lines(out) >= 4; }, 5s));
    p.Signal(SIGINT);
    // 130 in numbers. Wait reports the same value for a death by SIGINT and for an exit with that
    // code, so this check does not tell them apart.
    EXPECT_EQ(p.Wait(5s), 128 + SIGINT);
    // The last line shows 20M again because the switch plugged in anew starts from its own state,
    // not from the band set on the old one.
    EXPECT_EQ(p.Out(),
              "switch=On band=20M power=Normal antenna=3 mode=\"Ant 3\" byte=36\n"
              "switch=On band=160M power=Normal antenna=3 mode=\"Ant 3\" byte=31\n"
              "switch=Off band=160M power=Normal antenna=3 mode=\"Ant 3\" byte=31\n"
              "switch=On band=20M power=Normal antenna=3 mode=\"Ant 3\" byte=36\n");
    EXPECT_EQ(p.Err(), "");
}

}  // namespace
}  // namespace ctltest

namespace ctltest {
namespace {

std::vector<std::string> Lines(const std::filesystem::path& file) {
    // A file that cannot be opened gives no lines, the same as an empty one.
    std::ifstream in(file);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) {
        lines.push_back(line);
    }
    return lines;
}

// The runs add up to eight lines: three from find (two ports that do not open, then the answer),
// one from the first map, two from status, one from the cut map and one from the select. The runs
// with --port do not scan, so they add no lines for Com1 and Com2.
TEST_F(CtlCommands, TheWireTraceHasALinePerExchange) {
    const std::filesystem::path trace = Dir() / "trace.log";
    const std::map<std::string, std::string> env = {{"QUORVAN_TRACE", trace.string()}};
    auto& sw = AddSwitch(3);
    EXPECT_EQ(Ctl({"find"}, env).exitCode, 0);
    EXPECT_EQ(Ctl({"--port", "Com3", "map"}, env).exitCode, 0);
    sim::Faults f;
    // One byte is a whole status but only the start of a map, so under the same fault status still
    // succeeds and map fails with 5.
    f.answerBytes = 1;
    sw.SetFaults(f);
    EXPECT_EQ(Ctl({"--port", "Com3", "status"}, env).exitCode, 0);
    EXPECT_EQ(Ctl({"--port", "Com3", "map"}, env).exitCode, 5);
    f.silent = true;
    sw.SetFaults(f);
    EXPECT_EQ(Ctl({"--port", "Com3", "select", "2"}, env).exitCode, 5);

    const std::string time = "\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\d\\.\\d{3}Z quorvan-ctl ";
    const std::string ms = " \\d+\\.\\d ms";
    // Error 2 is ENOENT, as no device exists for these two ports. The last pattern takes 1000.0 to
    // 1099.9 ms, so it also fixes how long the program waits for an answer to a select.
    const std::vector<std::string> expected = {
        time + "Com1 open failed, error 2",
        time + "Com2 open failed, error 2",
        time + "Com3 sent FA 78 00 00 00 00 00 00 received FA 78 51 56 01 00 00 00 answered" + ms,
        time + "Com3 sent FA 62 00 00 00 00 00 00 received FA 62 11 22 33 44 44 03 answered" + ms,
        time + "Com3 sent FB received 36 answered" + ms,
        time + "Com3 sent FB received 36 answered" + ms,
        time + "Com3 sent FA 62 00 00 00 00 00 00 received FA short answer" + ms,
        time + "Com3 sent FA 41 02 00 00 00 00 00 received - no answer 10[0-9]{2}\\.\\d ms",
    };
    const auto lines = Lines(trace);
    // Ends the test on a different number of lines, since the loop uses the same index for both
    // lists.
    ASSERT_EQ(lines.size(), expected.size());
    for (std::size_t i = 0; i < lines.size(); ++i) {
        EXPECT_TRUE(std::regex_match(lines[i], std::regex(expected[i]))) << lines[i];
    }

    // Off unless named: nothing is written anywhere.
    const Result off = Ctl({"--port", "Com3", "status"});
    EXPECT_EQ(Lines(trace).size(), expected.size());
    EXPECT_EQ(off.err, "quorvan-ctl: Com3: no answer from the switch\n");
}

}  // namespace
}  // namespace ctltest

namespace ctltest {
namespace {

// Whether the tty is exclusive (TIOCEXCL): what a holder that did not give it back leaves.
bool Exclusive(const std::string& tty) {
    // O_NONBLOCK opens the line without waiting for a carrier, and O_NOCTTY keeps it from becoming
    // the test's controlling terminal.
    const int fd = open(tty.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    EXPECT_GE(fd, 0) << tty;  // root opens an exclusive tty too
    int on = 0;
    // TIOCGEXCL only reads the flag, so looking does not change what is examined.
    EXPECT_EQ(ioctl(fd, TIOCGEXCL, &on), 0);
    close(fd);
    return on != 0;
}

TEST_F(CtlCommands, EveryEndingSignalEndsAtOnceAndGivesThePortBack) {
    sim::Faults silent;
    // A silent switch keeps the program in its read, which is where each signal is meant to hit
    // it.
    silent.silent = true;
    for (const bool watch : {false, true}) {
        // Left to their default action, these signals would end the program on the spot with the
        // port still exclusive. SIGKILL is not among them, since no program can catch it; what it
        // leaves behind is the matter of the release test.
        for (const int sig : {SIGTERM, SIGINT, SIGHUP, SIGQUIT, SIGUSR1, SIGUSR2, SIGALRM}) {
            SCOPED_TRACE(testing::Message() << "signal " << sig << (watch ? " --watch" : ""));
            auto& sw = AddSwitch(3);
            sw.SetFaults(silent);
            std::vector<std::string> args = {"status"};
            if (watch) {
                args.push_back("--watch");
            }
            Process p(QUORVAN_CTL, args, Env({{"QUORVAN_PORT", "Com3"}}));
            // The query is on the wire: the program waits in its 960 ms read, the port held.
            ASSERT_TRUE(sw.WaitForRequests(1, 5s));
            // Without this check the one after the end would prove nothing: the flag must be seen
            // set before it can be seen cleared.
            ASSERT_TRUE(Exclusive(sw.TtyPath()));
            const auto sent = std::chrono::steady_clock::now();
            p.Signal(sig);
            EXPECT_EQ(p.Wait(5s), 128 + sig);
            // Less than the 960 ms that the read would last, so the signal has to break the read
            // off and not merely be noticed after it.
            EXPECT_LT(std::chrono::steady_clock::now() - sent, 600ms);
            EXPECT_FALSE(Exclusive(sw.TtyPath()));
            EXPECT_EQ(p.Err(), "");  // no failure line
        }
    }
}

TEST_F(CtlCommands, EveryCommandFailsOnOutputThatCannotBeWritten) {
    AddSwitch(3);
    ExpectOutputFailures(System::Linux, [&](const auto& args, const std::string& outFile) {
        // The namespace is needed because the test class inherits a member named Run from
        // testing::Test, which an unqualified call would find first.
        return ctltest::Run(QUORVAN_CTL, args, Env({{"QUORVAN_PORT", "Com3"}}), 10s, outFile);
    });
    // The port went back as found each time.
    EXPECT_FALSE(Exclusive(switches[3]->TtyPath()));
}

TEST_F(CtlCommands, WatchEndsWhenTheReaderOfItsOutputGoes) {
    // Also with the trace on the same pipe: its write then fails where a SIGPIPE would have
    // killed the program with the port exclusive.
    for (const char* trace : {"", "/dev/stdout"}) {
        SCOPED_TRACE(std::string("trace ") + trace);
        auto& sw = AddSwitch(3);
        Process p(QUORVAN_CTL, {"status", "--watch"},
                  Env({{"QUORVAN_PORT", "Com3"}, {"QUORVAN_TRACE", trace}}));
        // After the first status line the program is in its polling loop, so the reader goes away
        // during the watch and not during the start.
        ASSERT_TRUE(p.WaitForOutput(
            [](const auto& out, const auto&) { return out.find("switch=On") != std::string::npos; },
            5s));
        // Nothing changes at the switch from here on, and unchanged polls print no line. With the
        // trace off, the program therefore has to notice the lost reader without having a status
        // to write.
        p.CloseOut();
        // 6 is the program's own code for output that cannot be written. A death by SIGPIPE, whose
        // default action the child was started with, would read 141.
        EXPECT_EQ(p.Wait(3s), 6);
        EXPECT_EQ(p.Err(), "quorvan-ctl: cannot write the output: Broken pipe\n");
        EXPECT_FALSE(Exclusive(sw.TtyPath()));
    }
}

TEST_F(CtlCommands, WatchMarksALinkThatAnotherProgramHolds) {
    const std::string line = "switch=On band=20M power=Normal antenna=3 mode=\"Ant 3\" byte=36";
    // Stops just before the value of "link", so that each expected line differs from the other in
    // that value only.
    const std::string json =
        "{\"port\":\"Com3\",\"switch\":\"On\",\"band\":\"20M\",\"power\":\"Normal\","
        "\"antenna\":3,\"antennaName\":null,\"mode\":\"Ant 3\",\"byte\":\"36\",\"link\":";
    const struct {
        bool json;
        std::string ok;
        std::string busy;
    } cases[] = {
        {false, line + "\n", line + " link=busy\n"},
        {true, json + "\"ok\",\"names\":{}}\n", json + "\"busy\",\"names\":{}}\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.json ? "json" : "text");
        auto& sw = AddSwitch(3);
        std::vector<std::string> args = {"status", "--watch"};
        if (c.json) {
            args.push_back("--json");
        }
        Process p(QUORVAN_CTL, args, Env({{"QUORVAN_PORT", "Com3"}}));
        // Searches everything captured since the start, not only what is new, so a wait for a
        // repeated line has to name the lines before it as well.
        const auto has = [&p](const std::string& text) {
            return p.WaitForOutput(
                [&](const auto& out, const auto&) { return out.find(text) != std::string::npos; },
                8s);
        };
        ASSERT_TRUE(has(c.ok));
        auto held = std::make_unique<Holder>(sw.TtyPath());
        const auto from = std::chrono::steady_clock::now();
        ASSERT_TRUE(has(c.busy));
        // 2 s after the last look at the switch, which was at most a poll before the hold.
        EXPECT_GE(std::chrono::steady_clock::now() - from, 1400ms);
        held.reset();
        // One unbroken string: good, busy, good again. A switch=Off line in between, or a second
        // busy line, would keep it from matching.
        ASSERT_TRUE(has(c.ok + c.busy + c.ok));
        p.Signal(SIGTERM);
        EXPECT_EQ(p.Wait(5s), 128 + SIGTERM);
        EXPECT_EQ(p.Out(), c.ok + c.busy + c.ok);
        EXPECT_EQ(p.Err(), "");
    }
}

// A child that opens the tty and makes it exclusive, then waits to be killed.
class ExclusiveChild {
  public:
    // The pipe makes the constructor wait for the child: once the read has returned 'y', the tty
    // is open and exclusive. The child keeps its descriptor while it lives, so to others it is a
    // running program that holds the port.
    explicit ExclusiveChild(const std::string& tty) {
        int ready[2];
        EXPECT_EQ(pipe(ready), 0);
        pid_ = fork();
        if (pid_ == 0) {
            // Not the switch's master, which the test holds: this child is a user of the port.
            close_range(3, static_cast<unsigned>(ready[1]) - 1, 0);
            // The two calls spare only the write end of the pipe. With ready as {7, 8}, the first
            // closes 3 to 7 and the second everything from 9 up.
            close_range(static_cast<unsigned>(ready[1]) + 1, ~0U, 0);
            const int fd = open(tty.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
            const char ok = fd >= 0 && ioctl(fd, TIOCEXCL) == 0 ? 'y' : 'n';
            (void)!write(ready[1], &ok, 1);
            pause();
            // Reached if a caught signal ends the pause; the copy of the test program must not
            // return into the test.
            _exit(0);
        }
        // With this end closed in the parent, a child that dies early makes the read return 0 and
        // fail the check, where it would otherwise block.
        close(ready[1]);
        char ok = 0;
        EXPECT_EQ(read(ready[0], &ok, 1), 1);
        EXPECT_EQ(ok, 'y');
        close(ready[0]);
    }
    ~ExclusiveChild() { Kill(); }
    // Dies as a program killed with SIGKILL does: nothing given back.
    void Kill() {
        // Makes a second call harmless, as when the destructor follows an explicit Kill. It also
        // covers a failed fork: kill with pid -1 would signal every process that the caller may
        // signal.
        if (pid_ > 0) {
            kill(pid_, SIGKILL);
            // Waits until the child is really gone and its descriptor closed, so that a later
            // search for users of the port no longer finds it.
            waitpid(pid_, nullptr, 0);
            pid_ = -1;
        }
    }
    pid_t Pid() const { return pid_; }

  private:
    pid_t pid_ = -1;
};

// TIOCEXCL marks the tty itself and not the descriptor, so the flag outlasts the process that set
// it. The test goes through the three states that release tells apart: held by a live process,
// left exclusive by a dead one, and not exclusive at all.
TEST_F(CtlCommands, ReleaseClearsTheFlagThatAKilledProgramLeft) {
    auto& sw = AddSwitch(3);
    // The messages name the path of the port in the test's directory, not the tty it stands for.
    const std::string link = (Dir() / "com3").string();
    ExclusiveChild child(sw.TtyPath());
    {
        // Held by a live program: refused, and it stays exclusive.
        const Result r = Ctl({"release", "Com3"});
        EXPECT_EQ(r.exitCode, 4);
        EXPECT_TRUE(std::regex_match(
            r.err, std::regex("quorvan-ctl: Com3: not released: " + link + " is open in process " +
                              std::to_string(child.Pid()) +
                              " \\(.+\\); it holds the port: " + "end it first\n")))
            << r.err;
        // A refused release must not have cleared the flag on the way, or the live holder would
        // lose its protection.
        EXPECT_TRUE(Exclusive(sw.TtyPath()));
    }
    child.Kill();
    ASSERT_TRUE(Exclusive(sw.TtyPath()));  // what SIGKILL leaves: every open refused
    EXPECT_EQ(Ctl({"--port", "Com3", "status"}).exitCode, 4);
    // Lower case is accepted here, and the answer still spells the port Com3.
    const Result r = Ctl({"release", "com3"});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.out, "Com3: " + link + " was left exclusive; released\n");
    EXPECT_EQ(r.err, "");
    EXPECT_FALSE(Exclusive(sw.TtyPath()));
    EXPECT_EQ(Ctl({"--port", "Com3", "status"}).exitCode, 0);
    const Result again = Ctl({"release", "Com3"});
    // Finding nothing to release is a success, so the command can be repeated without harm.
    EXPECT_EQ(again.exitCode, 0);
    EXPECT_EQ(again.out, "Com3: " + link + " is not exclusive, nothing to release\n");
    // Both frames come from the one status that succeeded, which asks twice; the refused one
    // before it sent nothing either.
    EXPECT_TRUE(Wire(sw).size() == 2);  // the status only: a release sends nothing
}

}  // namespace
}  // namespace ctltest
