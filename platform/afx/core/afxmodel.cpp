/*
 * Keeps the state of a dialog's controls (text, check marks, focus) apart from any drawing, and
 * turns clicks and keys into commands. States lie in the template's order, so one index finds both
 * a control's fixed description and its current state. Setters tell the listener only about real
 * changes, while user actions end in Command, which calls the sink. Radio groups are not stored
 * but worked out from WS_GROUP each time.
 */
#include "afxmodel.h"

#include <cassert>

namespace afx {

// "Save && E&xit" becomes "Save & Exit"; a single '&' at the very end is kept.
std::string StripMnemonic(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '&' && i + 1 < text.size()) {
            ++i;  // "&&" keeps one '&'; "&x" keeps the x
        }
        out += text[i];
    }
    return out;
}

ControlModel::ControlModel(const DialogTemplate& dialog) : dialog_(dialog) {
    controls_.reserve(dialog.controls.size());
    for (const ControlTemplate& c : dialog.controls) {
        State s;
        s.text = c.text != nullptr ? c.text : "";
        s.enabled = (c.style & WS_DISABLED) == 0;
        controls_.push_back(std::move(s));
    }
}

// The check is an assert, gone in builds with NDEBUG, so callers must test IndexOf's -1 before
// using it as an index.
std::size_t ControlModel::Slot(int index) const {
    assert(index >= 0 && index < Count() && "control index out of range");
    return static_cast<std::size_t>(index);
}

// Where controls share an id, the first in template order is found.
int ControlModel::IndexOf(int id) const {
    for (int i = 0; i < Count(); ++i) {
        if (Source(i).id == id) {
            return i;
        }
    }
    return -1;
}

bool ControlModel::IsRadio(int index) const {
    return Source(index).kind == ControlKind::AutoRadio;
}

bool ControlModel::IsPushButton(int index) const {
    const ControlKind kind = Source(index).kind;
    return kind == ControlKind::PushButton || kind == ControlKind::DefPushButton;
}

bool ControlModel::IsTabStop(int index) const {
    return (Source(index).style & WS_TABSTOP) != 0;
}

bool ControlModel::StartsGroup(int index) const {
    return (Source(index).style & WS_GROUP) != 0;
}

// The template's accessible name counts only while the control has no text, and is returned as it
// is, '&' included.
std::string ControlModel::AccessibleName(int index) const {
    const std::string& text = Text(index);
    const char* name = Source(index).accessibleName;
    if (text.empty() && name != nullptr) {
        return name;
    }
    return StripMnemonic(text);
}

void ControlModel::Notify(int index, unsigned changes) {
    if (listener_) {
        listener_(index, changes);
    }
}

// Setting the text it already has is silent, so repeated pushes of the same value cause no
// notification.
void ControlModel::SetText(int index, std::string_view text) {
    State& s = controls_[Slot(index)];
    if (s.text == text) {
        return;
    }
    s.text = text;
    Notify(index, kTextChanged);
}

void ControlModel::SetChecked(int index, bool checked) {
    State& s = controls_[Slot(index)];
    if (s.checked == checked) {
        return;
    }
    s.checked = checked;
    Notify(index, kCheckChanged);
}

// Returns a half-open range, from the nearest WS_GROUP control at or before index up to the next
// one after it. With WS_GROUP on 0, 3 and 7, index 5 gives {3, 7}. The first and last controls
// bound the search where no flag does.
std::pair<int, int> ControlModel::Group(int index) const {
    int first = static_cast<int>(Slot(index));
    while (first > 0 && !StartsGroup(first)) {
        --first;
    }
    int end = index + 1;
    while (end < Count() && !StartsGroup(end)) {
        ++end;
    }
    return {first, end};
}

// Only radios are counted, so a label among them shifts nothing: with radios at 3, 5 and 6 and 5
// checked, the value is 1. None checked gives -1.
int ControlModel::RadioValue(int first) const {
    const auto [begin, end] = Group(first);
    int number = 0;
    for (int i = begin; i < end; ++i) {
        if (!IsRadio(i)) {
            continue;
        }
        if (IsChecked(i)) {
            return number;
        }
        ++number;
    }
    return -1;
}

