// The terminal skin on a pseudo-terminal: curses really runs on it, keys and mouse reports go in
// as the terminal would send them (xterm), and the terminal's settings must come back as they
// were. Checks of the screen happen on the dialog's own thread, in its handlers.
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "afxmodel.h"
#include "afxtui.h"
#include "leak_check.h"
#include "test_dialog.h"
#include "tui_test_access.h"

namespace {

namespace td = testdialog;
namespace tui = afx::tui;
using namespace std::chrono_literals;

class PseudoTerminal {
  public:
    PseudoTerminal(int cols, int rows) {
        master_ = posix_openpt(O_RDWR | O_NOCTTY);
        EXPECT_GE(master_, 0);
        EXPECT_EQ(grantpt(master_), 0);
        EXPECT_EQ(unlockpt(master_), 0);
        slave_ = open(ptsname(master_), O_RDWR | O_NOCTTY);
        EXPECT_GE(slave_, 0);
        Resize(cols, rows);
        tcgetattr(slave_, &initial_);
        // Curses' output must go somewhere, or its writes block once the buffer is full.
        drain_ = std::thread([this] {
            char buffer[4096];
            std::string seen;  // enough of the output to find a sequence split between reads
            while (!stop_) {
                pollfd p{master_, POLLIN, 0};
                if (poll(&p, 1, 20) <= 0) {
                    continue;
                }
                const ssize_t n = read(master_, buffer, sizeof buffer);
                if (n <= 0) {
                    break;
                }
                seen.append(buffer, static_cast<std::size_t>(n));
                if (seen.find(kMouseOn) != std::string::npos) {
                    mouseOn_ = true;
                }
                seen.erase(0, seen.size() > kMouseOn.size() ? seen.size() - kMouseOn.size() : 0);
            }
        });
    }

    ~PseudoTerminal() {
        StopDrain();
        if (master_ >= 0) {
            close(master_);
        }
        close(slave_);
    }

    tui::Terminal Terminal() const { return {slave_, slave_, "xterm"}; }
    const termios& Initial() const { return initial_; }
    termios Now() const {
        termios t{};
        tcgetattr(slave_, &t);
        return t;
    }

    void Resize(int cols, int rows) {
        winsize size{};
        size.ws_col = static_cast<unsigned short>(cols);
        size.ws_row = static_cast<unsigned short>(rows);
        ioctl(master_, TIOCSWINSZ, &size);
    }

    // Until curses has the terminal in cbreak mode, typed bytes would meet the line discipline.
    bool WaitForCurses() const {
        return WaitFor([this] { return (Now().c_lflag & ICANON) == 0; });
    }

    // A terminal sends mouse reports once curses has asked for them (xterm's XM, SGR reports):
    // that comes with the first drawing of the dialog, after curses set up its mouse.
    bool WaitForMouseReporting() const {
        return WaitFor([this] { return mouseOn_.load(); });
    }

