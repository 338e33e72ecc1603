// The program's own dialog template in the terminal: every control legible at its place, none on
// another, on the smallest screen it fits.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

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

// The smallest group box that holds the control, or -1.
int GroupOf(const ControlModel& model, const tui::DialogLayout& layout, int i) {
    int best = -1;
    for (int g = 0; g < model.Count(); ++g) {
        const tui::CellRect& f = layout.controls[static_cast<std::size_t>(g)];
        const tui::CellRect& r = layout.controls[static_cast<std::size_t>(i)];
        if (g != i && model.Source(g).kind == ControlKind::GroupBox && f.col < r.col &&
            f.row < r.row && r.Right() < f.Right() && r.Bottom() < f.Bottom() &&
            (best < 0 ||
             f.cols * f.rows < layout.controls[static_cast<std::size_t>(best)].cols *
                                   layout.controls[static_cast<std::size_t>(best)].rows)) {
            best = g;
        }
    }
    return best;
}

// The smallest group box whose units hold the control's, or -1.
int TemplateGroupOf(const ControlModel& model, int i) {
    const afx::ControlTemplate& c = model.Source(i);
    int best = -1;
    for (int g = 0; g < model.Count(); ++g) {
        const afx::ControlTemplate& f = model.Source(g);
        if (g != i && f.kind == ControlKind::GroupBox && c.x >= f.x && c.y >= f.y &&
            c.x + c.cx <= f.x + f.cx && c.y + c.cy <= f.y + f.cy &&
            (best < 0 || f.cx * f.cy < model.Source(best).cx * model.Source(best).cy)) {
            best = g;
        }
    }
    return best;
}

