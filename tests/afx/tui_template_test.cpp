// The program's own dialog template in the terminal: every control legible at its place, none on
// another, on the smallest screen it fits.
#include <gtest/gtest.h>

#include <string>

#include "afxmodel.h"
#include "afxtui_render.h"
#include "quorvan_resources.h"
#include "resource.h"

namespace {

// The program's resources, as quorvan's main() hands them to the framework.
[[maybe_unused]] const bool kRegistered = (afx::RegisterModuleResources(QuorvanResources()), true);

using afx::ControlKind;
using afx::ControlModel;
namespace tui = afx::tui;

const afx::DialogTemplate& Dialog() {
    const afx::DialogTemplate* d = afx::FindDialogTemplate(IDD_QUORVAN_DIALOG);
    EXPECT_NE(d, nullptr);
    return *d;
}

tui::Grid Draw(const ControlModel& model, int cols, int rows) {
    tui::Scene scene;
    scene.windows.push_back({&model, -1});
    return tui::Render(scene, {cols, rows});
}

// What the control must show, whole.
std::u32string Face(const ControlModel& model, int i) {
    const std::u32string label = tui::ToU32(afx::StripMnemonic(model.Text(i)));
    switch (model.Source(i).kind) {
        case ControlKind::AutoRadio:
            return (model.IsChecked(i) ? U"(*)" : U"( )") + (label.empty() ? U"" : U" " + label);
        case ControlKind::GroupBox:
            return U" " + label + U" ";
        default:
            return label;
    }
}

bool OnBorder(const tui::CellRect& f, int col, int row) {
    return f.Contains({col, row}) &&
           (col == f.col || col == f.Right() - 1 || row == f.row || row == f.Bottom() - 1);
}

// Every control's text at its rectangle's row, within its cells (a frame's in its top line), and
// no control on another or on a frame's line.
void ExpectLegible(const ControlModel& model) {
    const tui::DialogLayout layout = tui::LayoutDialog(model);
    const tui::Grid grid = Draw(model, layout.cols + 2, layout.rows + 2);
    for (int i = 0; i < model.Count(); ++i) {
        const afx::ControlTemplate& c = model.Source(i);
        const tui::CellRect& r = layout.controls[static_cast<std::size_t>(i)];
        EXPECT_EQ(r.row, c.y / 8) << i;
        EXPECT_GE(r.col, c.x / 4) << i;
        EXPECT_LE(r.col, c.x / 4 + 3) << i;  // moved right a little at most
        EXPECT_LE(r.Right(), layout.cols) << i;
        EXPECT_LE(r.Bottom(), layout.rows) << i;

        const std::u32string row = tui::ToU32(grid.Text(r.row + 1));
        const std::u32string face = Face(model, i);
        const std::size_t at = row.find(face, static_cast<std::size_t>(r.col + 1));
        ASSERT_NE(at, std::u32string::npos) << i << " " << model.Text(i) << " in\n"
                                            << grid.Text(r.row + 1);
        EXPECT_LE(static_cast<int>(at + face.size()), r.Right() + 1) << i << " " << model.Text(i);

        for (int j = 0; j < model.Count(); ++j) {
            const tui::CellRect& o = layout.controls[static_cast<std::size_t>(j)];
            const bool frame = model.Source(j).kind == ControlKind::GroupBox;
            if (j == i || c.kind == ControlKind::GroupBox) {
                continue;
            }
            if (!frame) {
                EXPECT_FALSE(r.Overlaps(o)) << i << " and " << j;
                continue;
            }
            for (int col = r.col; col < r.Right(); ++col) {
                EXPECT_FALSE(OnBorder(o, col, r.row)) << i << " on the frame " << j;
            }
        }
    }
}

TEST(TerminalTemplate, NeedsTheTemplateSizeInCellsAndAFrame) {
    const ControlModel model(Dialog());
    tui::Scene scene;
    scene.windows.push_back({&model, -1});
    EXPECT_EQ(tui::NeededSize(scene), (tui::CellSize{101, 31}));
    EXPECT_EQ(Draw(model, 100, 31).Text(0),
              "Terminal too small: 101 x 31 needed, 100 x 31 here. Enlarge it; Esc or q ends.");
    EXPECT_EQ(Draw(model, 101, 30).Text(0),
              "Terminal too small: 101 x 31 needed, 101 x 30 here. Enlarge it; Esc or q ends.");
    EXPECT_EQ(Draw(model, 101, 31).Text(0).rfind("┌ Quorvan Control Utility ─", 0), 0u);
}

TEST(TerminalTemplate, EveryControlIsLegibleAtItsPlaceAndNoneOverlaps) {
    ControlModel model(Dialog());
    ExpectLegible(model);

    // With the texts and selections the dialog shows when it runs.
    const struct {
        int id;
        const char* text;
    } texts[] = {
        {IDC_PORT_TEXT, "Searching"}, {IDC_USB_TEXT, "USB Active"}, {IDC_BAND_TEXT, "160M"},
        {IDC_POWER_TEXT, "Normal"},   {IDC_ONOFF_TEXT, "Off"},
    };
    for (const auto& t : texts) {
        model.SetText(model.IndexOf(t.id), t.text);
    }
    model.SetRadioValue(model.IndexOf(IDC_ANT1), 4);
    for (int row = 0; row < 10; ++row) {
        model.SetRadioValue(model.IndexOf(IDC_MAP_160M + 4 * row), row % 4);
    }
    model.SetRadioValue(model.IndexOf(IDC_ACTIVE_ANT1), 3);
    ExpectLegible(model);
    model.SetText(model.IndexOf(IDC_PORT_TEXT), "Com16");
    ExpectLegible(model);
}

}  // namespace
