/*
 * Opens and closes an emulated COM port on a pty through the Win32 calls and checks who gets it,
 * which error a refusal sets and what remains afterwards. Failed opens, closes and an unplugged
 * device are bracketed by counts of descriptors, locks and open handles taken before and after.
 * The fixture keeps its own descriptor on the tty, so the tests can look at the tty while the port
 * is held and after it is closed. Some checks run in a child process, because exclusion has to
 * hold between processes and between users.
 */
#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <functional>

#include "leak_check.h"
#include "serial_fixture.h"
#include "serial_testing.h"

namespace {

using testsupport::HeldLockCount;
using testsupport::OpenFdCount;
using wintest::InChild;
using wintest::OpenPort;
using wintest::PtyTest;

#ifdef TIOCGEXCL
// Reads the flag that belongs to the tty itself, so any descriptor on it will do. If the ioctl
// fails, the expectation fails and the -1 left in place reads as set.
bool ExclusiveFlag(int fd) {
    int on = -1;
    EXPECT_EQ(ioctl(fd, TIOCGEXCL, &on), 0);
    return on != 0;
}
#endif

class SerialOpen : public PtyTest {};

TEST_F(SerialOpen, RefusesWhatIsNoUsablePort) {
    const std::string file = dir_ + "/plain-file";
    // The temporary stream is closed at the end of this statement, so the file has its content
    // before any open reaches it.
    std::ofstream(file) << "not a tty";
    Link("com4", file);
    Link("com5", dir_ + "/nowhere");

    struct Case {
        const char* label;
        const char* name;
        DWORD access;
        DWORD share;
        DWORD disposition;
        DWORD flags;
        DWORD error;
    };
    constexpr DWORD kRw = GENERIC_READ | GENERIC_WRITE;
    // From the read-only row on, the port is good and one argument is not, so the error can only
    // come from that argument. The rows before it ask with acceptable arguments for something that
    // is no port.
    const Case cases[] = {
        {"no link for the port", "\\\\.\\Com6", kRw, 0, OPEN_EXISTING, 0, ERROR_FILE_NOT_FOUND},
        {"dangling link", "\\\\.\\Com5", kRw, 0, OPEN_EXISTING, 0, ERROR_FILE_NOT_FOUND},
        {"not a port name", "\\\\.\\Com3/../plain-file", kRw, 0, OPEN_EXISTING, 0,
         ERROR_FILE_NOT_FOUND},
        {"no name", nullptr, kRw, 0, OPEN_EXISTING, 0, ERROR_FILE_NOT_FOUND},
        {"regular file", "\\\\.\\Com4", kRw, 0, OPEN_EXISTING, 0, ERROR_BAD_DEVICE},
        {"read only", wintest::kCom3, GENERIC_READ, 0, OPEN_EXISTING, 0, ERROR_INVALID_PARAMETER},
        {"shared", wintest::kCom3, kRw, 1, OPEN_EXISTING, 0, ERROR_INVALID_PARAMETER},
        {"create", wintest::kCom3, kRw, 0, 2, 0, ERROR_INVALID_PARAMETER},
        {"overlapped", wintest::kCom3, kRw, 0, OPEN_EXISTING, 0x40000000u, ERROR_INVALID_PARAMETER},
    };
    // Counted after the fixture and the links are set up, so what those hold cancels out in the
    // comparison below.
    const std::size_t fds = OpenFdCount();
    const std::size_t locks = HeldLockCount();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        // Clears the error of the previous row, which could otherwise pass for this one's.
        SetLastError(ERROR_SUCCESS);
        EXPECT_EQ(CreateFileA(c.name, c.access, c.share, nullptr, c.disposition, c.flags, nullptr),
                  INVALID_HANDLE_VALUE);
        EXPECT_EQ(GetLastError(), c.error);
    }
    EXPECT_EQ(OpenFdCount(), fds);
    EXPECT_EQ(HeldLockCount(), locks);

    // None of the refusals left the real port taken.
    HANDLE h = OpenPort();
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    // The last row ended with ERROR_INVALID_PARAMETER, so success here means the error was reset
    // on the way to a good open.
    EXPECT_EQ(GetLastError(), ERROR_SUCCESS);
    EXPECT_TRUE(CloseHandle(h));
}

