// quorvan-ctl shows no window: its module has no dialog, icon or help, only the version.
#include "afxresource.h"

namespace {
const afx::VersionInfo kVersion = {{1, 0, 0, 1},
                                   {1, 0, 0, 1},
                                   "1, 0, 0, 1",
                                   "1, 0, 0, 1",
                                   "Quorvan",
                                   "Quorvan Control Utility command-line client",
                                   "Quorvan Control Utility",
                                   ""};
}  // namespace

const afx::ModuleResources& AfxModuleResources() {
    static const afx::ModuleResources resources = {{}, {}, &kVersion, nullptr};
    return resources;
}
