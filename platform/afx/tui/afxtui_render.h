// The terminal skin's drawing, without a terminal: dialogs, message boxes and the help window
// drawn into a grid of character cells (afxtui_render.cpp), their layouts (afxtui_layout.cpp),
// and the geometry that input needs: which control a cell belongs to, where the arrow keys lead
// (afxtui_cursor.cpp). The curses layer only copies the grid to the screen.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "afxtui_text.h"

namespace afx {
class ControlModel;
}

namespace afx::tui {

// Cell attributes, combined as bits.
enum Attr : std::uint8_t {
    kBold = 1u,
    kDim = 2u,       // disabled
    kReverse = 4u,   // the keyboard focus
    kCursor = 8u,    // the arrow-key cursor
    kSurface = 16u,  // on a window or box (coloured when the terminal has colours)
    kOutline = 32u,  // a frame line
};

struct Cell {
    char32_t ch = U' ';
    std::uint8_t attr = 0;
    friend bool operator==(const Cell&, const Cell&) = default;
};

// Box-drawing characters; the curses layer shows them as the terminal's line graphics.
inline constexpr char32_t kHLine = U'\u2500';
inline constexpr char32_t kVLine = U'\u2502';
inline constexpr char32_t kTopLeft = U'\u250C';
inline constexpr char32_t kTopRight = U'\u2510';
inline constexpr char32_t kBottomLeft = U'\u2514';
inline constexpr char32_t kBottomRight = U'\u2518';
inline constexpr char32_t kTeeRight = U'\u251C';  // the left edge with a line going right
inline constexpr char32_t kTeeLeft = U'\u2524';

// A cell's place: column from the left, row from the top (0-based). Curses counts the other way
// round, row first.
struct CellPos {
    int col = 0;
    int row = 0;
    friend bool operator==(const CellPos&, const CellPos&) = default;
};

// Columns across, rows down.
struct CellSize {
    int cols = 0;
    int rows = 0;
    friend bool operator==(const CellSize&, const CellSize&) = default;
};

class Grid {
  public:
    Grid() = default;
    explicit Grid(CellSize size);

    int Cols() const { return cols_; }
    int Rows() const { return rows_; }
    CellSize Size() const { return {cols_, rows_}; }
    // Cells outside the grid read as blanks and take no writes.
    Cell At(CellPos at) const;
    void Set(CellPos at, Cell cell);
    // Writes at most maxCols cells of text (one a code point) rightwards from `at`; returns how
    // many it wrote.
    int Put(CellPos at, std::u32string_view text, std::uint8_t attr, int maxCols = 1 << 20);
    // Adds attribute bits to `cols` cells rightwards from `at`.
    void Mark(CellPos at, int cols, std::uint8_t attr);
    // A row's characters as UTF-8, trailing blanks dropped (for tests and logs).
    std::string Text(int row) const;

    friend bool operator==(const Grid&, const Grid&) = default;

  private:
    bool Holds(CellPos at) const;
    std::size_t Slot(CellPos at) const;  // of a cell it holds

    int cols_ = 0;
    int rows_ = 0;
    std::vector<Cell> cells_;
};

struct CellRect {
    int col = 0;
    int row = 0;
    int cols = 0;
    int rows = 0;
    CellPos Origin() const { return {col, row}; }
    int Right() const { return col + cols; }  // exclusive
    int Bottom() const { return row + rows; }
    bool Contains(CellPos p) const {
        return p.col >= col && p.col < Right() && p.row >= row && p.row < Bottom();
    }
    bool Overlaps(const CellRect& o) const {
        return col < o.Right() && o.col < Right() && row < o.Bottom() && o.row < Bottom();
    }
    friend bool operator==(const CellRect&, const CellRect&) = default;
};

// Where a dialog's controls sit, in cells from the top-left of its client area. A cell is 4 x 8
// dialog units. A group box's rectangle is its whole frame, lines included; every other control
// is one row (statics of two rows of units or more: that many rows), at least 3 cells wide, and
// reaches right into free cells as far as its text needs. The rows of a group box are placed by
// their order at one even pitch, and a group box is as wide as its longest text and a blank
// column. Controls that would share cells move right until they do not.
//
// The compact layout, for terminals smaller than the full one needs: the same controls with the
// window's frame dropped (the title on the client's first row), the columns no control or frame
// reaches squeezed to one, no blank row under a group's top line, and the groups moved up as
// close as the ones above allow.
enum class Density { Full, Compact };
struct DialogLayout {
    int cols = 0;
    int rows = 0;
    std::vector<CellRect> controls;  // by template index
    bool framed = true;              // drawn in a window frame; else the title is row 0
    friend bool operator==(const DialogLayout&, const DialogLayout&) = default;
};
DialogLayout LayoutDialog(const ControlModel& model, Density density = Density::Full);

// The smallest screen the compact layout is drawn on.
inline constexpr CellSize kCompactScreen{80, 24};
// What a screen of that size shows: the full layout where it fits, else the compact one where
// that fits kCompactScreen.
DialogLayout LayoutFor(const ControlModel& model, CellSize screen);

// The window (its frame, when framed) centred on a screen.
CellRect WindowFrame(const DialogLayout& layout, CellSize screen);
// The screen cell of the client's top-left.
CellPos ClientOrigin(const DialogLayout& layout, CellSize screen);
// The control under a client cell: -1 for none. Group boxes take no clicks and are never hit.
int ControlAt(const DialogLayout& layout, const ControlModel& model, CellPos client);

// What the arrow-key cursor visits: enabled radios and push buttons.
bool TakesClick(const ControlModel& model, int index);
// Where the cursor goes: the nearest control in that direction, weighing distance off the
// direction's axis double (a row counts as two columns). `from` stays when nothing lies that
// way; from -1 it goes to the first control that takes a click.
enum class Direction { Up, Down, Left, Right };
int MoveCursor(const DialogLayout& layout, const ControlModel& model, int from, Direction dir);

struct MessageBoxLayout {
    CellRect frame;
    std::vector<std::u32string> lines;  // the text, wrapped
    CellRect ok;                        // the OK button
};
MessageBoxLayout LayoutMessageBox(std::string_view text, std::string_view caption, CellSize screen);

struct HelpLayout {
    CellRect frame;
    std::vector<std::string> lines;  // the text and the version
    int visible = 0;                 // lines that show at once
    int MaxScroll() const {
        return lines.size() > static_cast<std::size_t>(visible)
                   ? static_cast<int>(lines.size()) - visible
                   : 0;
    }
};
HelpLayout LayoutHelp(std::string_view html, std::string_view version, CellSize screen);

// What a screen shows: the windows (oldest first) and over them the open boxes (innermost
// last). Only the active window (the last, while no box is open) shows focus and cursor.
struct WindowView {
    const ControlModel* model = nullptr;
    int cursor = -1;
};
struct Overlay {
    enum class Kind { MessageBox, Help };
    Kind kind = Kind::MessageBox;
    std::string caption;
    std::string text;     // the message, or the help HTML
    std::string version;  // help only
    int scroll = 0;       // help only
};
struct Scene {
    std::vector<WindowView> windows;
    std::vector<const Overlay*> overlays;
};

// The size the screen needs for the scene's windows: the full layout's (frames included), or
// kCompactScreen for a window whose compact layout fits there.
CellSize NeededSize(const Scene& scene);
std::string TooSmallMessage(CellSize needed, CellSize screen);
Grid Render(const Scene& scene, CellSize screen);

}  // namespace afx::tui
