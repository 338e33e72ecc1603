// quorvan-ctl on ports outside the Com1 to Com16 table: a device path given with --port, the
// extra ttyUSBn and ttyACMn that find tries after the table (those of QUORVAN_PORT_DIR, which
// stands for /dev), the ports command, and the port layer's guards through a path.
#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <fstream>

#include "ctl_fixture.h"

namespace ctltest {
namespace {

const Bytes kProbe = {0xFA, 0x78, 0, 0, 0, 0, 0, 0};
const Bytes kRead = {0xFA, 0x62, 0, 0, 0, 0, 0, 0};
const Bytes kStatus = {0xFB};

sim::Faults Silent() {
    sim::Faults f;
    f.silent = true;
    return f;
}
const sim::Faults kSilent = Silent();

const char* const kStationLine =
    "switch=On band=20M power=Normal antenna=3 mode=\"Ant 3\" byte=36\n";
const char* const kStationMap =
    "160M 1\n80M 1\n60M 2\n40M 2\n30M 3\n20M 3\n17M 4\n15M 4\n12M 4\n10M 4\nmode Ant 3\n";

class CtlPorts : public CtlTest {
  protected:
    // A switch that no ComN leads to, with a link to it at Dir()/entry when entry is given.
    sim::SimulatedSwitch& Extra(const std::string& entry = "") {
        extras_.push_back(std::make_unique<sim::SimulatedSwitch>());
        auto& s = *extras_.back();
        s.SetState(Station());
        if (!entry.empty()) {
            std::filesystem::create_directories((Dir() / entry).parent_path());
            std::filesystem::create_symlink(s.TtyPath(), Dir() / entry);
        }
        return s;
    }
    std::string At(const std::string& entry) const { return (Dir() / entry).string(); }
    void TearDown() override {
        extras_.clear();
        CtlTest::TearDown();
    }

