// The state of one dialog window's controls and the rules that act on it: radio groups, data
// exchange numbering, clicks, keyboard focus and the commands that input turns into. Every skin
// draws this model and feeds input to it, so the rules exist once.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "afxresource.h"

namespace afx {

// Keys the dialog itself handles; all other keys belong to the control that has the focus.
enum class Key { Tab, ShiftTab, Enter, Escape, F1 };

// What changed in a control: bits of the change listener's second argument.
enum Change : unsigned {
    kTextChanged = 1u,
    kCheckChanged = 2u,
    kFocusChanged = 4u,  // the control took or lost the focus
    kEnableChanged = 8u,
};

class ControlModel {
  public:
    // Told every actual change; a skin repaints exactly these controls.
    using ChangeListener = std::function<void(int index, unsigned changes)>;
    // Told the commands that input produces: (control or command id, notification code).
    using CommandSink = std::function<void(UINT id, UINT code)>;

    explicit ControlModel(const DialogTemplate& dialog);

    const DialogTemplate& Dialog() const { return dialog_; }
    int Count() const { return static_cast<int>(controls_.size()); }
    // Id, kind, styles, rectangle (dialog units) and accessible texts of a control.
    const ControlTemplate& Source(int index) const { return dialog_.controls[Slot(index)]; }
    // The first control with that id, or -1.
    int IndexOf(int id) const;

    const std::string& Text(int index) const { return controls_[Slot(index)].text; }
    bool IsChecked(int index) const { return controls_[Slot(index)].checked; }
    bool IsEnabled(int index) const { return controls_[Slot(index)].enabled; }
    bool IsRadio(int index) const;
    bool IsPushButton(int index) const;
    bool IsTabStop(int index) const;
    bool StartsGroup(int index) const;
    // The name assistive technology announces: the text without its mnemonic marks, or the
    // template's accessible name where the text is empty.
    std::string AccessibleName(int index) const;

    void SetText(int index, std::string_view text);
    void SetChecked(int index, bool checked);

    // [first, end) of the group that holds the control: from the nearest WS_GROUP control at or
    // before it up to the next WS_GROUP control.
    std::pair<int, int> Group(int index) const;
    // The radios of the group that `first` starts are numbered 0, 1, ... in template order.
    // Value: the number of the checked one, or -1. Setting checks exactly the radio with that
    // number (none for -1 or a number past the last).
    int RadioValue(int first) const;
    void SetRadioValue(int first, int value);

    // The focused control, or -1. Only enabled tab stops take the focus; other indexes are
    // ignored.
    int Focus() const { return focus_; }
    void SetFocus(int index);
    // The first enabled tab stop in template order.
    void SetInitialFocus();
    // The first default push button, or -1.
    int DefaultButton() const;

    // A user's click: auto radios check themselves and clear the rest of their group; radios and
    // push buttons then notify BN_CLICKED. Disabled controls, statics and group boxes take none.
    void Click(int index);
    void KeyPress(Key key);
    // The window's close box.
    void CloseBox();

    void SetChangeListener(ChangeListener listener) { listener_ = std::move(listener); }
    void SetCommandSink(CommandSink sink) { sink_ = std::move(sink); }

  private:
    // Tests disable controls, which nothing else does yet (tests/support).
    friend struct TestAccess;

    struct State {
        std::string text;
        bool checked = false;
        bool enabled = true;
    };

    std::size_t Slot(int index) const;  // asserts a valid index
    void Notify(int index, unsigned changes);
    void Command(UINT id);
    int NextTabStop(int from, bool forward) const;

    DialogTemplate dialog_;  // its controls point into the resources, which live for good
    std::vector<State> controls_;
    int focus_ = -1;
    ChangeListener listener_;
    CommandSink sink_;
};

// "E&xit" -> "Exit", "&&" -> "&".
std::string StripMnemonic(std::string_view text);

}  // namespace afx
