// The Win32 comm calls on a POSIX tty. A port is opened non-blocking and raw, held exclusively
// (flock against cooperating programs, TIOCEXCL against the rest), and every wait is a poll()
// against a CLOCK_MONOTONIC deadline, so no call blocks past its COMMTIMEOUTS. A port is given
// back as it was found, at CloseHandle or from a signal handler (ReleasePortsForExit), and some
// ttys are never ports: the program's own terminal, one that another program holds exclusively,
// one that another user could have put in the port directory.
#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <pthread.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <new>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <utility>

#include "winapi.h"

namespace {

thread_local DWORD t_lastError = ERROR_SUCCESS;

// The one place where errno becomes a Win32 code. A vanished device shows as EIO/ENXIO/ENODEV;
// ERROR_DEVICE_NOT_CONNECTED tells the user more than ERROR_GEN_FAILURE would.
struct ErrnoCode {
    int err;
    DWORD code;
};
constexpr ErrnoCode kErrnoCodes[] = {
    {ENOENT, ERROR_FILE_NOT_FOUND},
    {ENOTDIR, ERROR_PATH_NOT_FOUND},
    {ELOOP, ERROR_PATH_NOT_FOUND},
    {ENAMETOOLONG, ERROR_PATH_NOT_FOUND},
    {EACCES, ERROR_ACCESS_DENIED},
    {EPERM, ERROR_ACCESS_DENIED},
    {EISDIR, ERROR_ACCESS_DENIED},
    {EBUSY, ERROR_SHARING_VIOLATION},        // TIOCEXCL set by another holder
    {EWOULDBLOCK, ERROR_SHARING_VIOLATION},  // flock held by another holder
    {EBADF, ERROR_INVALID_HANDLE},
    {ENOTTY, ERROR_BAD_DEVICE},
    {EIO, ERROR_DEVICE_NOT_CONNECTED},
    {ENXIO, ERROR_DEVICE_NOT_CONNECTED},
    {ENODEV, ERROR_DEVICE_NOT_CONNECTED},
    {EINVAL, ERROR_INVALID_PARAMETER},
    {ENOMEM, ERROR_NOT_ENOUGH_MEMORY},
    {EMFILE, ERROR_TOO_MANY_OPEN_FILES},
    {ENFILE, ERROR_TOO_MANY_OPEN_FILES},
};

DWORD CodeForErrno(int err) {
    for (const ErrnoCode& e : kErrnoCodes) {
        if (e.err == err) {
            return e.code;
        }
    }
    return ERROR_GEN_FAILURE;
}

BOOL Fail(DWORD code) {
    t_lastError = code;
    return FALSE;
}

BOOL FailErrno(int err) {
    return Fail(CodeForErrno(err));
}

BOOL Succeed() {
    t_lastError = ERROR_SUCCESS;
    return TRUE;
}

bool WouldBlock(int err) {
    return err == EAGAIN || err == EWOULDBLOCK;
}

#ifdef CRTSCTS
constexpr tcflag_t kRtsCts = CRTSCTS;
#else
constexpr tcflag_t kRtsCts = 0;       // hardware flow control is refused
#endif
#ifdef CMSPAR
constexpr tcflag_t kStickParity = CMSPAR;
#else
constexpr tcflag_t kStickParity = 0;  // mark and space parity are refused
#endif

// DCB fields termios has no place for: kept per handle so that GetCommState gives back what
// SetCommState was given. Only fAbortOnError has a meaning (see ReadFile).
struct KeptFields {
    bool abortOnError = false;
    bool txContinueOnXoff = false;
    WORD xonLim = 0;
    WORD xoffLim = 0;
    char errorChar = 0;
    char evtChar = 0;
};

// A line held up by flow control would make the last close() wait for the driver's closing_wait
// (30 s by default). Queued output gets a moment to leave (a frame at 9600 baud takes ~9 ms); what
// is still stuck after that is dropped.
void LetOutputGo(int fd) {
#ifdef TIOCOUTQ
    for (int waitedMs = 0; waitedMs < 100; waitedMs += 2) {
        int queued = 0;
        if (ioctl(fd, TIOCOUTQ, &queued) != 0) {
            break;
        }
        if (queued <= 0) {
            return;  // nothing left to drop
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
#endif
    tcflush(fd, TCOFLUSH);
}

int SetAttributes(int fd, const termios& t) {
    int r;
    do {
        r = tcsetattr(fd, TCSANOW, &t);
    } while (r != 0 && errno == EINTR);
    return r;
}

// What ReleasePortsForExit needs of an open port, as plain data that a signal handler can read.
// The slot is filled before its fd is published. CloseHandle puts the tty back while the fd is
// still published (a signal meanwhile finds the port and does the same), then takes the fd back
// (exchanged for -1) before it closes it: only who gets the fd closes it.
struct ExitSlot {
    std::atomic<bool> taken{false};  // belongs to a Port; never read by the handler
    std::atomic<int> fd{-1};
    std::atomic<bool> weSetExclusive{false};
    termios asFound{};  // the line as the port was found
};
static_assert(std::atomic<int>::is_always_lock_free && std::atomic<bool>::is_always_lock_free,
              "a signal handler may use lock-free atomics only");
// Far more than the one port the utility holds at a time.
constexpr std::size_t kExitSlots = 32;
ExitSlot g_exitSlots[kExitSlots];

ExitSlot* TakeExitSlot() {
    for (ExitSlot& slot : g_exitSlots) {
        bool expected = false;
        if (slot.taken.compare_exchange_strong(expected, true)) {
            return &slot;
        }
    }
    return nullptr;
}

struct Port {
    int fd = -1;
    ExitSlot* slot = nullptr;
    bool published = false;    // slot->fd is fd
    bool keptAsFound = false;  // slot->asFound holds the line as it was found
    bool locked = false;
    bool exclusive = false;  // this layer set TIOCEXCL
    std::string path;
    // Guarded by g_mutex.
    COMMTIMEOUTS timeouts{};
    KeptFields kept;
    // The line as this layer last set it and the driver took it. The port is held exclusively,
    // so nobody else changes it: GetCommState and SetCommState start from here, not from the
    // driver.
    termios line{};

    Port() = default;
    Port(const Port&) = delete;
    Port& operator=(const Port&) = delete;
    ~Port() {
        if (fd >= 0) {
            GiveBack();
        }
        if (slot != nullptr) {
            slot->taken.store(false);
        }
    }

  private:
    void GiveBack() {
        if (exclusive) {
            LetOutputGo(fd);
        }
        if (keptAsFound) {
            SetAttributes(fd, slot->asFound);
        }
        if (exclusive) {
            // The flag belongs to the tty, not to this descriptor: left set, it would lock
            // everyone out for as long as anybody else keeps the tty open.
            ioctl(fd, TIOCNXCL);
        }
        if (published && slot->fd.exchange(-1) != fd) {
            return;  // a signal handler on another thread took it and closes it
        }
        if (locked) {
            flock(fd, LOCK_UN);  // also when a forked child still shares the descriptor
        }
        close(fd);
    }
};

// Handles are table keys, never reused. A call in progress holds its own reference, so a
// CloseHandle from another thread cannot pull the descriptor out from under it (the close then
// happens when that call returns).
std::mutex g_mutex;
std::map<std::uintptr_t, std::shared_ptr<Port>> g_ports;
std::uintptr_t g_nextHandle = 0x1000;
constexpr std::uintptr_t kHandleStep = 4;

std::shared_ptr<Port> Find(HANDLE h) {
    std::lock_guard<std::mutex> lock(g_mutex);
    auto it = g_ports.find(reinterpret_cast<std::uintptr_t>(h));
    return it == g_ports.end() ? nullptr : it->second;
}

COMMTIMEOUTS TimeoutsOf(const Port& port) {
    std::lock_guard<std::mutex> lock(g_mutex);
    return port.timeouts;
}

// ---- termios <-> DCB ----------------------------------------------------------------------------

struct Rate {
    DWORD rate;
    speed_t code;
};
constexpr Rate kRates[] = {
    {50, B50},           {75, B75},           {110, B110},         {134, B134},
    {150, B150},         {200, B200},         {300, B300},         {600, B600},
    {1200, B1200},       {1800, B1800},       {2400, B2400},       {4800, B4800},
    {9600, B9600},       {19200, B19200},     {38400, B38400},     {57600, B57600},
    {115200, B115200},   {230400, B230400},
#ifdef B460800
    {460800, B460800},   {500000, B500000},   {576000, B576000},   {921600, B921600},
#endif
#ifdef B1000000
    {1000000, B1000000}, {1152000, B1152000}, {1500000, B1500000}, {2000000, B2000000},
    {2500000, B2500000}, {3000000, B3000000}, {3500000, B3500000}, {4000000, B4000000},
#endif
};

DWORD RateOf(speed_t code) {
    for (const Rate& r : kRates) {
        if (r.code == code) {
            return r.rate;
        }
    }
    return 0;  // B0 or a rate set behind our back (BOTHER)
}

std::optional<speed_t> CodeOf(DWORD rate) {
    for (const Rate& r : kRates) {
        if (r.rate == rate) {
            return r.code;
        }
    }
    return std::nullopt;
}

// cfmakeraw, spelled out because it is not POSIX, plus what makes our reads work: VMIN=VTIME=0
// (poll does the waiting) and CLOCAL (no waiting for carrier). Software flow control goes off too;
// a comm port is a binary pipe until SetCommState asks for more.
void MakeRaw(termios& t) {
    t.c_iflag &= ~static_cast<tcflag_t>(IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR | ICRNL |
                                        IGNPAR | IXON | IXOFF | IXANY);
    t.c_oflag &= ~static_cast<tcflag_t>(OPOST);
    t.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHONL | ICANON | ISIG | IEXTEN);
    t.c_cflag |= CREAD | CLOCAL;
    t.c_cc[VMIN] = 0;
    t.c_cc[VTIME] = 0;
}

void DcbFromTermios(const termios& t, const KeptFields& kept, DCB& d) {
    d = DCB{};
    d.DCBlength = sizeof(DCB);
    d.BaudRate = RateOf(cfgetospeed(&t));
    d.fBinary = 1;
    d.fParity = (t.c_iflag & INPCK) != 0;
    const bool rtsCts = kRtsCts != 0 && (t.c_cflag & kRtsCts) != 0;
    d.fOutxCtsFlow = rtsCts;
    d.fDtrControl = DTR_CONTROL_ENABLE;
    if (rtsCts) {
        d.fRtsControl = RTS_CONTROL_HANDSHAKE;
    } else {
        d.fRtsControl = RTS_CONTROL_ENABLE;
    }
    d.fOutX = (t.c_iflag & IXON) != 0;
    d.fInX = (t.c_iflag & IXOFF) != 0;
    d.fTXContinueOnXoff = kept.txContinueOnXoff;
    d.fAbortOnError = kept.abortOnError;
    d.XonLim = kept.xonLim;
    d.XoffLim = kept.xoffLim;
    switch (t.c_cflag & CSIZE) {
        case CS5:
            d.ByteSize = 5;
            break;
        case CS6:
            d.ByteSize = 6;
            break;
        case CS7:
            d.ByteSize = 7;
            break;
        default:
            d.ByteSize = 8;
            break;
    }
    if ((t.c_cflag & PARENB) == 0) {
        d.Parity = NOPARITY;
    } else if (kStickParity != 0 && (t.c_cflag & kStickParity) != 0) {
        d.Parity = (t.c_cflag & PARODD) != 0 ? MARKPARITY : SPACEPARITY;
    } else {
        d.Parity = (t.c_cflag & PARODD) != 0 ? ODDPARITY : EVENPARITY;
    }
    if ((t.c_cflag & CSTOPB) == 0) {
        d.StopBits = ONESTOPBIT;
    } else {
        d.StopBits = d.ByteSize == 5 ? ONE5STOPBITS : TWOSTOPBITS;  // what UARTs do with CS5
    }
    d.XonChar = static_cast<char>(t.c_cc[VSTART]);
    d.XoffChar = static_cast<char>(t.c_cc[VSTOP]);
    d.ErrorChar = kept.errorChar;
    if constexpr (VEOF != VMIN) {  // POSIX lets them share a slot
        d.EofChar = static_cast<char>(t.c_cc[VEOF]);
    }
    d.EvtChar = kept.evtChar;
}

// ERROR_SUCCESS, ERROR_INVALID_PARAMETER for settings no port takes, or ERROR_NOT_SUPPORTED for
// valid ones this layer cannot carry out.
DWORD CheckDcb(const DCB& d) {
    if (!CodeOf(d.BaudRate) || d.ByteSize < 5 || d.ByteSize > 8 || d.Parity > SPACEPARITY ||
        d.StopBits > TWOSTOPBITS || (d.StopBits == ONE5STOPBITS && d.ByteSize != 5) ||
        (d.StopBits == TWOSTOPBITS && d.ByteSize == 5) || d.XonChar == d.XoffChar) {
        return ERROR_INVALID_PARAMETER;
    }
    const bool rtsCts = d.fOutxCtsFlow != 0 || d.fRtsControl == RTS_CONTROL_HANDSHAKE;
    // No modem-line control here: DTR and RTS stay as the driver raised them at open.
    if (d.fOutxDsrFlow != 0 || d.fDsrSensitivity != 0 || d.fDtrControl != DTR_CONTROL_ENABLE ||
        d.fRtsControl == RTS_CONTROL_DISABLE || d.fRtsControl == RTS_CONTROL_TOGGLE ||
        d.fErrorChar != 0 || d.fNull != 0 || (rtsCts && kRtsCts == 0) ||
        ((d.Parity == MARKPARITY || d.Parity == SPACEPARITY) && kStickParity == 0)) {
        return ERROR_NOT_SUPPORTED;
    }
    return ERROR_SUCCESS;
}

// Byte size, parity and stop bits of a checked DCB.
void SetCharacterFormat(const DCB& d, termios& t) {
    t.c_cflag &= ~static_cast<tcflag_t>(CSIZE | PARENB | PARODD | CSTOPB | kStickParity);
    constexpr tcflag_t kSizes[] = {CS5, CS6, CS7, CS8};
    t.c_cflag |= kSizes[d.ByteSize - 5];
    switch (d.Parity) {
        case ODDPARITY:
            t.c_cflag |= PARENB | PARODD;
            break;
        case EVENPARITY:
            t.c_cflag |= PARENB;
            break;
        case MARKPARITY:
            t.c_cflag |= PARENB | kStickParity | PARODD;
            break;
        case SPACEPARITY:
            t.c_cflag |= PARENB | kStickParity;
            break;
        default:
            break;
    }
    if (d.StopBits != ONESTOPBIT) {
        t.c_cflag |= CSTOPB;
    }
}

DWORD TermiosFromDcb(const DCB& d, termios& t) {
    if (const DWORD error = CheckDcb(d); error != ERROR_SUCCESS) {
        return error;
    }
    const speed_t speed = *CodeOf(d.BaudRate);
    MakeRaw(t);
    cfsetospeed(&t, speed);
    cfsetispeed(&t, speed);
    SetCharacterFormat(d, t);
    t.c_cflag &= ~static_cast<tcflag_t>(kRtsCts);
    if (d.fOutxCtsFlow != 0 || d.fRtsControl == RTS_CONTROL_HANDSHAKE) {
        t.c_cflag |= kRtsCts;
    }

    t.c_iflag &= ~static_cast<tcflag_t>(INPCK);
    if (d.fParity != 0) {
        t.c_iflag |= INPCK;
    }
    if (d.fOutX != 0) {
        t.c_iflag |= IXON;
    }
    if (d.fInX != 0) {
        t.c_iflag |= IXOFF;
    }
    t.c_cc[VSTART] = static_cast<cc_t>(d.XonChar);
    t.c_cc[VSTOP] = static_cast<cc_t>(d.XoffChar);
    if constexpr (VEOF != VMIN) {
        t.c_cc[VEOF] = static_cast<cc_t>(d.EofChar);
    }
    return ERROR_SUCCESS;
}

// tcsetattr succeeds when any part of a change took, and drivers quietly keep what they cannot
// do (a pty, for one, stays 8 bits without parity).
bool LineTook(const termios& wanted, const termios& got) {
    constexpr tcflag_t kLine = CSIZE | PARENB | PARODD | CSTOPB | kStickParity | kRtsCts;
    constexpr tcflag_t kInput = INPCK | IXON | IXOFF;
    return (wanted.c_cflag & kLine) == (got.c_cflag & kLine) &&
           (wanted.c_iflag & kInput) == (got.c_iflag & kInput) &&
           cfgetospeed(&wanted) == cfgetospeed(&got) && cfgetispeed(&wanted) == cfgetispeed(&got);
}

// ---- waiting --------------------------------------------------------------------------------

// CLOCK_MONOTONIC: a time-out must not stretch or shrink when the wall clock is set.
using Clock = std::chrono::steady_clock;
using TimePoint = Clock::time_point;
constexpr std::uint64_t kFarMs = 1'000'000'000'000;  // ~30 years; keeps the arithmetic in range

TimePoint After(TimePoint t, std::uint64_t ms) {
    return t + std::chrono::milliseconds(static_cast<std::int64_t>(std::min(ms, kFarMs)));
}

int PollTimeout(const std::optional<TimePoint>& limit) {
    if (!limit) {
        return -1;
    }
    const TimePoint now = Clock::now();
    if (*limit <= now) {
        return 0;
    }
    // Rounded up: waking a little early would only cost another round.
    const auto ms = std::chrono::ceil<std::chrono::milliseconds>(*limit - now).count();
    return static_cast<int>(std::min<std::int64_t>(ms, INT_MAX));
}

std::optional<TimePoint> TotalDeadline(TimePoint start, DWORD multiplier, DWORD constant, DWORD n) {
    if (multiplier == 0 && constant == 0) {
        return std::nullopt;
    }
    return After(start, static_cast<std::uint64_t>(multiplier) * n + constant);
}

constexpr short kGone = POLLERR | POLLHUP | POLLNVAL;

// How a read of n bytes that starts now ends, by the Win32 rules for the time-outs.
struct ReadPlan {
    std::optional<TimePoint> deadline;  // none: no total time-out
    DWORD interval = 0;                 // 0: no interval time-out
    bool returnWhenAny = false;         // done as soon as any byte has come
};

ReadPlan PlanRead(const COMMTIMEOUTS& to, TimePoint start, DWORD n) {
    ReadPlan plan;
    plan.interval = to.ReadIntervalTimeout;
    if (to.ReadIntervalTimeout == MAXDWORD && to.ReadTotalTimeoutMultiplier == 0 &&
        to.ReadTotalTimeoutConstant == 0) {
        plan.deadline = start;  // only what has come already
    } else if (to.ReadIntervalTimeout == MAXDWORD && to.ReadTotalTimeoutMultiplier == MAXDWORD &&
               to.ReadTotalTimeoutConstant != 0 && to.ReadTotalTimeoutConstant != MAXDWORD) {
        plan.returnWhenAny = true;  // the first bytes, or nothing after the constant
        plan.interval = 0;
        plan.deadline = After(start, to.ReadTotalTimeoutConstant);
    } else {
        plan.deadline =
            TotalDeadline(start, to.ReadTotalTimeoutMultiplier, to.ReadTotalTimeoutConstant, n);
    }
    return plan;
}

// The next moment the read ends unless a byte comes: the total deadline, or the interval after
// the last byte when that is sooner.
std::optional<TimePoint> ReadLimit(const ReadPlan& plan, DWORD got, TimePoint lastByte) {
    std::optional<TimePoint> limit = plan.deadline;
    if (got > 0 && plan.interval != 0) {
        const TimePoint intervalEnd = After(lastByte, plan.interval);
        if (!limit || intervalEnd < *limit) {
            limit = intervalEnd;
        }
    }
    return limit;
}

// ---- opening ------------------------------------------------------------------------------

std::mutex g_saidMutex;
std::set<std::string> g_said;

// One line on stderr for each subject (a port's path, a port directory), once per process: a
// refusal that every poll meets again would otherwise flood the terminal.
void SayOnce(const std::string& subject, const std::string& line) {
    {
        std::lock_guard<std::mutex> lock(g_saidMutex);
        if (!g_said.insert(subject).second) {
            return;
        }
    }
    const std::string text = std::string(program_invocation_short_name) + ": " + line + "\n";
    for (std::size_t at = 0; at < text.size();) {
        const ssize_t w = write(STDERR_FILENO, text.data() + at, text.size() - at);
        if (w < 0 && errno == EINTR) {
            continue;
        }
        if (w <= 0) {
            return;
        }
        at += static_cast<std::size_t>(w);
    }
}

class Descriptor {
  public:
    explicit Descriptor(int fd) : fd_(fd) {}
    ~Descriptor() {
        if (fd_ >= 0) {
            close(fd_);
        }
    }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    int get() const { return fd_; }

  private:
    int fd_;
};

int OpenRetrying(int dirFd, const char* path, int flags) {
    int fd;
    do {
        fd = openat(dirFd, path, flags);
    } while (fd < 0 && errno == EINTR);
    return fd;
}

// What a user who may not open a tty can do about it: join the group the tty is for (dialout on
// Debian). Nothing when no group may open it, or only root's.
std::string GroupHint(const struct stat& tty) {
    if ((tty.st_mode & (S_IRGRP | S_IWGRP)) != (S_IRGRP | S_IWGRP) || tty.st_gid == 0) {
        return {};
    }
    group entry{};
    group* found = nullptr;
    char names[4096];
    if (getgrgid_r(tty.st_gid, &entry, names, sizeof names, &found) != 0 || found == nullptr) {
        return {};
    }
    const std::string name = found->gr_name;
    return "; the port is for the group " + name + ": sudo adduser $USER " + name +
           ", then log in again";
}

// The open of `entry` (in dirFd) failed with err: where the code alone would leave the user
// guessing, one line says why. Returns the code to fail with.
DWORD OpenFailed(const Port& port, const char* name, int dirFd, const char* entry, int err) {
    struct stat st {};
    const bool found = fstatat(dirFd, entry, &st, 0) == 0;
    const std::string portName = std::string(name) + " ";
    if (err == EACCES || err == EPERM) {
        const std::string hint = found && S_ISCHR(st.st_mode) ? GroupHint(st) : "";
        SayOnce(port.path,
                portName + "cannot be opened: " + port.path + ": permission denied" + hint);
    } else if (err == EISDIR) {
        SayOnce(port.path,
                portName + "is not used: " + port.path + " is a directory, not a serial port");
    } else if (err == ENXIO && found && S_ISCHR(st.st_mode)) {
        struct stat devTty {};
        if (stat("/dev/tty", &devTty) == 0 && devTty.st_rdev == st.st_rdev) {
            SayOnce(port.path, portName + "is not used: " + port.path +
                                   " is /dev/tty, the controlling terminal, and this program has "
                                   "none");
        }
    }
    return CodeForErrno(err);
}

// Opens port.path into port.fd. A port in $QUORVAN_PORT_DIR is opened through a descriptor of
// that directory, checked first, so that a link swapped after the check cannot lead elsewhere:
// the directory and the port's entry must be in no other hands than this user's and root's.
DWORD OpenPortFile(Port& port, const char* name) {
    constexpr int kFlags = O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC;
    const char* dirVariable = std::getenv(winapi::kPortDirVariable);
    const std::size_t slash = port.path.find_last_of('/');
    if (dirVariable == nullptr || dirVariable[0] == '\0' || slash == std::string::npos) {
        port.fd = OpenRetrying(AT_FDCWD, port.path.c_str(), kFlags);  // the system's /dev
        return port.fd < 0 ? OpenFailed(port, name, AT_FDCWD, port.path.c_str(), errno)
                           : ERROR_SUCCESS;
    }
    const std::string dir = slash == 0 ? "/" : port.path.substr(0, slash);
    const std::string entry = port.path.substr(slash + 1);
    const Descriptor dirFd(OpenRetrying(AT_FDCWD, dir.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (dirFd.get() < 0) {
        const int err = errno;
        if (err == EACCES) {
            SayOnce(dir, "ports in " + dir +
                             " are not used: the directory cannot be reached "
                             "(permission denied)");
        }
        return CodeForErrno(err);
    }
    const uid_t me = geteuid();
    const auto foreign = [me](uid_t owner) { return owner != me && owner != 0; };
    struct stat st {};
    if (fstat(dirFd.get(), &st) != 0) {
        return CodeForErrno(errno);
    }
    const std::string notUsed = "ports in " + dir + " are not used: the directory ";
    if ((st.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
        SayOnce(dir, notUsed + "is writable by group or others");
        return ERROR_ACCESS_DENIED;
    }
    if (foreign(st.st_uid)) {
        SayOnce(dir, notUsed + "belongs to another user (uid " + std::to_string(st.st_uid) + ")");
        return ERROR_ACCESS_DENIED;
    }
    // A symlink's mode means nothing on Linux; its owner is what tells who placed it. What
    // does not exist is left to the open, which reports a missing port as such.
    if (fstatat(dirFd.get(), entry.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && foreign(st.st_uid)) {
        SayOnce(port.path, std::string(name) + " is not used: " + port.path +
                               " belongs to another user (uid " + std::to_string(st.st_uid) + ")");
        return ERROR_ACCESS_DENIED;
    }
    port.fd = OpenRetrying(dirFd.get(), entry.c_str(), kFlags);
    return port.fd < 0 ? OpenFailed(port, name, dirFd.get(), entry.c_str(), errno) : ERROR_SUCCESS;
}

// The kernel's number of a tty, also when it is reached through /dev/tty (which stats as a
// device of its own). TIOCGDEV and /proc give it in the kernel's encoding.
dev_t DecodeDevice(unsigned int encoded) {
    return makedev((encoded >> 8) & 0xfffu, (encoded & 0xffu) | ((encoded >> 12) & 0xfff00u));
}

std::optional<dev_t> TtyDevice(int fd) {
#ifdef TIOCGDEV
    unsigned int encoded = 0;
    if (ioctl(fd, TIOCGDEV, &encoded) == 0) {
        return DecodeDevice(encoded);
    }
#endif
    return std::nullopt;
}

std::optional<dev_t> StatDevice(int fd) {
    struct stat st {};
    if (fstat(fd, &st) == 0 && S_ISCHR(st.st_mode)) {
        return st.st_rdev;
    }
    return std::nullopt;
}

// From /proc/self/stat (tty_nr), without opening the terminal.
std::optional<dev_t> ControllingTerminal() {
    const Descriptor file(open("/proc/self/stat", O_RDONLY | O_CLOEXEC));
    char text[1024];
    const ssize_t n = file.get() < 0 ? -1 : read(file.get(), text, sizeof text - 1);
    if (n <= 0) {
        return std::nullopt;
    }
    text[n] = '\0';
    const char* afterName = std::strrchr(text, ')');  // the name may hold anything but ')'
    unsigned int ttyNr = 0;
    if (afterName == nullptr || std::sscanf(afterName + 1, " %*c %*d %*d %*d %u", &ttyNr) != 1 ||
        ttyNr == 0) {
        return std::nullopt;
    }
    return DecodeDevice(ttyNr);
}

// The program's controlling terminal (also as /dev/tty) and the terminals of its standard
// input, output and error, each by its stat number and by the kernel's number of the tty.
struct OwnTerminals {
    std::optional<dev_t> devices[9];
    std::size_t count = 0;
};

OwnTerminals LearnOwnTerminals() {
    OwnTerminals own;
    own.devices[own.count++] = ControllingTerminal();
    struct stat st {};
    if (stat("/dev/tty", &st) == 0 && S_ISCHR(st.st_mode)) {
        own.devices[own.count++] = st.st_rdev;
    }
    for (int standard = 0; standard <= 2; ++standard) {
        if (isatty(standard)) {
            own.devices[own.count++] = StatDevice(standard);
            own.devices[own.count++] = TtyDevice(standard);
        }
    }
    return own;
}

// Learnt at the first open and kept: a program's standard streams and controlling terminal change
// only by its own doing (dup2 onto them, setsid, TIOCSCTTY), which ours never does once it runs
// ports; a forked child, which may, learns them afresh at its own first open.
std::mutex g_ownMutex;
bool g_ownKnown = false;  // guarded by g_ownMutex
OwnTerminals g_own;       // guarded by g_ownMutex

OwnTerminals Own() {
    std::lock_guard<std::mutex> lock(g_ownMutex);
    if (!g_ownKnown) {
        // The child's copy of the mutex is free again and of the terminals forgotten.
        static const int registered =
            pthread_atfork([] { g_ownMutex.lock(); }, [] { g_ownMutex.unlock(); },
                           [] {
                               g_ownKnown = false;
                               g_ownMutex.unlock();
                           });
        (void)registered;
        g_own = LearnOwnTerminals();
        g_ownKnown = true;
    }
    return g_own;
}

// The user's terminals are never a port. The port is known by the kernel's number of its tty,
// which is the same whichever node (/dev/tty, /dev/console, a link) led to it; by its stat
// number where the kernel does not tell.
bool IsOwnTerminal(int fd) {
    std::optional<dev_t> port = TtyDevice(fd);
    if (!port) {
        port = StatDevice(fd);
    }
    const OwnTerminals own = Own();
    for (std::size_t i = 0; port && i < own.count; ++i) {
        if (own.devices[i] == port) {
            return true;
        }
    }
    return false;
}

// Set by another program: root would get through it, but the hold is that program's.
bool HeldExclusively(int fd) {
#ifdef TIOCGEXCL
    int on = 0;
    return ioctl(fd, TIOCGEXCL, &on) == 0 && on != 0;
#else
    (void)fd;
    return false;  // without the query only the open's EBUSY (for all but root) tells
#endif
}

// The port is ours from here: its line as found (already read) is kept for the give-back, then
// it is locked, made exclusive and raw. What came while nobody held it is the caller's to drop
// (PurgeComm before a request, as the utility does before each one).
DWORD TakeOver(Port& port) {
    port.keptAsFound = true;
    port.slot->weSetExclusive.store(false);
    port.slot->fd.store(port.fd);
    port.published = true;
    int r;
    do {
        r = flock(port.fd, LOCK_EX | LOCK_NB);
    } while (r != 0 && errno == EINTR);
    if (r != 0) {
        return CodeForErrno(errno);
    }
    port.locked = true;
    // Marked first: a signal in between then clears a flag that was found clear, rather than
    // leaving it set for good.
    port.slot->weSetExclusive.store(true);
    if (ioctl(port.fd, TIOCEXCL) != 0) {
        port.slot->weSetExclusive.store(false);
        return CodeForErrno(errno);
    }
    port.exclusive = true;
    // Raw from the start: with the tty defaults, echo would send the device's bytes back to
    // it and IXON would swallow 0x11/0x13 in binary answers until SetCommState.
    termios t = port.slot->asFound;
    MakeRaw(t);
    if (SetAttributes(port.fd, t) != 0) {
        return CodeForErrno(errno);
    }
    // Raw changes nothing that a DCB reports, so this is what the driver holds for it.
    port.line = t;
    return ERROR_SUCCESS;
}

// Opens port.path (the port `name`) and makes it ours: exclusive and raw. ERROR_SUCCESS or the
// code to fail with. What must not be a port is refused after the open and before anything
// touches the tty. The line is read once, here: it tells a tty, and it is what the port gives
// back at close.
DWORD OpenLockRaw(Port& port, const char* name) {
    if (const DWORD refused = OpenPortFile(port, name); refused != ERROR_SUCCESS) {
        return refused;
    }
    if (tcgetattr(port.fd, &port.slot->asFound) != 0) {
        return ERROR_BAD_DEVICE;  // as isatty would say
    }
    if (IsOwnTerminal(port.fd)) {
        SayOnce(port.path, std::string(name) + " is not used: " + port.path +
                               " is this program's own terminal");
        return ERROR_ACCESS_DENIED;
    }
    if (HeldExclusively(port.fd)) {
        return ERROR_SHARING_VIOLATION;
    }
    return TakeOver(port);
}

}  // namespace

// ---- the calls ------------------------------------------------------------------------------

DWORD GetLastError() {
    return t_lastError;
}

void SetLastError(DWORD dwErrCode) {
    t_lastError = dwErrCode;
}

HANDLE CreateFileA(LPCSTR lpFileName, DWORD dwDesiredAccess, DWORD dwShareMode,
                   LPVOID /*lpSecurityAttributes*/, DWORD dwCreationDisposition,
                   DWORD dwFlagsAndAttributes, HANDLE hTemplateFile) {
    // Only what a comm port takes: both directions, no sharing, no FILE_FLAG_* (overlapped I/O
    // and the rest are not implemented).
    if (dwDesiredAccess != (GENERIC_READ | GENERIC_WRITE) || dwShareMode != 0 ||
        dwCreationDisposition != OPEN_EXISTING || (dwFlagsAndAttributes & 0xFFFF0000u) != 0 ||
        hTemplateFile != nullptr) {
        Fail(ERROR_INVALID_PARAMETER);
        return INVALID_HANDLE_VALUE;
    }
    try {
        auto port = std::make_shared<Port>();
        port->path = winapi::ResolvePortPath(lpFileName);
        if (port->path.empty()) {
            Fail(ERROR_FILE_NOT_FOUND);
            return INVALID_HANDLE_VALUE;
        }
        port->slot = TakeExitSlot();
        if (port->slot == nullptr) {
            Fail(ERROR_TOO_MANY_OPEN_FILES);
            return INVALID_HANDLE_VALUE;
        }
        // ResolvePortPath took the name whole, so it is \\.\ and ComN.
        if (const DWORD refused = OpenLockRaw(*port, lpFileName + 4); refused != ERROR_SUCCESS) {
            Fail(refused);
            return INVALID_HANDLE_VALUE;  // the Port closes what it opened
        }
        std::lock_guard<std::mutex> lock(g_mutex);
        const std::uintptr_t key = g_nextHandle;
        g_ports.emplace(key, std::move(port));
        g_nextHandle += kHandleStep;
        Succeed();
        return reinterpret_cast<HANDLE>(key);
    } catch (const std::bad_alloc&) {
        Fail(ERROR_NOT_ENOUGH_MEMORY);
        return INVALID_HANDLE_VALUE;
    }
}

BOOL CloseHandle(HANDLE hObject) {
    std::shared_ptr<Port> port;
    {
        std::lock_guard<std::mutex> lock(g_mutex);
        auto it = g_ports.find(reinterpret_cast<std::uintptr_t>(hObject));
        if (it == g_ports.end()) {
            return Fail(ERROR_INVALID_HANDLE);
        }
        port = std::move(it->second);
        g_ports.erase(it);
    }
    port.reset();  // no drain: see LetOutputGo
    return Succeed();
}

BOOL SetupComm(HANDLE hFile, DWORD /*dwInQueue*/, DWORD /*dwOutQueue*/) {
    // The queues are the driver's on this system.
    return Find(hFile) ? Succeed() : Fail(ERROR_INVALID_HANDLE);
}

BOOL GetCommState(HANDLE hFile, LPDCB lpDCB) {
    const std::shared_ptr<Port> port = Find(hFile);
    if (!port) {
        return Fail(ERROR_INVALID_HANDLE);
    }
    if (lpDCB == nullptr) {
        return Fail(ERROR_INVALID_PARAMETER);
    }
    termios t{};
    KeptFields kept;
    {
        std::lock_guard<std::mutex> lock(g_mutex);
        t = port->line;
        kept = port->kept;
    }
    DcbFromTermios(t, kept, *lpDCB);
    return Succeed();
}

BOOL SetCommState(HANDLE hFile, LPDCB lpDCB) {
    const std::shared_ptr<Port> port = Find(hFile);
    if (!port) {
        return Fail(ERROR_INVALID_HANDLE);
    }
    if (lpDCB == nullptr) {
        return Fail(ERROR_INVALID_PARAMETER);
    }
    termios before{};
    {
        std::lock_guard<std::mutex> lock(g_mutex);
        before = port->line;
    }
    termios wanted = before;
    if (const DWORD refused = TermiosFromDcb(*lpDCB, wanted); refused != ERROR_SUCCESS) {
        return Fail(refused);
    }
    // A change the device cannot take may still have been made in part: put the line back.
    termios got{};
    if (SetAttributes(port->fd, wanted) != 0) {
        // glibc says EINVAL when none of a change took (a pty keeping 8 bits without parity).
        const int err = errno;
        SetAttributes(port->fd, before);
        return err == EINVAL ? Fail(ERROR_NOT_SUPPORTED) : FailErrno(err);
    }
    if (tcgetattr(port->fd, &got) != 0) {
        const int err = errno;
        SetAttributes(port->fd, before);
        return FailErrno(err);
    }
    if (!LineTook(wanted, got)) {
        SetAttributes(port->fd, before);
        return Fail(ERROR_NOT_SUPPORTED);
    }
    std::lock_guard<std::mutex> lock(g_mutex);
    port->line = got;
    port->kept.abortOnError = lpDCB->fAbortOnError != 0;
    port->kept.txContinueOnXoff = lpDCB->fTXContinueOnXoff != 0;
    port->kept.xonLim = lpDCB->XonLim;
    port->kept.xoffLim = lpDCB->XoffLim;
    port->kept.errorChar = lpDCB->ErrorChar;
    port->kept.evtChar = lpDCB->EvtChar;
    return Succeed();
}

BOOL GetCommTimeouts(HANDLE hFile, LPCOMMTIMEOUTS lpCommTimeouts) {
    const std::shared_ptr<Port> port = Find(hFile);
    if (!port) {
        return Fail(ERROR_INVALID_HANDLE);
    }
    if (lpCommTimeouts == nullptr) {
        return Fail(ERROR_INVALID_PARAMETER);
    }
    *lpCommTimeouts = TimeoutsOf(*port);
    return Succeed();
}

BOOL SetCommTimeouts(HANDLE hFile, LPCOMMTIMEOUTS lpCommTimeouts) {
    const std::shared_ptr<Port> port = Find(hFile);
    if (!port) {
        return Fail(ERROR_INVALID_HANDLE);
    }
    if (lpCommTimeouts == nullptr) {
        return Fail(ERROR_INVALID_PARAMETER);
    }
    std::lock_guard<std::mutex> lock(g_mutex);
    port->timeouts = *lpCommTimeouts;
    return Succeed();
}

// On a time-out WriteFile succeeds with the count written so far, as ReadFile does (Win32 ends
// both with STATUS_TIMEOUT, a success). A hang-up fails at once.
BOOL WriteFile(HANDLE hFile, LPCVOID lpBuffer, DWORD nNumberOfBytesToWrite,
               LPDWORD lpNumberOfBytesWritten, LPVOID lpOverlapped) {
    if (lpNumberOfBytesWritten != nullptr) {
        *lpNumberOfBytesWritten = 0;
    }
    const std::shared_ptr<Port> port = Find(hFile);
    if (!port) {
        return Fail(ERROR_INVALID_HANDLE);
    }
    if (lpNumberOfBytesWritten == nullptr || lpOverlapped != nullptr ||
        (lpBuffer == nullptr && nNumberOfBytesToWrite > 0)) {
        return Fail(ERROR_INVALID_PARAMETER);
    }
    const COMMTIMEOUTS to = TimeoutsOf(*port);
    const std::optional<TimePoint> deadline =
        TotalDeadline(Clock::now(), to.WriteTotalTimeoutMultiplier, to.WriteTotalTimeoutConstant,
                      nNumberOfBytesToWrite);
    const auto* in = static_cast<const unsigned char*>(lpBuffer);
    DWORD& sent = *lpNumberOfBytesWritten;
    while (sent < nNumberOfBytesToWrite) {
        const ssize_t r = write(port->fd, in + sent, nNumberOfBytesToWrite - sent);
        if (r > 0) {
            sent += static_cast<DWORD>(r);
            continue;
        }
        if (r == 0) {
            return Fail(ERROR_WRITE_FAULT);  // would otherwise spin
        }
        if (errno == EINTR) {
            continue;
        }
        if (!WouldBlock(errno)) {
            return FailErrno(errno);
        }
        pollfd p{port->fd, POLLOUT, 0};
        const int ready = poll(&p, 1, PollTimeout(deadline));
        if (ready < 0) {
            if (errno == EINTR) {
                continue;
            }
            return FailErrno(errno);
        }
        if (ready == 0) {
            if (deadline && Clock::now() >= *deadline) {
                break;
            }
            continue;
        }
        if ((p.revents & kGone) != 0) {
            return Fail(ERROR_DEVICE_NOT_CONNECTED);
        }
    }
    return Succeed();
}

// fAbortOnError: a device error (hang-up, EIO) ends a read or write at once with FALSE whether the
// flag is set or not, because retrying a vanished device could only spin; there is no error
// state to latch for ClearCommError. The flag is kept and reported.
BOOL ReadFile(HANDLE hFile, LPVOID lpBuffer, DWORD nNumberOfBytesToRead,
              LPDWORD lpNumberOfBytesRead, LPVOID lpOverlapped) {
    if (lpNumberOfBytesRead != nullptr) {
        *lpNumberOfBytesRead = 0;
    }
    const std::shared_ptr<Port> port = Find(hFile);
    if (!port) {
        return Fail(ERROR_INVALID_HANDLE);
    }
    if (lpNumberOfBytesRead == nullptr || lpOverlapped != nullptr ||
        (lpBuffer == nullptr && nNumberOfBytesToRead > 0)) {
        return Fail(ERROR_INVALID_PARAMETER);
    }
    const ReadPlan plan = PlanRead(TimeoutsOf(*port), Clock::now(), nNumberOfBytesToRead);
    auto* out = static_cast<unsigned char*>(lpBuffer);
    DWORD& got = *lpNumberOfBytesRead;  // on failure it still tells what came before
    TimePoint lastByte{};
    while (got < nNumberOfBytesToRead && !(plan.returnWhenAny && got > 0)) {
        const std::optional<TimePoint> limit = ReadLimit(plan, got, lastByte);
        pollfd p{port->fd, POLLIN, 0};
        const int ready = poll(&p, 1, PollTimeout(limit));
        if (ready < 0) {
            if (errno == EINTR) {
                continue;
            }
            return FailErrno(errno);
        }
        if (ready == 0) {
            if (limit && Clock::now() >= *limit) {
                break;
            }
            continue;
        }
        if ((p.revents & (POLLERR | POLLNVAL)) != 0 || (p.revents & POLLIN) == 0) {
            return Fail(ERROR_DEVICE_NOT_CONNECTED);
        }
        const ssize_t r = read(port->fd, out + got, nNumberOfBytesToRead - got);
        if (r > 0) {
            got += static_cast<DWORD>(r);
            lastByte = Clock::now();
            continue;
        }
        if (r == 0) {
            // With VMIN=0 a read after POLLIN comes back empty only from a hung-up tty.
            return Fail(ERROR_DEVICE_NOT_CONNECTED);
        }
        if (errno != EINTR && !WouldBlock(errno)) {
            return FailErrno(errno);
        }
    }
    return Succeed();
}

BOOL PurgeComm(HANDLE hFile, DWORD dwFlags) {
    const std::shared_ptr<Port> port = Find(hFile);
    if (!port) {
        return Fail(ERROR_INVALID_HANDLE);
    }
    constexpr DWORD kKnown = PURGE_TXABORT | PURGE_RXABORT | PURGE_TXCLEAR | PURGE_RXCLEAR;
    if ((dwFlags & ~kKnown) != 0) {
        return Fail(ERROR_INVALID_PARAMETER);
    }
    // The abort flags cancel overlapped operations, which this layer has none of.
    const bool rx = (dwFlags & PURGE_RXCLEAR) != 0;
    const bool tx = (dwFlags & PURGE_TXCLEAR) != 0;
    if (rx || tx) {
        const int queue = rx && tx ? TCIOFLUSH : (rx ? TCIFLUSH : TCOFLUSH);
        if (tcflush(port->fd, queue) != 0) {
            return FailErrno(errno);
        }
    }
    return Succeed();
}

// Looks at the receive queue without waiting (FIONREAD). There are no line errors to clear:
// a device error fails the read or write that meets it (see ReadFile).
BOOL ClearCommError(HANDLE hFile, LPDWORD lpErrors, LPCOMSTAT lpStat) {
    const std::shared_ptr<Port> port = Find(hFile);
    if (!port) {
        return Fail(ERROR_INVALID_HANDLE);
    }
    if (lpErrors != nullptr) {
        *lpErrors = 0;
    }
    if (lpStat != nullptr) {
        int waiting = 0;
        if (ioctl(port->fd, FIONREAD, &waiting) != 0) {
            return FailErrno(errno);
        }
        *lpStat = COMSTAT{};
        lpStat->cbInQue = static_cast<DWORD>(std::max(waiting, 0));
    }
    return Succeed();
}

namespace winapi {

std::size_t OpenHandleCount() {
    std::lock_guard<std::mutex> lock(g_mutex);
    return g_ports.size();
}

void ReleasePortsForExit() noexcept {
    const int savedErrno = errno;
    for (ExitSlot& slot : g_exitSlots) {
        const int fd = slot.fd.exchange(-1);
        if (fd < 0) {
            continue;
        }
        if (slot.weSetExclusive.load()) {
            ioctl(fd, TIOCNXCL);
        }
        tcsetattr(fd, TCSANOW, &slot.asFound);
        tcflush(fd, TCOFLUSH);  // a line held up by flow control must not hold up the close
        flock(fd, LOCK_UN);
        close(fd);
    }
    errno = savedErrno;
}

}  // namespace winapi
