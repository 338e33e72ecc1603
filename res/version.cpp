// The version block.
#include "version.h"
#include "afxresource.h"
#include "resource.h"

// The extern declaration gives this const external linkage, which resources.cpp needs in order to
// refer to it.
extern const afx::VersionInfo kVersionInfo;
const afx::VersionInfo kVersionInfo = {
    {VER_FILEVERSION},
    {VER_FILEVERSION},
    VER_FILEVERSION_STR,
    VER_FILEVERSION_STR,
    "Quorvan",
    "Quorvan Control Utility",
    "Quorvan Control Utility",
    "Copyright (C) 2026 the Quorvan Control Utility developers",
};
