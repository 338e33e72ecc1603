// The dialog template as the program carries it.
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "afxresource.h"
#include "quorvan_resources.h"
#include "resource.h"

namespace {

// The program's resources, as quorvan's main() hands them to the framework.
[[maybe_unused]] const bool kRegistered = (afx::RegisterModuleResources(QuorvanResources()), true);

using afx::ControlKind;

// Compares the dialog template, icon and version data registered for the program with literal
// expected values. Dialog() fetches the template by its id, and the initializer of a
// namespace-scope constant registers the resources before a test body asks for them. The dialog
// tests address controls by position: a table covers 0 to 11 and 62 to 75, formulas cover 12 to
// 61, and a walk over the whole list checks tab stops and ids. Inserting a control therefore
// shifts the expected position of those after it.
const afx::DialogTemplate& Dialog() {
    const afx::DialogTemplate* d = afx::FindDialogTemplate(IDD_QUORVAN_DIALOG);
    EXPECT_NE(d, nullptr);
    return *d;
}

TEST(DialogTemplate, Frame) {
    const auto& d = Dialog();
    EXPECT_STREQ(d.title, "Quorvan Control Utility");
    EXPECT_EQ(d.x, 0);
    EXPECT_EQ(d.y, 0);
    EXPECT_EQ(d.cx, 394);
    EXPECT_EQ(d.cy, 226);
    EXPECT_STREQ(d.fontFace, "MS Sans Serif");
    EXPECT_EQ(d.pointSize, 8);
    EXPECT_EQ(d.style,
              WS_POPUP | WS_VISIBLE | WS_CAPTION | WS_SYSMENU | DS_MODALFRAME | DS_SETFONT);
    EXPECT_EQ(d.exStyle, WS_EX_APPWINDOW);
    // The sum of 12 leading controls, 40 grid radios, 10 band labels and 14 trailing controls.
    EXPECT_EQ(d.controls.size(), 76u);
}

TEST(DialogTemplate, NamedControlsInTemplateOrder) {
    struct Row {
        int index;  // 0-based template position
        int id;
        ControlKind kind;
        const char* text;
        // Compared for equality, so a row must name each flag the control carries. WS_GROUP on
        // "Ant 1" opens a radio group that runs up to the next control with that flag, the first
        // grid radio, which makes the six mode radios exclude one another.
        DWORD style;
        int x, y, cx, cy;
    } rows[] = {
        {0, IDOK, ControlKind::DefPushButton, "Exit", WS_TABSTOP, 307, 105, 50, 14},
        {1, IDC_AUTO_PORT, ControlKind::PushButton, "Auto Port", WS_TABSTOP, 307, 26, 50, 14},
        {2, IDC_PORT_TEXT, ControlKind::Static, "--------", WS_GROUP | SS_CENTER, 313, 69, 37, 8},
        {3, IDC_STATIC, ControlKind::GroupBox, "Antenna Control", 0, 21, 13, 76, 106},
        {4, IDC_STATIC, ControlKind::GroupBox, "Data Control", 0, 303, 13, 58, 72},
        {5, IDC_USB_TEXT, ControlKind::Static, "--------", WS_GROUP | SS_CENTER, 315, 53, 37, 8},
        {6, IDC_ANT1, ControlKind::AutoRadio, "Ant 1", WS_GROUP, 30, 25, 33, 10},
        {7, IDC_ANT2, ControlKind::AutoRadio, "Ant 2", 0, 30, 40, 33, 10},
        {8, IDC_ANT3, ControlKind::AutoRadio, "Ant 3", 0, 30, 55, 33, 10},
        {9, IDC_ANT4, ControlKind::AutoRadio, "Ant 4", 0, 30, 70, 33, 10},
        {10, IDC_DISCONNECT_ALL, ControlKind::AutoRadio, "Disconnect All", 0, 30, 85, 61, 10},
        {11, IDC_BAND_CONTROL, ControlKind::AutoRadio, "Band Control", 0, 30, 100, 57, 10},
        {62, IDC_STATIC, ControlKind::GroupBox, "Band Control", 0, 135, 13, 130, 192},
        {63, IDC_SAVE, ControlKind::PushButton, "Save", WS_TABSTOP, 176, 180, 50, 14},
        {64, IDC_ACTIVE_ANT1, ControlKind::AutoRadio, "", WS_GROUP | WS_DISABLED, 46, 142, 9, 8},
        {65, 1059, ControlKind::AutoRadio, "", WS_DISABLED, 56, 142, 9, 8},
        {66, 1060, ControlKind::AutoRadio, "", WS_DISABLED, 66, 142, 9, 8},
        {67, 1061, ControlKind::AutoRadio, "", WS_DISABLED, 76, 142, 10, 8},
        {68, IDC_STATIC, ControlKind::Static, "Ant", WS_GROUP, 30, 142, 12, 8},
        {69, IDC_STATIC, ControlKind::Static, "Band", WS_GROUP, 30, 156, 18, 8},
        {70, IDC_STATIC, ControlKind::Static, "Power", WS_GROUP, 30, 172, 21, 8},
        {71, IDC_STATIC, ControlKind::GroupBox, "Data", 0, 21, 128, 76, 77},
        {72, IDC_BAND_TEXT, ControlKind::Static, "--------", WS_GROUP, 60, 156, 17, 8},
        {73, IDC_POWER_TEXT, ControlKind::Static, "--------", WS_GROUP, 60, 172, 23, 8},
        {74, IDC_STATIC, ControlKind::Static, "On/Off", WS_GROUP, 30, 186, 23, 8},
        {75, IDC_ONOFF_TEXT, ControlKind::Static, "--------", WS_GROUP, 60, 186, 23, 8},
    };
    const auto& controls = Dialog().controls;
    for (const Row& r : rows) {
        const afx::ControlTemplate& c = controls[static_cast<std::size_t>(r.index)];
        // The trace counts from 1, so index 62 is reported as control #63.
        SCOPED_TRACE("control #" + std::to_string(r.index + 1));
        EXPECT_EQ(c.id, r.id);
        EXPECT_EQ(c.kind, r.kind);
        EXPECT_STREQ(c.text, r.text);
        EXPECT_EQ(c.style, r.style);
        EXPECT_EQ((std::array{c.x, c.y, c.cx, c.cy}), (std::array{r.x, r.y, r.cx, r.cy}));
    }
}

TEST(DialogTemplate, BandGridAndLabelsFollowTheirFormulas) {
    const char* bands[] = {"160M", "80M", "60M", "40M", "30M", "20M", "17M", "15M", "12M", "10M"};
    const auto& controls = Dialog().controls;
    for (int r = 0; r < 10; ++r) {
        for (int c = 0; c < 4; ++c) {
            // The grid is stored row by row after the first 12 controls. For 60M, column 3 (r = 2,
            // c = 3), the position is 12 + 8 + 3 = 23, the id is IDC_MAP_160M + 11 and the corner
            // is at x 240, y 55.
            const auto& radio = controls[static_cast<std::size_t>(12 + 4 * r + c)];
            SCOPED_TRACE(std::string(bands[r]) + " column " + std::to_string(c));
            EXPECT_EQ(radio.id, IDC_MAP_160M + 4 * r + c);
            EXPECT_EQ(radio.kind, ControlKind::AutoRadio);
            // The std::string operand makes this compare characters, not pointers.
            EXPECT_EQ(radio.text, std::to_string(c + 1));
            // The flag on column 0 starts a new group for each band, so choosing an antenna in one
            // row leaves the other rows alone.
            EXPECT_EQ(radio.style, c == 0 ? WS_GROUP : 0u);  // no tab stops in the grid
            EXPECT_EQ((std::array{radio.x, radio.y, radio.cx, radio.cy}),
                      (std::array{165 + 25 * c, 25 + 15 * r, 20, 10}));
            // The visible text is just the column number, the same in all ten rows; the
            // description is what ties a radio to its band.
            EXPECT_STREQ(radio.accessibleDescription, bands[r]);
        }
        // The ten labels follow the 40 radios, hence 12 + 40 = 52 for the first.
        const auto& label = controls[static_cast<std::size_t>(52 + r)];
        EXPECT_EQ(label.id, IDC_STATIC);
        EXPECT_EQ(label.kind, ControlKind::Static);
        EXPECT_STREQ(label.text, bands[r]);
        EXPECT_EQ(label.style, static_cast<DWORD>(WS_GROUP));
        // The 160M label has one more character, so it starts one unit further left and is 19 wide
        // instead of 15.
        EXPECT_EQ((std::array{label.x, label.y, label.cx, label.cy}),
                  (std::array{r == 0 ? 140 : 141, 25 + 15 * r, r == 0 ? 19 : 15, 8}));
    }
}

TEST(DialogTemplate, OnlyExitAutoPortAndSaveAreTabStopsAndIdsAreUnique) {
    std::set<int> ids;
    std::vector<std::string> tabStops;
    for (const auto& c : Dialog().controls) {
        if (c.style & WS_TABSTOP) {
            tabStops.emplace_back(c.text);
        }
        // Group boxes and fixed labels share IDC_STATIC, so they are left out of the uniqueness
        // check.
        if (c.id != IDC_STATIC) {
            // insert() reports false in second when the id is already in the set, and the message
            // then names the duplicate.
            EXPECT_TRUE(ids.insert(c.id).second) << c.id;
        }
    }
    // The names are gathered in template order, so this checks the order of the tab stops as well
    // as which controls have one.
    EXPECT_EQ(tabStops, (std::vector<std::string>{"Exit", "Auto Port", "Save"}));
    EXPECT_EQ(ids.size(), 58u);  // 76 less the 18 group boxes and labels
}

TEST(Resources, IconAndVersion) {
    const afx::IconResource* icon = afx::FindIcon(IDR_MAINFRAME);
    ASSERT_NE(icon, nullptr);
    // Fatal, because images[0] is read next.
    ASSERT_EQ(icon->images.size(), 1u);
    const afx::IconImage& image = icon->images[0];
    EXPECT_EQ(image.width, 64);
    EXPECT_EQ(image.height, 64);
    // Pixels are one-byte palette indexes, so entries past 256 could not be reached.
    EXPECT_LE(image.palette.size(), 256u);
    ASSERT_EQ(image.pixels.size(), 64u * 64u);
    for (std::uint8_t p : image.pixels) {
        // Each index must fall inside the palette. The fatal form stops at the first bad pixel
        // instead of reporting up to 4096 of them.
        ASSERT_LT(p, image.palette.size());
    }

    const afx::VersionInfo* v = AfxModuleResources().version;
    ASSERT_NE(v, nullptr);
    EXPECT_EQ(
        (std::array{v->fileVersion[0], v->fileVersion[1], v->fileVersion[2], v->fileVersion[3]}),
        (std::array<WORD, 4>{1, 0, 0, 1}));
    EXPECT_STREQ(v->fileVersionText, "1, 0, 0, 1");
    EXPECT_STREQ(v->productVersionText, "1, 0, 0, 1");
}

}  // namespace
