// The simulated switch's service: one thread per switch reads requests from the master side of
// its pseudo-terminal, answers them (switch_protocol.cpp) as the faults let it
// (switch_faults.cpp), and tells the listeners; the public calls steer it under its lock.
#include "switch_sim.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <deque>
#include <filesystem>
#include <mutex>
#include <stdexcept>
#include <system_error>
#include <thread>

#include "sim_pty.h"
#include "switch_faults.h"
#include "switch_protocol.h"

namespace sim {

using namespace detail;

namespace {

// Runs a switch on a pseudo-terminal: a service thread waits for bytes, sorts them into frames,
// status queries and noise, queues the answers with due times and writes them when due. Nearly all
// shared state sits in Impl under one mutex, which the thread releases only while it waits and
// while listeners run. Public calls change that state or set a flag, and an eventfd wakes the
// thread when it must look again. Unplugging is done by the thread itself, which then ends; Replug
// joins it before opening a new terminal and starting another.
constexpr auto kPartialFrameLimit = std::chrono::milliseconds(200);
constexpr auto kHangUpBackoff = std::chrono::milliseconds(50);

}  // namespace

struct SimulatedSwitch::Impl {
    int master = -1;
    int slaveHold = -1;  // keeps the master from reporting hang-up while the program is away
    // An eventfd polled beside the master, so that other threads can interrupt the wait. It is
    // made once and outlives every unplug and replug.
    int wake = -1;
    std::string ttyPath;  // guarded by mu: Replug changes it

    mutable std::mutex mu;
    mutable std::condition_variable cv;
    SwitchState state;
    Faults faults;
    std::vector<Request> requests;
    std::vector<Request> noise;
    // Paths stay listed after an unplug, so links that Replug restores are removed again by the
    // next unplug or the destructor.
    std::vector<std::string> links;
    std::vector<std::string> unpluggedLinks;  // removed by the last unplug, for Replug
    Listener onRequest;
    Listener onNoise;
    bool stop = false;
    // Unplug sets this to ask; the service thread sets unplugged once the work is done, and Unplug
    // waits for that.
    bool unplugRequested = false;
    bool unplugged = false;

    // Service thread only (still guarded by mu while touched).
    std::vector<std::uint8_t> partial;
    // When the frame's first byte was read. Later bytes do not move it, so the time limit covers
    // the whole frame and not the gap between bytes.
    Clock::time_point partialStart;
    std::deque<OutByte> out;
    std::vector<std::uint8_t> held;  // answers kept back by holdAnswers
    Garbage garbage;

    std::thread thread;

    // Adds one to the eventfd's counter. Several wakes before the thread reads it merge into one,
    // which is enough because the thread rechecks the flags on each pass.
    void Wake() const {
        const std::uint64_t one = 1;
        [[maybe_unused]] ssize_t n = ::write(wake, &one, sizeof one);
    }

    // Removes the links we placed that still lead to our tty; returns those it removed.
    std::vector<std::string> RemoveLinksLocked() {
        std::vector<std::string> removed;
        for (const auto& link : links) {
            // Leave a link alone that someone else has pointed elsewhere meanwhile.
            std::error_code ec;
            // The error_code forms do not throw on a file system error: a link that cannot be
            // examined or removed is simply not reported as removed.
            if (std::filesystem::is_symlink(link, ec) &&
                std::filesystem::read_symlink(link, ec) == ttyPath &&
                std::filesystem::remove(link, ec)) {
                removed.push_back(link);
            }
        }
        return removed;
    }

    // Runs on the service thread between polls, so nothing is waiting on the master when it
    // closes. The switch's state, faults and recorded requests survive; bytes still on their way
    // in or out are lost.
    void UnplugLocked() {
        // The links go first, as udev's by-id links do: once the pty is gone its number may be
        // handed to another pseudo-terminal, which a stale link would then lead to.
        unpluggedLinks = RemoveLinksLocked();
        CloseFd(master);
        CloseFd(slaveHold);
        out.clear();
        held.clear();
        partial.clear();
        unplugged = true;
        cv.notify_all();
    }

    std::vector<std::uint8_t> Answer(const std::vector<std::uint8_t>& f) {
        std::vector<std::uint8_t> a = AnswerFrame(state, f);
        if (faults.garbage) {
            Garble(a, f[1], garbage);
        }
        return a;
    }

