// The terminal skin's drawing: the grid of cells, and dialogs, message boxes and the help window
// drawn into it from their layouts (afxtui_layout.cpp).
#include <algorithm>
#include <string>
#include <vector>

#include "afxmodel.h"
#include "afxtui_cells.h"
#include "afxtui_render.h"

namespace afx::tui {

using detail::IsFrame;
using detail::Label;

namespace {

// Draws the lines and corners, then the title over the top line, so the title has to come last. A
// frame less than two cells wide or high has no room for its corners and is left undrawn. Cells
// that fall off the grid are dropped by Grid::Set.
void DrawFrame(Grid& grid, const CellRect& frame, std::u32string_view title, std::uint8_t attr,
               std::uint8_t titleAttr) {
    if (frame.cols < 2 || frame.rows < 2) {
        return;
    }
    // The outline bit goes on the lines alone; the title is put with attr and titleAttr, without
    // it.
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
    // The title gets a blank on either side and is cut at cols - 2, which keeps both corners. A
    // frame 10 wide has 8 cells for it, so a title of up to 6 keeps both blanks and a longer one
    // loses its end.
    if (!title.empty() && frame.cols > 4) {
        std::u32string text = U" ";
        text += title;
        text += U" ";
        grid.Put({frame.col + 1, frame.row}, text, attr | titleAttr, frame.cols - 2);
    }
}

// Blanks out whatever was drawn there before, which is how a later window or overlay hides those
// beneath it.
void Fill(Grid& grid, const CellRect& rect, std::uint8_t attr) {
    for (int r = rect.row; r < rect.Bottom(); ++r) {
        for (int c = rect.col; c < rect.Right(); ++c) {
            grid.Set({c, r}, {U' ', attr});
        }
    }
}

// Returns exactly max(cols, 2) characters: the brackets at the ends, the label centred between
// them and cut at its end if too long. The label is copied one character to a cell, so its
// CellWidth must not exceed its length.
std::u32string ButtonFace(const ControlModel& model, int index, int cols) {
    const std::u32string label = Label(model, index);
    std::u32string face(static_cast<std::size_t>(std::max(cols, 2)), U' ');
    face.front() = U'[';
    face.back() = U']';
    const int inner = static_cast<int>(face.size()) - 2;
    // The default button's angle marks appear only if the label keeps a blank on each side of it.
    // "OK" in 8 cells leaves 6 inside, just enough for "[< OK >]"; in 7 cells it becomes "[ OK
    // ]", the odd blank going to the right.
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

// Draws one control into rect, which is already in screen cells. Statics and group boxes return
// before the marks at the end, so only radio buttons and push buttons can show the focus or the
// cursor.
void DrawControl(Grid& grid, const ControlModel& model, int index, const CellRect& rect,
                 bool active, int cursor) {
    const ControlTemplate& source = model.Source(index);
    const std::uint8_t attr = kSurface | (model.IsEnabled(index) ? 0 : kDim);
    // The cells the text really took, as Put reports them. A radio button "(*) Yes" in a rectangle
    // 12 wide is highlighted over 7 cells, not 12.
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
                // Bold covers what lies between the brackets. It has to follow Put, which
                // overwrites a cell's attributes, while Mark adds to them.
                grid.Mark({rect.col + 1, rect.row}, rect.cols - 2, kBold);
            }
            break;
        }
        case ControlKind::Static: {
            const std::u32string label = Label(model, index);
            const bool centred = (source.style & SS_CENTER) != 0;
            std::vector<std::u32string> lines;
            // Only a static of several rows is wrapped; on a single row the text stays whole and
            // Put cuts it at the width.
            if (rect.rows > 1) {
                lines = WrapText(label, rect.cols);
            } else {
                lines.push_back(label);
            }
            for (int k = 0; k < rect.rows && k < static_cast<int>(lines.size()); ++k) {
                const std::u32string& line = lines[static_cast<std::size_t>(k)];
                // A line wider than the rectangle gets offset 0, so it loses its end and not its
                // start. A line of 7 in 20 columns starts 6 cells in.
                const int offset = centred ? std::max(0, (rect.cols - CellWidth(line)) / 2) : 0;
                grid.Put({rect.col + offset, rect.row + k}, line, attr, rect.cols - offset);
            }
            return;
        }
        case ControlKind::GroupBox:
            return;
    }
    // Focus and cursor are tested separately and their bits add up, so one control can show both.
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

// The layout must be the one chosen for this grid's size: the frame and the client origin are both
// worked out from the two, and so agree.
void DrawWindow(Grid& grid, const WindowView& view, const DialogLayout& layout, bool active) {
    const ControlModel& model = *view.model;
    const CellRect frame = WindowFrame(layout, grid.Size());
    Fill(grid, frame, kSurface);
    const char* title = model.Dialog().title;
    const std::u32string caption = ToU32(title != nullptr ? title : "");
    if (layout.framed) {
        DrawFrame(grid, frame, caption, kSurface, kBold);
    } else {
        // Without a frame the caption takes the client's first row, which the compact layout keeps
        // free by placing its items from row 1 down.
        grid.Put({frame.col + std::max(0, (frame.cols - CellWidth(caption)) / 2), frame.row},
                 caption, kSurface | kBold, frame.cols);
    }
    const CellPos client = ClientOrigin(layout, grid.Size());
    // Group boxes go first, in a pass of their own, so that a control touching a frame line is
    // drawn over it whatever the order in the template.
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

// The layout is worked out anew from the text and the grid's size at each drawing, so nothing has
// to be updated when the screen changes size.
void DrawMessageBox(Grid& grid, const Overlay& box, bool active) {
    const MessageBoxLayout layout = LayoutMessageBox(box.text, box.caption, grid.Size());
    const CellRect& f = layout.frame;
    Fill(grid, f, kSurface);
    DrawFrame(grid, f, ToU32(box.caption), kSurface, kBold);
    grid.Put({f.col + 3, f.row + 2}, U"!", kSurface | kBold);
    for (std::size_t k = 0; k < layout.lines.size(); ++k) {
        // Column 6 follows the border, two blanks, the "!" and two blanks. The limit of cols - 7
        // stops the text just before the right border.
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
    // Clamped for this drawing only; the overlay keeps its own scroll value, which may lie beyond
    // the end.
    const int scroll = std::clamp(help.scroll, 0, layout.MaxScroll());
    for (int k = 0; k < layout.visible; ++k) {
        const std::size_t line = static_cast<std::size_t>(scroll) + static_cast<std::size_t>(k);
        // With no lines at all the layout still has one visible row, which then stays blank.
        if (line < layout.lines.size()) {
            grid.Put({f.col + 2, f.row + 1 + k}, ToU32(layout.lines[line]), kSurface, f.cols - 4);
        }
    }
    // Counted from the bottom: border, key line, separator. The tees replace cells of the side
    // lines, so this must come after DrawFrame.
    const int separator = f.Bottom() - 3;
    grid.Set({f.col, separator}, {kTeeRight, kSurface | kOutline});
    for (int c = f.col + 1; c < f.Right() - 1; ++c) {
        grid.Set({c, separator}, {kHLine, kSurface | kOutline});
    }
    grid.Set({f.Right() - 1, separator}, {kTeeLeft, kSurface | kOutline});
    grid.Put({f.col + 2, f.Bottom() - 2}, U"Up/Down/PgUp/PgDn: scroll   Esc: close", kSurface,
             f.cols - 4);
    // The position is written into the bottom border. With scroll 4, 20 visible rows and 50 lines
    // it reads "5-24/50", leaving one cell of line before the corner.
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

// Cells are stored row by row: in a grid 80 wide, column 5 of row 2 is slot 165. Call it only for
// a position that Holds accepts, since nothing is checked here.
std::size_t Grid::Slot(CellPos at) const {
    return static_cast<std::size_t>(at.row) * static_cast<std::size_t>(cols_) +
           static_cast<std::size_t>(at.col);
}

Cell Grid::At(CellPos at) const {
    return Holds(at) ? cells_[Slot(at)] : Cell{};
}

// Positions off the grid are ignored, so the drawing code can run past the edges without clipping
// first.
void Grid::Set(CellPos at, Cell cell) {
    if (Holds(at)) {
        cells_[Slot(at)] = cell;
    }
}

// Returns the cells the text takes after the cut at maxCols, including any that fell off the grid.
// A negative maxCols counts as 0.
int Grid::Put(CellPos at, std::u32string_view text, std::uint8_t attr, int maxCols) {
    const int count = std::min(CellWidth(text), std::max(maxCols, 0));
    for (int k = 0; k < count; ++k) {
        Set({at.col + k, at.row}, {text[static_cast<std::size_t>(k)], attr});
    }
    return count;
}

// Adds bits to the cells' attributes and keeps their characters; it can't clear a bit that is
// already set.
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

// ---- The screen
// ----------------------------------------------------------------------------------

CellSize NeededSize(const Scene& scene) {
    CellSize needed;
    for (const WindowView& view : scene.windows) {
        // Measured against the compact screen, not the real one, so a full layout is given up only
        // where it is too big for that. A framed layout needs its own size plus the border; an
        // unframed one asks for the whole compact screen, even if it is smaller.
        const DialogLayout layout = LayoutFor(*view.model, kCompactScreen);
        const CellSize size =
            layout.framed ? CellSize{layout.cols + 2, layout.rows + 2} : kCompactScreen;
        // Width and height are maximised separately: windows of 80 x 20 and 60 x 30 need 80 x 30.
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

// Draws back to front, windows first and overlays over them, each covering what lies below. The
// model and overlay pointers are dereferenced unchecked, so the scene must hold valid ones.
Grid Render(const Scene& scene, CellSize screen) {
    Grid grid(screen);
    const CellSize needed = NeededSize(scene);
    // One dimension too short is enough to show the message in place of the scene. Overlays play
    // no part in the needed size.
    if (screen.cols < needed.cols || screen.rows < needed.rows) {
        const auto lines = WrapText(ToU32(TooSmallMessage(needed, screen)), screen.cols);
        for (std::size_t k = 0; k < lines.size(); ++k) {
            grid.Put({0, static_cast<int>(k)}, lines[k], 0);
        }
        return grid;
    }
    for (std::size_t w = 0; w < scene.windows.size(); ++w) {
        const WindowView& view = scene.windows[w];
        // Only the topmost item is active: the last window if there are no overlays, otherwise the
        // last overlay. The windows below are drawn without focus or cursor marks.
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
