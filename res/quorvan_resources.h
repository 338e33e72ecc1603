// The program's resources (template, icon, version block, help text), for main() to hand to the
// framework: afx::RegisterModuleResources(QuorvanResources()).
#pragma once

#include "afxresource.h"

const afx::ModuleResources& QuorvanResources();