  private:
    std::vector<std::unique_ptr<sim::SimulatedSwitch>> extras_;
};

TEST_F(CtlPorts, ADevicePathIsThePortAsGiven) {
    auto& sw = Extra("serial/by-id/usb-Quorvan_Switch_0001-if00");
    const std::string byId = At("serial/by-id/usb-Quorvan_Switch_0001-if00");
    struct Case {
        std::vector<std::string> args;
        std::map<std::string, std::string> env;
        std::string out;
        std::vector<Bytes> wire;
    };
    const Case cases[] = {
        {{"--port", sw.TtyPath(), "status"}, {}, kStationLine, {kStatus, kStatus}},
        {{"status", "-j"},
         {{"QUORVAN_PORT", sw.TtyPath()}},
         "{\"port\":\"" + sw.TtyPath() +
             "\",\"switch\":\"On\",\"band\":\"20M\",\"power\":\"Normal\",\"antenna\":3,"
             "\"antennaName\":null,\"mode\":\"Ant 3\",\"byte\":\"36\",\"link\":\"ok\","
             "\"names\":{}}\n",
         {kStatus, kStatus}},
        {{"--port=" + byId, "select", "2"}, {}, "", {{0xFA, 0x41, 2, 0, 0, 0, 0, 0}, kStatus}},
        {{"-p", byId, "map"}, {}, kStationMap, {kRead}},
        {{"-p", byId, "map", "set", "160M=4"},
         {},
         "160M 4\n80M 1\n60M 2\n40M 2\n30M 3\n20M 3\n17M 4\n15M 4\n12M 4\n10M 4\nmode Ant 3\n",
         {kRead, {0xFA, 0x42, 0x41, 0x22, 0x33, 0x44, 0x44, 0x03}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args[0] + " " + c.args[1]);
        sw.SetState(Station());
        sw.ClearRequests();
        const Result r = Ctl(c.args, c.env);
        EXPECT_EQ(r.exitCode, 0) << r.err;
        EXPECT_EQ(r.out, c.out);
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(Wire(sw), c.wire);
    }
    // The messages name the port by the path given.
    sw.SetFaults(kSilent);
    const Result r = Ctl({"--port", byId, "status"});
    EXPECT_EQ(r.exitCode, 5);
    EXPECT_EQ(r.err, "quorvan-ctl: " + byId + ": no answer from the switch\n");
    const Result gone = Ctl({"--port", At("serial/by-id/usb-Other"), "status"});
    EXPECT_EQ(gone.exitCode, 4);
    EXPECT_EQ(gone.err, "quorvan-ctl: " + At("serial/by-id/usb-Other") + ": no such port\n");
}

TEST_F(CtlPorts, TheLineIsGivenBackAsFoundThroughAPath) {
    auto& sw = Extra();
    const int fd = open(sw.TtyPath().c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    termios found{};
    ASSERT_EQ(tcgetattr(fd, &found), 0);
    found.c_lflag |= ECHO | ICANON;
    found.c_cc[VMIN] = 7;
    cfsetspeed(&found, B2400);
    ASSERT_EQ(tcsetattr(fd, TCSANOW, &found), 0);
    const Result r = Ctl({"--port", sw.TtyPath(), "map"});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    termios after{};
    ASSERT_EQ(tcgetattr(fd, &after), 0);
    close(fd);
    EXPECT_EQ(after.c_lflag, found.c_lflag);
    EXPECT_EQ(after.c_iflag, found.c_iflag);
    EXPECT_EQ(after.c_cflag, found.c_cflag);
    EXPECT_EQ(after.c_cc[VMIN], 7);
    EXPECT_EQ(cfgetispeed(&after), B2400);
}

TEST_F(CtlPorts, FindTriesTheTableThenTheOtherUsbPorts) {
    // USB before ACM, each in numeric order (ttyUSB9 before ttyUSB10), after Com1 to Com16.
    auto& acm = Extra("ttyACM0");
    auto& usb10 = Extra("ttyUSB10");
    auto& usb9 = Extra("ttyUSB9");
    Result r = Ctl({"find"});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.out, At("ttyUSB9") + "\n");
    EXPECT_EQ(Wire(usb9), std::vector<Bytes>{kProbe});
    EXPECT_TRUE(Wire(usb10).empty());
    EXPECT_TRUE(Wire(acm).empty());

    // status and the other commands scan the same way, and name the port they found by its path.
    usb9.SetFaults(kSilent);
    usb10.SetFaults(kSilent);
    r = Ctl({"status"});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.out, kStationLine);
    EXPECT_EQ(Wire(acm), (std::vector<Bytes>{kProbe, kStatus, kStatus}));

    // A table port comes first; a ttyUSBn that a ComN leads to is tried once, as that ComN.
    auto& table = AddSwitch(16);
    std::filesystem::create_symlink(table.TtyPath(), Dir() / "ttyUSB3");
    acm.ClearRequests();
    table.SetFaults(kSilent);
    acm.SetFaults(kSilent);
    r = Ctl({"find"});
    EXPECT_EQ(r.exitCode, 3);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "quorvan-ctl: no switch found on Com1 to Com16, " + At("ttyUSB9") + ", " +
                         At("ttyUSB10") + ", " + At("ttyACM0") + "\n");
    EXPECT_EQ(Wire(table), std::vector<Bytes>{kProbe});
    EXPECT_EQ(Wire(acm), std::vector<Bytes>{kProbe});
}

// Another program has the tty exclusive (TIOCEXCL), as a program that died may leave it.
class Exclusive {
  public:
    explicit Exclusive(const std::string& path)
        : fd_(open(path.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC)) {
        EXPECT_GE(fd_, 0);
        EXPECT_EQ(ioctl(fd_, TIOCEXCL), 0);
    }
    ~Exclusive() {
        ioctl(fd_, TIOCNXCL);
        close(fd_);
    }
    Exclusive(const Exclusive&) = delete;
    Exclusive& operator=(const Exclusive&) = delete;

