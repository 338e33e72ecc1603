#include "afxtui_render.h"

#include <algorithm>
#include <cstdlib>
#include <limits>

#include "afxmodel.h"

namespace afx::tui {

namespace {

// A cell is 4 x 8 dialog units.
constexpr int kUnitsX = 4;
constexpr int kUnitsY = 8;

int CeilDiv(int a, int b) {
    return (a + b - 1) / b;
}

bool IsFrame(const ControlModel& model, int index) {
    return model.Source(index).kind == ControlKind::GroupBox;
}

std::u32string Label(const ControlModel& model, int index) {
    return ToU32(StripMnemonic(model.Text(index)));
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

// In the middle of the screen, as near as whole cells allow; never off its top or left edge.
void CentreOn(CellRect& frame, CellSize screen) {
    frame.col = std::max(0, (screen.cols - frame.cols) / 2);
    frame.row = std::max(0, (screen.rows - frame.rows) / 2);
}

int CentreTwice(const CellRect& r) {
    return 2 * r.col + r.cols;
}

void DrawFrame(Grid& grid, const CellRect& frame, std::u32string_view title, std::uint8_t attr,
               std::uint8_t titleAttr) {
    if (frame.cols < 2 || frame.rows < 2) {
        return;
    }
    const std::uint8_t line = attr | kOutline;
    const int right = frame.Right() - 1;
    const int bottom = frame.Bottom() - 1;
    for (int c = frame.col + 1; c < right; ++c) {
        grid.Set({c, frame.row}, {kHLine, line});
        grid.Set({c, bottom}, {kHLine, line});
    }
    for (int r = frame.row + 1; r < bottom; ++r) {
        grid.Set({frame.col, r}, {kVLine, line});
        grid.Set({right, r}, {kVLine, line});
    }
    grid.Set({frame.col, frame.row}, {kTopLeft, line});
    grid.Set({right, frame.row}, {kTopRight, line});
    grid.Set({frame.col, bottom}, {kBottomLeft, line});
    grid.Set({right, bottom}, {kBottomRight, line});
    if (!title.empty() && frame.cols > 4) {
        std::u32string text = U" ";
        text += title;
        text += U" ";
        grid.Put({frame.col + 1, frame.row}, text, attr | titleAttr, frame.cols - 2);
    }
}

void Fill(Grid& grid, const CellRect& rect, std::uint8_t attr) {
    for (int r = rect.row; r < rect.Bottom(); ++r) {
        for (int c = rect.col; c < rect.Right(); ++c) {
            grid.Set({c, r}, {U' ', attr});
        }
    }
}

std::u32string ButtonFace(const ControlModel& model, int index, int cols) {
    const std::u32string label = Label(model, index);
    std::u32string face(static_cast<std::size_t>(std::max(cols, 2)), U' ');
    face.front() = U'[';
    face.back() = U']';
    const int inner = static_cast<int>(face.size()) - 2;
    if (model.Source(index).kind == ControlKind::DefPushButton && inner >= CellWidth(label) + 4) {
        face[1] = U'<';
        face[face.size() - 2] = U'>';
    }
    const int shown = std::min(inner, CellWidth(label));
    const int start = 1 + (inner - shown) / 2;
    for (int k = 0; k < shown; ++k) {
        face[static_cast<std::size_t>(start) + static_cast<std::size_t>(k)] =
            label[static_cast<std::size_t>(k)];
    }
    return face;
}

void DrawControl(Grid& grid, const ControlModel& model, int index, const CellRect& rect,
                 bool active, int cursor) {
    const ControlTemplate& source = model.Source(index);
    const std::uint8_t attr = kSurface | (model.IsEnabled(index) ? 0 : kDim);
    int span = 0;
    switch (source.kind) {
        case ControlKind::AutoRadio: {
            std::u32string text = model.IsChecked(index) ? U"(*)" : U"( )";
            const std::u32string label = Label(model, index);
            if (!label.empty()) {
                text += U' ';
                text += label;
            }
            span = grid.Put(rect.Origin(), text, attr, rect.cols);
            break;
        }
        case ControlKind::PushButton:
        case ControlKind::DefPushButton: {
            const std::u32string face = ButtonFace(model, index, rect.cols);
            span = grid.Put(rect.Origin(), face, attr, rect.cols);
            if (source.kind == ControlKind::DefPushButton) {
                grid.Mark({rect.col + 1, rect.row}, rect.cols - 2, kBold);
            }
            break;
        }
        case ControlKind::Static: {
            const std::u32string label = Label(model, index);
            const bool centred = (source.style & SS_CENTER) != 0;
            std::vector<std::u32string> lines;
            if (rect.rows > 1) {
                lines = WrapText(label, rect.cols);
            } else {
                lines.push_back(label);
            }
            for (int k = 0; k < rect.rows && k < static_cast<int>(lines.size()); ++k) {
                const std::u32string& line = lines[static_cast<std::size_t>(k)];
                const int offset = centred ? std::max(0, (rect.cols - CellWidth(line)) / 2) : 0;
                grid.Put({rect.col + offset, rect.row + k}, line, attr, rect.cols - offset);
            }
            return;
        }
        case ControlKind::GroupBox:
            return;
    }
    if (active && model.Focus() == index) {
        grid.Mark(rect.Origin(), span, kReverse);
    }
    if (active && cursor == index) {
        grid.Mark(rect.Origin(), span, kCursor);
    }
}

// A rectangle of a window's client area, on the screen: the client's top-left cell is `client`.
CellRect OnScreen(CellRect rect, CellPos client) {
    rect.col += client.col;
    rect.row += client.row;
    return rect;
}

void DrawWindow(Grid& grid, const WindowView& view, const DialogLayout& layout, bool active) {
    const ControlModel& model = *view.model;
    const CellRect frame = WindowFrame(layout, grid.Size());
    Fill(grid, frame, kSurface);
    const char* title = model.Dialog().title;
    const std::u32string caption = ToU32(title != nullptr ? title : "");
    if (layout.framed) {
        DrawFrame(grid, frame, caption, kSurface, kBold);
    } else {
        grid.Put({frame.col + std::max(0, (frame.cols - CellWidth(caption)) / 2), frame.row},
                 caption, kSurface | kBold, frame.cols);
    }
    const CellPos client = ClientOrigin(layout, grid.Size());
    for (int i = 0; i < model.Count(); ++i) {
        if (IsFrame(model, i)) {
            const std::uint8_t attr = kSurface | (model.IsEnabled(i) ? 0 : kDim);
            DrawFrame(grid, OnScreen(layout.controls[static_cast<std::size_t>(i)], client),
                      Label(model, i), attr, 0);
        }
    }
    for (int i = 0; i < model.Count(); ++i) {
        if (!IsFrame(model, i)) {
            DrawControl(grid, model, i,
                        OnScreen(layout.controls[static_cast<std::size_t>(i)], client), active,
                        view.cursor);
        }
    }
}

void DrawMessageBox(Grid& grid, const Overlay& box, bool active) {
    const MessageBoxLayout layout = LayoutMessageBox(box.text, box.caption, grid.Size());
    const CellRect& f = layout.frame;
    Fill(grid, f, kSurface);
    DrawFrame(grid, f, ToU32(box.caption), kSurface, kBold);
    grid.Put({f.col + 3, f.row + 2}, U"!", kSurface | kBold);
    for (std::size_t k = 0; k < layout.lines.size(); ++k) {
        grid.Put({f.col + 6, f.row + 2 + static_cast<int>(k)}, layout.lines[k], kSurface,
                 f.cols - 7);
    }
    grid.Put(layout.ok.Origin(), U"[ OK ]", kSurface);
    if (active) {
        grid.Mark(layout.ok.Origin(), layout.ok.cols, kReverse);
    }
}

void DrawHelp(Grid& grid, const Overlay& help) {
    const HelpLayout layout = LayoutHelp(help.text, help.version, grid.Size());
    const CellRect& f = layout.frame;
    Fill(grid, f, kSurface);
    DrawFrame(grid, f, ToU32(help.caption), kSurface, kBold);
    const int scroll = std::clamp(help.scroll, 0, layout.MaxScroll());
    for (int k = 0; k < layout.visible; ++k) {
        const std::size_t line = static_cast<std::size_t>(scroll) + static_cast<std::size_t>(k);
        if (line < layout.lines.size()) {
            grid.Put({f.col + 2, f.row + 1 + k}, ToU32(layout.lines[line]), kSurface, f.cols - 4);
        }
    }
    const int separator = f.Bottom() - 3;
    grid.Set({f.col, separator}, {kTeeRight, kSurface | kOutline});
    for (int c = f.col + 1; c < f.Right() - 1; ++c) {
        grid.Set({c, separator}, {kHLine, kSurface | kOutline});
    }
    grid.Set({f.Right() - 1, separator}, {kTeeLeft, kSurface | kOutline});
    grid.Put({f.col + 2, f.Bottom() - 2}, U"Up/Down/PgUp/PgDn: scroll   Esc: close", kSurface,
             f.cols - 4);
    if (layout.MaxScroll() > 0) {
        const std::string where = std::to_string(scroll + 1) + "-" +
                                  std::to_string(scroll + layout.visible) + "/" +
                                  std::to_string(layout.lines.size());
        const int width = static_cast<int>(where.size());
        grid.Put({f.Right() - 2 - width, f.Bottom() - 1}, ToU32(where), kSurface | kOutline);
    }
}

}  // namespace

// ---- Grid
// ----------------------------------------------------------------------------------------

Grid::Grid(CellSize size)
    : cols_(std::max(size.cols, 0)),
      rows_(std::max(size.rows, 0)),
      cells_(static_cast<std::size_t>(cols_) * static_cast<std::size_t>(rows_)) {}

bool Grid::Holds(CellPos at) const {
    return at.col >= 0 && at.row >= 0 && at.col < cols_ && at.row < rows_;
}

std::size_t Grid::Slot(CellPos at) const {
    return static_cast<std::size_t>(at.row) * static_cast<std::size_t>(cols_) +
           static_cast<std::size_t>(at.col);
}

Cell Grid::At(CellPos at) const {
    return Holds(at) ? cells_[Slot(at)] : Cell{};
}

void Grid::Set(CellPos at, Cell cell) {
    if (Holds(at)) {
        cells_[Slot(at)] = cell;
    }
}

int Grid::Put(CellPos at, std::u32string_view text, std::uint8_t attr, int maxCols) {
    const int count = std::min(CellWidth(text), std::max(maxCols, 0));
    for (int k = 0; k < count; ++k) {
        Set({at.col + k, at.row}, {text[static_cast<std::size_t>(k)], attr});
    }
    return count;
}

void Grid::Mark(CellPos at, int cols, std::uint8_t attr) {
    for (int c = at.col; c < at.col + cols; ++c) {
        if (Holds({c, at.row})) {
            cells_[Slot({c, at.row})].attr |= attr;
        }
    }
}

std::string Grid::Text(int row) const {
    std::u32string text;
    for (int c = 0; c < cols_; ++c) {
        text += At({c, row}).ch;
    }
    while (!text.empty() && text.back() == U' ') {
        text.pop_back();
    }
    return ToUtf8(text);
}

// ---- Layout
// --------------------------------------------------------------------------------------

namespace {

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

int ControlAt(const DialogLayout& layout, const ControlModel& model, CellPos client) {
    for (int i = 0; i < model.Count(); ++i) {
        if (!IsFrame(model, i) && layout.controls[static_cast<std::size_t>(i)].Contains(client)) {
            return i;
        }
    }
    return -1;
}

bool TakesClick(const ControlModel& model, int index) {
    return index >= 0 && index < model.Count() && model.IsEnabled(index) &&
           (model.IsRadio(index) || model.IsPushButton(index));
}

int MoveCursor(const DialogLayout& layout, const ControlModel& model, int from, Direction dir) {
    if (from < 0 || from >= model.Count()) {
        for (int i = 0; i < model.Count(); ++i) {
            if (TakesClick(model, i)) {
                return i;
            }
        }
        return from;
    }
    const CellRect& here = layout.controls[static_cast<std::size_t>(from)];
    int best = from;
    long bestScore = std::numeric_limits<long>::max();
    for (int i = 0; i < model.Count(); ++i) {
        if (i == from || !TakesClick(model, i)) {
            continue;
        }
        const CellRect& there = layout.controls[static_cast<std::size_t>(i)];
        // In half columns: a row is as tall as two columns are wide.
        long along = 0;
        long across = 0;
        switch (dir) {
            case Direction::Up:
            case Direction::Down: {
                const int rows =
                    dir == Direction::Down ? there.row - here.row : here.row - there.row;
                if (rows <= 0) {
                    continue;
                }
                along = 4L * rows;
                across = std::abs(CentreTwice(there) - CentreTwice(here));
                break;
            }
            case Direction::Left:
            case Direction::Right: {
                const int gap =
                    dir == Direction::Right ? there.col - here.Right() : here.col - there.Right();
                if (gap < 0) {
                    continue;
                }
                along = 2L * gap;
                across = 4L * std::abs(there.row - here.row);
                break;
            }
        }
        const long score = along + 2 * across;
        if (score < bestScore) {
            bestScore = score;
            best = i;
        }
    }
    return best;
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

// ---- The screen
// ----------------------------------------------------------------------------------

CellSize NeededSize(const Scene& scene) {
    CellSize needed;
    for (const WindowView& view : scene.windows) {
        const DialogLayout layout = LayoutFor(*view.model, kCompactScreen);
        const CellSize size =
            layout.framed ? CellSize{layout.cols + 2, layout.rows + 2} : kCompactScreen;
        needed.cols = std::max(needed.cols, size.cols);
        needed.rows = std::max(needed.rows, size.rows);
    }
    return needed;
}

std::string TooSmallMessage(CellSize needed, CellSize screen) {
    return "Terminal too small: " + std::to_string(needed.cols) + " x " +
           std::to_string(needed.rows) + " needed, " + std::to_string(screen.cols) + " x " +
           std::to_string(screen.rows) + " here. Enlarge it; Esc or q ends.";
}

Grid Render(const Scene& scene, CellSize screen) {
    Grid grid(screen);
    const CellSize needed = NeededSize(scene);
    if (screen.cols < needed.cols || screen.rows < needed.rows) {
        const auto lines = WrapText(ToU32(TooSmallMessage(needed, screen)), screen.cols);
        for (std::size_t k = 0; k < lines.size(); ++k) {
            grid.Put({0, static_cast<int>(k)}, lines[k], 0);
        }
        return grid;
    }
    for (std::size_t w = 0; w < scene.windows.size(); ++w) {
        const WindowView& view = scene.windows[w];
        const bool active = scene.overlays.empty() && w + 1 == scene.windows.size();
        DrawWindow(grid, view, LayoutFor(*view.model, screen), active);
    }
    for (std::size_t k = 0; k < scene.overlays.size(); ++k) {
        const Overlay& overlay = *scene.overlays[k];
        const bool active = k + 1 == scene.overlays.size();
        if (overlay.kind == Overlay::Kind::MessageBox) {
            DrawMessageBox(grid, overlay, active);
        } else {
            DrawHelp(grid, overlay);
        }
    }
    return grid;
}

}  // namespace afx::tui