    void Schedule(std::vector<std::uint8_t> answer, std::size_t requestLength,
                  Clock::time_point arrived) {
        if (faults.holdAnswers) {
            held.insert(held.end(), answer.begin(), answer.end());
            return;
        }
        // Held answers are released only here, by the first answer scheduled after holdAnswers is
        // off. They go ahead of that answer, due at once, without its delay or pacing, and even
        // when the faults silence the answer itself.
        for (const std::uint8_t b : held) {
            out.push_back({b, arrived});
        }
        held.clear();
        ScheduleAnswer(faults, std::move(answer), requestLength, arrived, out);
    }

    // What one pass of the service loop saw, for the listeners once the lock is released.
    struct Seen {
        std::vector<Request> requests;
        std::vector<Request> noise;
    };

    void Record(std::vector<std::uint8_t> bytes, Clock::time_point now, Seen& seen) {
        requests.push_back({now, std::move(bytes)});
        // Listeners get a copy, because they run without the lock, when another thread may clear
        // or extend the log.
        seen.requests.push_back(requests.back());
        cv.notify_all();
    }

    // Empties bytes, so the caller can go on collecting in the same vector; an empty one leaves no
    // record.
    void RecordNoise(std::vector<std::uint8_t>& bytes, Clock::time_point now, Seen& seen) {
        if (!bytes.empty()) {
            noise.push_back({now, std::move(bytes)});
            seen.noise.push_back(noise.back());
            bytes.clear();
        }
    }

    // Returns false when the switch vanished on it.
    bool OnFrame(const std::vector<std::uint8_t>& frame, Clock::time_point now, Seen& seen) {
        // Recorded before the vanish check, so the frame that makes the switch vanish still shows
        // up in the log and reaches the listener.
        Record(frame, now, seen);
        if (faults.vanishOnNextFrame) {
            // Works once: after a Replug the next frame is answered normally.
            faults.vanishOnNextFrame = false;
            UnplugLocked();
            return false;
        }
        // A fixed reply bypasses Answer altogether, so the frame does not change the switch's
        // state and the garbage fault does not touch the reply.
        Schedule(faults.reply ? *faults.reply : Answer(frame), kFrameLength, now);
        return true;
    }

    void OnStatusQuery(Clock::time_point now, Seen& seen) {
        Record({kStatusQuery}, now, seen);
        std::uint8_t status = ComputeStatus(state);
        // The override wins when both status faults are set. Neither changes the state itself.
        if (faults.statusOverride) {
            status = *faults.statusOverride;
        } else if (faults.statusFF) {
            status = 0xFF;
        }
        Schedule({status}, 1, now);
    }

    // Returns false once the switch has vanished.
    bool Consume(const std::uint8_t* data, std::size_t n, Clock::time_point now, Seen& seen) {
        std::vector<std::uint8_t> stray;
        for (std::size_t i = 0; i < n; ++i) {
            const std::uint8_t b = data[i];
            // Inside a frame every byte is data, so an FB or FA there neither asks for the status
            // nor starts another frame.
            if (!partial.empty()) {
                partial.push_back(b);
                if (partial.size() < kFrameLength) {
                    continue;
                }
                std::vector<std::uint8_t> frame;
                // Leaves partial empty, so the byte after this frame is judged afresh.
                frame.swap(partial);
                if (!OnFrame(frame, now, seen)) {
                    return false;
                }
            } else if (b == kFrameStart) {
                // Closes the run of stray bytes before the request, so that strays on either side
                // of it are not joined into one record.
                RecordNoise(stray, now, seen);
                partial.push_back(b);
                partialStart = now;
            } else if (b == kStatusQuery) {
                RecordNoise(stray, now, seen);
                OnStatusQuery(now, seen);
            } else {
                stray.push_back(b);
            }
        }
        RecordNoise(stray, now, seen);
        return true;
    }

    // A frame not completed within the limit becomes noise; otherwise its first bytes would
    // swallow the start of the next request. Handle calls this after Consume, so bytes read in the
    // same pass can still complete the frame.
    void DropStalePartial(Clock::time_point now, Seen& seen) {
        if (!partial.empty() && now >= partialStart + kPartialFrameLimit) {
            RecordNoise(partial, now, seen);
        }
    }

