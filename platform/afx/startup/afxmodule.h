// Finds and loads the window skin's module (afxskin.h: WindowSkinEntry).
#pragma once

#include <string>

#include "afxskin.h"

namespace afx {

// The module's entry, from where the package installs it relative to the executable, else from
// beside the executable (the build tree); nullptr with why not, a phrase.
WindowSkinEntry LoadWindowSkin(std::string& why);

}  // namespace afx
