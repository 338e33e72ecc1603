// Message maps, windows, dialogs, the application object, data exchange and message boxes.

#include <cassert>
#include <cstdio>
#include <string>

#include "afximpl.h"
#include "afxmodel.h"

namespace {

// Keeps one application object, one message box presenter and one set of resources for the
// process, and runs dialogs on top of them. A command enters through CDialog::OnCommand, is packed
// into a WM_COMMAND and goes to WindowProc, which tries the message maps from derived class to
// base and then Default, which passes it on to the application's maps. DoModal makes the window
// and its model, fills the controls, lets the skin loop until EndDialog or DestroyWindow, then
// takes the window down. The exchange functions copy between members and that model, so they need
// a dialog whose window exists.
CWinApp* g_app = nullptr;
afx::MessageBoxPresenter g_presenter;
// What the program registered; none until it does.
afx::ModuleResources g_resources{};

std::string ExecutableName() {
    const std::string path = afx::detail::ExecutablePath();
    std::string name = path.substr(path.find_last_of("/\\") + 1);
    const auto dot = name.find_last_of('.');
    // A dot at position 0 begins the name rather than an extension, so .tool stays .tool.
    if (dot != std::string::npos && dot > 0) {
        name.erase(dot);
    }
    return name;
}

// Computed on the first call and kept in a static, because AfxGetAppName and m_pszAppName hand out
// a bare pointer into this string.
const std::string& DefaultAppName() {
    static const std::string name = ExecutableName();
    return name;
}

// DispatchMessage unpacks this again: id 1000 (0x3E8) with code 5 gives 0x000503E8. Both halves
// are cut to 16 bits, so command ids have to fit in 16 bits to match their map entry.
constexpr WPARAM MakeCommandParam(UINT id, UINT code) {
    return static_cast<WPARAM>(((code & 0xFFFFu) << 16) | (id & 0xFFFFu));
}

}  // namespace

// ---- Resources ---------------------------------------------------------------------------------

namespace afx {

void RegisterModuleResources(const ModuleResources& resources) {
    g_resources = resources;
}

// Null entries are skipped, and of two templates with the same id the first wins.
const DialogTemplate* FindDialogTemplate(UINT id) {
    for (const DialogTemplate* d : AfxModuleResources().dialogs) {
        if (d != nullptr && d->id == id) {
            return d;
        }
    }
    return nullptr;
}

const IconResource* FindIcon(UINT id) {
    for (const IconResource* icon : AfxModuleResources().icons) {
        if (icon != nullptr && icon->id == id) {
            return icon;
        }
    }
    return nullptr;
}

CString VersionString() {
    const VersionInfo* v = AfxModuleResources().version;
    if (v == nullptr) {
        return CString();
    }
    CString text;
    text.Format("%u.%u.%u.%u", unsigned{v->fileVersion[0]}, unsigned{v->fileVersion[1]},
                unsigned{v->fileVersion[2]}, unsigned{v->fileVersion[3]});
    return text;
}

// Hands back the presenter it replaces, so a caller can restore it later; setting an empty one
// returns message boxes to the skin.
MessageBoxPresenter SetMessageBoxPresenter(MessageBoxPresenter presenter) {
    MessageBoxPresenter before = std::move(g_presenter);
    g_presenter = std::move(presenter);
    return before;
}

}  // namespace afx

const afx::ModuleResources& AfxModuleResources() {
    return g_resources;
}

CWinApp* AfxGetApp() {
    return g_app;
}

const char* AfxGetAppName() {
    if (g_app != nullptr && g_app->m_pszAppName != nullptr) {
        return g_app->m_pszAppName;
    }
    return DefaultAppName().c_str();
}

// Tries the presenter, then the current skin, then stderr. The last has nobody to ask, so it
// answers IDOK whatever buttons nType names.
int AfxMessageBox(LPCSTR lpszText, UINT nType, UINT /*nIDHelp*/) {
    const CString text(lpszText);
    const CString caption(AfxGetAppName());
    if (g_presenter) {
        // A copy: the presenter may replace itself.
        const afx::MessageBoxPresenter presenter = g_presenter;
        return presenter(text, caption, nType);
    }
    if (afx::Skin* skin = afx::CurrentSkin()) {
        return skin->ShowMessageBox(afx::ActiveWindow(), text, caption, nType);
    }
    std::fprintf(stderr, "%s: %s\n", caption.GetString(), text.GetString());
    return IDOK;
}