  private:
    int fd_;
};

TEST_F(CtlPorts, AnExtraPortHeldOrRefusedIsNamedInTheSummary) {
    auto& held = Extra("ttyUSB20");
    auto& denied = Extra("ttyACM7");
    if (geteuid() != 0) {
        GTEST_SKIP() << "giving a link to another user needs root";
    }
    ASSERT_EQ(lchown(At("ttyACM7").c_str(), 65534, 65534), 0);
    const Exclusive hold(held.TtyPath());
    const Result r = Ctl({"find"});
    EXPECT_EQ(r.exitCode, 4);
    EXPECT_EQ(r.err, "quorvan-ctl: " + At("ttyACM7") +
                         " is not used: it belongs to another user (uid 65534)\n"
                         "quorvan-ctl: no switch found on Com1 to Com16, " +
                         At("ttyUSB20") + ", " + At("ttyACM7") + " (refused: " + At("ttyACM7") +
                         "; busy: " + At("ttyUSB20") + ")\n");
    EXPECT_GE(r.ms, 1900);  // the held one is waited for
    EXPECT_TRUE(Wire(held).empty());
    EXPECT_TRUE(Wire(denied).empty());
}

TEST_F(CtlPorts, PortsListsThosePresentWithWhatTheyAre) {
    EXPECT_EQ(Ctl({"ports"}).err, "quorvan-ctl: no serial port present\n");
    const Result none = Ctl({"ports", "-j"});
    EXPECT_EQ(none.exitCode, 0);
    EXPECT_EQ(none.out, "[]\n");
    EXPECT_EQ(none.err, "");

    auto& com3 = AddSwitch(3);
    std::filesystem::create_symlink(Dir() / "gone", Dir() / "com4");  // absent: left out
    auto& usb = Extra("ttyUSB9");
    std::filesystem::create_directories(Dir() / "serial/by-id");
    std::filesystem::create_symlink("../../ttyUSB9", Dir() / "serial/by-id/usb-Quorvan_B-if00");
    std::filesystem::create_symlink(usb.TtyPath(), Dir() / "serial/by-id/usb-Quorvan_A-if00");
    const Result r = Ctl({"ports"});
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out, "Com3 " + At("com3") + " -> " + com3.TtyPath() + "\n" + At("ttyUSB9") +
                         " -> " + usb.TtyPath() + " (usb-Quorvan_A-if00, usb-Quorvan_B-if00)\n");
    const Result j = Ctl({"ports", "--json"});
    EXPECT_EQ(j.exitCode, 0);
    EXPECT_EQ(j.out, "[{\"name\":\"Com3\",\"description\":\"" + At("com3") + " -> " +
                         com3.TtyPath() + "\"},{\"name\":\"" + At("ttyUSB9") +
                         "\",\"description\":\"-> " + usb.TtyPath() +
                         " (usb-Quorvan_A-if00, usb-Quorvan_B-if00)\"}]\n");
    // Nothing is sent to a port to list it.
    EXPECT_TRUE(Wire(*switches[3]).empty());
    EXPECT_TRUE(Wire(usb).empty());
}

TEST_F(CtlPorts, TheGuardsHoldThroughAPath) {
    auto& sw = Extra();
    const std::string tty = sw.TtyPath();
    // A tty of its own: the end of the session that it was the terminal of hangs it up.
    auto& own = Extra();
    const std::string ownTty = own.TtyPath();
    std::ofstream(Dir() / "file") << "not a tty\n";
    std::filesystem::create_directory(Dir() / "open");
    std::filesystem::create_symlink(tty, Dir() / "open/usb-Quorvan");
    ASSERT_EQ(chmod(At("open").c_str(), 01777), 0);
    const std::string denied = ": cannot open the port: access denied\n";
    const std::string notTty = ": cannot open the port: not a serial port\n";
    struct Case {
        const char* label;
        std::string program;
        std::vector<std::string> args;
        int exitCode;
        std::string err;
    };
    // setsid --ctty makes the tty on its standard input ($2, else the port $1) the program's
    // controlling terminal; the inner shell then takes that standard input away again.
    const std::string ctty =
        "exec setsid --ctty sh -c 'exec \"$0\" --port \"$1\" status </dev/null' \"$0\" \"$1\" "
        "<\"${2:-$1}\"";
    const Case cases[] = {
        {"its own controlling terminal",
         "/bin/sh",
         {"-c", ctty, QUORVAN_CTL, ownTty},
         4,
         "quorvan-ctl: " + ownTty +
             " is not used: it is this program's own terminal\nquorvan-ctl: " + ownTty + denied},
        {"its own terminal as /dev/tty",
         "/bin/sh",
         {"-c", ctty, QUORVAN_CTL, "/dev/tty", ownTty},
         4,
         "quorvan-ctl: /dev/tty is not used: it is this program's own terminal\n"
         "quorvan-ctl: /dev/tty" +
             denied},
        {"its standard input",
         "/bin/sh",
         {"-c", "exec \"$0\" --port \"$1\" status <\"$1\"", QUORVAN_CTL, tty},
         4,
         "quorvan-ctl: " + tty +
             " is not used: it is this program's own terminal\nquorvan-ctl: " + tty + denied},
        {"/dev/null",
         QUORVAN_CTL,
         {"--port", "/dev/null", "status"},
         4,
         "quorvan-ctl: /dev/null" + notTty},
        {"a regular file",
         QUORVAN_CTL,
         {"--port", At("file"), "map"},
         4,
         "quorvan-ctl: " + At("file") + notTty},
        {"a directory: one line",
         QUORVAN_CTL,
         {"--port", At("open"), "status"},
         4,
         "quorvan-ctl: " + At("open") +
             ": cannot open the port: it is a directory, not a serial port\n"},
        // An open of either would make a pseudo-terminal, or take the system's console over.
        {"/dev/ptmx",
         QUORVAN_CTL,
         {"--port", "/dev/ptmx", "status"},
         4,
         "quorvan-ctl: /dev/ptmx is not used: it is the pseudo-terminal multiplexer: each open "
         "makes a new pseudo-terminal\nquorvan-ctl: /dev/ptmx" +
             denied},
        {"/dev/console",
         QUORVAN_CTL,
         {"release", "/dev/console"},
         4,
         "quorvan-ctl: /dev/console is not used: it is the system console\nquorvan-ctl: "
         "/dev/console" +
             denied},
        {"a link in a directory others can write to",
         QUORVAN_CTL,
         {"--port", At("open/usb-Quorvan"), "select", "1"},
         4,
         "quorvan-ctl: ports in " + At("open") +
             " are not used: the directory is writable by group or others\nquorvan-ctl: " +
             At("open/usb-Quorvan") + denied},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        const Result r = ctltest::Run(c.program, c.args, Env());
        EXPECT_EQ(r.exitCode, c.exitCode);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, c.err);
    }
    {
        const Exclusive hold(tty);
        const Result r = Ctl({"--port", tty, "status"});
        EXPECT_EQ(r.exitCode, 4);
        EXPECT_EQ(r.err, "quorvan-ctl: " + tty +
                             ": port busy: another program holds it (a program that died may "
                             "have left it exclusive: unplug the switch, or run quorvan-ctl "
                             "release " +
                             tty + ")\n");
    }
    EXPECT_TRUE(Wire(sw).empty());
    EXPECT_TRUE(Wire(own).empty());
}