    // Writes what is due; returns true when the master is full and POLLOUT is needed.
    bool Flush(Clock::time_point now) {
        std::uint8_t buf[64];
        std::size_t n = 0;
        // Stops at the first byte not yet due, so bytes leave in queue order. Any beyond 64, or
        // left over by a short write, stay queued for the next pass.
        while (n < sizeof buf && n < out.size() && out[n].due <= now) {
            buf[n] = out[n].value;
            ++n;
        }
        if (n == 0) {
            return false;
        }
        const ssize_t w = ::write(master, buf, n);
        if (w > 0) {
            out.erase(out.begin(), out.begin() + w);
            return false;
        }
        return w < 0 && (errno == EAGAIN || errno == EINTR);
    }

    // The service loop's memory of the line between passes.
    struct LineState {
        bool wantOut = false;  // the master was full: wait for POLLOUT before writing again
        Clock::time_point hangUpUntil{};  // nobody on the slave: do not poll the master till then
    };

    struct WaitPlan {
        pollfd fds[2];
        // Empty when nothing is pending: the wait then lasts until a descriptor has something to
        // report.
        std::optional<Clock::time_point> deadline;
        Clock::time_point now;
    };

    // What one wait brought: the poll's outcome and what was read from the master.
    struct Polled {
        int ready = 0;
        short masterEvents = 0;
        std::uint8_t buf[256];
        ssize_t got = 0;
        bool hangUp = false;
        Clock::time_point after;
    };

    // Picks the earliest moment at which the loop has work without new input: a partial frame
    // running out, the first queued byte falling due, or the end of a hang-up pause.
    WaitPlan PlanWait(const LineState& line) const {
        WaitPlan w{};
        w.now = Clock::now();
        auto earliest = [&w](Clock::time_point t) {
            if (!w.deadline || t < *w.deadline) {
                w.deadline = t;
            }
        };
        if (!partial.empty()) {
            earliest(partialStart + kPartialFrameLimit);
        }
        // While the master is full the front byte may be long overdue; its deadline would give a
        // zero timeout and spin the loop, so POLLOUT ends the wait instead.
        if (!out.empty() && !line.wantOut) {
            earliest(out.front().due);
        }
        const bool backingOff = w.now < line.hangUpUntil;
        if (backingOff) {
            earliest(line.hangUpUntil);
        }
        w.fds[0] = {wake, POLLIN, 0};
        // ppoll skips a negative descriptor. During the pause this keeps a standing hang-up from
        // ending each wait at once, while wake is still polled.
        w.fds[1] = {backingOff ? -1 : master,
                    static_cast<short>(POLLIN | (line.wantOut ? POLLOUT : 0)), 0};
        return w;
    }