// ---- Message maps ------------------------------------------------------------------------------

const AFX_MSGMAP* CCmdTarget::GetThisMessageMap() {
    // The root of the map chain: no base map and just the terminating entry, so the search needs
    // no special case for this class.
    static const AFX_MSGMAP_ENTRY entries[] = {{0, 0, 0, nullptr}};
    static const AFX_MSGMAP map = {nullptr, &entries[0]};
    return &map;
}

const AFX_MSGMAP* CCmdTarget::GetMessageMap() const {
    return GetThisMessageMap();
}

// Walks from the object's most derived map towards the root and stops at the first match, so a
// derived class's entry hides its base's entry for the same message. For WM_COMMAND the id and the
// code must match as well. When nothing matches, result is left untouched.
bool CCmdTarget::DispatchMessage(UINT message, WPARAM wParam, LPARAM lParam, LRESULT* result) {
    const UINT id = static_cast<UINT>(wParam & 0xFFFFu);
    const UINT code = static_cast<UINT>((wParam >> 16) & 0xFFFFu);
    for (const AFX_MSGMAP* map = GetMessageMap(); map != nullptr;
         map = map->pfnGetBaseMap != nullptr ? map->pfnGetBaseMap() : nullptr) {
        for (const AFX_MSGMAP_ENTRY* e = map->lpEntries; e->pfn != nullptr; ++e) {
            if (e->nMessage != message) {
                continue;
            }
            if (message == WM_COMMAND && (e->nCode != code || e->nID != id)) {
                continue;
            }
            const LRESULT r = e->pfn(this, wParam, lParam);
            if (result != nullptr) {
                *result = r;
            }
            return true;
        }
    }
    return false;
}

// ---- CWnd --------------------------------------------------------------------------------------

CWnd::~CWnd() {
    // Drops the table entry and the timers of a window that is still registered, so no later
    // lookup by handle yields a dead object. After ~CDialog the handle is already null and nothing
    // is left to do here.
    if (m_hWnd != nullptr) {
        afx::detail::UnregisterWindow(m_hWnd);
    }
}

// m_hWnd is the framework's own handle: these go to the framework's window system, never to a
// platform's global call of the same name.
UINT_PTR CWnd::SetTimer(UINT_PTR nIDEvent, UINT nElapse, TIMERPROC /*lpfnTimer*/) {
    return afx::detail::Windows().SetTimer(m_hWnd, nIDEvent, nElapse);
}

BOOL CWnd::KillTimer(UINT_PTR nIDEvent) {
    return afx::detail::Windows().KillTimer(m_hWnd, nIDEvent);
}

LRESULT CWnd::SendMessage(UINT message, WPARAM wParam, LPARAM lParam) {
    return afx::detail::Windows().SendMessage(m_hWnd, message, wParam, lParam);
}

BOOL CWnd::IsIconic() const {
    return afx::detail::Windows().IsIconic(m_hWnd);
}

void CWnd::GetClientRect(LPRECT lpRect) const {
    // The caller gets no success flag, so a window without a record or skin yields an empty
    // rectangle instead of leaving lpRect unset.
    if (afx::detail::Windows().GetClientRect(m_hWnd, lpRect) == FALSE && lpRect != nullptr) {
        *lpRect = RECT{0, 0, 0, 0};
    }
}

// Sent as a message rather than stored directly, so a map entry can take it first; otherwise
// Default swaps the icon and the previous handle comes back as the result.
HICON CWnd::SetIcon(HICON hIcon, BOOL bBigIcon) {
    return reinterpret_cast<HICON>(
        SendMessage(WM_SETICON, bBigIcon ? ICON_BIG : ICON_SMALL, reinterpret_cast<LPARAM>(hIcon)));
}

