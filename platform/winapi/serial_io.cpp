// Moving data: ReadFile and WriteFile, each a loop of poll() against a CLOCK_MONOTONIC deadline
// that COMMTIMEOUTS sets by the Win32 rules, so that no call blocks past its time-outs.
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdint>
#include <memory>
#include <optional>

#include "serial_error.h"
#include "serial_port.h"

using namespace winapi::serial;

namespace {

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

}  // namespace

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
