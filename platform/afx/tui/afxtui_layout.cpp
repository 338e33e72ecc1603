// The terminal skin's layouts: a dialog's controls in cells, full or compact, and the message box
// and the help window on a screen.
#include <algorithm>
#include <limits>
#include <string>
#include <vector>

#include "afxmodel.h"
#include "afxtui_cells.h"
#include "afxtui_render.h"

namespace afx::tui {

using detail::CentreOn;
using detail::IsFrame;
using detail::Label;

namespace {

// A cell is 4 x 8 dialog units.
constexpr int kUnitsX = 4;
constexpr int kUnitsY = 8;

int CeilDiv(int a, int b) {
    return (a + b - 1) / b;
}

// How many cells the control's text needs.
int ContentWidth(const ControlModel& model, int index) {
    const int label = CellWidth(Label(model, index));
    switch (model.Source(index).kind) {
        case ControlKind::AutoRadio:
            return label == 0 ? 3 : label + 4;  // "(*) text"
        case ControlKind::PushButton:
            return label + 4;  // "[ text ]"
        case ControlKind::DefPushButton:
            return label + 6;  // "[< text >]"
        case ControlKind::Static:
            return label;
        case ControlKind::GroupBox:
            break;
    }
    return 0;
}

bool OnBorder(const CellRect& frame, CellPos p) {
    return frame.Contains(p) && (p.col == frame.col || p.col == frame.Right() - 1 ||
                                 p.row == frame.row || p.row == frame.Bottom() - 1);
}

// Whether column `col` is taken, on any of the rows of control `index`, by another control or a
// frame line.
bool Blocked(const DialogLayout& layout, const ControlModel& model, int index, int col) {
    const CellRect& self = layout.controls[static_cast<std::size_t>(index)];
    for (int j = 0; j < model.Count(); ++j) {
        if (j == index) {
            continue;
        }
        const CellRect& other = layout.controls[static_cast<std::size_t>(j)];
        for (int r = self.row; r < self.Bottom(); ++r) {
            const CellPos p{col, r};
            if (IsFrame(model, j) ? OnBorder(other, p) : other.Contains(p)) {
                return true;
            }
        }
    }
    return false;
}

// Rows top to bottom, each left to right.
bool ReadsBefore(CellPos a, CellPos b) {
    return a.row != b.row ? a.row < b.row : a.col < b.col;
}

// A control's rectangle in dialog units, negative values taken as 0.
struct Units {
    int x, y, cx, cy;
};
Units UnitsOf(const ControlTemplate& c) {
    return {std::max(c.x, 0), std::max(c.y, 0), std::max(c.cx, 0), std::max(c.cy, 0)};
}

// A group box's frame. Text is wider in cells than in the dialog font: frames round outward
// across, so a line never cuts a text that reaches the frame's edge; down they keep to the row of
// their last unit, where the next control below starts soonest.
CellRect FrameCells(const ControlTemplate& c) {
    const Units u = UnitsOf(c);
    CellRect r{u.x / kUnitsX, u.y / kUnitsY, 0, 0};
    const int right = CeilDiv(u.x + u.cx, kUnitsX);
    const int bottom = std::max(r.row + 1, (u.y + u.cy - 1) / kUnitsY);
    r.cols = std::max(2, right - r.col + 1);
    r.rows = bottom - r.row + 1;
    return r;
}

// Any other control, before it is moved apart and widened: the columns its units reach into, at
// least 3 for what takes a click; one row, or as many as a static of two rows of units or more
// fills.
CellRect ControlCells(const ControlModel& model, int index) {
    const ControlTemplate& c = model.Source(index);
    const Units u = UnitsOf(c);
    CellRect r{u.x / kUnitsX, u.y / kUnitsY, 0, 0};
    r.cols = std::max(1, CeilDiv(u.x + u.cx, kUnitsX) - r.col);
    if (model.IsRadio(index) || model.IsPushButton(index)) {
        r.cols = std::max(r.cols, 3);
    }
    r.rows = c.kind == ControlKind::Static && u.cy >= 2 * kUnitsY ? u.cy / kUnitsY : 1;
    return r;
}

// In `order`, each control moves right past every one before it that it overlaps: narrow
// rectangles next to each other can round into one cell.
void MoveApart(std::vector<CellRect>& controls, const std::vector<int>& order) {
    std::vector<int> placed;
    for (const int i : order) {
        CellRect& r = controls[static_cast<std::size_t>(i)];
        for (bool moved = true; moved;) {
            moved = false;
            for (const int p : placed) {
                const CellRect& other = controls[static_cast<std::size_t>(p)];
                if (r.Overlaps(other)) {
                    r.col = other.Right();
                    moved = true;
                }
            }
        }
        placed.push_back(i);
    }
}

// Each control reaches right into free cells of the client as far as its text needs.
void Widen(DialogLayout& layout, const ControlModel& model, const std::vector<int>& order) {
    for (const int i : order) {
        const int want = ContentWidth(model, i);
        CellRect& r = layout.controls[static_cast<std::size_t>(i)];
        while (r.cols < want && r.Right() < layout.cols && !Blocked(layout, model, i, r.Right())) {
            ++r.cols;
        }
    }
}

// The innermost group box whose units hold the control's, or -1.
int GroupOf(const ControlModel& model, int index) {
    const Units u = UnitsOf(model.Source(index));
    int best = -1;
    long bestArea = std::numeric_limits<long>::max();
    for (int g = 0; g < model.Count(); ++g) {
        if (!IsFrame(model, g) || g == index) {
            continue;
        }
        const Units f = UnitsOf(model.Source(g));
        const long area = static_cast<long>(f.cx) * f.cy;
        if (u.x >= f.x && u.y >= f.y && u.x + u.cx <= f.x + f.cx && u.y + u.cy <= f.y + f.cy &&
            area < bestArea) {
            best = g;
            bestArea = area;
        }
    }
    return best;
}

// A group box's controls by row: a control starting less than a cell below the row's first
// joins that row. Rows top to bottom.
std::vector<std::vector<int>> GroupRows(const ControlModel& model, const std::vector<int>& group,
                                        int frame) {
    std::vector<int> members;
    for (int i = 0; i < model.Count(); ++i) {
        if (group[static_cast<std::size_t>(i)] == frame) {
            members.push_back(i);
        }
    }
    std::stable_sort(members.begin(), members.end(),
                     [&](int a, int b) { return model.Source(a).y < model.Source(b).y; });
    std::vector<std::vector<int>> rows;
    int start = 0;
    for (const int i : members) {
        if (rows.empty() || model.Source(i).y >= start + kUnitsY) {
            rows.emplace_back();
            start = model.Source(i).y;
        }
        rows.back().push_back(i);
    }
    return rows;
}

// How a group's rows sit under its top line: blank rows first, then one row every `pitch`.
struct Spacing {
    int margin = 0;
    int pitch = 1;
};
int RowsNeeded(Spacing s, int rows);
// As far apart as the box allows, up to two rows; a blank row under the top line where that fits.
Spacing FullSpacing(int inside, int rows) {
    Spacing s;
    if (rows > 1) {
        s.pitch = std::clamp((inside - 1) / (rows - 1), 1, 2);
    }
    s.margin = RowsNeeded({1, s.pitch}, rows) <= inside ? 1 : 0;
    return s;
}
int RowsNeeded(Spacing s, int rows) {
    return rows == 0 ? 0 : s.margin + (rows - 1) * s.pitch + 1;
}

struct Groups {
    std::vector<int> of;                              // by control: its group box, or -1
    std::vector<std::vector<std::vector<int>>> rows;  // by control: a group box's rows
};
Groups FindGroups(const ControlModel& model) {
    Groups g;
    const auto count = static_cast<std::size_t>(model.Count());
    g.of.assign(count, -1);
    g.rows.resize(count);
    for (int i = 0; i < model.Count(); ++i) {
        g.of[static_cast<std::size_t>(i)] = IsFrame(model, i) ? -1 : GroupOf(model, i);
    }
    for (int f = 0; f < model.Count(); ++f) {
        if (IsFrame(model, f)) {
            g.rows[static_cast<std::size_t>(f)] = GroupRows(model, g.of, f);
        }
    }
    return g;
}

// The compact layout's vertical order: a group box or a control in none moves up under what
// was above it in the same columns, one blank row apart where there was a gap. The first row is
// the title's.
void PackUp(DialogLayout& layout, const ControlModel& model, const Groups& groups) {
    std::vector<int> items;
    for (int i = 0; i < model.Count(); ++i) {
        if (groups.of[static_cast<std::size_t>(i)] < 0) {
            items.push_back(i);
        }
    }
    const std::vector<CellRect> before = layout.controls;
    std::stable_sort(items.begin(), items.end(), [&](int a, int b) {
        return before[static_cast<std::size_t>(a)].row < before[static_cast<std::size_t>(b)].row;
    });
    std::vector<int> placed;
    for (const int i : items) {
        const CellRect& was = before[static_cast<std::size_t>(i)];
        int top = 1;
        for (const int p : placed) {
            const CellRect& above = before[static_cast<std::size_t>(p)];
            if (above.col < was.Right() && was.col < above.Right() && above.row < was.row) {
                const int gap = above.Bottom() < was.row ? 1 : 0;
                top = std::max(top, layout.controls[static_cast<std::size_t>(p)].Bottom() + gap);
            }
        }
        layout.controls[static_cast<std::size_t>(i)].row = top;
        placed.push_back(i);
    }
}

// Each group box's rows at one even pitch under its top line; compact: the box as tall as they
// need.
void SpaceRows(DialogLayout& layout, const ControlModel& model, const Groups& groups,
               Density density, int maxPitch) {
    for (int f = 0; f < model.Count(); ++f) {
        const auto& rows = groups.rows[static_cast<std::size_t>(f)];
        if (!IsFrame(model, f) || rows.empty()) {
            continue;
        }
        CellRect& frame = layout.controls[static_cast<std::size_t>(f)];
        const int n = static_cast<int>(rows.size());
        Spacing s{0, maxPitch};
        if (density == Density::Full) {
            s = FullSpacing(frame.rows - 2, n);
        } else {
            frame.rows = RowsNeeded(s, n) + 2;
        }
        for (int k = 0; k < n; ++k) {
            for (const int i : rows[static_cast<std::size_t>(k)]) {
                layout.controls[static_cast<std::size_t>(i)].row =
                    frame.row + 1 + s.margin + k * s.pitch;
            }
        }
    }
}

// Whether a group box's right line may move to column `col`: no other box's frame and no
// control outside it there on its rows.
bool FreeForLine(const DialogLayout& layout, const ControlModel& model, const Groups& groups,
                 int frame, int col) {
    const CellRect& self = layout.controls[static_cast<std::size_t>(frame)];
    for (int j = 0; j < model.Count(); ++j) {
        const CellRect& o = layout.controls[static_cast<std::size_t>(j)];
        if (j == frame || groups.of[static_cast<std::size_t>(j)] == frame || col < o.col ||
            col >= o.Right() || o.row >= self.Bottom() || self.row >= o.Bottom()) {
            continue;
        }
        return false;
    }
    return col < layout.cols;
}

// A group box reaches right past its longest text by a blank column, as far as it is free.
void WidenFrames(DialogLayout& layout, const ControlModel& model, const Groups& groups) {
    for (int i = 0; i < model.Count(); ++i) {
        const int f = groups.of[static_cast<std::size_t>(i)];
        if (f < 0) {
            continue;
        }
        CellRect& frame = layout.controls[static_cast<std::size_t>(f)];
        const int line = layout.controls[static_cast<std::size_t>(i)].col + ContentWidth(model, i) +
                         1;  // after the blank column
        while (frame.Right() <= line && FreeForLine(layout, model, groups, f, frame.Right())) {
            ++frame.cols;
        }
    }
}

// Columns that no control or frame reaches: none before the first, one of each run between.
void SqueezeColumns(DialogLayout& layout) {
    const auto cols = static_cast<std::size_t>(layout.cols);
    std::vector<bool> used(cols, false);
    for (const CellRect& r : layout.controls) {
        for (int c = std::max(r.col, 0); c < std::min(r.Right(), layout.cols); ++c) {
            used[static_cast<std::size_t>(c)] = true;
        }
    }
    std::vector<int> to(cols + 1, 0);  // old column to new
    int next = 0;
    for (std::size_t c = 0; c < cols; ++c) {
        to[c] = next;
        if (used[c] || (c > 0 && used[c - 1] && next > 0)) {
            ++next;
        }
    }
    to[cols] = next;
    const int last = layout.cols;
    const auto map = [&](int c) { return to[static_cast<std::size_t>(std::clamp(c, 0, last))]; };
    layout.cols = 1;
    layout.rows = 1;
    for (CellRect& r : layout.controls) {
        const int right = map(r.Right());
        r.col = map(r.col);
        r.cols = std::max(right - r.col, 0);
        layout.cols = std::max(layout.cols, r.Right());
        layout.rows = std::max(layout.rows, r.Bottom());
    }
}

DialogLayout Arrange(const ControlModel& model, Density density, int maxPitch) {
    const DialogTemplate& dialog = model.Dialog();
    DialogLayout layout;
    layout.cols = std::max(1, CeilDiv(std::max(dialog.cx, 0), kUnitsX));
    layout.rows = std::max(1, CeilDiv(std::max(dialog.cy, 0), kUnitsY));
    layout.controls.resize(static_cast<std::size_t>(model.Count()));
    std::vector<int> order;  // the controls that are no frames, in reading order
    for (int i = 0; i < model.Count(); ++i) {
        CellRect& r = layout.controls[static_cast<std::size_t>(i)];
        if (IsFrame(model, i)) {
            r = FrameCells(model.Source(i));
        } else {
            r = ControlCells(model, i);
            order.push_back(i);
        }
    }
    const Groups groups = FindGroups(model);
    if (density == Density::Compact) {
        SpaceRows(layout, model, groups, density, maxPitch);  // the boxes' heights first
        PackUp(layout, model, groups);
    }
    SpaceRows(layout, model, groups, density, maxPitch);
    std::stable_sort(order.begin(), order.end(), [&](int a, int b) {
        return ReadsBefore(layout.controls[static_cast<std::size_t>(a)].Origin(),
                           layout.controls[static_cast<std::size_t>(b)].Origin());
    });
    MoveApart(layout.controls, order);
    WidenFrames(layout, model, groups);
    Widen(layout, model, order);
    if (density == Density::Compact) {
        SqueezeColumns(layout);
        layout.framed = false;
    }
    return layout;
}

bool Fits(CellSize size, CellSize screen) {
    return size.cols <= screen.cols && size.rows <= screen.rows;
}

CellSize WindowSize(const DialogLayout& layout) {
    return layout.framed ? CellSize{layout.cols + 2, layout.rows + 2}
                         : CellSize{layout.cols, layout.rows};
}

}  // namespace

DialogLayout LayoutDialog(const ControlModel& model, Density density) {
    if (density == Density::Full) {
        return Arrange(model, density, 2);
    }
    // Two rows apart where that fits the compact screen, else one.
    DialogLayout roomy = Arrange(model, density, 2);
    if (Fits(WindowSize(roomy), kCompactScreen)) {
        return roomy;
    }
    return Arrange(model, density, 1);
}

DialogLayout LayoutFor(const ControlModel& model, CellSize screen) {
    DialogLayout full = LayoutDialog(model);
    if (Fits(WindowSize(full), screen) || Fits(WindowSize(full), kCompactScreen)) {
        return full;
    }
    DialogLayout compact = LayoutDialog(model, Density::Compact);
    return Fits(WindowSize(compact), kCompactScreen) ? compact : full;
}

CellRect WindowFrame(const DialogLayout& layout, CellSize screen) {
    const CellSize size = WindowSize(layout);
    CellRect frame{0, 0, size.cols, size.rows};
    CentreOn(frame, screen);
    return frame;
}

CellPos ClientOrigin(const DialogLayout& layout, CellSize screen) {
    const CellRect frame = WindowFrame(layout, screen);
    const int border = layout.framed ? 1 : 0;
    return {frame.col + border, frame.row + border};
}

MessageBoxLayout LayoutMessageBox(std::string_view text, std::string_view caption,
                                  CellSize screen) {
    MessageBoxLayout layout;
    const int textWidth = std::clamp(screen.cols - 11, 10, 60);
    layout.lines = WrapText(ToU32(text), textWidth);
    const int maxLines = std::max(1, screen.rows - 5);
    if (static_cast<int>(layout.lines.size()) > maxLines) {
        layout.lines.resize(static_cast<std::size_t>(maxLines));
    }
    int longest = 0;
    for (const auto& line : layout.lines) {
        longest = std::max(longest, CellWidth(line));
    }
    // "  !  text  " between the lines, and room for the caption.
    const int inner = std::max({longest + 7, 14, CellWidth(ToU32(caption)) + 4});
    CellRect& f = layout.frame;
    f.cols = inner + 2;
    f.rows = static_cast<int>(layout.lines.size()) + 5;
    CentreOn(f, screen);
    layout.ok = {f.col + (f.cols - 6) / 2, f.Bottom() - 2, 6, 1};
    return layout;
}

HelpLayout LayoutHelp(std::string_view html, std::string_view version, CellSize screen) {
    HelpLayout layout;
    CellRect& f = layout.frame;
    f.cols = std::min(78, screen.cols - 4);
    if (f.cols < 24) {
        f.cols = std::min(screen.cols, 24);
    }
    // Wrapped to the frame's inside, lists indented under their bullet, columns aligned.
    layout.lines = HelpLines(html, {std::max(f.cols - 4, 8), "- ", false});
    if (!version.empty()) {
        layout.lines.emplace_back();
        layout.lines.push_back("Version " + std::string(version));
    }
    // Border, text, separator, key line, border.
    f.rows = std::clamp(static_cast<int>(layout.lines.size()) + 4, 5, std::max(5, screen.rows - 2));
    layout.visible = f.rows - 4;
    CentreOn(f, screen);
    return layout;
}

}  // namespace afx::tui
