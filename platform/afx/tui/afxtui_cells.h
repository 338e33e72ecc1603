// Between the terminal skin's drawing, layout and cursor files: what a control is to all three.
#pragma once

#include <algorithm>
#include <string>

#include "afxmodel.h"
#include "afxtui_render.h"

namespace afx::tui::detail {

inline bool IsFrame(const ControlModel& model, int index) {
    return model.Source(index).kind == ControlKind::GroupBox;
}

inline std::u32string Label(const ControlModel& model, int index) {
    return ToU32(StripMnemonic(model.Text(index)));
}

// In the middle of the screen, as near as whole cells allow; never off its top or left edge.
inline void CentreOn(CellRect& frame, CellSize screen) {
    frame.col = std::max(0, (screen.cols - frame.cols) / 2);
    frame.row = std::max(0, (screen.rows - frame.rows) / 2);
}

}  // namespace afx::tui::detail
