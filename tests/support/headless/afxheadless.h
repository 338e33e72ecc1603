// A skin without a display, for tests: its loop runs posted tasks (a test posts clicks and keys as
// tasks), then due timer ticks, and otherwise sleeps until the next tick or task. Message boxes
// are recorded and answered by a test's responder. Installs itself while it lives.
#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "afxskin.h"

namespace afx {

class HeadlessSkin : public Skin {
  public:
    struct Box {
        std::string text;
        std::string caption;
        UINT type = 0;
        HWND owner = nullptr;
    };
    // Called when a box opens. The box stays open (its modal loop running) until CloseBox; a
    // responder may close it at once, post tasks that do, or leave it to a timer handler.
    using BoxResponder = std::function<void(const Box& box)>;

    struct ControlChange {
        HWND window;
        int index;
        unsigned changes;
    };
    struct IconDraw {
        int x, y;
        UINT iconId;
    };

    HeadlessSkin();
    ~HeadlessSkin() override;
    HeadlessSkin(const HeadlessSkin&) = delete;
    HeadlessSkin& operator=(const HeadlessSkin&) = delete;

    // From any thread.
    void Post(std::function<void()> task);
    // Runs the tasks posted so far and the ticks due now, without waiting.
    void RunPending();
    // Runs the loop for that long (tasks and ticks as they come).
    void RunFor(std::chrono::milliseconds duration);

    // Without a responder every box closes at once.
    void SetBoxResponder(BoxResponder responder) { responder_ = std::move(responder); }
    // Closes the innermost open box.
    void CloseBox();
    int OpenBoxCount() const { return static_cast<int>(openBoxes_.size()); }
    const std::vector<Box>& Boxes() const { return boxes_; }

    int HelpCount() const { return helpCount_; }
    const std::vector<ControlChange>& Changes() const { return changes_; }
    void ClearChanges() { changes_.clear(); }

    // What the window calls answer: IsIconic, and the client size in pixels (default:
    // NominalClientRect).
    void SetIconic(bool iconic) { iconic_ = iconic; }
    void SetClientSize(int width, int height) { clientSize_ = {width, height}; }
    // Sends WM_PAINT to the window, as an exposure would.
    void Paint(CWnd& window);
    std::optional<IconDraw> LastIconDraw() const { return lastIconDraw_; }

    bool OpenWindow(CWnd& window) override;
    void ShowWindow(CWnd& window, bool modal) override;
    void CloseWindow(CWnd& window) override;
    void ControlChanged(CWnd& window, int index, unsigned changes) override;
    bool RunModalLoop(const std::function<bool()>& done) override;
    int ShowMessageBox(CWnd* owner, const CString& text, const CString& caption,
                       UINT type) override;
    void ShowHelp(CWnd* owner) override;
    bool IsIconic(CWnd& window) override;
    RECT ClientRect(CWnd& window) override;
    HDC BeginPaint(CWnd& window) override;
    void EndPaint(CWnd& window, HDC dc) override;
    bool DrawIcon(HDC dc, int x, int y, const IconResource& icon) override;

  private:
    bool RunOneTask();
    // Runs until done() or the deadline; false when it stalled (nothing could happen).
    bool Loop(const std::function<bool()>& done,
              std::optional<std::chrono::steady_clock::time_point> deadline);

    Skin* previous_;
    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<std::function<void()>> tasks_;
    BoxResponder responder_;
    std::vector<Box> boxes_;
    std::vector<bool*> openBoxes_;  // the "closed" flags of the open boxes, innermost last
    int helpCount_ = 0;
    std::vector<ControlChange> changes_;
    bool iconic_ = false;
    std::optional<std::pair<int, int>> clientSize_;
    std::optional<IconDraw> lastIconDraw_;
};

}  // namespace afx
