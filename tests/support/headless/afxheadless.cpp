/*
 * Runs dialogs without a display: tasks, timers and message boxes are served by loops on the
 * calling thread, while help requests, control changes and icon draws are merely recorded. Post
 * may be called from another thread, since a mutex guards the queue and a condition variable wakes
 * a sleeping loop. RunFor, RunModalLoop and an open message box all wait in Loop.
 */
#include "afxheadless.h"

#include <cstdio>

namespace afx {

namespace {

// The one device context of a headless paint; DrawIcon only records.
HDC const kPaintContext = reinterpret_cast<HDC>(static_cast<std::uintptr_t>(0x30000));

}  // namespace

// SetSkin hands back the skin it replaces, and the destructor restores it, so nested skins must be
// destroyed in reverse order.
HeadlessSkin::HeadlessSkin() : previous_(SetSkin(this)) {}

HeadlessSkin::~HeadlessSkin() {
    SetSkin(previous_);
}

void HeadlessSkin::Post(std::function<void()> task) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        tasks_.push_back(std::move(task));
    }
    wake_.notify_one();
}

bool HeadlessSkin::RunOneTask() {
    std::function<void()> task;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (tasks_.empty()) {
            return false;
        }
        task = std::move(tasks_.front());
        tasks_.pop_front();
    }
    // Runs with the mutex released, so the task may itself call Post or enter a nested loop.
    task();
    return true;
}

void HeadlessSkin::RunPending() {
    std::size_t queued = 0;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        queued = tasks_.size();
    }
    // Only the tasks that were there: a task that posts another must not keep this going.
    for (std::size_t i = 0; i < queued && RunOneTask(); ++i) {
    }
    while (DeliverDueTimer()) {
    }
}

void HeadlessSkin::RunFor(std::chrono::milliseconds duration) {
    Loop([] { return false; }, std::chrono::steady_clock::now() + duration);
}

bool HeadlessSkin::RunModalLoop(const std::function<bool()>& done) {
    return Loop(done, std::nullopt);
}

bool HeadlessSkin::Loop(const std::function<bool()>& done,
                        std::optional<std::chrono::steady_clock::time_point> deadline) {
    while (!done()) {
        // Posted work first; ticks only when nothing else waits.
        if (RunOneTask()) {
            continue;
        }
        const auto now = TimerClock::now();
        if (deadline && now >= *deadline) {
            return true;
        }
        if (DeliverDueTimer(now)) {
            continue;
        }
        std::optional<TimerClock::time_point> until;
        if (const auto wait = TimeToNextTimer(now)) {
            until = now + *wait;
        }
        // Sleeps until the next timer or the deadline, whichever is earlier.
        if (deadline && (!until || *deadline < *until)) {
            until = deadline;
        }
        std::unique_lock<std::mutex> lock(mutex_);
        // Checked again under the lock: a task posted since RunOneTask has already sent its
        // wake-up, and waiting now would sleep through it.
        if (!tasks_.empty()) {
            continue;
        }
        if (!until) {
            return false;  // no task, no timer, no deadline: nothing can make done() hold
        }
        wake_.wait_until(lock, *until);
    }
    return true;
}

// Closes the box opened last. Each entry points at a flag local to the ShowMessageBox call that
// waits on it.
void HeadlessSkin::CloseBox() {
    if (openBoxes_.empty()) {
        return;
    }
    *openBoxes_.back() = true;
    openBoxes_.pop_back();
}

int HeadlessSkin::ShowMessageBox(CWnd* owner, const CString& text, const CString& caption,
                                 UINT type) {
    Box box{text.str(), caption.str(), type, owner != nullptr ? owner->m_hWnd : nullptr};
    boxes_.push_back(box);
    bool closed = false;
    openBoxes_.push_back(&closed);
    if (responder_) {
        // A copy, so the responder can be replaced while it runs.
        const BoxResponder responder = responder_;
        responder(box);
    } else {
        // With no responder set, the box closes at once and nothing blocks.
        CloseBox();
    }
    if (!closed && !Loop([&] { return closed; }, std::nullopt)) {
        std::fprintf(stderr, "headless message box \"%s\" left open with nothing to close it\n",
                     box.text.c_str());
        // The flag is about to go out of scope, so its pointer must leave the list before the
        // return.
        std::erase(openBoxes_, &closed);
    }
    return IDOK;
}

void HeadlessSkin::ShowHelp(CWnd* /*owner*/) {
    ++helpCount_;
}

bool HeadlessSkin::OpenWindow(CWnd& /*window*/) {
    return true;
}

void HeadlessSkin::ShowWindow(CWnd& /*window*/, bool /*modal*/) {}

void HeadlessSkin::CloseWindow(CWnd& /*window*/) {}

void HeadlessSkin::ControlChanged(CWnd& window, int index, unsigned changes) {
    changes_.push_back({window.m_hWnd, index, changes});
}

bool HeadlessSkin::IsIconic(CWnd& /*window*/) {
    return iconic_;
}

RECT HeadlessSkin::ClientRect(CWnd& window) {
    // A size set by the test takes precedence over the nominal one.
    if (clientSize_) {
        return RECT{0, 0, clientSize_->first, clientSize_->second};
    }
    return NominalClientRect(window);
}

void HeadlessSkin::Paint(CWnd& window) {
    window.WindowProc(WM_PAINT, 0, 0);
}

HDC HeadlessSkin::BeginPaint(CWnd& /*window*/) {
    return kPaintContext;
}

void HeadlessSkin::EndPaint(CWnd& /*window*/, HDC /*dc*/) {}

bool HeadlessSkin::DrawIcon(HDC /*dc*/, int x, int y, const IconResource& icon) {
    lastIconDraw_ = IconDraw{x, y, icon.id};
    return true;
}

}  // namespace afx
