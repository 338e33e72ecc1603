// Where CComPort's messages go, and the program name its lines carry. The program sets both at
// start-up: by default a message is a line on stderr ("NAME: text"), as a program beside the
// window wants it; the window installs its message box (app/).
#pragma once

#include <functional>
#include <string>
#include <utility>

#include "afxstr.h"

using DeviceMessagePresenter = std::function<void(const CString& text)>;

// Sets the presenter; an empty one brings the stderr line back. Returns the one before.
DeviceMessagePresenter SetDeviceMessagePresenter(DeviceMessagePresenter presenter);

// Shows a message of the device layer through the presenter in force.
void ShowDeviceMessage(const CString& text);

// The name that starts the device layer's stderr lines and names the program in the wire trace;
// empty until the program sets it.
void SetDeviceProgramName(std::string name);
const std::string& DeviceProgramName();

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
