#include "messages.h"

#include <cstdio>
#include <utility>

namespace {

// Made at first use: programs set them from their own static objects' constructors too.
DeviceMessagePresenter& Presenter() {
    static DeviceMessagePresenter presenter;
    return presenter;
}

std::string& ProgramName() {
    static std::string name;
    return name;
}

}  // namespace

DeviceMessagePresenter SetDeviceMessagePresenter(DeviceMessagePresenter presenter) {
    DeviceMessagePresenter before = std::move(Presenter());
    Presenter() = std::move(presenter);
    return before;
}

void ShowDeviceMessage(const CString& text) {
    const std::string& name = ProgramName();
    if (!Presenter()) {
        if (name.empty()) {
            std::fprintf(stderr, "%s\n", text.GetString());
        } else {
            std::fprintf(stderr, "%s: %s\n", name.c_str(), text.GetString());
        }
        std::fflush(stderr);
        return;
    }
    // A copy: the presenter may replace itself.
    const DeviceMessagePresenter presenter = Presenter();
    presenter(text);
}

void SetDeviceProgramName(std::string name) {
    ProgramName() = std::move(name);
}

const std::string& DeviceProgramName() {
    return ProgramName();
}