// Every directory on the way to a port counts, not only the port's own: one that others may
// write to could have its link to the port's directory swapped.
TEST_F(CtlPorts, EveryDirectoryOnTheWayIsChecked) {
    auto& sw = Extra("ports/com3");
    ASSERT_EQ(chmod(At("ports").c_str(), 0700), 0);
    std::filesystem::create_directory(Dir() / "shared");
    ASSERT_EQ(chmod(At("shared").c_str(), 0777), 0);
    std::filesystem::create_directory_symlink(Dir() / "ports", Dir() / "shared/link");
    std::filesystem::create_directory_symlink(Dir() / "shared", Dir() / "via");
    const std::string refused =
        " are not used: " + At("shared") + " is writable by group or others\nquorvan-ctl: ";
    const std::string denied = ": cannot open the port: access denied\n";
    struct Case {
        const char* label;
        std::string port;
        std::map<std::string, std::string> env;
        std::string err;
    };
    const Case cases[] = {
        {"a link in a folder others can write to",
         At("shared/link/com3"),
         {},
         "quorvan-ctl: ports in " + At("shared/link") + refused + At("shared/link/com3") + denied},
        {"the same through a link to that folder",
         At("via/link/com3"),
         {},
         "quorvan-ctl: ports in " + At("via/link") + refused + At("via/link/com3") + denied},
        {"the port folder through it",
         "Com3",
         {{"QUORVAN_PORT_DIR", At("shared/link")}},
         "quorvan-ctl: ports in " + At("shared/link") + refused + "Com3" + denied},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        const Result r = Ctl({"--port", c.port, "status"}, c.env);
        EXPECT_EQ(r.exitCode, 4);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, c.err);
    }
    EXPECT_TRUE(Wire(sw).empty());
    // The folder itself, and the port through a link that is in trusted hands, are fine.
    ASSERT_EQ(chmod(At("shared").c_str(), 0755), 0);
    for (const std::string& port :
         {At("ports/com3"), At("shared/link/com3"), At("via/link/com3")}) {
        SCOPED_TRACE(port);
        const Result r = Ctl({"--port", port, "status"});
        EXPECT_EQ(r.exitCode, 0) << r.err;
        EXPECT_EQ(r.out, kStationLine);
    }
    if (geteuid() != 0) {
        GTEST_SKIP() << "a sticky folder of root's, as /tmp, needs root";
    }
    // A sticky folder of root's lets nobody move another's entry: a folder of one's own in it is
    // a way to the port. The port's own folder may not be such a one.
    ASSERT_EQ(chmod(At("shared").c_str(), 01777), 0);
    Result r = Ctl({"--port", At("shared/link/com3"), "status"});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    std::filesystem::create_symlink(sw.TtyPath(), Dir() / "shared/com3");
    r = Ctl({"--port", At("shared/com3"), "status"});
    EXPECT_EQ(r.exitCode, 4);
    EXPECT_EQ(r.err, "quorvan-ctl: ports in " + At("shared") +
                         " are not used: the directory is writable by group or others\n"
                         "quorvan-ctl: " +
                         At("shared/com3") + denied);
}

