// A small dialog for the framework's tests: push buttons, a mode group whose radios are split by a
// label, two two-radio band groups without texts, a disabled group and statics. The resources
// (template, icon, version, help text) are the ones this program registers.
#pragma once

#include <chrono>
#include <functional>
#include <vector>

#include "afxwin.h"

namespace testdialog {

constexpr UINT kDialogId = 100;
constexpr UINT kIconId = 128;

constexpr int kSearch = 1001;
constexpr int kAbout = 1002;
constexpr int kModeA = 1010;  // modes A, B, C; a label sits between A and B
constexpr int kModeB = 1011;
constexpr int kModeC = 1012;
constexpr int kBand1 = 1020;  // band 1: antennas 1 and 2, no texts
constexpr int kBand1b = 1021;
constexpr int kBand2 = 1030;
constexpr int kBand2b = 1031;
constexpr int kLocked = 1040;  // disabled
constexpr int kLockedB = 1041;
constexpr int kStatus = 1050;
constexpr int kTitle = 1051;

// Template indexes.
enum Index {
    iExit,
    iSearch,
    iAbout,
    iModeBox,
    iModeA,
    iModeLabel,
    iModeB,
    iModeC,
    iBand1,
    iBand1b,
    iBand2,
    iBand2b,
    iLocked,
    iLockedB,
    iStatus,
    iTitle,
    kControlCount
};

extern const char* const kHelpText;

class TestDialog : public CDialog {
  public:
    TestDialog() : CDialog(kDialogId) {}

    int mode = 0;
    int band1 = -1;
    int band2 = -1;
    int locked = -1;
    CString status = "Ready";

    std::vector<UINT> clicked;  // BN_CLICKED ids, in order
    std::vector<std::chrono::steady_clock::time_point> ticks;
    std::function<void(UINT id)> onTimer;
    std::function<void()> onSearch;
    HICON icon = nullptr;

    DECLARE_MESSAGE_MAP()

  protected:
    BOOL OnInitDialog() override;
    void DoDataExchange(CDataExchange* pDX) override;
    afx_msg void OnPaint();
    afx_msg void OnTimer(UINT nIDEvent);
    afx_msg void OnSearch();
    template <UINT id>
    void Clicked() {
        clicked.push_back(id);
    }
};

class TestApp : public CWinApp {
  public:
    BOOL InitInstance() override;
    int initCount = 0;

    DECLARE_MESSAGE_MAP()
};

TestApp& App();

}  // namespace testdialog
