// The handle table, and how a port is given back when its last reference goes: as it was found,
// its lock and exclusive hold released, without waiting on output that flow control holds up.
#include "serial_port.h"

#include <sys/file.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <map>
#include <thread>
#include <utility>

#include "serial_testing.h"

namespace {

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

}  // namespace

namespace winapi::serial {

Port::~Port() {
    if (fd >= 0) {
        GiveBack();
    }
    if (slot != nullptr) {
        slot->taken.store(false);
    }
}

void Port::GiveBack() {
    if (exclusive) {
        LetOutputGo(fd);
    }
    // The last reference: nobody else reads `line` now. Unchanged, it needs no setting back.
    if (keptAsFound && !SameLine(line, slot->asFound)) {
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

std::mutex g_portsMutex;

}  // namespace winapi::serial

namespace {

using winapi::serial::g_portsMutex;
using winapi::serial::Port;

// Handles are table keys, never reused. A call in progress holds its own reference, so a
// CloseHandle from another thread cannot pull the descriptor out from under it (the close then
// happens when that call returns).
std::map<std::uintptr_t, std::shared_ptr<Port>> g_ports;
std::uintptr_t g_nextHandle = 0x1000;
constexpr std::uintptr_t kHandleStep = 4;

}  // namespace

namespace winapi::serial {

std::shared_ptr<Port> Find(HANDLE h) {
    std::lock_guard<std::mutex> lock(g_portsMutex);
    auto it = g_ports.find(reinterpret_cast<std::uintptr_t>(h));
    return it == g_ports.end() ? nullptr : it->second;
}

COMMTIMEOUTS TimeoutsOf(const Port& port) {
    std::lock_guard<std::mutex> lock(g_portsMutex);
    return port.timeouts;
}

HANDLE AddPort(std::shared_ptr<Port> port) {
    std::lock_guard<std::mutex> lock(g_portsMutex);
    const std::uintptr_t key = g_nextHandle;
    g_ports.emplace(key, std::move(port));
    g_nextHandle += kHandleStep;
    return reinterpret_cast<HANDLE>(key);
}

std::shared_ptr<Port> RemovePort(HANDLE h) {
    std::lock_guard<std::mutex> lock(g_portsMutex);
    auto it = g_ports.find(reinterpret_cast<std::uintptr_t>(h));
    if (it == g_ports.end()) {
        return nullptr;
    }
    std::shared_ptr<Port> port = std::move(it->second);
    g_ports.erase(it);
    return port;
}

}  // namespace winapi::serial

namespace winapi {

std::size_t OpenHandleCount() {
    std::lock_guard<std::mutex> lock(g_portsMutex);
    return g_ports.size();
}

}  // namespace winapi