// A value that matches no radio, such as -1, clears the whole group. Unlike Click, this sends no
// command.
void ControlModel::SetRadioValue(int first, int value) {
    const auto [begin, end] = Group(first);
    int number = 0;
    for (int i = begin; i < end; ++i) {
        if (IsRadio(i)) {
            SetChecked(i, number == value);
            ++number;
        }
    }
}

// -1 takes the focus away; a control that is disabled or no tab stop leaves it where it was.
void ControlModel::SetFocus(int index) {
    if (index != -1 && (!IsTabStop(index) || !IsEnabled(index))) {
        return;
    }
    if (index == focus_) {
        return;
    }
    const int before = focus_;
    // Stored before either notification, so the listener finds the new focus in both calls.
    focus_ = index;
    if (before >= 0) {
        Notify(before, kFocusChanged);
    }
    if (index >= 0) {
        Notify(index, kFocusChanged);
    }
}

void ControlModel::SetInitialFocus() {
    SetFocus(NextTabStop(-1, true));
}

// Wraps around and tries the starting control last: of five controls, from 3 forward the order is
// 4, 0, 1, 2, 3. With no controls the loop never runs, so there is no division by zero.
int ControlModel::NextTabStop(int from, bool forward) const {
    const int n = Count();
    for (int step = 1; step <= n; ++step) {
        // From -1 forward this starts at 0; backward at the last control.
        const int i = forward ? (from + step) % n : ((from < 0 ? n : from) - step + n) % n;
        if (IsTabStop(i) && IsEnabled(i)) {
            return i;
        }
    }
    return -1;
}

int ControlModel::DefaultButton() const {
    for (int i = 0; i < Count(); ++i) {
        if (Source(i).kind == ControlKind::DefPushButton) {
            return i;
        }
    }
    return -1;
}

void ControlModel::Command(UINT id) {
    // The handler may destroy this model (and the sink with it): call through a copy and touch
    // nothing afterwards.
    CommandSink sink = sink_;
    if (sink) {
        sink(id, BN_CLICKED);
    }
}

void ControlModel::Click(int index) {
    if (!IsEnabled(index)) {
        return;
    }
    if (IsRadio(index)) {
        const auto [begin, end] = Group(index);
        // The others are cleared before the clicked one is set, so the listener is not shown two
        // checked radios on the way.
        for (int i = begin; i < end; ++i) {
            if (i != index && IsRadio(i)) {
                SetChecked(i, false);
            }
        }
        SetChecked(index, true);
    } else if (!IsPushButton(index)) {
        return;
    }
    // Sent after the check marks have settled, so the handler reads the new choice. Clicking a
    // radio already selected sends its command again.
    Command(static_cast<UINT>(Source(index).id));
}

void ControlModel::KeyPress(Key key) {
    switch (key) {
        case Key::Tab:
        case Key::ShiftTab: {
            const int next = NextTabStop(focus_, key == Key::Tab);
            if (next >= 0) {
                SetFocus(next);
            }
            return;
        }
        case Key::Enter: {
            if (focus_ >= 0 && IsPushButton(focus_)) {
                Click(focus_);
                return;
            }
            // With the focus not on a push button, Enter goes to the default button; a disabled
            // one swallows the key, and only a dialog without one sends IDOK.
            const int def = DefaultButton();
            if (def < 0) {
                Command(IDOK);
            } else if (IsEnabled(def)) {
                Command(static_cast<UINT>(Source(def).id));
            }
            return;
        }
        // Sent whether or not the dialog has a control with this id, as CloseBox does.
        case Key::Escape:
            Command(IDCANCEL);
            return;
        case Key::F1:
            Command(ID_HELP);
            return;
    }
}

void ControlModel::CloseBox() {
    Command(IDCANCEL);
}

}  // namespace afx