    // Runs without the lock: only this thread touches the master while the switch is plugged.
    Polled WaitAndRead(WaitPlan& w) const {
        timespec ts{};
        timespec* tsp = nullptr;
        if (w.deadline) {
            // A deadline already past becomes zero, as ppoll refuses a negative time. 1.25 s left
            // splits into 1 s and 250,000,000 ns.
            const auto left = std::max(*w.deadline - w.now, Clock::duration::zero());
            const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(left).count();
            ts.tv_sec = static_cast<time_t>(ns / 1'000'000'000);
            ts.tv_nsec = static_cast<long>(ns % 1'000'000'000);
            tsp = &ts;
        }
        Polled p;
        p.ready = ::ppoll(w.fds, 2, tsp, nullptr);
        if (p.ready > 0 && (w.fds[0].revents & POLLIN)) {
            std::uint64_t v;
            // Resets the counter to zero; left unread, it would make every later poll return at
            // once.
            [[maybe_unused]] ssize_t r = ::read(wake, &v, sizeof v);
        }
        if (p.ready > 0 && w.fds[1].fd >= 0) {
            p.masterEvents = w.fds[1].revents;
            // Input is read before a hang-up is considered, so bytes sent just before it are not
            // lost.
            if (p.masterEvents & POLLIN) {
                p.got = ::read(master, p.buf, sizeof p.buf);
                if (p.got < 0 && errno != EAGAIN && errno != EINTR) {
                    p.hangUp = true;
                }
            } else if (p.masterEvents & (POLLHUP | POLLERR | POLLNVAL)) {
                p.hangUp = true;
            }
        }
        // Taken after the read, this serves as the arrival time of all bytes in this pass.
        p.after = Clock::now();
        return p;
    }

    // Returns false once the switch has vanished.
    bool Handle(const Polled& p, LineState& line, Seen& seen) {
        if (p.hangUp) {
            line.hangUpUntil = p.after + kHangUpBackoff;
        }
        if (p.masterEvents & POLLOUT) {
            line.wantOut = false;
        }
        // Input that was read while a stop or an unplug was being asked for is discarded, so no
        // request is answered after it.
        if (p.got > 0 && !stop && !unplugRequested &&
            !Consume(p.buf, static_cast<std::size_t>(p.got), p.after, seen)) {
            return false;
        }
        DropStalePartial(p.after, seen);
        // Comes after Consume so that an answer without delay goes out in the pass that read its
        // request. A full master is not tried again until POLLOUT has cleared wantOut.
        if (!line.wantOut && master >= 0) {
            line.wantOut = Flush(p.after);
        }
        return true;
    }

    // Calls the listeners with the lock released, so that they may call back into the switch.
    void Report(const Seen& seen, std::unique_lock<std::mutex>& lk) {
        if (seen.requests.empty() && seen.noise.empty()) {
            return;
        }
        // Copied under the lock, since OnRequest and OnNoise may replace them while it is
        // released. Within a pass, listeners hear of all requests before any noise.
        const Listener req = onRequest;
        const Listener noi = onNoise;
        lk.unlock();
        for (const auto& r : seen.requests) {
            if (req) {
                req(r);
            }
        }
        for (const auto& r : seen.noise) {
            if (noi) {
                noi(r);
            }
        }
        // Run expects to hold the lock again when this returns.
        lk.lock();
    }

    void Run() {
        LineState line;
        std::unique_lock lk(mu);
        for (;;) {
            if (stop) {
                return;
            }
            if (unplugRequested) {
                UnplugLocked();
                return;
            }
            WaitPlan w = PlanWait(line);
            lk.unlock();
            const Polled p = WaitAndRead(w);
            lk.lock();
            Seen seen;
            const bool alive = Handle(p, line, seen);
            // Comes before the alive check so that the listener also hears of the frame on which
            // the switch vanished.
            Report(seen, lk);
            if (!alive) {
                return;
            }
        }
    }
};

SimulatedSwitch::SimulatedSwitch() : impl_(std::make_unique<Impl>()) {
    Impl& m = *impl_;
    Pty pty = OpenPty();
    m.wake = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    if (m.wake < 0) {
        const std::runtime_error e = SysError("eventfd");
        // Pty has no destructor, so both descriptors must be closed by hand here.
        CloseFd(pty.slaveHold);
        CloseFd(pty.master);
        throw e;
    }
    m.master = pty.master;
    m.slaveHold = pty.slaveHold;
    m.ttyPath = pty.path;
    // Started last, because Run uses the descriptors and the path as soon as it begins.
    m.thread = std::thread([&m] { m.Run(); });
}

SimulatedSwitch::~SimulatedSwitch() {
    {
        std::lock_guard lk(impl_->mu);
        impl_->stop = true;
    }
    // The lock is released before the join, as the thread needs it to see stop. The descriptors
    // close only after the join, since until then the thread may be polling them.
    impl_->Wake();
    if (impl_->thread.joinable()) {
        impl_->thread.join();
    }
    CloseFd(impl_->master);
    CloseFd(impl_->slaveHold);
    CloseFd(impl_->wake);
    std::lock_guard lk(impl_->mu);
    impl_->RemoveLinksLocked();
}

std::string SimulatedSwitch::TtyPath() const {
    std::lock_guard lk(impl_->mu);
    return impl_->ttyPath;
}

// Opens the terminal's slave side to count the bytes the switch has sent and the program has not
// yet read; -1 if it cannot be opened.
int SimulatedSwitch::BytesWaiting() const {
    const int fd = open(TtyPath().c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    int n = -1;
    if (fd >= 0) {
        ioctl(fd, FIONREAD, &n);
        close(fd);
    }
    return n;
}

std::string SimulatedSwitch::PlaceInPortDir(const std::string& dir, int n) {
    const std::filesystem::path link = std::filesystem::path(dir) / ("com" + std::to_string(n));
    // TtyPath takes the lock itself, and the mutex is not recursive, so this must come before the
    // lock below.
    PlaceLink(link, TtyPath());
    std::lock_guard lk(impl_->mu);
    // Placing the same link again replaces it on disk but keeps one entry.
    if (std::find(impl_->links.begin(), impl_->links.end(), link.string()) == impl_->links.end()) {
        impl_->links.push_back(link.string());
    }
    return link.string();
}

SwitchState SimulatedSwitch::State() const {
    std::lock_guard lk(impl_->mu);
    return impl_->state;
}

void SimulatedSwitch::SetState(const SwitchState& state) {
    std::lock_guard lk(impl_->mu);
    impl_->state = state;
}

void SimulatedSwitch::SetBand(std::uint8_t bandCode) {
    std::lock_guard lk(impl_->mu);
    impl_->state.bandCode = bandCode;
}

Faults SimulatedSwitch::GetFaults() const {
    std::lock_guard lk(impl_->mu);
    return impl_->faults;
}

void SimulatedSwitch::SetFaults(const Faults& faults) {
    // Checked before anything is stored, so a refused reply leaves the old faults in force. New
    // faults shape answers scheduled from now on; queued bytes keep their due times.
    if (faults.reply && (faults.reply->empty() || faults.reply->size() > kFrameLength)) {
        throw std::invalid_argument("a reply is 1 to 8 bytes");
    }
    {
        std::lock_guard lk(impl_->mu);
        impl_->faults = faults;
    }
    impl_->Wake();
}

void SimulatedSwitch::Unplug() {
    std::unique_lock lk(impl_->mu);
    if (impl_->unplugged) {
        return;
    }
    impl_->unplugRequested = true;
    impl_->Wake();
    // The wait releases the lock so that the service thread can do the work. The condition matters
    // because each recorded request notifies the same variable.
    impl_->cv.wait(lk, [this] { return impl_->unplugged; });
}

bool SimulatedSwitch::Unplugged() const {
    std::lock_guard lk(impl_->mu);
    return impl_->unplugged;
}

// Does nothing unless the switch is unplugged. If OpenPty throws, it is still unplugged with its
// links remembered, so Replug can be called again.
void SimulatedSwitch::Replug() {
    Impl& m = *impl_;
    if (!Unplugged()) {
        return;
    }
    // Once unplugged the service thread ends of its own; a new one serves the new terminal.
    if (m.thread.joinable()) {
        // Joined without the lock, which the old thread may still need to finish its last Report.
        m.thread.join();
    }
    const Pty pty = OpenPty();
    std::vector<std::string> relink;
    std::string tty;
    {
        std::lock_guard lk(m.mu);
        m.master = pty.master;
        m.slaveHold = pty.slaveHold;
        m.ttyPath = pty.path;
        m.unplugRequested = false;
        m.unplugged = false;
        relink.swap(m.unpluggedLinks);
        tty = m.ttyPath;
    }
    m.thread = std::thread([&m] { m.Run(); });
    for (const auto& link : relink) {
        PlaceLink(link, tty);
    }
}

std::vector<Request> SimulatedSwitch::Requests() const {
    std::lock_guard lk(impl_->mu);
    return impl_->requests;
}

std::size_t SimulatedSwitch::RequestCount() const {
    std::lock_guard lk(impl_->mu);
    return impl_->requests.size();
}

void SimulatedSwitch::ClearRequests() {
    std::lock_guard lk(impl_->mu);
    impl_->requests.clear();
    impl_->noise.clear();
}

// Counts everything recorded since the last ClearRequests, not just new arrivals: with two
// recorded, asking for 2 returns at once and asking for 3 waits for one more. Returns false on
// timeout.
bool SimulatedSwitch::WaitForRequests(std::size_t n, std::chrono::milliseconds timeout) const {
    std::unique_lock lk(impl_->mu);
    return impl_->cv.wait_for(lk, timeout, [&] { return impl_->requests.size() >= n; });
}

// The status the state calls for, leaving out statusOverride and statusFF, so it can differ from
// the byte sent.
std::uint8_t SimulatedSwitch::StatusByte() const {
    std::lock_guard lk(impl_->mu);
    return ComputeStatus(impl_->state);
}

std::vector<Request> SimulatedSwitch::Noise() const {
    std::lock_guard lk(impl_->mu);
    return impl_->noise;
}

// A report already under way uses its own copy, so the previous listener may still be called
// shortly after this returns.
void SimulatedSwitch::OnRequest(Listener listener) {
    std::lock_guard lk(impl_->mu);
    impl_->onRequest = std::move(listener);
}

void SimulatedSwitch::OnNoise(Listener listener) {
    std::lock_guard lk(impl_->mu);
    impl_->onNoise = std::move(listener);
}

}  // namespace sim
