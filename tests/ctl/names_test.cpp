// Antenna names as a user gives them (--names FILE, or the per-user file under
// XDG_CONFIG_HOME or HOME): beside the numbers in status and map, select NAME on the wire, and
// a name or a file that is wrong stopping the command before any port is touched.
#include <sys/stat.h>

#include <algorithm>
#include <csignal>
#include <fstream>

#include "ctl_fixture.h"

using namespace std::chrono_literals;

namespace ctltest {
namespace {

// Frames the commands put on the wire: kProbe appears where a case names no port and the command
// has to scan, kRead where a map is fetched, kStatus where the state is asked for. All but kStatus
// are eight bytes, starting with 0xFA.
const Bytes kProbe = {0xFA, 0x78, 0, 0, 0, 0, 0, 0};
const Bytes kRead = {0xFA, 0x62, 0, 0, 0, 0, 0, 0};
const Bytes kStatus = {0xFB};
// The text exercises the parser as well: CRLF line ends, a comment, a blank line and spare spaces
// around the second name, which still has to come out as "40m Dipole". Antennas 2 and 4 have no
// name, so the expected outputs show named and bare numbers side by side.
const char* const kNames = "# the station\r\n1 = 20m Yagi\r\n\r\n3 =  40m Dipole \r\n";

// One run of the command and all it must produce. The tables fill it by position, so a new field
// in the middle would shift every initializer after it.
struct Case {
    const char* what;
    std::vector<std::string> args;
    // Without QUORVAN_PORT here the command has no port and scans, which puts kProbe first on the
    // wire when it gets that far.
    std::map<std::string, std::string> env;
    int exitCode;
    std::string out;
    std::string err;
    // The complete list of frames in order, so one extra frame fails the case. An empty list
    // asserts that the switch received nothing.
    std::vector<Bytes> wire;
};

class CtlNamedAntennas : public CtlTest {
  protected:
    // Each case on a fresh switch on com3.
    void RunCases(const std::vector<Case>& cases) {
        // The checks are EXPECT, not ASSERT, so one failing case still lets the later ones run;
        // the trace says which case a failure belongs to.
        for (const Case& c : cases) {
            SCOPED_TRACE(c.what);
            auto& sw = AddSwitch(3);
            const Result r = Ctl(c.args, c.env);
            EXPECT_EQ(r.exitCode, c.exitCode);
            EXPECT_EQ(r.out, c.out);
            EXPECT_EQ(r.err, c.err);
            // Compares only what this case's own switch received, so frames of earlier cases
            // cannot leak into the result.
            EXPECT_EQ(HexFrames(Wire(sw)), HexFrames(c.wire));
        }
    }
    // Creates the missing directories above the file, replaces any earlier content and returns the
    // path, which the tests reuse in arguments and in expected error messages.
    std::string WriteFile(const std::filesystem::path& path, const std::string& text) {
        std::filesystem::create_directories(path.parent_path());
        // Binary mode keeps the \r\n of the text as written. The temporary stream closes at the
        // end of the statement, so the whole text is in the file before a command reads it.
        std::ofstream(path, std::ios::binary) << text;
        return path.string();
    }
    // There is a single names.txt per test directory: a second call overwrites the first text and
    // returns the same path.
    std::string Names(const std::string& text = kNames) {
        return WriteFile(Dir() / "names.txt", text);
    }
};

TEST_F(CtlNamedAntennas, BesideTheNumbersFromEitherFile) {
    const std::string file = Names();
    const std::string xdg = (Dir() / "xdg").string();
    WriteFile(Dir() / "xdg/quorvan/antennas", kNames);
    // Antenna 3 has a different name here than in kNames, so the output alone tells which file was
    // used: "Home Dipole" can only come from the one under HOME.
    WriteFile(Dir() / "home/.config/quorvan/antennas", "3 = Home Dipole\n");
    const std::string home = (Dir() / "home").string();
    // The capital C is deliberate input for the JSON cases, which expect the port back in the same
    // spelling.
    const std::map<std::string, std::string> port = {{"QUORVAN_PORT", "Com3"}};
    // Adds the port to a case's own variables. The map is taken by value, so each case gets its
    // own copy, and insert leaves a key that is already there unchanged.
    const auto with = [&](std::map<std::string, std::string> env) {
        env.insert(port.begin(), port.end());
        return env;
    };
    const std::string line =
        "switch=On band=20M power=Normal antenna=3 name=\"40m Dipole\" mode=\"Ant 3\" byte=36\n";
    // A name follows the number on each band that uses the antenna, so "20m Yagi" appears twice; 2
    // and 4 have no name and stay bare.
    const std::string map =
        "160M 1 (20m Yagi)\n80M 1 (20m Yagi)\n60M 2\n40M 2\n30M 3 (40m Dipole)\n"
        "20M 3 (40m Dipole)\n17M 4\n15M 4\n12M 4\n10M 4\nmode Ant 3\n";
    // The --names option is tried before the command, after it and in the --names=FILE form. A map
    // is read with one kRead; map set reads first and then writes all ten bands back in one frame,
    // two bands a byte with the lower band in the high half. With 20M=1 the 30M/20M byte goes from
    // 0x33 to 0x31 and the other bands keep their antennas.
    const std::vector<Case> cases = {
        {"status, --names", {"--names", file, "status"}, port, 0, line, "", {kStatus, kStatus}},
        {"status, XDG_CONFIG_HOME",
         {"status"},
         with({{"XDG_CONFIG_HOME", xdg}}),
         0,
         line,
         "",
         {kStatus, kStatus}},
        {"status, HOME",
         {"status"},
         with({{"XDG_CONFIG_HOME", ""}, {"HOME", home}}),
         0,
         "switch=On band=20M power=Normal antenna=3 name=\"Home Dipole\" mode=\"Ant 3\" byte=36\n",
         "",
         {kStatus, kStatus}},
        {"--names before the per-user file",
         {"status", "--names=" + file},
         with({{"XDG_CONFIG_HOME", ""}, {"HOME", home}}),
         0,
         line,
         "",
         {kStatus, kStatus}},
        {"no per-user file: as without names",
         {"status"},
         with({{"XDG_CONFIG_HOME", (Dir() / "empty").string()}}),
         0,
         "switch=On band=20M power=Normal antenna=3 mode=\"Ant 3\" byte=36\n",
         "",
         {kStatus, kStatus}},
        {"status --json",
         {"--names", file, "status", "--json"},
         port,
         0,
         "{\"port\":\"Com3\",\"switch\":\"On\",\"band\":\"20M\",\"power\":\"Normal\","
         "\"antenna\":3,\"antennaName\":\"40m Dipole\",\"mode\":\"Ant 3\",\"byte\":\"36\","
         "\"link\":\"ok\",\"names\":{\"1\":\"20m Yagi\",\"3\":\"40m Dipole\"}}\n",
         "",
         {kStatus, kStatus}},
        {"map", {"map"}, with({{"XDG_CONFIG_HOME", xdg}}), 0, map, "", {kRead}},
        {"map set prints what the switch holds, named",
         {"map", "set", "20M=1", "--names", file},
         port,
         0,
         "160M 1 (20m Yagi)\n80M 1 (20m Yagi)\n60M 2\n40M 2\n30M 3 (40m Dipole)\n"
         "20M 1 (20m Yagi)\n17M 4\n15M 4\n12M 4\n10M 4\nmode Ant 3\n",
         "",
         {kRead, {0xFA, 0x42, 0x11, 0x22, 0x31, 0x44, 0x44, 0x03}}},
        {"map --json",
         {"map", "--names", file, "-j"},
         port,
         0,
         "{\"port\":\"Com3\",\"map\":{\"160M\":1,\"80M\":1,\"60M\":2,\"40M\":2,\"30M\":3,"
         "\"20M\":3,\"17M\":4,\"15M\":4,\"12M\":4,\"10M\":4},\"mode\":\"Ant 3\","
         "\"names\":{\"1\":\"20m Yagi\",\"3\":\"40m Dipole\"}}\n",
         "",
         {kRead}},
    };
    RunCases(cases);
}

TEST_F(CtlNamedAntennas, SelectByNameAndWhatStopsIt) {
    const std::string file = Names();
    // The first line is good and the second has no '=', so the expected message must carry ":2:"
    // and the good line must not be enough to let select 1 through.
    const std::string broken = WriteFile(Dir() / "broken", "1 = 20m Yagi\n3 40m Dipole\n");
    const std::string xdg = (Dir() / "xdg").string();
    // Both lines are well formed alone; the error is the repeated number, reported at the second
    // line.
    const std::string perUser = WriteFile(Dir() / "xdg/quorvan/antennas", "1 = A\n1 = B\n");
    const std::map<std::string, std::string> port = {{"QUORVAN_PORT", "Com3"}};
    const std::string unknown =
        "quorvan-ctl: unknown antenna \"foo\": the names are 1 \"20m Yagi\", 3 \"40m Dipole\"\n";
    // In the select frame the third byte is the antenna, and a kStatus follows it. The refused
    // cases expect exit code 2 and an empty wire, without even a kProbe where no port is given. A
    // missing --names file is an error, whereas a missing per-user file merely means that no
    // antenna has a name.
    const std::vector<Case> cases = {
        {"by name in another case",
         {"--names", file, "select", "20M yagi"},
         port,
         0,
         "",
         "",
         {{0xFA, 0x41, 1, 0, 0, 0, 0, 0}, kStatus}},
        // Found by the scan: the name is known before it.
        {"by name, no port given",
         {"select", "40m dipole", "--names", file},
         {},
         0,
         "",
         "",
         {kProbe, {0xFA, 0x41, 3, 0, 0, 0, 0, 0}, kStatus}},
        {"a number before the names",
         {"--names", file, "select", "2"},
         port,
         0,
         "",
         "",
         {{0xFA, 0x41, 2, 0, 0, 0, 0, 0}, kStatus}},
        {"unknown name", {"--names", file, "select", "foo"}, port, 2, "", unknown, {}},
        {"unknown name, no port given", {"--names", file, "select", "foo"}, {}, 2, "", unknown, {}},
        {"a name without names",
         {"select", "foo"},
         {{"XDG_CONFIG_HOME", (Dir() / "e").string()}},
         2,
         "",
         "quorvan-ctl: unknown antenna \"foo\": no antenna has a name\n",
         {}},
        {"broken --names file",
         {"--names", broken, "select", "1"},
         port,
         2,
         "",
         "quorvan-ctl: " + broken + ":2: no '=': a line is ANTENNA = NAME, e.g. 1 = 20m Yagi\n",
         {}},
        {"broken per-user file",
         {"status"},
         {{"XDG_CONFIG_HOME", xdg}},
         2,
         "",
         "quorvan-ctl: " + perUser + ":2: antenna 1 is named twice\n",
         {}},
        {"missing --names file",
         {"map", "--names", file + ".not"},
         port,
         2,
         "",
         "quorvan-ctl: " + file + ".not: cannot be read: No such file or directory\n",
         {}},
    };
    RunCases(cases);
}

// map set takes a name wherever it takes an antenna's number; an unknown one stops the command
// before any port is touched, also before the scan.
TEST_F(CtlNamedAntennas, MapSetByNameAndWhatStopsIt) {
    const std::string file = Names();
    const std::string xdg = (Dir() / "xdg").string();
    WriteFile(Dir() / "xdg/quorvan/antennas", "2 = Hexbeam\n");
    const std::map<std::string, std::string> port = {{"QUORVAN_PORT", "Com3"}};
    // The message quotes the name as typed and lists the known ones by number. Hexbeam is a name
    // only in the per-user file, which the cases expecting this text do not point to.
    const std::string unknown =
        "quorvan-ctl: unknown antenna \"hexbeam\": the names are 1 \"20m Yagi\", 3 \"40m "
        "Dipole\"\n";
    // In the scan case 160M=3 and 80M=2 give 0x32, 15M=1 turns 0x44 into 0x41, and 10M=none gives
    // 0x40 and prints as "-". 60M=HEXBEAM resolves to 2, which the band already has, and the frame
    // is written all the same. An argument without '=' is read as the ten-digit form, never as a
    // name, and 5 gets the range message, not the one for an unknown antenna.
    const std::vector<Case> cases = {
        {"a name in another case",
         {"--names", file, "map", "set", "20M=20M yagi"},
         port,
         0,
         "160M 1 (20m Yagi)\n80M 1 (20m Yagi)\n60M 2\n40M 2\n30M 3 (40m Dipole)\n"
         "20M 1 (20m Yagi)\n17M 4\n15M 4\n12M 4\n10M 4\nmode Ant 3\n",
         "",
         {kRead, {0xFA, 0x42, 0x11, 0x22, 0x31, 0x44, 0x44, 0x03}}},
        {"names and numbers, found by the scan",
         {"map", "set", "160M=40m Dipole", "10m=none", "80M=2", "15M=20m yagi", "--names", file},
         {},
         0,
         "160M 3 (40m Dipole)\n80M 2\n60M 2\n40M 2\n30M 3 (40m Dipole)\n"
         "20M 3 (40m Dipole)\n17M 4\n15M 1 (20m Yagi)\n12M 4\n10M -\nmode Ant 3\n",
         "",
         {kProbe, kRead, {0xFA, 0x42, 0x32, 0x22, 0x33, 0x41, 0x40, 0x03}}},
        {"the per-user file's name",
         {"map", "set", "60M=HEXBEAM"},
         {{"QUORVAN_PORT", "Com3"}, {"XDG_CONFIG_HOME", xdg}},
         0,
         "160M 1\n80M 1\n60M 2 (Hexbeam)\n40M 2 (Hexbeam)\n30M 3\n"
         "20M 3\n17M 4\n15M 4\n12M 4\n10M 4\nmode Ant 3\n",
         "",
         {kRead, {0xFA, 0x42, 0x11, 0x22, 0x33, 0x44, 0x44, 0x03}}},
        {"unknown name", {"--names", file, "map", "set", "20M=hexbeam"}, port, 2, "", unknown, {}},
        {"unknown name after a good one, no port given",
         {"--names", file, "map", "set", "20M=1", "40M=hexbeam"},
         {},
         2,
         "",
         unknown,
         {}},
        {"a name without names",
         {"map", "set", "20M=hexbeam"},
         {{"XDG_CONFIG_HOME", (Dir() / "e").string()}},
         2,
         "",
         "quorvan-ctl: unknown antenna \"hexbeam\": no antenna has a name\n",
         {}},
        {"the ten digits stay digits",
         {"--names", file, "map", "set", "Hexbeam"},
         {},
         2,
         "",
         "quorvan-ctl: 'Hexbeam': ten digits 0 to 4 expected, one a band from 160M to 10M\n",
         {}},
        {"a number out of range is no name",
         {"--names", file, "map", "set", "20M=5"},
         {},
         2,
         "",
         "quorvan-ctl: '20M=5': the antenna is 1 to 4, or 0, - or none, or a name\n",
         {}},
    };
    RunCases(cases);
}

TEST_F(CtlNamedAntennas, WatchShowsTheNameOfEachAntenna) {
    const std::string file = Names();
    AddSwitch(3);
    Process p(QUORVAN_CTL, {"status", "--watch", "--names", file}, Env({{"QUORVAN_PORT", "Com3"}}));
    // Counts line ends, so a line that is only partly printed does not count yet.
    const auto lines = [](const std::string& out) {
        return static_cast<int>(std::count(out.begin(), out.end(), '\n'));
    };
    // Each select waits until the watch has printed the line before it. Without these waits an
    // antenna could change before its predecessor was shown, and the exact three-line output below
    // would not hold.
    ASSERT_TRUE(p.WaitForOutput([&](const auto& out, const auto&) { return lines(out) >= 1; }, 5s));
    const Result r = Ctl({"--names", file, "select", "20m Yagi"}, {{"QUORVAN_PORT", "Com3"}});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    ASSERT_TRUE(p.WaitForOutput([&](const auto& out, const auto&) { return lines(out) >= 2; }, 5s));
    // Selected by number and without --names: the watch has its own names, and as antenna 2 has
    // none there, its line carries no name field.
    EXPECT_EQ(Ctl({"select", "2"}, {{"QUORVAN_PORT", "Com3"}}).exitCode, 0);
    ASSERT_TRUE(p.WaitForOutput([&](const auto& out, const auto&) { return lines(out) >= 3; }, 5s));
    p.Signal(SIGINT);
    // An interrupted watch ends with 128 plus the signal number, 130 for SIGINT. Waiting for the
    // exit first means the output compared next is final.
    EXPECT_EQ(p.Wait(5s), 128 + SIGINT);
    EXPECT_EQ(p.Out(),
              "switch=On band=20M power=Normal antenna=3 name=\"40m Dipole\" mode=\"Ant 3\" "
              "byte=36\n"
              "switch=On band=20M power=Normal antenna=1 name=\"20m Yagi\" mode=\"Ant 1\" "
              "byte=16\n"
              "switch=On band=20M power=Normal antenna=2 mode=\"Ant 2\" byte=26\n");
    EXPECT_EQ(p.Err(), "");
}

// A name that is no strict UTF-8, or that would act on the terminal or the page, stops every
// command that shows names, serve included, before anything is sent: status and map would
// print it raw, and serve's JSON could not hold it.
TEST_F(CtlNamedAntennas, ANameThatIsNoTextStopsEveryCommand) {
    const std::string notText = "the name is not UTF-8 text";
    const std::string control = "the name has a control character";
    const std::string nothing = "the name shows nothing: it has invisible characters only";
    // The byte sequences, in table order: U+0000 spread over three bytes, the surrogate U+D800,
    // U+110000 just past the last code point, the C1 control U+009B, U+202E, and a name made only
    // of U+200B, U+00A0 and U+2060. Two literals are split because a hex escape takes every hex
    // digit that follows: "\x9B2J" would read as \x9B2, and "\xAEcba" would swallow all of cba.
    const struct {
        const char* what;
        std::string name;
        std::string why;
    } names[] = {
        {"overlong", "Yagi \xE0\x80\x80", notText},
        {"surrogate", "Yagi \xED\xA0\x80", notText},
        {"beyond U+10FFFF", "Yagi \xF4\x90\x80\x80", notText},
        {"a CSI",
         "Yagi \xC2\x9B"
         "2J",
         control},
        {"right-to-left override",
         "ab\xE2\x80\xAE"
         "cba",
         "the name has a character that turns the text around (U+202A to U+202E, U+2066 to "
         "U+2069)"},
        {"zero-width and no-break spaces", "\xE2\x80\x8B\xC2\xA0\xE2\x81\xA0", nothing},
    };
    // select 1 needs no name at all, yet it has to fail too: the file is checked as a whole,
    // whatever the command uses from it.
    const std::vector<std::vector<std::string>> commands = {{"status"},
                                                            {"status", "-j"},
                                                            {"map", "-j"},
                                                            {"select", "1"},
                                                            {"serve", "--listen", "127.0.0.1:1"}};
    for (const auto& n : names) {
        const std::string file = Names("1 = 20m Yagi\n2 = " + n.name + "\n");
        for (const auto& command : commands) {
            SCOPED_TRACE(std::string(n.what) + ", " + command[0]);
            std::vector<std::string> args = {"--names", file};
            args.insert(args.end(), command.begin(), command.end());
            // A new switch for every name and command pair, so the empty wire checked below speaks
            // for this run alone.
            auto& sw = AddSwitch(3);
            const Result r = Ctl(args, {{"QUORVAN_PORT", "Com3"}});
            EXPECT_EQ(r.exitCode, 2);
            EXPECT_EQ(r.out, "");
            EXPECT_EQ(r.err, "quorvan-ctl: " + file + ":2: " + n.why + "\n");
            EXPECT_TRUE(Wire(sw).empty());
        }
    }
}

// A FIFO (or any file that is not a regular one) as the names file: an open would wait for a
// writer, and a read for its text, for good.
TEST_F(CtlNamedAntennas, ANamesFileThatIsNoRegularFileIsRefusedAtOnce) {
    const std::string fifo = (Dir() / "fifo").string();
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    const std::filesystem::path xdg = Dir() / "xdg";
    // mkfifo does not create parent directories, so this has to come before the per-user FIFO is
    // made.
    std::filesystem::create_directories(xdg / "quorvan");
    const std::string perUser = (xdg / "quorvan/antennas").string();
    ASSERT_EQ(mkfifo(perUser.c_str(), 0600), 0);
    const std::string refused = ": not a regular file, not a names file\n";
    // The first three cases name the file with --names, the others reach it through
    // XDG_CONFIG_HOME. /dev/zero is no FIFO: it opens at once but never ends, so a command that
    // read it to the end would not return.
    const struct {
        std::vector<std::string> args;
        std::map<std::string, std::string> env;
        std::string file;
    } cases[] = {
        {{"--names", fifo, "status"}, {}, fifo},
        {{"--names", fifo, "select", "1"}, {}, fifo},
        {{"--names", "/dev/zero", "map"}, {}, "/dev/zero"},
        {{"status"}, {{"XDG_CONFIG_HOME", xdg.string()}}, perUser},
        {{"select", "1"}, {{"XDG_CONFIG_HOME", xdg.string()}}, perUser},
        {{"map"}, {{"XDG_CONFIG_HOME", xdg.string()}}, perUser},
        {{"serve", "--listen", "127.0.0.1:1"}, {{"XDG_CONFIG_HOME", xdg.string()}}, perUser},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file + " " + c.args[c.args.size() > 2 ? 2 : 0]);
        auto& sw = AddSwitch(3);
        std::map<std::string, std::string> env = c.env;
        // With the port set there is no scan, so the switch on com3 is the one that would see a
        // frame if the command got past the names file.
        env["QUORVAN_PORT"] = "Com3";
        // The qualifier is needed: inside a test body a plain Run would find the private member of
        // testing::Test with that name. The 10s goes with the point of the test, that the command
        // returns instead of blocking on the file.
        const Result r = ctltest::Run(QUORVAN_CTL, c.args, Env(env), 10s);
        EXPECT_EQ(r.exitCode, 2);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, "quorvan-ctl: " + c.file + refused);
        EXPECT_TRUE(Wire(sw).empty());
    }
}

}  // namespace
}  // namespace ctltest
