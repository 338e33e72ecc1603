// The main dialog's template, control by control in template order (which is also the tab order
// and the z-order).
#include <array>

#include "afxresource.h"
#include "frames.h"
#include "resource.h"

namespace {

using afx::ControlKind;
using afx::ControlTemplate;

constexpr const char* kAntennaTexts[4] = {"1", "2", "3", "4"};
constexpr const char* kActiveNames[4] = {"Active antenna 1", "Active antenna 2", "Active antenna 3",
                                         "Active antenna 4"};

// WS_GROUP opens a group that runs until the next control carrying the flag. Radios exclude each
// other within their group, so moving a flag or a control changes which buttons clear each other.
constexpr DWORD kGroup = WS_GROUP;
constexpr DWORD kTab = WS_TABSTOP;

using Controls = std::array<ControlTemplate, 76>;

// The band map's grid of radios (a group a row), then the rows' labels.
constexpr void AddBandRows(Controls& c, int& n) {
    for (int r = 0; r < kBandCount; ++r) {
        for (int col = 0; col < 4; ++col) {
            // Row 2, column 1 gets id 1016 + 8 + 1 = 1025 and sits at x 190, y 55. Code that turns
            // an id back into a band and an antenna relies on this same order, rows outside and
            // columns inside.
            c[n++] = {IDC_MAP_160M + 4 * r + col,
                      ControlKind::AutoRadio,
                      kAntennaTexts[col],
                      col == 0 ? kGroup : 0,
                      165 + 25 * col,
                      25 + 15 * r,
                      20,
                      10,
                      nullptr,
                      kBandNames[r]};
        }
    }
    // The labels come after the whole grid, not beside their radios, so that they don't split a
    // row's group. The flag on the first label also closes the last row's group. Label 0 spans x
    // 140 to 159 and the others 141 to 156, all ending left of the radios at 165.
    for (int r = 0; r < kBandCount; ++r) {
        c[n++] = {IDC_STATIC,         ControlKind::Static, kBandNames[r],    kGroup | SS_LEFT,
                  r == 0 ? 140 : 141, 25 + 15 * r,         r == 0 ? 19 : 15, 8};
    }
}

// The "Data" group: the active-antenna indicator and the status displays with their labels.
constexpr void AddDataGroup(Controls& c, int& n) {
    // These radios only display a state, so they are disabled and the user can't pick one. Their
    // text is empty, which is why each carries its name separately.
    for (int a = 0; a < 4; ++a) {
        c[n++] = {IDC_ACTIVE_ANT1 + a,
                  ControlKind::AutoRadio,
                  "",
                  (a == 0 ? kGroup : 0) | WS_DISABLED,
                  46 + 10 * a,
                  142,
                  a == 3 ? 10 : 9,
                  8,
                  kActiveNames[a]};
    }
    // The group flag here ends the indicator's radio group.
    c[n++] = {IDC_STATIC, ControlKind::Static, "Ant", kGroup | SS_LEFT, 30, 142, 12, 8};
    c[n++] = {IDC_STATIC, ControlKind::Static, "Band", kGroup | SS_LEFT, 30, 156, 18, 8};
    c[n++] = {IDC_STATIC, ControlKind::Static, "Power", kGroup | SS_LEFT, 30, 172, 21, 8};
    c[n++] = {IDC_STATIC, ControlKind::GroupBox, "Data", 0, 21, 128, 76, 77};
    c[n++] = {
        IDC_BAND_TEXT, ControlKind::Static, "--------", kGroup | SS_LEFT, 60, 156, 17, 8, nullptr,
        "Band"};
    c[n++] = {
        IDC_POWER_TEXT, ControlKind::Static, "--------", kGroup | SS_LEFT, 60, 172, 23, 8, nullptr,
        "Power"};
    c[n++] = {IDC_STATIC, ControlKind::Static, "On/Off", kGroup | SS_LEFT, 30, 186, 23, 8};
    c[n++] = {
        IDC_ONOFF_TEXT, ControlKind::Static, "--------", kGroup | SS_LEFT, 60, 186, 23, 8, nullptr,
        "On/Off"};
}

constexpr Controls MakeControls() {
    Controls c{};
    int n = 0;
    c[n++] = {IDOK, ControlKind::DefPushButton, "Exit", kTab, 307, 105, 50, 14};
    c[n++] = {IDC_AUTO_PORT, ControlKind::PushButton, "Auto Port", kTab, 307, 26, 50, 14};
    c[n++] = {
        IDC_PORT_TEXT, ControlKind::Static, "--------", kGroup | SS_CENTER, 313, 69, 37, 8, nullptr,
        "Port"};
    c[n++] = {IDC_STATIC, ControlKind::GroupBox, "Antenna Control", 0, 21, 13, 76, 106};
    c[n++] = {IDC_STATIC, ControlKind::GroupBox, "Data Control", 0, 303, 13, 58, 72};
    c[n++] = {
        IDC_USB_TEXT, ControlKind::Static, "--------", kGroup | SS_CENTER, 315, 53, 37, 8, nullptr,
        "USB"};
    // Only Ant 1 opens a group, so the four antennas, Disconnect All and Band Control form one set
    // of six with a single choice. The first band radio closes it.
    c[n++] = {IDC_ANT1, ControlKind::AutoRadio, "Ant 1", kGroup, 30, 25, 33, 10};
    c[n++] = {IDC_ANT2, ControlKind::AutoRadio, "Ant 2", 0, 30, 40, 33, 10};
    c[n++] = {IDC_ANT3, ControlKind::AutoRadio, "Ant 3", 0, 30, 55, 33, 10};
    c[n++] = {IDC_ANT4, ControlKind::AutoRadio, "Ant 4", 0, 30, 70, 33, 10};
    c[n++] = {IDC_DISCONNECT_ALL, ControlKind::AutoRadio, "Disconnect All", 0, 30, 85, 61, 10};
    c[n++] = {IDC_BAND_CONTROL, ControlKind::AutoRadio, "Band Control", 0, 30, 100, 57, 10};
    AddBandRows(c, n);
    c[n++] = {IDC_STATIC, ControlKind::GroupBox, "Band Control", 0, 135, 13, 130, 192};
    c[n++] = {IDC_SAVE, ControlKind::PushButton, "Save", kTab, 176, 180, 50, 14};
    AddDataGroup(c, n);
    // The array is built at compile time, where reaching a throw is an error, so a wrong count
    // stops the build. The sum is 12 controls before the grid, 50 in it, the box and Save, then 12
    // in the data group: 76. One control too many already fails at its write past the end. Adding
    // or removing a control means changing the array size too.
    if (n != static_cast<int>(c.size())) {
        throw "the template lists every control once";
    }
    return c;
}

constexpr Controls kControls = MakeControls();

}  // namespace

extern const afx::DialogTemplate kQuorvanDialog;
const afx::DialogTemplate kQuorvanDialog = {
    IDD_QUORVAN_DIALOG,
    "Quorvan Control Utility",
    0,
    0,
    394,
    226,
    "MS Sans Serif",
    8,
    WS_POPUP | WS_VISIBLE | WS_CAPTION | WS_SYSMENU | DS_MODALFRAME | DS_SETFONT,
    WS_EX_APPWINDOW,
    kControls,
};