// On a screen of that size: every control's text whole at its rectangle's row, within its
// cells (a frame's in its top line) and a blank cell after it; no control on another or on a
// frame's line; the layout on the screen.
void ExpectLegible(const ControlModel& model, tui::CellSize screen) {
    const tui::DialogLayout layout = tui::LayoutFor(model, screen);
    const tui::Grid grid = Draw(model, screen.cols, screen.rows);
    const tui::CellPos client = tui::ClientOrigin(layout, screen);
    const tui::CellRect window = tui::WindowFrame(layout, screen);
    EXPECT_LE(window.Right(), screen.cols);
    EXPECT_LE(window.Bottom(), screen.rows);
    for (int i = 0; i < model.Count(); ++i) {
        const afx::ControlTemplate& c = model.Source(i);
        const tui::CellRect& r = layout.controls[static_cast<std::size_t>(i)];
        EXPECT_LE(r.Right(), layout.cols) << i;
        EXPECT_LE(r.Bottom(), layout.rows) << i;
        if (layout.framed) {
            EXPECT_GE(r.col, c.x / 4) << i;
            EXPECT_LE(r.col, c.x / 4 + 3) << i;  // moved right a little at most
        }

        const std::u32string row = tui::ToU32(grid.Text(client.row + r.row));
        const std::u32string face = Face(model, i);
        const std::size_t at = row.find(face, static_cast<std::size_t>(client.col + r.col));
        ASSERT_NE(at, std::u32string::npos) << i << " " << model.Text(i) << " in\n"
                                            << grid.Text(client.row + r.row);
        const int end = static_cast<int>(at + face.size());
        EXPECT_LE(end, client.col + r.Right()) << i << " " << model.Text(i);
        if (c.kind != ControlKind::GroupBox) {
            // A text is followed by a blank; any control by no frame's line.
            const tui::Cell after = grid.At({end, client.row + r.row});
            EXPECT_EQ(after.attr & tui::kOutline, 0)
                << i << " " << model.Text(i) << " touches a line";
            if (!model.Text(i).empty()) {
                EXPECT_EQ(after.ch, U' ') << i << " " << model.Text(i) << " touches what follows";
            }
            // Inside the box the template puts it in.
            const int g = TemplateGroupOf(model, i);
            if (g >= 0) {
                EXPECT_EQ(GroupOf(model, layout, i), g) << i << " " << model.Text(i);
            }
        }

        for (int j = 0; j < model.Count(); ++j) {
            const tui::CellRect& o = layout.controls[static_cast<std::size_t>(j)];
            const bool frame = model.Source(j).kind == ControlKind::GroupBox;
            if (j == i) {
                continue;
            }
            if (c.kind == ControlKind::GroupBox) {
                EXPECT_FALSE(frame && r.Overlaps(o)) << "the boxes " << i << " and " << j;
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

// In each group box, its rows one pitch apart, the first under the top line.
void ExpectEvenRows(const ControlModel& model, tui::CellSize screen) {
    const tui::DialogLayout layout = tui::LayoutFor(model, screen);
    for (int g = 0; g < model.Count(); ++g) {
        if (model.Source(g).kind != ControlKind::GroupBox) {
            continue;
        }
        std::set<int> rows;
        for (int i = 0; i < model.Count(); ++i) {
            if (GroupOf(model, layout, i) == g) {
                rows.insert(layout.controls[static_cast<std::size_t>(i)].row);
            }
        }
        ASSERT_GE(rows.size(), 3u) << model.Text(g);
        const std::vector<int> sorted(rows.begin(), rows.end());
        for (std::size_t k = 2; k < sorted.size(); ++k) {
            EXPECT_EQ(sorted[k] - sorted[k - 1], sorted[1] - sorted[0])
                << model.Text(g) << " row " << k << " at " << screen.cols << " x " << screen.rows;
        }
    }
}

// The screens of the tests: the smallest for the compact layout, the largest that still takes
// it, and the smallest for the full one.
constexpr tui::CellSize kScreens[] = {{80, 24}, {100, 30}, {101, 31}};

TEST(TerminalTemplate, FullLayoutFromAHundredAndOneByThirtyOneCompactDownToEightyByTwentyFour) {
    const ControlModel model(Dialog());
    tui::Scene scene;
    scene.windows.push_back({&model, -1});
    EXPECT_EQ(tui::NeededSize(scene), (tui::CellSize{80, 24}));
    EXPECT_EQ(Draw(model, 79, 24).Text(0),
              "Terminal too small: 80 x 24 needed, 79 x 24 here. Enlarge it; Esc or q ends.");
    EXPECT_EQ(Draw(model, 80, 23).Text(0),
              "Terminal too small: 80 x 24 needed, 80 x 23 here. Enlarge it; Esc or q ends.");
    // The full layout, as before: the window's frame with the title in its top line.
    const tui::DialogLayout full = tui::LayoutFor(model, {101, 31});
    EXPECT_TRUE(full.framed);
    EXPECT_EQ(tui::WindowFrame(full, {101, 31}), (tui::CellRect{0, 0, 101, 31}));
    EXPECT_EQ(Draw(model, 101, 31).Text(0).rfind("┌ Quorvan Control Utility ─", 0), 0u);
    EXPECT_EQ(tui::LayoutFor(model, {150, 50}), full);
    // Smaller: no frame, the title alone on the first row.
    for (const tui::CellSize screen : {tui::CellSize{100, 31}, tui::CellSize{101, 30},
                                       tui::CellSize{100, 30}, tui::CellSize{80, 24}}) {
        const tui::DialogLayout compact = tui::LayoutFor(model, screen);
        EXPECT_FALSE(compact.framed);
        EXPECT_LE(compact.cols, 80);
        EXPECT_LE(compact.rows, 24);
        EXPECT_EQ(Draw(model, screen.cols, screen.rows).Text(tui::WindowFrame(compact, screen).row),
                  std::string(static_cast<std::size_t>(tui::ClientOrigin(compact, screen).col +
                                                       (compact.cols - 23) / 2),
                              ' ') +
                      "Quorvan Control Utility");
    }
}

TEST(TerminalTemplate, EveryControlIsLegibleAndNoneOverlapsInBothLayouts) {
    ControlModel model(Dialog());
    for (const tui::CellSize screen : kScreens) {
        ExpectLegible(model, screen);
    }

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
    for (const tui::CellSize screen : kScreens) {
        ExpectLegible(model, screen);
    }
    model.SetText(model.IndexOf(IDC_PORT_TEXT), "Com16");
    for (const tui::CellSize screen : kScreens) {
        ExpectLegible(model, screen);
    }
}

TEST(TerminalTemplate, TheRowsOfEachGroupAreEvenlySpacedInBothLayouts) {
    const ControlModel model(Dialog());
    for (const tui::CellSize screen : kScreens) {
        ExpectEvenRows(model, screen);
    }
}

}  // namespace
