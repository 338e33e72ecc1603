// The application-framework subset the utility is written against: application object, modal
// dialog, data exchange, message maps, timers, message boxes and painting. The state of a dialog's
// controls lives in a ControlModel (afxmodel.h); a skin (Qt window, terminal, or the headless one
// of the tests) draws the model and feeds input back to it.
#pragma once

#include <cstdint>
#include <memory>

#include "afxresource.h"
#include "afxstr.h"
#include "winapi.h"

#define afx_msg
using INT_PTR = std::intptr_t;

int AfxMessageBox(LPCSTR lpszText, UINT nType = MB_OK, UINT nIDHelp = 0);

class CWinApp;
CWinApp* AfxGetApp();
// The module's resource handle (there is one module: the program).
HINSTANCE AfxGetResourceHandle();
// The application name: the executable's file name without extension.
const char* AfxGetAppName();

// ---- Message maps ------------------------------------------------------------------------------

class CCmdTarget;
using AFX_PMSG = LRESULT (*)(CCmdTarget* target, WPARAM wParam, LPARAM lParam);

struct AFX_MSGMAP_ENTRY {
    UINT nMessage;  // WM_...
    UINT nCode;     // notification code for WM_COMMAND (BN_CLICKED = 0 also stands for a command)
    UINT nID;       // control or command id for WM_COMMAND; 0 otherwise
    AFX_PMSG pfn;   // nullptr ends the table
};

struct AFX_MSGMAP {
    const AFX_MSGMAP* (*pfnGetBaseMap)();
    const AFX_MSGMAP_ENTRY* lpEntries;
};

class CCmdTarget {
  public:
    CCmdTarget() = default;
    CCmdTarget(const CCmdTarget&) = delete;
    CCmdTarget& operator=(const CCmdTarget&) = delete;
    virtual ~CCmdTarget() = default;

    virtual const AFX_MSGMAP* GetMessageMap() const;
    static const AFX_MSGMAP* GetThisMessageMap();

    // Looks the message up in this object's maps, derived class first; true when an entry took it.
    bool DispatchMessage(UINT message, WPARAM wParam, LPARAM lParam, LRESULT* result);
};

#define DECLARE_MESSAGE_MAP()                     \
  public:                                         \
    static const AFX_MSGMAP* GetThisMessageMap(); \
    const AFX_MSGMAP* GetMessageMap() const override;

#define BEGIN_MESSAGE_MAP(theClass, baseClass)          \
    const AFX_MSGMAP* theClass::GetMessageMap() const { \
        return GetThisMessageMap();                     \
    }                                                   \
    const AFX_MSGMAP* theClass::GetThisMessageMap() {   \
        using ThisClass [[maybe_unused]] = theClass;    \
        using TheBaseClass = baseClass;                 \
        static const AFX_MSGMAP_ENTRY messageEntries[] = {
#define END_MESSAGE_MAP()                                                                        \
    { 0, 0, 0, nullptr }                                                                         \
    }                                                                                            \
    ;                                                                                            \
    static const AFX_MSGMAP messageMap = {&TheBaseClass::GetThisMessageMap, &messageEntries[0]}; \
    return &messageMap;                                                                          \
    }

#define ON_WM_PAINT()                                               \
    {WM_PAINT, 0, 0, [](CCmdTarget* t, WPARAM, LPARAM) -> LRESULT { \
         static_cast<ThisClass*>(t)->OnPaint();                     \
         return 0;                                                  \
     }},
#define ON_WM_QUERYDRAGICON()                                                             \
    {WM_QUERYDRAGICON, 0, 0, [](CCmdTarget* t, WPARAM, LPARAM) -> LRESULT {               \
         return reinterpret_cast<LRESULT>(static_cast<ThisClass*>(t)->OnQueryDragIcon()); \
     }},
#define ON_WM_TIMER()                                                 \
    {WM_TIMER, 0, 0, [](CCmdTarget* t, WPARAM w, LPARAM) -> LRESULT { \
         static_cast<ThisClass*>(t)->OnTimer(static_cast<UINT>(w));   \
         return 0;                                                    \
     }},
#define ON_BN_CLICKED(id, memberFxn)                                                               \
    {WM_COMMAND, BN_CLICKED, static_cast<UINT>(id), [](CCmdTarget* t, WPARAM, LPARAM) -> LRESULT { \
         static_cast<ThisClass*>(t)->memberFxn();                                                  \
         return 0;                                                                                 \
     }},
#define ON_COMMAND(id, memberFxn) ON_BN_CLICKED(id, memberFxn)

// ---- Windows -----------------------------------------------------------------------------------

