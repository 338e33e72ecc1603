#include "messages.h"

#include <utility>

#include "afxwin.h"

namespace {

DeviceMessagePresenter g_presenter;

}  // namespace

DeviceMessagePresenter SetDeviceMessagePresenter(DeviceMessagePresenter presenter) {
    DeviceMessagePresenter before = std::move(g_presenter);
    g_presenter = std::move(presenter);
    return before;
}

void ShowDeviceMessage(const CString& text) {
    if (!g_presenter) {
        AfxMessageBox(text, MB_OK);
        return;
    }
    // A copy: the presenter may replace itself.
    const DeviceMessagePresenter presenter = g_presenter;
    presenter(text);
}