TEST_F(SerialOpen, PortIsHeldExclusivelyUntilClosed) {
    const std::size_t locks = HeldLockCount();
    HANDLE first = OpenPort();
    ASSERT_NE(first, INVALID_HANDLE_VALUE);
    ASSERT_NE(first, nullptr);
    // An open port accounts for exactly one lock, and closing it has to return the count to where
    // it began.
    EXPECT_EQ(HeldLockCount(), locks + 1);
    EXPECT_EQ(winapi::OpenHandleCount(), 1u);
#ifdef TIOCGEXCL
    EXPECT_TRUE(ExclusiveFlag(slave_));
#endif

    // The same process is refused as well: holding the port gives no right to a second handle.
    EXPECT_EQ(OpenPort(), INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), ERROR_SHARING_VIOLATION);
    // The result separates a wrongly granted open (1) from a refusal with another error (2); only
    // a sharing violation gives 0.
    const int child = InChild([] {
        if (OpenPort() != INVALID_HANDLE_VALUE) {
            return 1;
        }
        return GetLastError() == ERROR_SHARING_VIOLATION ? 0 : 2;
    });
    EXPECT_EQ(child, 0) << "1: the child opened the held port, 2: wrong error";

    ASSERT_TRUE(CloseHandle(first));
    EXPECT_EQ(HeldLockCount(), locks);
#ifdef TIOCGEXCL
    // The fixture's descriptor keeps the tty open, so the flag would survive our close.
    EXPECT_FALSE(ExclusiveFlag(slave_));
#endif

    HANDLE again = OpenPort();
    ASSERT_NE(again, INVALID_HANDLE_VALUE);
    EXPECT_NE(again, first) << "handle values must not be reused";
    EXPECT_TRUE(CloseHandle(again));
}

