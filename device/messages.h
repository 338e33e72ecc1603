// Where CComPort's messages go. The program sets the presenter: by default the framework's
// message box (AfxMessageBox with MB_OK), as the window shows them.
#pragma once

#include <functional>
#include <utility>

#include "afxstr.h"

using DeviceMessagePresenter = std::function<void(const CString& text)>;

// Sets the presenter; an empty one brings the message box back. Returns the one before.
DeviceMessagePresenter SetDeviceMessagePresenter(DeviceMessagePresenter presenter);

// Shows a message of the device layer through the presenter in force.
void ShowDeviceMessage(const CString& text);

// A presenter for its own lifetime, the one before back at its end: for the calls of a single
// step that want the messages elsewhere, or not at all.
class ScopedDeviceMessagePresenter {
  public:
    explicit ScopedDeviceMessagePresenter(DeviceMessagePresenter presenter)
        : previous_(SetDeviceMessagePresenter(std::move(presenter))) {}
    ~ScopedDeviceMessagePresenter() { SetDeviceMessagePresenter(std::move(previous_)); }
    ScopedDeviceMessagePresenter(const ScopedDeviceMessagePresenter&) = delete;
    ScopedDeviceMessagePresenter& operator=(const ScopedDeviceMessagePresenter&) = delete;

  private:
    DeviceMessagePresenter previous_;
};
