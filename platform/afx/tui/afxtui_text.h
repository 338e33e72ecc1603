// The terminal skin's text: a code point takes one cell. UTF-8, word wrap and the help text's
// lines are the framework's (afxtext.h).
#pragma once

#include <string_view>

#include "afxtext.h"

namespace afx::tui {

using afx::ToU32;
using afx::ToUtf8;
using afx::WrapText;

// The cells a text takes.
inline int CellWidth(std::u32string_view text) {
    return static_cast<int>(text.size());
}

}  // namespace afx::tui
