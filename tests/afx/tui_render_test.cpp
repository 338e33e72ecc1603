// The terminal skin's drawing and geometry, without a terminal.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "afx_test_access.h"
#include "afxmodel.h"
#include "afxtui_render.h"
#include "test_dialog.h"

namespace {

using afx::ControlKind;
using afx::ControlModel;
using afx::ControlTemplate;
using afx::DialogTemplate;
using afx::tui::Direction;
using afx::tui::Grid;
using afx::tui::Overlay;
using afx::tui::Scene;
namespace tui = afx::tui;
namespace td = testdialog;

const DialogTemplate& TestTemplate() {
    // Works because test_dialog.cpp registers its resources during static initialization; the
    // result is dereferenced without a check, so the id has to be registered.
    return *afx::FindDialogTemplate(td::kDialogId);
}

// The span refers to the caller's array, which must outlive the template; the tests pass
// namespace-level constants. Sizes are dialog units, about 4 to a column and 8 to a row: 120 x 100
// needs 30 x 13 cells, and 32 x 15 with the frame.
DialogTemplate Template(std::span<const ControlTemplate> controls, int cx, int cy) {
    return {1, "T", 0, 0, cx, cy, "MS Sans Serif", 8, WS_POPUP | WS_CAPTION, 0, controls};
}

// Renders a scene of one window, with the overlays above it. The scene keeps pointers to the model
// and the overlays, which therefore need to live until the call returns. A cursor of -1 marks no
// control.
Grid Draw(const ControlModel& model, int cursor, int cols, int rows,
          std::vector<const Overlay*> overlays = {}) {
    Scene scene;
    scene.windows.push_back({&model, cursor});
    scene.overlays = std::move(overlays);
    return tui::Render(scene, {cols, rows});
}

std::vector<std::string> Rows(const Grid& grid) {
    std::vector<std::string> rows;
    for (int r = 0; r < grid.Rows(); ++r) {
        rows.push_back(grid.Text(r));
    }
    return rows;
}

// Whether every cell of the run has (or, with want false, lacks) the attribute.
bool Marked(const Grid& grid, int col, int row, int cols, std::uint8_t attr, bool want = true) {
    for (int c = col; c < col + cols; ++c) {
        // With a mask of several bits, one set bit is enough when want is true, while want = false
        // demands that none of them is set.
        if (((grid.At({c, row}).attr & attr) != 0) != want) {
            return false;
        }
    }
    return true;
}

// Where a control's cells are on the screen for a dialog drawn at the top left.
tui::CellRect OnScreen(const ControlModel& model, int index) {
    // Layout rectangles count from the client area, so one column and one row are added for the
    // window's frame. This holds for a grid of exactly the window's size, 52 x 18 here; on a
    // larger screen the window's own position must be added, as the message box test does.
    tui::CellRect r = tui::LayoutDialog(model).controls[static_cast<std::size_t>(index)];
    r.col += 1;
    r.row += 1;
    return r;
}

TEST(TerminalDrawing, FirstStateOfTheTestDialog) {
    ControlModel model(TestTemplate());
    model.SetInitialFocus();  // Exit
    // Focus and cursor are both on Exit here. The grid is the smallest that takes the dialog: 197
    // x 122 units round up to 50 x 16 cells, plus the frame. Exit, at x = 140, starts in column
    // 140 / 4 + 1 = 36.
    const Grid grid = Draw(model, td::iExit, 52, 18);
    const std::vector<std::string> expected = {
        "┌ Test switch ─────────────────────────────────────┐",
        "│ ┌ Mode ────────────────────────┐  [<  Exit   >]  │",
        "│ │                              │                 │",
        "│ │ ( ) Mode A    or             │                 │",
        "│ │                              │  [  Search   ]  │",
        "│ │ ( ) Mode B                   │                 │",
        "│ │                              │  [   About   ]  │",
        "│ │ ( ) Mode C                   │                 │",
        "│ └──────────────────────────────┘                 │",
        "│   ( ) ( )     ( ) Locked X                       │",
        "│   ( ) ( )     ( ) Locked Y                       │",
        "│                                                  │",
        "│ Ready                                            │",
        "│                                                  │",
        "│                     Centred                      │",
        "│                                                  │",
        "│                                                  │",
        "└──────────────────────────────────────────────────┘",
    };
    EXPECT_EQ(Rows(grid), expected);

    const tui::CellRect exit = OnScreen(model, td::iExit);
    EXPECT_TRUE(Marked(grid, exit.col, exit.row, exit.cols, tui::kReverse | tui::kCursor));
    // Skips the four cells of "[<  " to reach the four letters of "Exit".
    EXPECT_TRUE(Marked(grid, exit.col + 4, exit.row, 4, tui::kBold));  // the default button
    const tui::CellRect locked = OnScreen(model, td::iLocked);
    // Twelve cells are the length of "( ) Locked X".
    EXPECT_TRUE(Marked(grid, locked.col, locked.row, 12, tui::kDim));
    const tui::CellRect search = OnScreen(model, td::iSearch);
    // Search is enabled and not the default button, so neither attribute may appear in its cells.
    EXPECT_TRUE(Marked(grid, search.col, search.row, search.cols, tui::kDim | tui::kBold, false));
    EXPECT_TRUE(Marked(grid, 0, 0, 52, tui::kSurface));
    // The row of the status text, between the two border cells: the surface also covers the blanks
    // after "Ready".
    EXPECT_TRUE(Marked(grid, 1, 12, 50, tui::kSurface));
    EXPECT_TRUE(Marked(grid, 0, 5, 1, tui::kOutline));
    // Column 1 is a blank client cell right beside the border, so the outline attribute must stop
    // at the line itself.
    EXPECT_TRUE(Marked(grid, 1, 5, 1, tui::kOutline, false));
}

TEST(TerminalDrawing, RadiosShowWhichOneIsChecked) {
    ControlModel model(TestTemplate());
    // The index is that of the group's first radio and the value counts radios from zero. Value 1
    // checks Mode B although the label lies between the two in the template; below, 1 checks the
    // second radio of band 1 and 0 the first of band 2.
    model.SetRadioValue(td::iModeA, 1);
    model.SetRadioValue(td::iBand1, 1);
    model.SetRadioValue(td::iBand2, 0);
    model.SetText(td::iStatus, "Linked");
    const Grid grid = Draw(model, -1, 52, 18);
    EXPECT_EQ(grid.Text(3), "│ │ ( ) Mode A    or             │                 │");
    EXPECT_EQ(grid.Text(5), "│ │ (*) Mode B                   │                 │");
    EXPECT_EQ(grid.Text(7), "│ │ ( ) Mode C                   │                 │");
    EXPECT_EQ(grid.Text(9), "│   ( ) (*)     ( ) Locked X                       │");
    EXPECT_EQ(grid.Text(10), "│   (*) ( )     ( ) Locked Y                       │");
    EXPECT_EQ(grid.Text(12), "│ Linked                                           │");
}

TEST(TerminalDrawing, FocusAndCursorAreMarkedApartAndOnlyInTheActiveWindow) {
    ControlModel model(TestTemplate());
    model.SetInitialFocus();
    // Moves the focus from Exit to the next tab stop while the cursor passed to Draw is on Mode B,
    // so each mark can be checked where the other is absent.
    model.KeyPress(afx::Key::Tab);  // Search
    const tui::CellRect search = OnScreen(model, td::iSearch);
    const tui::CellRect mode = OnScreen(model, td::iModeB);

    const Grid grid = Draw(model, td::iModeB, 52, 18);
    EXPECT_TRUE(Marked(grid, search.col, search.row, search.cols, tui::kReverse));
    EXPECT_TRUE(Marked(grid, search.col, search.row, search.cols, tui::kCursor, false));
    // The radio's text "( ) Mode B", not the rest of its cells.
    EXPECT_TRUE(Marked(grid, mode.col, mode.row, 10, tui::kCursor));
    // The first ten cells hold "( ) Mode B"; what remains of the rectangle must stay unmarked.
    EXPECT_TRUE(Marked(grid, mode.col + 10, mode.row, mode.cols - 10, tui::kCursor, false));
    EXPECT_TRUE(Marked(grid, mode.col, mode.row, mode.cols, tui::kReverse, false));

    Overlay box;
    box.caption = "quorvan";
    box.text = "Busy";
    // Same model and same cursor as before, so the overlay alone accounts for the missing marks.
    const Grid behind = Draw(model, td::iModeB, 52, 18, {&box});
    EXPECT_TRUE(Marked(behind, search.col, search.row, search.cols, tui::kReverse, false));
    EXPECT_TRUE(Marked(behind, mode.col, mode.row, 10, tui::kCursor, false));
}

TEST(TerminalDrawing, MessageBoxIsACentredFrameWithCaptionTextAndOk) {
    ControlModel model(TestTemplate());
    model.SetInitialFocus();
    Overlay box;
    box.caption = "quorvan";
    box.text = "Com port not found";
    const Grid grid = Draw(model, td::iExit, 80, 24, {&box});

    const tui::MessageBoxLayout layout = tui::LayoutMessageBox(box.text, box.caption, {80, 24});
    const tui::CellRect& f = layout.frame;
    // The margins on both sides may differ by one cell, because an odd remainder cannot be split
    // evenly.
    EXPECT_LE(std::abs((80 - f.Right()) - f.col), 1);
    EXPECT_LE(std::abs((24 - f.Bottom()) - f.row), 1);
    // Text returns UTF-8, where a line-drawing character takes three bytes. Converted to UTF-32,
    // an offset into the string equals a column.
    const std::u32string top = tui::ToU32(grid.Text(f.row));
    EXPECT_EQ(tui::ToUtf8(top.substr(static_cast<std::size_t>(f.col), 11)), "┌ quorvan ─");
    EXPECT_EQ(grid.At({f.Right() - 1, f.row}).ch, tui::kTopRight);
    EXPECT_EQ(grid.At({f.col, f.Bottom() - 1}).ch, tui::kBottomLeft);
    // The message starts two rows below the frame's top line, after a "!  " mark.
    EXPECT_NE(grid.Text(f.row + 2).find("!  Com port not found"), std::string::npos);
    EXPECT_NE(grid.Text(layout.ok.row).find("[ OK ]"), std::string::npos);
    EXPECT_LE(std::abs((layout.ok.col - f.col) - (f.Right() - layout.ok.Right())), 1);
    EXPECT_TRUE(Marked(grid, layout.ok.col, layout.ok.row, 6, tui::kReverse));
    // The dialog shows around it, without its focus.
    const tui::CellRect window = tui::WindowFrame(tui::LayoutDialog(model), {80, 24});
    EXPECT_EQ(grid.At({window.col, window.row}).ch, tui::kTopLeft);
    EXPECT_NE(grid.Text(window.row).find("Test switch"), std::string::npos);
    const tui::CellRect exit = tui::LayoutDialog(model).controls[td::iExit];
    EXPECT_TRUE(Marked(grid, window.col + 1 + exit.col, window.row + 1 + exit.row, exit.cols,
                       tui::kReverse, false));

    // A long text wraps inside the frame, every word kept in order.
    box.text =
        "The switch did not answer on Com3 after three tries; check the cable, the power and "
        "that no other program holds the port.";
    const tui::MessageBoxLayout wrapped = tui::LayoutMessageBox(box.text, box.caption, {80, 24});
    // Must stop the test on failure: the check of the second text row at the end needs at least
    // two lines.
    ASSERT_GT(wrapped.lines.size(), 1u);
    std::u32string joined;
    for (const auto& line : wrapped.lines) {
        // Seven cells cover the two borders and the three of "!  ", with two to spare.
        EXPECT_LE(static_cast<int>(line.size()), wrapped.frame.cols - 7);
        joined += (joined.empty() ? U"" : U" ") + line;
    }
    // Joining with single blanks must restore the message exactly, so a break may replace one
    // blank but not drop, split or reorder words.
    EXPECT_EQ(tui::ToUtf8(joined), box.text);
    const Grid longer = Draw(model, -1, 80, 24, {&box});
    // Draw is given a pointer to box and so sees the new text. Row + 3 is the second line of the
    // message, where the right border must still stand.
    EXPECT_EQ(longer.At({wrapped.frame.Right() - 1, wrapped.frame.row + 3}).ch, tui::kVLine);
}

// Narrow rectangles with long texts, text-less radios closer than a cell apart, a frame.
constexpr ControlTemplate kTightControls[] = {
    {10, ControlKind::AutoRadio, "Disconnect All", WS_GROUP, 0, 0, 20, 10},
    {IDOK, ControlKind::PushButton, "Go", 0, 20, 0, 24, 14},
    {11, ControlKind::AutoRadio, "Disconnect All", WS_GROUP, 0, 16, 20, 10},
    {IDC_STATIC, ControlKind::Static, "A long label", 0, 0, 32, 12, 8},
    {IDC_STATIC, ControlKind::Static, "Next", 0, 12, 32, 16, 8},
    {20, ControlKind::AutoRadio, "", WS_GROUP, 0, 48, 9, 8},
    {21, ControlKind::AutoRadio, "", 0, 10, 48, 9, 8},
    {22, ControlKind::AutoRadio, "", 0, 20, 48, 9, 8},
    {23, ControlKind::AutoRadio, "", 0, 30, 48, 10, 8},
    {IDC_STATIC, ControlKind::GroupBox, "Box", 0, 40, 60, 40, 30},
    {24, ControlKind::AutoRadio, "Much too long for the box", WS_GROUP, 44, 72, 20, 10},
};

TEST(TerminalDrawing, ControlsAreClippedToFreeCellsAndNeverOverlap) {
    ControlModel model(Template(kTightControls, 120, 100));
    // The exact size for 120 x 100 units, so the window starts at the top left and the lambda
    // below can turn screen rows into client rows by dropping the frame's first row and column.
    const Grid grid = Draw(model, -1, 32, 15);
    const auto client = [&](int row) { return tui::ToU32(grid.Text(row + 1)).substr(1); };
    // The radio's 20 units are 5 cells, "( ) D", and the button starts at 20 / 4 = 5.
    EXPECT_EQ(tui::ToUtf8(client(0).substr(0, 12)), "( ) D[ Go ] ");  // cut where the button is
    EXPECT_EQ(tui::ToUtf8(client(2).substr(0, 18)), "( ) Disconnect All");  // free cells: all
    // The label has 12 units, 3 cells, and "Next" begins at column 3, so three letters remain.
    EXPECT_EQ(tui::ToUtf8(client(4).substr(0, 7)), "A lNext");
    // The x values 0, 10, 20 and 30 give columns 0, 2, 5 and 7, but a radio needs three cells.
    // Pushed right in turn, they start at 0, 3, 6 and 9.
    EXPECT_EQ(tui::ToUtf8(client(6).substr(0, 12)), "( )( )( )( )");  // moved apart
    // The box widens past its text as far as the client goes; the text up to the box's line.
    EXPECT_EQ(tui::ToUtf8(client(9).substr(10, 20)), "│( ) Much too long │");
    EXPECT_EQ(tui::ToUtf8(client(7).substr(10, 7)), "┌ Box ─");

    const tui::DialogLayout layout = tui::LayoutDialog(model);
    for (int i = 0; i < model.Count(); ++i) {
        const tui::CellRect& a = layout.controls[static_cast<std::size_t>(i)];
        EXPECT_LE(a.Right(), layout.cols) << i;
        // Starting at i + 1 compares each pair once. Group boxes are left out because they are
        // meant to enclose other controls.
        for (int j = i + 1; j < model.Count(); ++j) {
            if (model.Source(i).kind != ControlKind::GroupBox &&
                model.Source(j).kind != ControlKind::GroupBox) {
                EXPECT_FALSE(a.Overlaps(layout.controls[static_cast<std::size_t>(j)]))
                    << i << " and " << j;
            }
        }
    }
}

TEST(TerminalDrawing, TooSmallScreenSaysSoOnOneLine) {
    ControlModel model(TestTemplate());
    // A complete bottom border shows that 52 x 18 is enough, so the sizes below fail for being
    // smaller and for no other reason.
    EXPECT_EQ(Rows(Draw(model, -1, 52, 18)).back(),
              "└──────────────────────────────────────────────────┘");
    // Both are wide enough but too low. The message has 77 and 75 characters here, so it fits on
    // the first row.
    for (const auto& [cols, rows] : {std::pair{120, 17}, std::pair{80, 3}}) {
        const Grid grid = Draw(model, -1, cols, rows);
        EXPECT_EQ(grid.Text(0), "Terminal too small: 52 x 18 needed, " + std::to_string(cols) +
                                    " x " + std::to_string(rows) +
                                    " here. Enlarge it; Esc or q ends.");
        for (int r = 1; r < rows; ++r) {
            // A blank row reads as an empty string; anything else would be a leftover of the
            // dialog.
            EXPECT_EQ(grid.Text(r), "");
        }
    }
    // Narrower than the line: it wraps, nothing lost.
    const Grid narrow = Draw(model, -1, 51, 18);
    // The first sentence takes 49 of the 51 columns, so "Enlarge" no longer fits and the break
    // falls there.
    EXPECT_EQ(narrow.Text(0), "Terminal too small: 52 x 18 needed, 51 x 18 here.");
    EXPECT_EQ(narrow.Text(1), "Enlarge it; Esc or q ends.");
    EXPECT_EQ(narrow.Text(2), "");
}

// Three rows of three radios (the middle one disabled) in a frame, labels on the left and a
// button below.
constexpr ControlTemplate kGridControls[] = {
    {IDOK, ControlKind::DefPushButton, "OK", WS_TABSTOP, 20, 60, 40, 14},
    {IDC_STATIC, ControlKind::Static, "Row", 0, 0, 8, 16, 8},
    {10, ControlKind::AutoRadio, "1", WS_GROUP, 20, 8, 20, 10},
    {11, ControlKind::AutoRadio, "2", 0, 44, 8, 20, 10},
    {12, ControlKind::AutoRadio, "3", 0, 68, 8, 20, 10},
    {20, ControlKind::AutoRadio, "1", WS_GROUP, 20, 24, 20, 10},
    {21, ControlKind::AutoRadio, "2", WS_DISABLED, 44, 24, 20, 10},
    {22, ControlKind::AutoRadio, "3", 0, 68, 24, 20, 10},
    {30, ControlKind::AutoRadio, "1", WS_GROUP, 20, 40, 20, 10},
    {31, ControlKind::AutoRadio, "2", 0, 44, 40, 20, 10},
    {32, ControlKind::AutoRadio, "3", 0, 68, 40, 20, 10},
    {IDC_STATIC, ControlKind::GroupBox, "Grid", 0, 16, 0, 80, 54},
};
// Indexes into kGridControls, in its order, with the digits giving row and column; they are not
// control ids. Nothing checks the match, so an entry added to the array must be added here at the
// same place.
enum { kOk, kLabel, k11, k12, k13, k21, k22, k23, k31, k32, k33, kFrame };

TEST(TerminalCursor, ArrowsMoveOverEnabledControlsByPosition) {
    ControlModel model(Template(kGridControls, 120, 80));
    const tui::DialogLayout layout = tui::LayoutDialog(model);
    const struct {
        int from;
        Direction dir;
        int to;
    } cases[] = {
        {k11, Direction::Down, k21},  // row r, column c to row r + 1, column c
        {k21, Direction::Down, k31},  {k13, Direction::Down, k23},
        {k12, Direction::Down, k32},  // past the disabled one, straight down
        {k31, Direction::Down, kOk},  {k33, Direction::Down, kOk},
        {kOk, Direction::Down, kOk},  // nothing below: stays
        {k31, Direction::Up, k21},    {kOk, Direction::Up, k31},
        {k11, Direction::Up, k11},    {k11, Direction::Right, k12},
        {k21, Direction::Right, k23},  // past the disabled one
        {k23, Direction::Left, k21},  {k13, Direction::Right, k13},
        {k11, Direction::Left, k11},  // the label takes no click
        {-1, Direction::Down, kOk},   // no cursor yet: the first control
    };
    // The cases depend on positions and not on template order: OK is the first entry but lies at
    // the bottom. From k33 the move down reaches it although their columns do not overlap, and the
    // way back up ends at k31, which starts at the same column as OK.
    for (const auto& c : cases) {
        EXPECT_EQ(tui::MoveCursor(layout, model, c.from, c.dir), c.to)
            << "from " << c.from << " direction " << static_cast<int>(c.dir);
    }
    // The layout is reused, so the new result comes from the model's enabled state, which is
    // looked at during the move. The same step led to k32 before.
    testsupport::SetEnabled(model, k22, true);
    EXPECT_EQ(tui::MoveCursor(layout, model, k12, Direction::Down), k22);
}

TEST(TerminalCursor, MouseCellsMapToTheControlWhoseRectangleHoldsThem) {
    ControlModel model(Template(kGridControls, 120, 80));
    const tui::DialogLayout layout = tui::LayoutDialog(model);
    const struct {
        int col, row;
        int index;
    } cases[] = {
        {5, 1, k11},    {9, 1, k11}, {10, 1, -1},  {11, 1, k12}, {17, 5, k33},
        {0, 1, kLabel}, {5, 7, kOk}, {14, 7, kOk}, {15, 7, -1},  {4, 3, -1},  // the frame's line
        {12, 2, -1},    {24, 0, -1}, {-1, 1, -1},  {11, 3, k22},
    };
    // Cells count from the client area, without the window's frame. k11 spans x = 20 to 40 units,
    // columns 5 to 9, so column 10 is a gap and k12 begins at 44 / 4 = 11.
    for (const auto& c : cases) {
        EXPECT_EQ(tui::ControlAt(layout, model, {c.col, c.row}), c.index) << c.col << "," << c.row;
    }
    // ControlAt also returns labels and disabled controls, as the table shows for kLabel and k22.
    // Whether a click may act on the result is a separate question, answered here.
    EXPECT_FALSE(tui::TakesClick(model, kLabel));
    EXPECT_FALSE(tui::TakesClick(model, k22));
    EXPECT_FALSE(tui::TakesClick(model, kFrame));
    EXPECT_TRUE(tui::TakesClick(model, kOk));
}

// The lines themselves: help_text_test.cpp.
TEST(TerminalHelp, LayoutHasTheVersionLastAndScrolls) {
    const char* html =
        "<h3>Switch 1.0</h3><p>Picks an   antenna.</p>"
        "<ul><li><b>Auto Port</b> looks for the switch on every port and then watches it.</li>"
        "<li>Save &amp; go</li></ul>"
        "<table border='1'><tr><th>Port</th><th>Device</th></tr>"
        "<tr><td>Com1 - Com8</td><td>/dev/ttyUSB0</td></tr></table>"
        "<p>&lt;none&gt; &#65;&#x42;</p>";
    const tui::HelpLayout help = tui::LayoutHelp(html, "1.0.0.1", {60, 12});
    // The version is not in the html; it comes from the second argument and is appended after the
    // text.
    EXPECT_EQ(help.lines.back(), "Version 1.0.0.1");
    EXPECT_EQ(help.frame.rows, 10);
    EXPECT_EQ(help.MaxScroll(), static_cast<int>(help.lines.size()) - help.visible);
}

}  // namespace
