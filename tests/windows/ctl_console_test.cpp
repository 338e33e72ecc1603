// quorvan-ctl's console control handler on Windows, called directly: Wine delivers Ctrl+C (from
// a SIGINT; ctl_windows_test sends one) but no Ctrl+Break nor a console's close
// (GenerateConsoleCtrlEvent fails under Wine 8). Each event ends the process at once, a COM
// port it had open closed, with the code of the Linux signal of the same meaning.
#include <gtest/gtest.h>

#include "console_windows.h"

namespace {

TEST(CtlConsoleDeathTest, EachControlEventEndsWithItsSignalsCode) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const struct {
        DWORD event;
        int exitCode;
    } cases[] = {
        {CTRL_C_EVENT, 130},         // SIGINT
        {CTRL_BREAK_EVENT, 131},     // SIGQUIT
        {CTRL_CLOSE_EVENT, 129},     // SIGHUP
        {CTRL_LOGOFF_EVENT, 129},    // SIGHUP
        {CTRL_SHUTDOWN_EVENT, 129},  // SIGHUP
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.event);
        EXPECT_EXIT(ctl::EndOnControlEvent(c.event), ::testing::ExitedWithCode(c.exitCode), "");
    }
}

}  // namespace
