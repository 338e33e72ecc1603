// The resources of the program, as the framework looks them up.
#include "quorvan_resources.h"

extern const afx::DialogTemplate kQuorvanDialog;
extern const afx::IconResource kMainIcon;
extern const afx::VersionInfo kVersionInfo;
extern const char* const kHelpText;

namespace {
const afx::DialogTemplate* const kDialogs[] = {&kQuorvanDialog};
const afx::IconResource* const kIcons[] = {&kMainIcon};
}  // namespace

const afx::ModuleResources& QuorvanResources() {
    static const afx::ModuleResources resources = {kDialogs, kIcons, &kVersionInfo, kHelpText};
    return resources;
}