// Root may open a tty despite its exclusive flag, so the child has to give up root before it
// tries. It uses a plain open() that knows nothing of our locks.
TEST_F(SerialOpen, OtherUsersCannotOpenTheHeldTty) {
    if (geteuid() != 0) {
        GTEST_SKIP() << "needs root to run a child as another user";
    }
    // Open to everyone, so that only the exclusive flag can keep the other user out.
    ASSERT_EQ(fchmod(slave_, 0666), 0);
    const std::string tty = tty_;
    constexpr int kCannotSwitchUser = 77;
    const auto plainOpen = [&tty] {
        // The group goes first: once setuid has dropped root, setgid would no longer be permitted.
        if (setgid(65534) != 0 || setuid(65534) != 0) {
            return kCannotSwitchUser;
        }
        // O_NOCTTY keeps the tty from becoming the child's controlling terminal, and O_NONBLOCK
        // keeps the open from waiting for a carrier.
        const int fd = open(tty.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
        if (fd >= 0) {
            close(fd);
            return 0;
        }
        return errno == EBUSY ? 1 : 2;
    };

    HANDLE h = OpenPort();
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    const int whileHeld = InChild(plainOpen);
    if (whileHeld == kCannotSwitchUser) {
        // GTEST_SKIP returns from the test, so the port has to be closed before it.
        CloseHandle(h);
        GTEST_SKIP() << "cannot switch to uid 65534 here";
    }
    EXPECT_EQ(whileHeld, 1) << "0: opened a held tty, 2: failed for another reason";
    ASSERT_TRUE(CloseHandle(h));
    // The same open succeeding now shows that the flag refused it before, not the file mode.
    EXPECT_EQ(InChild(plainOpen), 0) << "the tty stayed exclusive after CloseHandle";
}

TEST_F(SerialOpen, StaleAndForeignHandlesAreRefused) {
    // Closed before the live one is opened, so this stale handle once named the very port that is
    // open again during the calls.
    HANDLE closed = OpenPort();
    ASSERT_NE(closed, INVALID_HANDLE_VALUE);
    ASSERT_TRUE(CloseHandle(closed));
    HANDLE live = OpenPort();
    ASSERT_NE(live, INVALID_HANDLE_VALUE);
    COMMTIMEOUTS liveTimeouts = wintest::kUtilityTimeouts;
    ASSERT_TRUE(SetCommTimeouts(live, &liveTimeouts));

    // Filled from the live handle, so SetCommState below gets acceptable settings and has only the
    // handle to object to.
    DCB dcb{};
    ASSERT_TRUE(GetCommState(live, &dcb));
    COMMTIMEOUTS other{1, 2, 3, 4, 5};
    std::uint8_t buf[8] = {};
    DWORD count = 77;
    const std::pair<const char*, std::function<BOOL(HANDLE)>> calls[] = {
        {"SetupComm", [](HANDLE h) { return SetupComm(h, 128, 128); }},
        {"GetCommState", [&](HANDLE h) { return GetCommState(h, &dcb); }},
        {"SetCommState", [&](HANDLE h) { return SetCommState(h, &dcb); }},
        {"GetCommTimeouts", [&](HANDLE h) { return GetCommTimeouts(h, &other); }},
        {"SetCommTimeouts", [&](HANDLE h) { return SetCommTimeouts(h, &other); }},
        {"WriteFile",
         [&](HANDLE h) {
             // 77 is a marker: the count reads 0 afterwards only if the refused call wrote it.
             count = 77;
             const BOOL ok = WriteFile(h, buf, 8, &count, nullptr);
             EXPECT_EQ(count, 0u);
             return ok;
         }},
        {"ReadFile",
         [&](HANDLE h) {
             count = 77;
             const BOOL ok = ReadFile(h, buf, 8, &count, nullptr);
             EXPECT_EQ(count, 0u);
             return ok;
         }},
        {"PurgeComm", [](HANDLE h) { return PurgeComm(h, PURGE_RXCLEAR); }},
        {"CloseHandle", [](HANDLE h) { return CloseHandle(h); }},
    };
    const HANDLE bad[] = {closed, nullptr, INVALID_HANDLE_VALUE,
                          reinterpret_cast<HANDLE>(reinterpret_cast<std::uintptr_t>(live) + 1)};
    for (HANDLE h : bad) {
        for (const auto& [name, call] : calls) {
            SCOPED_TRACE(name);
            SetLastError(ERROR_SUCCESS);
            EXPECT_FALSE(call(h));
            EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
        }
    }

    // None of the refused calls, CloseHandle among them, may have touched the live port or its
    // time-outs.
    COMMTIMEOUTS stillLive{};
    ASSERT_TRUE(GetCommTimeouts(live, &stillLive));
    EXPECT_EQ(stillLive.ReadTotalTimeoutConstant, liveTimeouts.ReadTotalTimeoutConstant);
    EXPECT_EQ(winapi::OpenHandleCount(), 1u);
    EXPECT_TRUE(CloseHandle(live));
}

TEST_F(SerialOpen, NothingIsLeftBehind) {
    std::ofstream(dir_ + "/plain-file") << "x";
    Link("com4", dir_ + "/plain-file");
    const std::size_t fds = OpenFdCount();
    const std::size_t locks = HeldLockCount();

    // Each round mixes a good open with failures at different stages: port taken, not a tty, rate
    // refused, closed twice. A leak in one of them would show in the totals at the end.
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(round);
        HANDLE h = OpenPort();
        ASSERT_NE(h, INVALID_HANDLE_VALUE);
        EXPECT_TRUE(wintest::ConfigureLikeTheUtility(h));
        EXPECT_EQ(OpenPort(), INVALID_HANDLE_VALUE);
        EXPECT_EQ(OpenPort("\\\\.\\Com4"), INVALID_HANDLE_VALUE);
        DCB dcb{};
        ASSERT_TRUE(GetCommState(h, &dcb));
        dcb.BaudRate = 14400;
        EXPECT_FALSE(SetCommState(h, &dcb));
        EXPECT_TRUE(CloseHandle(h));
        EXPECT_FALSE(CloseHandle(h));
    }

    // A port whose device went away still closes cleanly.
    HANDLE h = OpenPort();
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    Unplug();
    std::uint8_t b = 0;
    DWORD n = 0;
    EXPECT_FALSE(ReadFile(h, &b, 1, &n, nullptr));
    EXPECT_TRUE(CloseHandle(h));

    EXPECT_EQ(OpenFdCount(), fds - 1);  // less the master the unplug closed
    EXPECT_EQ(HeldLockCount(), locks);
    EXPECT_EQ(winapi::OpenHandleCount(), 0u);
}

}  // namespace
