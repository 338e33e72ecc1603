// What only tests do with the framework's dialogs: make one without a modal loop, see whether and
// how it ended, count the live timers.
#pragma once

#include "afximpl.h"  // LiveTimerCount
#include "afxmodel.h"
#include "afxwin.h"

namespace afx {

struct TestAccess {
    static BOOL Create(CDialog& dialog) {
        if (!dialog.MakeWindow()) {
            return FALSE;
        }
        dialog.InitWindow(false);
        return dialog.m_hWnd != nullptr ? TRUE : FALSE;
    }
    static bool HasEnded(const CDialog& dialog) { return dialog.ended_; }
    static int EndResult(const CDialog& dialog) { return dialog.result_; }
    static void SetEnabled(ControlModel& model, int index, bool enabled) {
        ControlModel::State& s = model.controls_[model.Slot(index)];
        if (s.enabled == enabled) {
            return;
        }
        s.enabled = enabled;
        model.Notify(index, kEnableChanged);
    }
};

}  // namespace afx

namespace testsupport {

// Modeless: the window and OnInitDialog, without a loop. FALSE when the template is missing or no
// skin can show it.
inline BOOL CreateModeless(CDialog& dialog) {
    return afx::TestAccess::Create(dialog);
}
// Whether EndDialog was called since the window was made, and with what.
inline bool HasEnded(const CDialog& dialog) {
    return afx::TestAccess::HasEnded(dialog);
}
inline int EndResult(const CDialog& dialog) {
    return afx::TestAccess::EndResult(dialog);
}
// Enables or disables a control, notifying the skin as any change of the model does.
inline void SetEnabled(afx::ControlModel& model, int index, bool enabled) {
    afx::TestAccess::SetEnabled(model, index, enabled);
}

}  // namespace testsupport