BOOL CWnd::UpdateData(BOOL bSaveAndValidate) {
    CDataExchange dx(this, bSaveAndValidate);
    DoDataExchange(&dx);
    return TRUE;
}

void CWnd::DoDataExchange(CDataExchange* /*pDX*/) {}

LRESULT CWnd::WindowProc(UINT message, WPARAM wParam, LPARAM lParam) {
    // Default() answers for the message being processed, also in nested calls.
    const UINT savedMessage = currentMessage_;
    const WPARAM savedWParam = currentWParam_;
    const LPARAM savedLParam = currentLParam_;
    // If a WM_COMMAND handler sends WM_SETICON to its own window, the inner call overwrites these
    // three fields and puts WM_COMMAND back before returning. Because they are written after the
    // handler returns, a handler may call DestroyWindow but must not delete the object.
    currentMessage_ = message;
    currentWParam_ = wParam;
    currentLParam_ = lParam;
    LRESULT result = 0;
    if (!DispatchMessage(message, wParam, lParam, &result)) {
        result = Default();
    }
    currentMessage_ = savedMessage;
    currentWParam_ = savedWParam;
    currentLParam_ = savedLParam;
    return result;
}

LRESULT CWnd::Default() {
    switch (currentMessage_) {
        case WM_PAINT: {
            // The skin draws the controls; the default only begins and ends the painting.
            CPaintDC dc(this);
            return 0;
        }
        case WM_SETICON: {
            // Any value other than ICON_BIG counts as the small icon.
            const int which = currentWParam_ == ICON_BIG ? ICON_BIG : ICON_SMALL;
            HICON before =
                afx::detail::SetWindowIcon(m_hWnd, which, reinterpret_cast<HICON>(currentLParam_));
            if (afx::Skin* skin = afx::detail::SkinOf(m_hWnd)) {
                skin->IconsChanged(*this);
            }
            return reinterpret_cast<LRESULT>(before);
        }
        case WM_ICONERASEBKGND:
            if (afx::Skin* skin = afx::detail::SkinOf(m_hWnd)) {
                skin->EraseIconBackground(*this, reinterpret_cast<HDC>(currentWParam_));
            }
            // The message counts as handled even when no skin is there to erase anything.
            return 1;
        case WM_COMMAND: {
            // Commands the window's maps do not take go to the application's.
            LRESULT result = 0;
            if (CWinApp* app = AfxGetApp()) {
                app->DispatchMessage(WM_COMMAND, currentWParam_, currentLParam_, &result);
            }
            return result;
        }
        case WM_CLOSE:
            // Closing a dialog becomes the Cancel command, so an OnCancel override or a map entry
            // for IDCANCEL decides whether it really ends. Other windows ignore the message.
            if (auto* dialog = dynamic_cast<CDialog*>(this)) {
                dialog->OnCommand(IDCANCEL, BN_CLICKED);
            }
            return 0;
        default:
            return 0;
    }
}

void CWnd::OnPaint() {
    Default();
}

void CWnd::OnTimer(UINT /*nIDEvent*/) {
    Default();
}

// ---- CDialog -----------------------------------------------------------------------------------

// clang-format off
BEGIN_MESSAGE_MAP(CDialog, CWnd)
    ON_COMMAND(IDOK, OnOK)
    ON_COMMAND(IDCANCEL, OnCancel)
END_MESSAGE_MAP()
// clang-format on

CDialog::CDialog(UINT nIDTemplate, CWnd* /*pParentWnd*/) : templateId_(nIDTemplate) {}

// Must happen here: ~CWnd would only unregister the handle, without telling the skin to close its
// window.
CDialog::~CDialog() {
    DestroyWindow();
}

