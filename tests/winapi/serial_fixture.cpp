/*
 * Stands a pseudo-terminal in for a serial port: the test plays the device on the master end,
 * while the code under test opens the slave end through a com3 link in a temporary directory.
 * SetUp builds this in order and TearDown checks that no port handle is left before removing it.
 * The other helpers change the environment or stderr for a scope, run a function in a forked
 * child, or open and configure a port.
 */
#include "serial_fixture.h"

#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include <filesystem>

#include "serial_testing.h"

namespace wintest {

ScopedEnv::ScopedEnv(const char* name, const char* value) : name_(name) {
    if (const char* old = getenv(name)) {
        // Copied, since setting the variable may invalidate the string getenv returned.
        saved_ = old;
    }
    if (value != nullptr) {
        setenv(name, value, 1);
    } else {
        unsetenv(name);
    }
}

ScopedEnv::~ScopedEnv() {
    if (saved_) {
        setenv(name_.c_str(), saved_->c_str(), 1);
    } else {
        // A variable that was unset before is unset again, not left empty.
        unsetenv(name_.c_str());
    }
}

StderrCapture::StderrCapture() {
    // Text buffered earlier still goes to the real stderr and stays out of the capture.
    std::fflush(stderr);
    char pattern[] = "/tmp/winapi-stderr-XXXXXX";
    file_ = mkstemp(pattern);
    EXPECT_GE(file_, 0);
    // The file lives on through its descriptor and vanishes with it, even if the test crashes.
    unlink(pattern);
    saved_ = dup(STDERR_FILENO);
    dup2(file_, STDERR_FILENO);
}

StderrCapture::~StderrCapture() {
    // Pending text must reach the file before the descriptor is switched back.
    std::fflush(stderr);
    dup2(saved_, STDERR_FILENO);
    close(saved_);
    close(file_);
}

std::vector<std::string> StderrCapture::Lines() const {
    std::fflush(stderr);
    std::string text;
    char buf[4096];
    ssize_t r;
    off_t at = 0;
    // pread leaves the file offset alone, which stderr shares through dup2, so later output still
    // lands at the end.
    while ((r = pread(file_, buf, sizeof buf, at)) > 0) {
        text.append(buf, static_cast<std::size_t>(r));
        at += r;
    }
    std::vector<std::string> lines;
    std::size_t start = 0;
    for (std::size_t nl; (nl = text.find('\n', start)) != std::string::npos; start = nl + 1) {
        lines.push_back(text.substr(start, nl - start));
    }
    // "a\nb" gives "a" and "b (no newline)".
    if (start < text.size()) {
        lines.push_back(text.substr(start) + " (no newline)");
    }
    return lines;
}

int InChild(const std::function<int()>& fn) {
    const pid_t pid = fork();
    if (pid == 0) {
        // _exit skips the exit handlers and stdio buffers inherited from the parent. Only the low
        // 8 bits of the result survive: 256 arrives as 0.
        _exit(fn());
    }
    int status = 0;
    // A child killed by a signal also gives -1, which no exit status can equal.
    if (pid < 0 || waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) {
        return -1;
    }
    return WEXITSTATUS(status);
}

std::string ProgramName() {
    return program_invocation_short_name;
}

HANDLE OpenPort(const char* name) {
    return CreateFileA(name, GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
}

bool ConfigureLikeTheUtility(HANDLE h, const COMMTIMEOUTS& timeouts) {
    DCB dcb{};
    // The state is read first so that fields not set below keep the port's values.
    if (!SetupComm(h, 128, 128) || !GetCommState(h, &dcb)) {
        return false;
    }
    dcb.BaudRate = 9600;
    dcb.ByteSize = 8;
    dcb.Parity = NOPARITY;
    dcb.StopBits = ONESTOPBIT;
    dcb.fAbortOnError = 1;
    COMMTIMEOUTS to = timeouts;
    return SetCommState(h, &dcb) && SetCommTimeouts(h, &to);
}

void PtyTest::SetUp() {
    master_ = posix_openpt(O_RDWR | O_NOCTTY);
    ASSERT_GE(master_, 0);
    // The slave end cannot be opened until it is granted and unlocked.
    ASSERT_EQ(grantpt(master_), 0);
    ASSERT_EQ(unlockpt(master_), 0);
    const char* name = ptsname(master_);
    ASSERT_NE(name, nullptr);
    tty_ = name;
    termios raw{};
    // On Linux this reaches the pair's line settings through the master, so the line starts raw
    // and does not echo what the device sends.
    ASSERT_EQ(tcgetattr(master_, &raw), 0);
    cfmakeraw(&raw);
    ASSERT_EQ(tcsetattr(master_, TCSANOW, &raw), 0);
    // Held open for the whole test, so the master sees no hangup when the code under test closes
    // its port.
    slave_ = open(tty_.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(slave_, 0);

    char pattern[] = "/tmp/winapi-test-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir_ = pattern;
    Link("com3", tty_);
    portDir_.emplace(winapi::kPortDirVariable, dir_.c_str());
}

void PtyTest::TearDown() {
    EXPECT_EQ(winapi::OpenHandleCount(), 0u) << "a test left a port open";
    portDir_.reset();
    // Empty when SetUp stopped before making the directory.
    if (!dir_.empty()) {
        std::error_code ignored;
        std::filesystem::remove_all(dir_, ignored);
    }
    if (slave_ >= 0) {
        close(slave_);
    }
    if (master_ >= 0) {
        close(master_);
    }
}

std::string PtyTest::Link(const std::string& name, const std::string& target) const {
    const std::string path = dir_ + "/" + name;
    // Lets a test point an existing name elsewhere, as symlink does not replace a link.
    unlink(path.c_str());
    EXPECT_EQ(symlink(target.c_str(), path.c_str()), 0) << path;
    return path;
}

void PtyTest::DeviceSends(const std::vector<std::uint8_t>& bytes) const {
    ASSERT_EQ(write(master_, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
}

std::vector<std::uint8_t> PtyTest::DeviceReceives(std::size_t n, int timeoutMs) const {
    std::vector<std::uint8_t> got;
    const auto end = Clock::now() + std::chrono::milliseconds(timeoutMs);
    while (got.size() < n && Clock::now() < end) {
        // Waits in 10 ms slices so the deadline is checked again; on a timeout the caller gets the
        // bytes that came.
        pollfd p{master_, POLLIN, 0};
        if (poll(&p, 1, 10) <= 0) {
            continue;
        }
        std::uint8_t buf[256];
        // Reads no more than is still wanted: for n = 300, at most 256 and then the rest, leaving
        // later bytes queued.
        const ssize_t r = read(master_, buf, std::min(sizeof buf, n - got.size()));
        if (r <= 0) {
            break;
        }
        got.insert(got.end(), buf, buf + r);
    }
    return got;
}

bool PtyTest::InputWaiting(int timeoutMs) const {
    pollfd p{slave_, POLLIN, 0};
    // A hangup alone also makes poll return 1, hence the POLLIN test. The input is not consumed.
    return poll(&p, 1, timeoutMs) == 1 && (p.revents & POLLIN) != 0;
}

void PtyTest::Unplug() {
    close(master_);
    // Keeps TearDown from closing a descriptor number that may be in use again.
    master_ = -1;
}

termios PtyTest::LineSettings() const {
    termios t{};
    EXPECT_EQ(tcgetattr(slave_, &t), 0);
    return t;
}

}  // namespace wintest