    void Type(std::string_view bytes) const {
        if (master_ < 0) {
            return;  // hung up
        }
        ASSERT_EQ(write(master_, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
        // An Esc alone must stand apart from what follows, or it starts a sequence.
        std::this_thread::sleep_for(bytes == "\x1b" ? 150ms : 20ms);
    }

    // The program's side of the line goes away, as when an SSH connection drops.
    void HangUp() {
        StopDrain();
        close(master_);
        master_ = -1;
    }

    static bool WaitFor(const std::function<bool()>& condition) {
        const auto deadline = std::chrono::steady_clock::now() + 10s;
        while (!condition()) {
            if (std::chrono::steady_clock::now() > deadline) {
                return false;
            }
            std::this_thread::sleep_for(5ms);
        }
        return true;
    }

  private:
    void StopDrain() {
        stop_ = true;
        if (drain_.joinable()) {
            drain_.join();
        }
    }

    static constexpr std::string_view kMouseOn = "\x1b[?1006;1000h";

    int master_ = -1;
    int slave_ = -1;
    termios initial_{};
    std::atomic<bool> stop_{false};
    std::atomic<bool> mouseOn_{false};
    std::thread drain_;
};

// Types beside the dialog's loop. A script that stops short (a failed check) leaves the dialog
// running: Esc keys then end it, so that the test fails rather than hangs.
class Script {
  public:
    Script(PseudoTerminal& pty, std::function<void()> body)
        : thread_([this, &pty, body = std::move(body)] {
              body();
              for (int i = 0; i < 40 && !finished_; ++i) {
                  pty.Type("\x1b");
              }
          }) {}
    ~Script() { Finish(); }

    void Finish() {
        finished_ = true;
        if (thread_.joinable()) {
            thread_.join();
        }
    }

  private:
    std::atomic<bool> finished_{false};
    std::thread thread_;
};

bool SameSettings(const termios& a, const termios& b) {
    return a.c_iflag == b.c_iflag && a.c_oflag == b.c_oflag && a.c_cflag == b.c_cflag &&
           a.c_lflag == b.c_lflag && std::equal(std::begin(a.c_cc), std::end(a.c_cc), b.c_cc);
}

std::string ScreenText(const tui::Grid& grid) {
    std::string text;
    for (int r = 0; r < grid.Rows(); ++r) {
        text += grid.Text(r) + "\n";
    }
    return text;
}

bool Shows(const std::string& screen, std::string_view what) {
    return screen.find(what) != std::string::npos;
}

// An xterm mouse report (SGR) of the left button at a screen cell.
std::string Mouse(tui::CellRect at, bool press) {
    return "\x1b[<0;" + std::to_string(at.col + 1) + ";" + std::to_string(at.row + 1) +
           (press ? "M" : "m");
}

// Where a control of the test dialog is on a screen of that size.
tui::CellRect ControlCell(const afx::ControlModel& model, int index, int cols, int rows) {
    const tui::DialogLayout layout = tui::LayoutDialog(model);
    const tui::CellRect frame = tui::WindowFrame(layout, {cols, rows});
    tui::CellRect r = layout.controls[static_cast<std::size_t>(index)];
    r.col += frame.col + 1;
    r.row += frame.row + 1;
    return r;
}

// The test dialog with a timer from the start.
class TickingDialog : public td::TestDialog {
  protected:
    BOOL OnInitDialog() override {
        const BOOL focus = TestDialog::OnInitDialog();
        SetTimer(7, 20);
        return focus;
    }
};

TEST(TerminalSkin, KeysDriveTheDialogAndTheTerminalComesBackAsItWas) {
    PseudoTerminal pty(80, 24);
    const std::size_t fds = testsupport::OpenFdCount();
    tui::TerminalSkin skin(pty.Terminal());
    td::TestDialog dlg;
    tui::Grid atSearch;
    dlg.onSearch = [&] { atSearch = testsupport::Screen(skin); };
    Script script(pty, [&] {
        ASSERT_TRUE(pty.WaitForCurses());
        pty.Type("\t");      // Exit -> Search
        pty.Type("\r");      // clicks the focused button
        pty.Type("\x1bOB");  // Down: the cursor to About, the focus stays
        pty.Type(" ");       // clicks under the cursor, which gives About the focus
        pty.Type("\r");
        pty.Type("\x1bx");  // Alt+X is no Esc
        pty.Type("\r");
        pty.Type("\x1b");
    });
    EXPECT_EQ(dlg.DoModal(), IDCANCEL);
    script.Finish();

    EXPECT_EQ(dlg.clicked, (std::vector<UINT>{td::kSearch, td::kAbout, td::kAbout, td::kAbout}));
    // On the screen when the handler ran: the focus (and the cursor with it) on Search.
    const afx::ControlModel shape(*afx::FindDialogTemplate(td::kDialogId));
    const tui::CellRect search = ControlCell(shape, td::iSearch, 80, 24);
    EXPECT_TRUE(
        Shows(ScreenText(atSearch), "│ │                              │  [  Search   ]  │"));
    for (int c = search.col; c < search.Right(); ++c) {
        EXPECT_EQ(atSearch.At({c, search.row}).attr & (tui::kReverse | tui::kCursor),
                  tui::kReverse | tui::kCursor);
    }
    EXPECT_FALSE(testsupport::Running(skin));
    EXPECT_TRUE(SameSettings(pty.Now(), pty.Initial()));
    EXPECT_EQ(testsupport::OpenFdCount(), fds);
}

TEST(TerminalSkin, MouseClicksAreAPressAndAReleaseOnOneControl) {
    PseudoTerminal pty(80, 24);
    tui::TerminalSkin skin(pty.Terminal());
    td::TestDialog dlg;
    const afx::ControlModel shape(*afx::FindDialogTemplate(td::kDialogId));
    const auto cell = [&](int index) { return ControlCell(shape, index, 80, 24); };
    tui::CellRect modeCText = cell(td::iModeC);
    modeCText.col += 7;  // on its text, not its circle
    Script script(pty, [&] {
        ASSERT_TRUE(pty.WaitForMouseReporting());
        pty.Type(Mouse(cell(td::iSearch), true) + Mouse(cell(td::iSearch), false));
        pty.Type(Mouse(modeCText, true) + Mouse(modeCText, false));
        // Pressed on one control, let go on another: no click.
        pty.Type(Mouse(cell(td::iModeA), true) + Mouse(cell(td::iModeB), false));
        // Disabled, and a label: no click.
        pty.Type(Mouse(cell(td::iLocked), true) + Mouse(cell(td::iLocked), false));
        pty.Type(Mouse(cell(td::iStatus), true) + Mouse(cell(td::iStatus), false));
        pty.Type("\x1b");
    });
    EXPECT_EQ(dlg.DoModal(), IDCANCEL);
    script.Finish();
    EXPECT_EQ(dlg.clicked, (std::vector<UINT>{td::kSearch, td::kModeC}));
    EXPECT_TRUE(SameSettings(pty.Now(), pty.Initial()));
}

TEST(TerminalSkin, BoxesRunModalLoopsWhileTimersTickAndTheDialogIsRedrawn) {
    PseudoTerminal pty(80, 24);
    tui::TerminalSkin skin(pty.Terminal());
    td::TestDialog dlg;
    std::atomic<bool> boxSeen{false};
    std::atomic<bool> helpSeen{false};
    std::atomic<bool> boxReturned{false};
    std::string boxScreen;
    std::string helpScreen;
    int ticks = 0;
    dlg.onSearch = [&] {
        dlg.SetTimer(7, 20);
        AfxMessageBox("Switch not found", MB_OK | MB_ICONEXCLAMATION);
        boxReturned = true;
    };
    dlg.onTimer = [&](UINT) {
        dlg.Model()->SetText(td::iStatus, "Tick " + std::to_string(++ticks));
        const std::string screen = ScreenText(testsupport::Screen(skin));
        if (!boxSeen && ticks >= 3 && Shows(screen, "Switch not found")) {
            boxScreen = screen;
            boxSeen = true;
        }
        if (!helpSeen && Shows(screen, "Version 1.0.0.1")) {
            helpScreen = screen;
            helpSeen = true;
        }
    };
    Script script(pty, [&] {
        ASSERT_TRUE(pty.WaitForCurses());
        pty.Type("\t\r");
        ASSERT_TRUE(PseudoTerminal::WaitFor([&] { return boxSeen.load(); }));
        pty.Type("\r");
        ASSERT_TRUE(PseudoTerminal::WaitFor([&] { return boxReturned.load(); }));
        pty.Type("\x1bOP");  // F1
        ASSERT_TRUE(PseudoTerminal::WaitFor([&] { return helpSeen.load(); }));
        pty.Type("q");
        pty.Type("\x1b");
    });
    EXPECT_EQ(dlg.DoModal(), IDCANCEL);
    script.Finish();

    const std::string caption = std::string("┌ ") + AfxGetAppName() + " ─";
    EXPECT_TRUE(Shows(boxScreen, caption)) << boxScreen;
    EXPECT_TRUE(Shows(boxScreen, "!  Switch not found")) << boxScreen;
    EXPECT_TRUE(Shows(boxScreen, "[ OK ]")) << boxScreen;
    EXPECT_TRUE(Shows(boxScreen, "│ Tick 3")) << boxScreen;  // the dialog behind, up to date
    EXPECT_TRUE(Shows(helpScreen, "│ Test switch")) << helpScreen;
    EXPECT_TRUE(Shows(helpScreen, "│ Pick an antenna for each band.")) << helpScreen;
    EXPECT_TRUE(Shows(helpScreen, "Esc: close")) << helpScreen;
    // The terminal's keys, as the README has them, and the version once.
    for (const char* key :
         {"│ Tab, Shift+Tab  move the focus", "│ arrow keys      move the cursor",
          "│ Space           clicks", "│ Enter           clicks",
          "│ Esc             ends the program", "│ F1              help", "│ mouse           "}) {
        EXPECT_TRUE(Shows(helpScreen, key)) << key << "\n" << helpScreen;
    }
    std::size_t versions = 0;
    for (std::size_t at = helpScreen.find("1.0.0.1"); at != std::string::npos;
         at = helpScreen.find("1.0.0.1", at + 1)) {
        ++versions;
    }
    EXPECT_EQ(versions, 1u) << helpScreen;
    EXPECT_EQ(dlg.clicked, (std::vector<UINT>{td::kSearch}));
    EXPECT_TRUE(SameSettings(pty.Now(), pty.Initial()));
}

TEST(TerminalSkin, TooSmallTerminalWaitsForALargerOneWhileTimersTick) {
    PseudoTerminal pty(80, 12);
    tui::TerminalSkin skin(pty.Terminal());
    TickingDialog dlg;
    std::atomic<int> ticks{0};
    std::atomic<bool> large{false};
    std::string smallScreen;
    dlg.onTimer = [&](UINT) {
        const std::string screen = ScreenText(testsupport::Screen(skin));
        if (ticks == 5) {
            smallScreen = screen;
        }
        large = Shows(screen, "Test switch");
        ++ticks;
    };
    const pthread_t loop = pthread_self();
    Script script(pty, [&] {
        ASSERT_TRUE(pty.WaitForCurses());
        pty.Type("\t\r");  // ignored while it does not fit
        ASSERT_TRUE(PseudoTerminal::WaitFor([&] { return ticks > 5; }));
        pty.Resize(80, 24);
        pthread_kill(loop, SIGWINCH);
        ASSERT_TRUE(PseudoTerminal::WaitFor([&] { return large.load(); }));
        pty.Type("\t\r");
        pty.Type("\x1b");
    });
    EXPECT_EQ(dlg.DoModal(), IDCANCEL);
    script.Finish();
    EXPECT_EQ(smallScreen,
              "Terminal too small: 52 x 18 needed, 80 x 12 here. Enlarge it; Esc or q ends.\n" +
                  std::string(11, '\n'));
    EXPECT_EQ(dlg.clicked, (std::vector<UINT>{td::kSearch}));
}

// Esc or q on a screen too small for the dialog ends it, also from under a message box, and
// boxes asked for afterwards do not open. When the key does nothing, the script enlarges the
// screen so that its Esc keys can end the test.
TEST(TerminalSkin, EscOrQEndsATooSmallTerminal) {
    struct Case {
        const char* label;
        const char* key;
        bool box;  // the key comes while a message box is open
    };
    const Case cases[] = {
        {"Esc", "\x1b", false},
        {"q", "q", false},
        {"Q", "Q", false},
        {"Esc under a box", "\x1b", true},
        {"q under a box", "q", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        PseudoTerminal pty(60, 12);
        tui::TerminalSkin skin(pty.Terminal());
        TickingDialog dlg;
        std::atomic<bool> ready{!c.box};
        std::atomic<bool> enlarged{false};
        std::atomic<bool> ended{false};
        std::vector<int> boxes;  // what each box returned, in order
        bool inBox = false;
        dlg.onTimer = [&](UINT) {
            if (!c.box || inBox || !boxes.empty()) {
                return;
            }
            inBox = true;
            ready = true;
            boxes.push_back(AfxMessageBox("First", MB_OK));
            boxes.push_back(AfxMessageBox("Second", MB_OK));
        };
        const pthread_t loop = pthread_self();
        Script script(pty, [&] {
            ASSERT_TRUE(pty.WaitForCurses());
            ASSERT_TRUE(PseudoTerminal::WaitFor([&] { return ready.load(); }));
            pty.Type(c.key);
            const auto until = std::chrono::steady_clock::now() + 3s;
            while (!ended && std::chrono::steady_clock::now() < until) {
                std::this_thread::sleep_for(5ms);
            }
            if (!ended) {
                enlarged = true;
                pty.Resize(80, 24);
                pthread_kill(loop, SIGWINCH);
            }
        });
        EXPECT_EQ(dlg.DoModal(), IDCANCEL);
        ended = true;
        script.Finish();
        EXPECT_FALSE(enlarged) << "the key did not end it";
        EXPECT_TRUE(dlg.clicked.empty());
        if (c.box) {
            EXPECT_EQ(boxes, (std::vector<int>{IDOK, IDOK}));
        }
        EXPECT_FALSE(testsupport::Running(skin));
        EXPECT_TRUE(SameSettings(pty.Now(), pty.Initial()));
    }
}

TEST(TerminalSkin, HangUpClosesTheDialogAsItsCloseBoxWould) {
    PseudoTerminal pty(80, 24);
    tui::TerminalSkin skin(pty.Terminal());
    td::TestDialog dlg;
    Script script(pty, [&] {
        ASSERT_TRUE(pty.WaitForCurses());
        pty.HangUp();
    });
    EXPECT_EQ(dlg.DoModal(), IDCANCEL);
    script.Finish();
    EXPECT_FALSE(testsupport::Running(skin));
}

}  // namespace
