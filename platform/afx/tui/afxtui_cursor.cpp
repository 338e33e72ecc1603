// The terminal skin's geometry for input: which control a cell is, and where the arrow keys lead.
#include <cstdlib>
#include <limits>

#include "afxmodel.h"
#include "afxtui_cells.h"
#include "afxtui_render.h"

namespace afx::tui {

using detail::IsFrame;

namespace {

// Twice the centre column, which keeps half columns in whole numbers: col 3 and cols 4 give 10,
// for a centre at 5.
int CentreTwice(const CellRect& r) {
    return 2 * r.col + r.cols;
}

}  // namespace

// Frames are passed over because they would claim the cells of the controls inside them. Where
// controls overlap, the lowest index wins.
int ControlAt(const DialogLayout& layout, const ControlModel& model, CellPos client) {
    for (int i = 0; i < model.Count(); ++i) {
        if (!IsFrame(model, i) && layout.controls[static_cast<std::size_t>(i)].Contains(client)) {
            return i;
        }
    }
    return -1;
}

// Takes any index, so the -1 of ControlAt can be passed straight in.
bool TakesClick(const ControlModel& model, int index) {
    return index >= 0 && index < model.Count() && model.IsEnabled(index) &&
           (model.IsRadio(index) || model.IsPushButton(index));
}

int MoveCursor(const DialogLayout& layout, const ControlModel& model, int from, Direction dir) {
    // No cursor yet, as when ShowWindow passes -1: the first control that takes a click, whatever
    // the direction.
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
                // The same row or behind: not a candidate for this direction.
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
        // Sideways distance counts double, so a control straight ahead beats a nearer one off to
        // the side. Going down, two rows below and centred scores 8 + 0 = 8; one row below but
        // three columns off scores 4 + 2 * 6 = 16.
        const long score = along + 2 * across;
        // Strictly less, so a tie keeps the lower index.
        if (score < bestScore) {
            bestScore = score;
            best = i;
        }
    }
    // Still `from` when nothing lies that way, which WindowKey takes as no move.
    return best;
}

}  // namespace afx::tui