// A port is printed in messages and written into JSON as given: a path that is no text, or that
// would act on the terminal, is refused before anything is looked at, and shown escaped.
TEST_F(CtlPorts, APathThatIsNoTextIsRefused) {
    auto& sw = AddSwitch(3);
    struct Case {
        std::vector<std::string> args;
        std::map<std::string, std::string> env;
        std::string err;
    };
    const std::string notText = " is no port: the path is not UTF-8 text\n";
    const std::string control = " is no port: the path has a control character\n";
    const Case cases[] = {
        {{"--port", "/dev/tty\xFF", "status", "-j"}, {}, "quorvan-ctl: '/dev/tty\\xFF'" + notText},
        {{"-p", "/dev/\xC0\xAEtty", "map"}, {}, "quorvan-ctl: '/dev/\\xC0\\xAEtty'" + notText},
        {{"release", "/dev/\xED\xA0\x80"}, {}, "quorvan-ctl: '/dev/\\xED\\xA0\\x80'" + notText},
        {{"status"},
         {{"QUORVAN_PORT", "/dev/\xF4\x90\x80\x80"}},
         "quorvan-ctl: QUORVAN_PORT='/dev/\\xF4\\x90\\x80\\x80'" + notText},
        {{"--port", "/dev/a\x1B[2Jb", "select", "1"},
         {},
         "quorvan-ctl: '/dev/a\\x1B[2Jb'" + control},
        {{"--port", "/dev/a\nquorvan-ctl: b", "status"},
         {},
         "quorvan-ctl: '/dev/a\\x0Aquorvan-ctl: b'" + control},
        {{"--port",
          "/dev/\xC2\x9B"
          "31m",
          "status"},
         {},
         "quorvan-ctl: '/dev/\\xC2\\x9B31m'" + control},
        {{"--port",
          "/dev/ab\xE2\x80\xAE"
          "cba",
          "status"},
         {},
         "quorvan-ctl: '/dev/ab\\xE2\\x80\\xAEcba'" + control},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.err);
        const Result r = Ctl(c.args, c.env);
        EXPECT_EQ(r.exitCode, 2);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, c.err);
    }
    EXPECT_TRUE(Wire(sw).empty());
}

// What the system says of a port is anybody's text: a link in serial/by-id may be named with
// escape sequences, a line end, or bytes that are no UTF-8.
TEST_F(CtlPorts, PortsPrintsTheNamesOfLinksEscaped) {
    auto& usb = Extra("ttyUSB9");
    std::filesystem::create_directories(Dir() / "serial/by-id");
    const char* const names[] = {"usb-\x1B]0;owned\x07-if00", "usb-\x1B[2J", "usb-A\nCom9 -> fake",
                                 "usb-\xFF\xFE",
                                 "usb-\xC2\x9B"
                                 "1m"};
    for (const char* name : names) {
        std::filesystem::create_symlink(usb.TtyPath(), Dir() / "serial/by-id" / name);
    }
    const Result r = Ctl({"ports"});
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out, At("ttyUSB9") + " -> " + usb.TtyPath() +
                         " (usb-\\x1B[2J, usb-\\x1B]0;owned\\x07-if00, usb-A\\x0ACom9 -> "
                         "fake, usb-\\xC2\\x9B1m, usb-\\xFF\\xFE)\n");
    const Result j = Ctl({"ports", "-j"});
    EXPECT_EQ(j.exitCode, 0);
    EXPECT_EQ(j.out, "[{\"name\":\"" + At("ttyUSB9") + "\",\"description\":\"-> " + usb.TtyPath() +
                         " (usb-\\u001b[2J, usb-\\u001b]0;owned\\u0007-if00, usb-A\\u000aCom9 -> "
                         "fake, usb-\\u009b1m, usb-\\ufffd\\ufffd)\"}]\n");
    EXPECT_TRUE(Wire(usb).empty());
}

}  // namespace
}  // namespace ctltest