// Fails without side effects when a window is already open, no skin is set or the template id is
// unknown.
bool CDialog::MakeWindow() {
    afx::Skin* skin = afx::CurrentSkin();
    const afx::DialogTemplate* dialog = afx::FindDialogTemplate(templateId_);
    if (m_hWnd != nullptr || skin == nullptr || dialog == nullptr) {
        return false;
    }
    // Cleared for each new window, so the same dialog object can be run again without seeing its
    // last result.
    ended_ = false;
    result_ = 0;
    model_ = std::make_unique<afx::ControlModel>(*dialog);
    // Registered before the listener is attached and the skin opens the window, since both find
    // their way through m_hWnd.
    m_hWnd = afx::detail::RegisterWindow(this, skin);
    model_->SetChangeListener([this](int index, unsigned changes) {
        // Looked up on each change instead of captured: the record's skin turns null when the skin
        // is destroyed, and the change is then skipped.
        if (afx::Skin* s = afx::detail::SkinOf(m_hWnd)) {
            s->ControlChanged(*this, index, changes);
        }
    });
    model_->SetCommandSink([this](UINT id, UINT code) { OnCommand(id, code); });
    if (!skin->OpenWindow(*this)) {
        // Undoes the steps above, leaving the object as it was before the call, ready for another
        // attempt.
        afx::detail::UnregisterWindow(m_hWnd);
        m_hWnd = nullptr;
        model_.reset();
        return false;
    }
    return true;
}

// OnInitDialog runs before the skin shows the window, so the controls already hold their starting
// values when they first appear.
void CDialog::InitWindow(bool modal) {
    const BOOL focusFirst = OnInitDialog();
    if (m_hWnd == nullptr) {
        return;  // OnInitDialog destroyed it
    }
    // FALSE means the focus is to stay where OnInitDialog left it.
    if (focusFirst) {
        model_->SetInitialFocus();
    }
    if (afx::Skin* skin = afx::detail::SkinOf(m_hWnd)) {
        skin->ShowWindow(*this, modal);
    }
}

// Returns -1 when the window could not be made, or when it went away without EndDialog.
INT_PTR CDialog::DoModal() {
    if (!MakeWindow()) {
        return -1;
    }
    afx::Skin* skin = afx::detail::SkinOf(m_hWnd);
    InitWindow(true);
    // OnInitDialog may already have ended or destroyed the dialog, so this is checked once before
    // the loop is entered at all.
    const auto done = [this] { return ended_ || m_hWnd == nullptr; };
    if (!done() && !skin->RunModalLoop(done)) {
        std::fprintf(stderr, "%s: the dialog's loop stalled with nothing left to do\n",
                     AfxGetAppName());
    }
    // Read before DestroyWindow, but it is ended_ that counts: a handler that only destroys the
    // window leaves it false and yields -1.
    const INT_PTR result = ended_ ? result_ : -1;
    DestroyWindow();
    return result;
}

void CDialog::DestroyWindow() {
    if (m_hWnd == nullptr) {
        return;
    }
    // Fetched first, because the lookup needs the table entry removed below. The skin closes the
    // window while handle and model are still there, and loops are woken last so that their check
    // already sees the null handle.
    afx::Skin* skin = afx::detail::SkinOf(m_hWnd);
    if (skin != nullptr) {
        skin->CloseWindow(*this);
    }
    afx::detail::UnregisterWindow(m_hWnd);
    m_hWnd = nullptr;
    // The model may be on the stack (a handler that destroys its own window): the model calls
    // the handler last and touches nothing after it.
    model_.reset();
    if (skin != nullptr) {
        skin->WakeModalLoops();
    }
}

// Pushes the members into the controls. An override that does not call this leaves the controls
// without the members' values unless it pushes them itself.
BOOL CDialog::OnInitDialog() {
    UpdateData(FALSE);
    return TRUE;
}

// Only records the outcome and wakes the loop; the window stays up until DoModal sees ended_ and
// destroys it. Code after this call in a handler can therefore still use the controls.
void CDialog::EndDialog(int nResult) {
    ended_ = true;
    result_ = nResult;
    if (afx::Skin* skin = afx::detail::SkinOf(m_hWnd)) {
        skin->WakeModalLoops();
    }
}

void CDialog::OnCommand(UINT id, UINT code) {
    WindowProc(WM_COMMAND, MakeCommandParam(id, code), 0);
}

// Virtual and called through the map entry, so an override in a derived dialog runs without an
// entry of its own. This one pulls the controls into the members before the dialog ends.
void CDialog::OnOK() {
    if (UpdateData(TRUE)) {
        EndDialog(IDOK);
    }
}

