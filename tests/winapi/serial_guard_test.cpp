// Ports the layer must not touch: the program's own terminal, a port that another user could have
// placed, a tty that another program holds exclusively; and a port is left as it was found.
#include <fcntl.h>
#include <grp.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "serial_fixture.h"

namespace {

using wintest::InChild;
using wintest::OpenPort;
using wintest::ProgramName;
using wintest::PtyTest;
using wintest::ScopedEnv;
using wintest::StderrCapture;

// The query leaves the flag as it is, so it can be asked at any point of a test. Since on starts
// at -1, a failed ioctl returns true besides failing the expectation.
bool ExclusiveFlag(int fd) {
    int on = -1;
    EXPECT_EQ(ioctl(fd, TIOCGEXCL, &on), 0);
    return on != 0;
}

// Line settings nobody would pick for the switch, so that any change by the layer shows.
termios Distinctive(termios t) {
    cfsetospeed(&t, B38400);
    cfsetispeed(&t, B38400);
    // ICANON makes the tty hand over input a complete line at a time, which is why UserTypes ends
    // its text with a newline.
    t.c_iflag |= ICRNL | IXON;
    // With ONLCR a "\n" written to the tty reaches the device as "\r\n"; OwnTerminalIsNeverAPort
    // counts on that when it compares what the terminal was sent.
    t.c_oflag |= OPOST | ONLCR;
    t.c_lflag |= ICANON | ISIG | IEXTEN;
    t.c_lflag &= ~static_cast<tcflag_t>(ECHO);  // the device's own bytes must not come back
    // A changed control character catches a restore that brings back the flags and speeds but
    // forgets c_cc.
    t.c_cc[VSTART] = 0x05;
    return t;
}

// The fields are compared one by one because padding in termios could differ between equal
// settings; c_cc is a plain byte array, so memcmp serves there.
bool SameLine(const termios& a, const termios& b) {
    return a.c_iflag == b.c_iflag && a.c_oflag == b.c_oflag && a.c_cflag == b.c_cflag &&
           a.c_lflag == b.c_lflag && std::memcmp(a.c_cc, b.c_cc, sizeof a.c_cc) == 0 &&
           cfgetispeed(&a) == cfgetispeed(&b) && cfgetospeed(&a) == cfgetospeed(&b);
}

// A port refused twice in a row: both fail with `error`, and true when so.
bool RefusedTwice(const char* name, DWORD error) {
    // The second attempt shows that the refusal lasts, and lets callers that collect stderr check
    // that the reason is not said again.
    for (int i = 0; i < 2; ++i) {
        // Without this reset, the error left by the first attempt could pass for that of the
        // second.
        SetLastError(ERROR_SUCCESS);
        const HANDLE h = OpenPort(name);
        if (h != INVALID_HANDLE_VALUE) {
            // A port that opened by mistake is given back, so that this failure does not leave it
            // held for the checks that follow.
            CloseHandle(h);
            return false;
        }
        if (GetLastError() != error) {
            return false;
        }
    }
    return true;
}

// Gives the tty odd but known line settings before a test opens anything, so that found_ can serve
// as the baseline. A test calls UserTypes, provokes a refusal, then calls ExpectUntouched to
// compare the tty with that baseline.
class SerialGuard : public PtyTest {
  protected:
    void SetUp() override {
        PtyTest::SetUp();
        found_ = Distinctive(LineSettings());
        ASSERT_EQ(tcsetattr(slave_, TCSANOW, &found_), 0);
    }
    // A line the user typed, waiting on the tty: what touches the tty may not flush it.
    void UserTypes() {
        // Input left from an earlier round would satisfy InputWaiting by itself, so it goes first.
        ASSERT_EQ(tcflush(slave_, TCIFLUSH), 0);
        DeviceSends({'t', 'y', 'p', 'e', 'd', '\n'});
        ASSERT_TRUE(InputWaiting());
    }
    // The tty as the test left it: not exclusive, line settings and waiting input untouched.
    void ExpectUntouched() {
        // UserTypes must have run before, with nothing reading or flushing the tty since, as the
        // last check looks for that line. Its time-out of 0 asks about this moment: the input
        // arrived long ago and needs no waiting for.
        EXPECT_FALSE(ExclusiveFlag(slave_));
        EXPECT_TRUE(SameLine(LineSettings(), found_)) << "the line settings were changed";
        EXPECT_TRUE(InputWaiting(0)) << "the input the user typed was flushed";
    }
    termios found_{};
};

// Tries the pty as the child's controlling terminal, by its own name and as /dev/tty, and then as
// each standard stream without being the controlling one. Every case forks, since a session and
// its standard streams cannot be swapped in the test process without upsetting the runner.
TEST_F(SerialGuard, OwnTerminalIsNeverAPort) {
    Link("com4", "/dev/tty");
    const std::string line =
        ProgramName() + ": Com3 is not used: " + dir_ + "/com3 is this program's own terminal";
    const std::string ttyLine =
        ProgramName() + ": Com4 is not used: " + dir_ + "/com4 is this program's own terminal";
    struct Case {
        const char* label;
        bool controlling;  // the pty becomes the child's controlling terminal
        int standardFd;    // the pty becomes this standard stream, or -1
        const char* port;
    };
    const Case cases[] = {
        {"controlling terminal", true, -1, wintest::kCom3},
        {"controlling terminal through /dev/tty", true, -1, "\\\\.\\Com4"},
        {"standard input", false, STDIN_FILENO, wintest::kCom3},
        {"standard output", false, STDOUT_FILENO, wintest::kCom3},
        {"standard error", false, STDERR_FILENO, wintest::kCom3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        // Typed anew in each round, because the round before ends by flushing the input.
        UserTypes();
        int errPipe[2];
        ASSERT_EQ(pipe(errPipe), 0);
        const int code = InChild([&] {
            // The pipe goes in first. In the standard error case the later dup2 puts the pty over
            // it, so the pipe stays empty and the line shows up on the master side instead.
            dup2(errPipe[1], STDERR_FILENO);
            // A new session drops the terminal the tests were started from. It is also needed for
            // TIOCSCTTY, which works for a session leader that has no controlling terminal yet.
            if (setsid() < 0) {
                return 10;
            }
            if (c.controlling && ioctl(slave_, TIOCSCTTY, 0) != 0) {
                return 11;
            }
            if (c.standardFd >= 0 && dup2(slave_, c.standardFd) < 0) {
                return 12;
            }
            return RefusedTwice(c.port, ERROR_ACCESS_DENIED) ? 0 : 1;
        });
        // While the parent holds a write end, the read loop below would never see the end of the
        // file and would hang.
        close(errPipe[1]);
        std::string err;
        char buf[512];
        for (ssize_t r; (r = read(errPipe[0], buf, sizeof buf)) > 0;) {
            err.append(buf, static_cast<std::size_t>(r));
        }
        close(errPipe[0]);
        EXPECT_EQ(code, 0) << "1: opened, or the wrong error; 10-12: set-up";
        const bool toTerminal = c.standardFd == STDERR_FILENO;
        // This compares pointers, not text; it holds because the cases copy kCom3 itself. Two
        // refused opens are behind the text, yet it is expected once.
        const std::string said = (c.port == wintest::kCom3 ? line : ttyLine) + "\n";
        EXPECT_EQ(err, toTerminal ? "" : said);
        ExpectUntouched();
        ASSERT_EQ(tcflush(slave_, TCIFLUSH), 0);
        // Nothing was written to the terminal but, where stderr is that terminal, the one line.
        const std::vector<std::uint8_t> wrote = DeviceReceives(4096, 200);
        EXPECT_EQ(std::string(wrote.begin(), wrote.end()), toTerminal ? line + "\r\n" : "");
    }
}

// A port directory of its own for one case, with com3 and com5 leading to the tty.
class SerialPortDir : public SerialGuard {
  protected:
    // The name may contain a slash, as in "above0/ports", provided the parent exists. Both links
    // lead to the same tty, so whether com3 or com5 opens depends on the directory and the links,
    // not on the device.
    std::string MakePortDir(const std::string& name, mode_t mode) {
        const std::string dir = dir_ + "/" + name;
        EXPECT_EQ(mkdir(dir.c_str(), 0700), 0);
        EXPECT_EQ(chmod(dir.c_str(), mode), 0);  // whatever the umask
        EXPECT_EQ(symlink(tty_.c_str(), (dir + "/com3").c_str()), 0);
        EXPECT_EQ(symlink(tty_.c_str(), (dir + "/com5").c_str()), 0);
        return dir;
    }
    std::string DirLine(const std::string& dir, const std::string& why) const {
        return ProgramName() + ": ports in " + dir + " are not used: the directory " + why;
    }
    // Com3 and Com5 refused, and one line said why.
    void ExpectDirRefused(const std::string& dir, const std::string& line) {
        ScopedEnv env(winapi::kPortDirVariable, dir.c_str());
        StderrCapture err;
        EXPECT_TRUE(RefusedTwice(wintest::kCom3, ERROR_ACCESS_DENIED));
        EXPECT_TRUE(RefusedTwice("\\\\.\\Com5", ERROR_ACCESS_DENIED));
        // Two ports tried twice make four refusals, and together they may leave just this one
        // line.
        EXPECT_EQ(err.Lines(), std::vector<std::string>{line});
    }
    // Run after a refusal on the same directory, this also shows that the refusal is not
    // remembered once its cause is gone. The open must succeed without a word on stderr.
    void ExpectOpens(const std::string& dir) {
        ScopedEnv env(winapi::kPortDirVariable, dir.c_str());
        StderrCapture err;
        const HANDLE h = OpenPort();
        EXPECT_NE(h, INVALID_HANDLE_VALUE) << GetLastError();
        if (h != INVALID_HANDLE_VALUE) {
            EXPECT_TRUE(CloseHandle(h));
        }
        EXPECT_TRUE(err.Lines().empty());
    }
};

// The sticky bit is no excuse for the port directory itself, unlike for a directory above it (see
// EveryDirectoryAboveItIsChecked). Read and search permission for others does no harm: 0755 opens
// straight away.
TEST_F(SerialPortDir, DirectoryOthersCanWriteIsRefused) {
    struct Case {
        const char* label;
        mode_t mode;
        bool refused;
    };
    const Case cases[] = {
        {"writable by its group", 0770, true},
        {"writable by others", 0703, true},
        {"sticky and writable by all, as /tmp", 01777, true},
        {"readable by all, writable by its owner only", 0755, false},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        // Names run from case0 to case3; a fresh directory is needed because the reason is given
        // once a directory, so a reused one would stay silent.
        const std::string dir = MakePortDir("case" + std::to_string(n++), c.mode);
        UserTypes();
        if (c.refused) {
            ExpectDirRefused(dir, DirLine(dir, "is writable by group or others"));
            ExpectUntouched();
            // Mending the mode alone must be enough for ExpectOpens below.
            ASSERT_EQ(chmod(dir.c_str(), 0700), 0);
        }
        ExpectOpens(dir);
    }
}

// Ownership is checked apart from the mode: 0755 and 0700 would both pass, so the refusals here
// can come from the owner alone. Each owner is then set back to root and the port must open.
TEST_F(SerialPortDir, DirectoryOrLinkOfAnotherUserIsRefused) {
    if (geteuid() != 0) {
        GTEST_SKIP() << "giving a file to another user needs root";
    }
    constexpr uid_t kOther = 65534;
    UserTypes();

    const std::string owned = MakePortDir("owned", 0755);
    ASSERT_EQ(chown(owned.c_str(), kOther, kOther), 0);
    ExpectDirRefused(owned, DirLine(owned, "belongs to another user (uid 65534)"));
    ExpectUntouched();
    ASSERT_EQ(chown(owned.c_str(), 0, 0), 0);
    ExpectOpens(owned);

    // The link's own owner counts, not its target's (a symlink's mode bits mean nothing).
    const std::string placed = MakePortDir("placed", 0700);
    const std::string link = placed + "/com3";
    // Plain chown would follow the link and change the tty instead of the link.
    ASSERT_EQ(lchown(link.c_str(), kOther, kOther), 0);
    // ExpectOpens has opened the port since the last typed line, so the next check gets a line of
    // its own rather than relying on the old one.
    UserTypes();
    {
        ScopedEnv env(winapi::kPortDirVariable, placed.c_str());
        StderrCapture err;
        EXPECT_TRUE(RefusedTwice(wintest::kCom3, ERROR_ACCESS_DENIED));
        // The directory is in order, so the reason names Com3 and its link instead of the whole
        // directory, and com5 beside it still opens.
        EXPECT_EQ(err.Lines(),
                  std::vector<std::string>{ProgramName() + ": Com3 is not used: " + link +
                                           " belongs to another user (uid 65534)"});
        ExpectUntouched();
        const HANDLE com5 = OpenPort("\\\\.\\Com5");  // its link is ours
        EXPECT_NE(com5, INVALID_HANDLE_VALUE);
        EXPECT_TRUE(CloseHandle(com5));
    }
    ASSERT_EQ(lchown(link.c_str(), 0, 0), 0);
    ExpectOpens(placed);
}

// Every directory above the port directory counts, from the root down, and so does every link
// on the way: one that another could write to or swap would let them choose the ports. (A
// refusal is said once a directory: each case has port directories of its own.)
TEST_F(SerialPortDir, EveryDirectoryAboveItIsChecked) {
    int n = 0;
    // Makes a numbered directory under dir_ with exactly this mode; chmod follows mkdir because
    // the umask would strip bits such as those of 0777.
    const auto below = [&](mode_t mode) {
        const std::string above = dir_ + "/above" + std::to_string(n++);
        EXPECT_EQ(mkdir(above.c_str(), 0700), 0);
        EXPECT_EQ(chmod(above.c_str(), mode), 0);
        return above;
    };
    // MakePortDir puts dir_ in front itself, so that part and its slash are cut off: with dir_
    // "/tmp/x", "/tmp/x/above0" becomes "above0" and the result is "/tmp/x/above0/ports". The
    // directory is 0700, so a refusal must stem from what lies above it.
    const auto portsIn = [&](const std::string& above) {
        return MakePortDir(above.substr(dir_.size() + 1) + "/ports", 0700);
    };
    const auto line = [&](const std::string& ports, const std::string& what) {
        return ProgramName() + ": ports in " + ports + " are not used: " + what;
    };
    UserTypes();
    const std::string open = below(0777);
    ExpectDirRefused(portsIn(open),
                     line(open + "/ports", open + " is writable by group or others"));
    ExpectUntouched();
    const std::string trusted = below(0755);
    ExpectOpens(portsIn(trusted));
    ASSERT_EQ(symlink(trusted.c_str(), (dir_ + "/via").c_str()), 0);
    // A link on the way is accepted when its owner and its target are in order; the link named
    // placed below has the same target and differs by its owner.
    ExpectOpens(dir_ + "/via/ports");
    // The checks above have run by now for every user; the skip leaves out just those that need
    // chown.
    if (geteuid() != 0) {
        GTEST_SKIP() << "giving a directory to another user, and a sticky one to root, need root";
    }
    constexpr uid_t kOther = 65534;
    const std::string owned = below(0755);
    const std::string ownedPorts = portsIn(owned);
    ASSERT_EQ(chown(owned.c_str(), kOther, kOther), 0);
    ExpectDirRefused(ownedPorts, line(ownedPorts, owned + " belongs to another user (uid 65534)"));
    ASSERT_EQ(symlink(trusted.c_str(), (dir_ + "/placed").c_str()), 0);
    // The owner of the link is changed while its target stays as it was, so the expected line
    // names the link.
    ASSERT_EQ(lchown((dir_ + "/placed").c_str(), kOther, kOther), 0);
    ExpectDirRefused(
        dir_ + "/placed/ports",
        line(dir_ + "/placed/ports", dir_ + "/placed belongs to another user (uid 65534)"));
    ExpectUntouched();
    // Root's sticky directory, as /tmp: nobody else may move the port directory in it, unless
    // it is theirs.
    const std::string sticky = below(01777);
    ExpectOpens(portsIn(sticky));
    const std::string theirs = below(01777);
    const std::string theirPorts = portsIn(theirs);
    ASSERT_EQ(chown(theirPorts.c_str(), kOther, kOther), 0);
    // The port directory's own owner would be a reason too, but the expected line blames the
    // directory above: the sticky bit does not protect an entry from the user who owns it.
    ExpectDirRefused(theirPorts, line(theirPorts, theirs + " is writable by group or others"));
}

// fn in a forked child, with its standard error.
struct ChildRun {
    // The exit code of fn, or -1 when the child did not exit normally.
    int code;
    std::string err;
};
// InChild returns once the child has ended, and the pipe is read after that. What fn writes must
// therefore fit in the pipe's buffer, or the child would block; a line or two is far below that.
ChildRun InChildWithStderr(const std::function<int()>& fn) {
    int errPipe[2];
    EXPECT_EQ(pipe(errPipe), 0);
    const int code = InChild([&] {
        dup2(errPipe[1], STDERR_FILENO);
        return fn();
    });
    close(errPipe[1]);
    std::string err;
    char buf[512];
    for (ssize_t r; (r = read(errPipe[0], buf, sizeof buf)) > 0;) {
        err.append(buf, static_cast<std::size_t>(r));
    }
    close(errPipe[0]);
    return {code, err};
}

constexpr uid_t kNobody = 65534;

// As a user in no group but its own.
bool BecomeNobody() {
    // The order matters: setgroups and setgid need root's rights, which setuid gives up for good.
    // That is also why this runs in a forked child and not in the test.
    return setgroups(0, nullptr) == 0 && setgid(kNobody) == 0 && setuid(kNobody) == 0;
}

// A refused port: the open fails with `error` twice, and one line on stderr says why (none where
// `line` is empty).
struct Refusal {
    const char* label;
    std::function<void()> setUp;  // in the test, before the child starts
    // Becomes the value of the port directory variable while the case runs.
    std::string portDir;
    const char* port;
    std::function<bool()> inChild;  // before the open
    DWORD error;
    // Without the program name and the newline, which ExpectRefusals adds.
    std::string line;
};

// setUp and the environment come before the fork, so the child inherits both. inChild runs after
// it, so a dropped user or a new session ends with the child and the next case starts as root
// again.
void ExpectRefusals(const std::vector<Refusal>& cases) {
    for (const Refusal& c : cases) {
        SCOPED_TRACE(c.label);
        c.setUp();
        ScopedEnv env(winapi::kPortDirVariable, c.portDir.c_str());
        const ChildRun run = InChildWithStderr([&] {
            if (!c.inChild()) {
                return 10;
            }
            return RefusedTwice(c.port, c.error) ? 0 : 1;
        });
        EXPECT_EQ(run.code, 0) << "1: opened, or the wrong error; 10: set-up";
        EXPECT_EQ(run.err, c.line.empty() ? "" : ProgramName() + ": " + c.line + "\n");
    }
}

// The advice to join dialout belongs to a tty whose group is dialout and may open it. Mode 0600
// with group 0 gets the bare reason, since joining a group would not help there.
TEST_F(SerialGuard, PermissionRefusalsSayWhoMayOpenThePort) {
    if (geteuid() != 0) {
        GTEST_SKIP() << "giving the tty to root and the dialout group, and dropping to another "
                        "user, need root";
    }
    const group* dialout = getgrnam("dialout");
    if (dialout == nullptr) {
        GTEST_SKIP() << "this system has no dialout group";
    }
    // Copied at once, because getgrnam returns storage that a later lookup may overwrite.
    const gid_t dialoutGid = dialout->gr_gid;
    // The unprivileged child has to get through dir_ to reach the link; otherwise the refusal
    // would be about the directory and not the tty.
    ASSERT_EQ(chmod(dir_.c_str(), 0755), 0);  // root's, and searchable by all
    const std::string hidden = dir_ + "/hidden";
    const std::string inHidden = hidden + "/ports";
    // Nobody but root can pass this one. The ports directory inside is 0755 and the third case
    // makes the tty 0666, so the way there is the sole obstacle.
    ASSERT_EQ(mkdir(hidden.c_str(), 0700), 0);
    ASSERT_EQ(mkdir(inHidden.c_str(), 0755), 0);
    ASSERT_EQ(symlink(tty_.c_str(), (inHidden + "/com3").c_str()), 0);
    const std::string com3 = dir_ + "/com3";
    // Returns the step for ExpectRefusals to run later, hence the copies of group and mode. Each
    // case sets owner and mode afresh, so none depends on the one before.
    const auto giveTty = [this](gid_t group, mode_t mode) {
        return [this, group, mode] {
            ASSERT_EQ(chown(tty_.c_str(), 0, group), 0);
            ASSERT_EQ(chmod(tty_.c_str(), mode), 0);
        };
    };
    ExpectRefusals({
        {"a tty of the dialout group, for a user outside it", giveTty(dialoutGid, 0660), dir_,
         wintest::kCom3, BecomeNobody, ERROR_ACCESS_DENIED,
         "Com3 cannot be opened: " + com3 +
             ": permission denied; the port is for the group dialout: sudo adduser $USER "
             "dialout, then log in again"},
        {"a tty that only its owner may open", giveTty(0, 0600), dir_, wintest::kCom3, BecomeNobody,
         ERROR_ACCESS_DENIED, "Com3 cannot be opened: " + com3 + ": permission denied"},
        {"a port directory the user cannot reach", giveTty(dialoutGid, 0666), inHidden,
         wintest::kCom3, BecomeNobody, ERROR_ACCESS_DENIED,
         "ports in " + inHidden +
             " are not used: the directory cannot be reached (permission "
             "denied)"},
    });
}

// Here the reason lies in what the link leads to, not in permissions. After setsid the child has
// no controlling terminal, so /dev/tty leads to no device, and the error differs from the access
// denied of OwnTerminalIsNeverAPort.
TEST_F(SerialGuard, OtherRefusalsSayWhatThePortIs) {
    Link("com4", "/dev/tty");
    Link("com6", dir_);
    Link("com7", "/dev/ptmx");
    const auto none = [] {};
    const auto asIs = [] { return true; };
    std::vector<Refusal> cases = {
        // The code says it all: the caller's line is the only one.
        {"a link to a directory", none, dir_, "\\\\.\\Com6", asIs, ERROR_DIRECTORY, ""},
        {"/dev/tty without a controlling terminal", none, dir_, "\\\\.\\Com4",
         [] { return setsid() >= 0; }, ERROR_DEVICE_NOT_CONNECTED,
         "Com4 is not used: " + dir_ +
             "/com4 is /dev/tty, the controlling terminal, and this program has none"},
        {"a link to /dev/ptmx", none, dir_, "\\\\.\\Com7", asIs, ERROR_ACCESS_DENIED,
         "Com7 is not used: " + dir_ +
             "/com7 is the pseudo-terminal multiplexer: each open makes a new pseudo-terminal"},
    };
    // Where the system has them (a container may not).
    struct stat st {};
    if (stat("/dev/console", &st) == 0) {
        Link("com8", "/dev/console");
        cases.push_back({"a link to /dev/console", none, dir_, "\\\\.\\Com8", asIs,
                         ERROR_ACCESS_DENIED,
                         "Com8 is not used: " + dir_ + "/com8 is the system console"});
    }
    // The link is made when the target exists and is a character device; a dangling link would
    // fail for another reason than the one tested.
    if (stat("/dev/tty0", &st) == 0 && S_ISCHR(st.st_mode)) {
        Link("com9", "/dev/tty0");
        cases.push_back({"a link to a virtual console", none, dir_, "\\\\.\\Com9", asIs,
                         ERROR_ACCESS_DENIED,
                         "Com9 is not used: " + dir_ + "/com9 is a virtual console"});
    }
    ExpectRefusals(cases);
}

// The kernel lets a privileged process open a tty despite TIOCEXCL, so for root a failed open
// cannot be the sign; the flag itself has to be noticed.
TEST_F(SerialGuard, TtyHeldExclusivelyIsBusyForRootToo) {
    UserTypes();
    ASSERT_EQ(ioctl(slave_, TIOCEXCL), 0);  // another program's hold, with the flag alone
    EXPECT_TRUE(RefusedTwice(wintest::kCom3, ERROR_SHARING_VIOLATION));
    EXPECT_TRUE(ExclusiveFlag(slave_)) << "the other program's hold was cleared";
    // ExpectUntouched wants the flag clear, so the test ends its own hold first. The open further
    // down shows that the port was busy and not refused for good.
    ASSERT_EQ(ioctl(slave_, TIOCNXCL), 0);
    ExpectUntouched();

    const HANDLE h = OpenPort();
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    EXPECT_TRUE(CloseHandle(h));
}

TEST_F(SerialGuard, CloseLeavesTheLineAsItWasFound) {
    const HANDLE h = OpenPort();
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    ASSERT_TRUE(wintest::ConfigureLikeTheUtility(h));
    // Without this check, a layer that changed nothing would pass the comparison after the close.
    ASSERT_FALSE(SameLine(LineSettings(), found_)) << "the port should be 9600 raw now";
    ASSERT_TRUE(CloseHandle(h));
    EXPECT_TRUE(SameLine(LineSettings(), found_));
}

// A second pseudo-terminal, reached as Com4.
class SecondPty {
  public:
    // The slave can be opened only after grantpt and unlockpt. O_NOCTTY keeps the pty from
    // becoming the test's controlling terminal, which would get it refused as a port. The slave
    // stays open so that settings can be read after the layer has closed its own descriptor.
    explicit SecondPty(const std::string& dir) {
        master_ = posix_openpt(O_RDWR | O_NOCTTY);
        EXPECT_GE(master_, 0);
        EXPECT_EQ(grantpt(master_), 0);
        EXPECT_EQ(unlockpt(master_), 0);
        const std::string tty = ptsname(master_);
        slave_ = open(tty.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
        EXPECT_GE(slave_, 0);
        EXPECT_EQ(symlink(tty.c_str(), (dir + "/com4").c_str()), 0);
    }
    ~SecondPty() {
        close(slave_);
        close(master_);
    }
    SecondPty(const SecondPty&) = delete;
    SecondPty& operator=(const SecondPty&) = delete;
    int Slave() const { return slave_; }

  private:
    int master_ = -1;
    int slave_ = -1;
};

// Runs as a signal handler, so it may do no more than a handler is allowed to. _exit ends the
// process without exit handlers or destructors, so the release above it is the one chance to give
// the ports back. The parent looks for 143 to tell this path from the child's own exits with 1 and
// 2.
extern "C" void ReleaseAndExit(int) {
    winapi::ReleasePortsForExit();
    _exit(143);
}

// A child opens and configures two ports and is then ended by SIGTERM; the parent watches both
// ttys through descriptors of its own. Two ports with different baselines show that each gets its
// own settings back.
TEST_F(SerialGuard, SignalExitGivesEveryOpenPortBack) {
    SecondPty com4(dir_);
    termios found4{};
    ASSERT_EQ(tcgetattr(com4.Slave(), &found4), 0);
    found4 = Distinctive(found4);
    ASSERT_EQ(tcsetattr(com4.Slave(), TCSANOW, &found4), 0);

    int ready[2];
    ASSERT_EQ(pipe(ready), 0);
    const pid_t pid = fork();
    if (pid == 0) {
        struct sigaction sa {};
        sa.sa_handler = ReleaseAndExit;
        sigaction(SIGTERM, &sa, nullptr);
        const HANDLE first = OpenPort();  // used and given back: its slot is free again
        CloseHandle(first);
        const HANDLE h3 = OpenPort();
        const HANDLE h4 = OpenPort("\\\\.\\Com4");
        if (first == INVALID_HANDLE_VALUE || h3 == INVALID_HANDLE_VALUE ||
            h4 == INVALID_HANDLE_VALUE || !wintest::ConfigureLikeTheUtility(h3) ||
            !wintest::ConfigureLikeTheUtility(h4)) {
            _exit(1);
        }
        // Sent after both ports are configured, so the parent neither looks nor sends the signal
        // too early.
        if (write(ready[1], "r", 1) != 1) {
            _exit(2);
        }
        for (;;) {
            pause();
        }
    }
    ASSERT_GT(pid, 0);
    // With the parent's write end closed, a child that exits early makes the read return 0 instead
    // of blocking.
    close(ready[1]);
    char r = 0;
    const bool childReady = read(ready[0], &r, 1) == 1;
    close(ready[0]);
    if (childReady) {
        // The child holds both ports, exclusive and raw.
        EXPECT_TRUE(ExclusiveFlag(slave_));
        EXPECT_TRUE(ExclusiveFlag(com4.Slave()));
        EXPECT_FALSE(SameLine(LineSettings(), found_));
        kill(pid, SIGTERM);
    }
    int status = 0;
    // The child is reaped before childReady is asserted, so a failed set-up leaves no zombie
    // behind.
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(childReady) << "the child could not open both ports";
    // A child killed by the signal's default action would not count as exited, so this proves that
    // the handler ran.
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 143);

    EXPECT_FALSE(ExclusiveFlag(slave_));
    EXPECT_FALSE(ExclusiveFlag(com4.Slave()));
    EXPECT_TRUE(SameLine(LineSettings(), found_));
    termios now4{};
    ASSERT_EQ(tcgetattr(com4.Slave(), &now4), 0);
    EXPECT_TRUE(SameLine(now4, found4));
    const HANDLE again = OpenPort();
    ASSERT_NE(again, INVALID_HANDLE_VALUE);
    EXPECT_TRUE(CloseHandle(again));
}

}  // namespace
