/*
 * Builds a dialog template, an icon and version data as compile-time constants and hands them to
 * the framework during static initialization, so a test can look them up by id without any setup.
 * The dialog and application classes mostly record what reaches them: clicks and timer ticks go
 * into vectors, and optional callbacks let a test act from inside a handler. Dialog state travels
 * between the members and the controls through the data exchange method.
 */
#include "test_dialog.h"

#include <array>
#include <cstdint>

#include "afxresource.h"

namespace testdialog {

namespace {

using afx::ControlKind;
using afx::ControlTemplate;

// clang-format off
constexpr ControlTemplate kControls[] = {
    {IDOK, ControlKind::DefPushButton, "E&xit", WS_GROUP | WS_TABSTOP, 140, 7, 50, 14},
    {kSearch, ControlKind::PushButton, "&Search", WS_TABSTOP, 140, 24, 50, 14},
    {kAbout, ControlKind::PushButton, "&About", WS_TABSTOP, 140, 41, 50, 14},
    {IDC_STATIC, ControlKind::GroupBox, "Mode", WS_GROUP, 7, 7, 120, 50},
    {kModeA, ControlKind::AutoRadio, "Mode &A", WS_GROUP | WS_TABSTOP, 14, 18, 50, 10},
    {IDC_STATIC, ControlKind::Static, "or", 0, 70, 18, 20, 8},
    {kModeB, ControlKind::AutoRadio, "Mode &B", 0, 14, 30, 50, 10},
    {kModeC, ControlKind::AutoRadio, "Mode &C", 0, 14, 42, 50, 10},
    {kBand1, ControlKind::AutoRadio, "", WS_GROUP, 14, 64, 10, 10, "Band 1, antenna 1"},
    {kBand1b, ControlKind::AutoRadio, "", 0, 30, 64, 10, 10, "Band 1, antenna 2"},
    {kBand2, ControlKind::AutoRadio, "", WS_GROUP, 14, 78, 10, 10, "Band 2, antenna 1"},
    {kBand2b, ControlKind::AutoRadio, "", 0, 30, 78, 10, 10, "Band 2, antenna 2"},
    {kLocked, ControlKind::AutoRadio, "Locked X", WS_GROUP | WS_TABSTOP | WS_DISABLED, 60, 64, 50, 10},
    {kLockedB, ControlKind::AutoRadio, "Locked Y", WS_DISABLED, 60, 78, 50, 10},
    {kStatus, ControlKind::Static, "Ready", WS_GROUP, 7, 95, 120, 8, nullptr, "Connection state"},
    {kTitle, ControlKind::Static, "Centred", SS_CENTER, 7, 108, 183, 8},
};
// clang-format on
static_assert(std::size(kControls) == kControlCount);

// kControls must follow the order of the Index enum, since tests address controls by those
// indexes. The assertion above compares counts alone, so two swapped entries would pass it.
constexpr afx::DialogTemplate kDialog = {
    kDialogId,
    "Test switch",
    0,
    0,
    197,
    122,
    "MS Sans Serif",
    8,
    DS_MODALFRAME | WS_POPUP | WS_CAPTION | WS_SYSMENU | DS_SETFONT,
    0,
    kControls};

// Two colours: a 32 x 32 and a 16 x 16 image.
constexpr std::uint32_t kPalette[] = {0x00000000u, 0xFF2060C0u};
constexpr auto MakePixels32() {
    std::array<std::uint8_t, 32 * 32> p{};
    for (std::size_t i = 0; i < p.size(); ++i) {
        // Row plus column decides the value: pixel 0 gives 1, pixel 1 gives 0, and pixel 32, the
        // start of row 1, gives 0 again, so the rows alternate.
        p[i] = (i / 32 + i % 32) % 2 == 0 ? 1 : 0;
    }
    return p;
}
constexpr auto kPixels32 = MakePixels32();
constexpr std::array<std::uint8_t, 16 * 16> kPixels16 = [] {
    std::array<std::uint8_t, 16 * 16> p{};
    p.fill(1);
    return p;
}();
// The pixel counts must match the stated sizes, 1024 and 256, and the pixel values must stay below
// the two entries of kPalette.
constexpr afx::IconImage kImages[] = {{32, 32, kPalette, kPixels32}, {16, 16, kPalette, kPixels16}};
constexpr afx::IconResource kIcon = {kIconId, kImages};

constexpr afx::VersionInfo kVersion = {{1, 0, 0, 1},   {1, 0, 0, 1},  "1, 0, 0, 1",  "1, 0, 0, 1",
                                       "Test company", "Test switch", "Test switch", "(c) test"};

constexpr const afx::DialogTemplate* kDialogs[] = {&kDialog};
constexpr const afx::IconResource* kIcons[] = {&kIcon};

// Defined ahead of kRegistered, so it is constructed before the resources are registered.
TestApp theApp;

}  // namespace

// The header's extern declaration gives this constant external linkage; without it a const at
// namespace scope would be private to this source.
const char* const kHelpText = "<h1>Test switch</h1><p>Pick an antenna for each band.</p>";

TestApp& App() {
    return theApp;
}

// clang-format off
BEGIN_MESSAGE_MAP(TestDialog, CDialog)
    ON_WM_PAINT()
    ON_WM_TIMER()
    ON_BN_CLICKED(kSearch, OnSearch)
    ON_BN_CLICKED(kAbout, Clicked<kAbout>)
    ON_BN_CLICKED(kModeA, Clicked<kModeA>)
    ON_BN_CLICKED(kModeB, Clicked<kModeB>)
    ON_BN_CLICKED(kModeC, Clicked<kModeC>)
    ON_BN_CLICKED(kBand1, Clicked<kBand1>)
    ON_BN_CLICKED(kBand1b, Clicked<kBand1b>)
    ON_BN_CLICKED(kBand2, Clicked<kBand2>)
    ON_BN_CLICKED(kBand2b, Clicked<kBand2b>)
    ON_BN_CLICKED(kLocked, Clicked<kLocked>)
    ON_BN_CLICKED(kLockedB, Clicked<kLockedB>)
END_MESSAGE_MAP()

BEGIN_MESSAGE_MAP(TestApp, CWinApp)
    ON_COMMAND(ID_HELP, OnHelp)
END_MESSAGE_MAP()
// clang-format on

BOOL TestDialog::OnInitDialog() {
    CDialog::OnInitDialog();
    icon = App().LoadIcon(kIconId);
    SetIcon(icon, TRUE);
    SetIcon(icon, FALSE);
    return TRUE;
}

void TestDialog::DoDataExchange(CDataExchange* pDX) {
    // The id names the first radio of a group and the member holds a zero-based choice, -1 for
    // none. The label after Mode A lacks WS_GROUP and does not count, so mode 1 is Mode B.
    DDX_Radio(pDX, kModeA, mode);
    DDX_Radio(pDX, kBand1, band1);
    DDX_Radio(pDX, kBand2, band2);
    DDX_Radio(pDX, kLocked, locked);
    DDX_Text(pDX, kStatus, status);
}

// The minimized window shows the icon centred in the client area.
void TestDialog::OnPaint() {
    if (IsIconic()) {
        CPaintDC dc(this);
        SendMessage(WM_ICONERASEBKGND, reinterpret_cast<WPARAM>(dc.GetSafeHdc()), 0);
        const int cxIcon = GetSystemMetrics(SM_CXICON);
        const int cyIcon = GetSystemMetrics(SM_CYICON);
        RECT rect;
        GetClientRect(&rect);
        // The + 1 rounds an odd remainder up: a width of 37 with a 32 pixel icon gives x = 3.
        const int x = (rect.right - rect.left - cxIcon + 1) / 2;
        const int y = (rect.bottom - rect.top - cyIcon + 1) / 2;
        dc.DrawIcon(x, y, icon);
    } else {
        CDialog::OnPaint();
    }
}

void TestDialog::OnTimer(UINT nIDEvent) {
    // Recorded before the callback, so the callback already finds its own tick. The check matters
    // because calling an empty std::function throws.
    ticks.push_back(std::chrono::steady_clock::now());
    if (onTimer) {
        onTimer(nIDEvent);
    }
}

void TestDialog::OnSearch() {
    // Same order as in OnTimer: the id is in the list when the callback runs.
    clicked.push_back(kSearch);
    if (onSearch) {
        onSearch();
    }
}

BOOL TestApp::InitInstance() {
    ++initCount;
    // In MFC, FALSE here means the message loop is not entered.
    return FALSE;
}

namespace {
// The test programs' resources, handed to the framework before the first case.
[[maybe_unused]] const bool kRegistered =
    (afx::RegisterModuleResources({kDialogs, kIcons, &kVersion, kHelpText}), true);
}  // namespace

}  // namespace testdialog