void CDialog::OnCancel() {
    EndDialog(IDCANCEL);
}

// ---- CWinApp -----------------------------------------------------------------------------------

// clang-format off
BEGIN_MESSAGE_MAP(CWinApp, CCmdTarget)
END_MESSAGE_MAP()
// clang-format on

CWinApp::CWinApp(LPCSTR lpszAppName) {
    assert(g_app == nullptr && "a program has exactly one CWinApp");
    g_app = this;
    // Only the pointer is kept, so a name passed in must outlive the application object.
    m_pszAppName = lpszAppName != nullptr ? lpszAppName : DefaultAppName().c_str();
    afx::detail::InstallWindowSystem();
}

CWinApp::~CWinApp() {
    if (g_app == this) {
        g_app = nullptr;
    }
}

BOOL CWinApp::InitInstance() {
    return TRUE;
}

BOOL CWinApp::Enable3dControlsStatic() {
    return TRUE;
}

// The id travels inside the name pointer, and the window system's LoadIcon takes it out again.
HICON CWinApp::LoadIcon(UINT nIDResource) const {
    return afx::detail::Windows().LoadIcon(AfxGetResourceHandle(), MAKEINTRESOURCE(nIDResource));
}

// CWinApp's own map does not list this handler; a derived application has to map a command to it.
void CWinApp::OnHelp() {
    if (afx::Skin* skin = afx::CurrentSkin()) {
        skin->ShowHelp(afx::ActiveWindow());
    }
}

// ---- Painting ----------------------------------------------------------------------------------

CPaintDC::CPaintDC(CWnd* pWnd) : wnd_(pWnd) {
    if (wnd_ != nullptr) {
        m_hDC = afx::detail::BeginPaint(*wnd_);
    }
}

CPaintDC::~CPaintDC() {
    if (wnd_ != nullptr && m_hDC != nullptr) {
        afx::detail::EndPaint(*wnd_, m_hDC);
    }
}

BOOL CPaintDC::DrawIcon(int x, int y, HICON hIcon) {
    return afx::detail::Windows().DrawIcon(m_hDC, x, y, hIcon);
}

// ---- Dialog data exchange ----------------------------------------------------------------------

namespace {

// Sets model and returns the control's index, or -1 when there is no model. The asserts stop a
// debug build; with them off, the callers turn a negative index into a no-op.
int ControlIndex(CDataExchange* pDX, int nIDC, afx::ControlModel** model) {
    *model = pDX != nullptr && pDX->m_pDlgWnd != nullptr ? pDX->m_pDlgWnd->Model() : nullptr;
    assert(*model != nullptr && "data exchange needs the dialog's window");
    if (*model == nullptr) {
        return -1;
    }
    const int index = (*model)->IndexOf(nIDC);
    assert(index >= 0 && "data exchange with a control the template does not have");
    return index;
}

}  // namespace

// m_bSaveAndValidate sets the direction: nonzero reads the control into value, zero writes value
// to the control. One DoDataExchange therefore serves both ways.
void DDX_Text(CDataExchange* pDX, int nIDC, CString& value) {
    afx::ControlModel* model = nullptr;
    const int index = ControlIndex(pDX, nIDC, &model);
    if (index < 0) {
        return;
    }
    if (pDX->m_bSaveAndValidate) {
        value = CString(model->Text(index));
    } else {
        model->SetText(index, value.str());
    }
}

// One integer stands for the whole group, so a dialog makes one call per group, not one per
// button.
void DDX_Radio(CDataExchange* pDX, int nIDC, int& value) {
    afx::ControlModel* model = nullptr;
    const int index = ControlIndex(pDX, nIDC, &model);
    if (index < 0) {
        return;
    }
    assert(model->StartsGroup(index) && model->IsRadio(index) &&
           "DDX_Radio names the first radio of a group (WS_GROUP)");
    if (pDX->m_bSaveAndValidate) {
        value = model->RadioValue(index);
    } else {
        model->SetRadioValue(index, value);
    }
}