class CDataExchange;
namespace afx {
class ControlModel;
struct DialogTemplate;
struct TestAccess;
}  // namespace afx

class CWnd : public CCmdTarget {
  public:
    CWnd() = default;
    ~CWnd() override;

    HWND m_hWnd = nullptr;
    HWND GetSafeHwnd() const { return m_hWnd; }

    UINT_PTR SetTimer(UINT_PTR nIDEvent, UINT nElapse, TIMERPROC lpfnTimer = nullptr);
    BOOL KillTimer(UINT_PTR nIDEvent);
    LRESULT SendMessage(UINT message, WPARAM wParam = 0, LPARAM lParam = 0);
    BOOL IsIconic() const;
    void GetClientRect(LPRECT lpRect) const;
    HICON SetIcon(HICON hIcon, BOOL bBigIcon);

    // TRUE: controls into members (pull); FALSE: members into controls (push).
    BOOL UpdateData(BOOL bSaveAndValidate = TRUE);

    // A window message, through the message maps and then the default processing.
    LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam);

    // The window whose handle this is, or nullptr.
    static CWnd* FromHandle(HWND hWnd);

    // The control model behind this window (dialogs only; nullptr otherwise).
    afx::ControlModel* Model() const { return model_.get(); }

  protected:
    virtual void DoDataExchange(CDataExchange* pDX);
    // The framework's own handling of the message being processed.
    LRESULT Default();
    afx_msg void OnPaint();
    afx_msg void OnTimer(UINT nIDEvent);

    std::unique_ptr<afx::ControlModel> model_;

  private:
    UINT currentMessage_ = 0;
    WPARAM currentWParam_ = 0;
    LPARAM currentLParam_ = 0;
};

class CDialog : public CWnd {
  public:
    // Every dialog is a top-level window here: the parent is taken, as the framework's own
    // signature has it, and not kept.
    explicit CDialog(UINT nIDTemplate, CWnd* pParentWnd = nullptr);
    ~CDialog() override;

    // Creates the window from the template, runs it modally and returns IDOK, IDCANCEL or -1.
    virtual INT_PTR DoModal();
    virtual BOOL OnInitDialog();
    void EndDialog(int nResult);

    // Takes the window down (kills its timers); nothing when there is none.
    void DestroyWindow();
    // Called by the skin and by the model for a command (a button click, Enter, Esc, F1, the close
    // box): routes WM_COMMAND through the maps of the dialog and then of the application.
    void OnCommand(UINT id, UINT code);

    DECLARE_MESSAGE_MAP()

  protected:
    virtual void OnOK();
    virtual void OnCancel();

  private:
    // Tests make the window without a loop and look at how it ended (tests/support).
    friend struct afx::TestAccess;

    bool MakeWindow();
    void InitWindow(bool modal);

    UINT templateId_;
    bool ended_ = false;
    int result_ = 0;
};

class CWinApp : public CCmdTarget {
  public:
    explicit CWinApp(LPCSTR lpszAppName = nullptr);
    ~CWinApp() override;

    virtual BOOL InitInstance();
    BOOL Enable3dControlsStatic();
    // The module's icon with that id; the same shared handle each time.
    HICON LoadIcon(UINT nIDResource) const;

    CWnd* m_pMainWnd = nullptr;
    const char* m_pszAppName = nullptr;

    DECLARE_MESSAGE_MAP()

    afx_msg void OnHelp();
};

// The framework's start-up, called by main(): picks the skin, calls the one application object's
// InitInstance, and returns the process's exit code.
int AfxWinMain(int argc, char** argv);

// ---- Painting ----------------------------------------------------------------------------------

class CPaintDC {
  public:
    explicit CPaintDC(CWnd* pWnd);
    ~CPaintDC();
    CPaintDC(const CPaintDC&) = delete;
    CPaintDC& operator=(const CPaintDC&) = delete;

    HDC GetSafeHdc() const { return m_hDC; }
    operator HDC() const { return m_hDC; }  // NOLINT
    BOOL DrawIcon(int x, int y, HICON hIcon);
    HDC m_hDC = nullptr;

  private:
    CWnd* wnd_;
};

// ---- Dialog data exchange ----------------------------------------------------------------------

class CDataExchange {
  public:
    CDataExchange(CWnd* pDlgWnd, BOOL bSaveAndValidate)
        : m_bSaveAndValidate(bSaveAndValidate), m_pDlgWnd(pDlgWnd) {}
    BOOL m_bSaveAndValidate;
    CWnd* m_pDlgWnd;
};

void DDX_Text(CDataExchange* pDX, int nIDC, CString& value);
void DDX_Radio(CDataExchange* pDX, int nIDC, int& value);
