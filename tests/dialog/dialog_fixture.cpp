/*
 * Gives each dialog case a fresh modeless dialog and a private port directory, then checks that
 * the case left no timer, port, descriptor or lock behind. SetUp takes its baseline counts before
 * it creates the dialog, and TearDown compares them once dialog and simulators are gone. In
 * between, AddSwitch puts simulators in the directory, Link makes the dialog find one, and the
 * reading helpers look controls up by id in the dialog's model.
 */
#include "dialog_fixture.h"

#include <stdlib.h>
#include <unistd.h>

#include "afx_test_access.h"
#include "afxmodel.h"
#include "afxskin.h"
#include "leak_check.h"
#include "quorvan_app.h"
#include "serial_testing.h"

namespace dialogtest {

namespace {
// Every program of these tests runs the real dialog, also outside this fixture: the program's
// resources and its application object, as quorvan's main() hands them, before the first case.
[[maybe_unused]] const bool kRegistered = (RegisterQuorvanProgram(), true);
}  // namespace

BEGIN_MESSAGE_MAP(TestDlg, CQuorvanDlg)
ON_WM_TIMER()
END_MESSAGE_MAP()

void DialogTest::SetUp() {
    QtSkinTest::SetUp();
    // These globals outlive a dialog, so a case that linked would otherwise hand its state to the
    // next.
    g_bDeviceLinked = FALSE;
    g_bPollTimerRunning = FALSE;
    dir_ = std::filesystem::temp_directory_path() /
           ("quorvan-dialog-" + std::to_string(getpid()) + "-" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    // Process ids are reused: a run that died may have left old port entries under this very name.
    std::filesystem::remove_all(dir_);
    std::filesystem::create_directories(dir_);
    std::filesystem::permissions(dir_, std::filesystem::perms::owner_all);
    setenv("QUORVAN_PORT_DIR", dir_.c_str(), 1);
    fds_ = testsupport::OpenFdCount();
    locks_ = testsupport::HeldLockCount();

    dlg = std::make_unique<TestDlg>();
    ASSERT_TRUE(testsupport::CreateModeless(*dlg));
    ASSERT_TRUE(testsupport::WaitForExposed(*dlg));
}

void DialogTest::TearDown() {
    if (dlg) {
        dlg->DestroyWindow();
        // Counted before the object goes, so DestroyWindow itself must have ended the poll timer.
        EXPECT_EQ(afx::LiveTimerCount(), 0u);
        dlg.reset();
    }
    // The simulators came after the baseline, so whatever they hold must be released before the
    // counts are compared.
    switches.clear();
    EXPECT_EQ(winapi::OpenHandleCount(), 0u) << "a port was left open";
    EXPECT_EQ(testsupport::OpenFdCount(), fds_) << "a descriptor was left open";
    EXPECT_EQ(testsupport::HeldLockCount(), locks_) << "a lock was left held";
    unsetenv("QUORVAN_PORT_DIR");
    std::filesystem::remove_all(dir_);
    QtSkinTest::TearDown();
}

sim::SimulatedSwitch& DialogTest::AddSwitch(int n) {
    auto s = std::make_unique<sim::SimulatedSwitch>();
    s->PlaceInPortDir(dir_.string(), n);
    // Still valid after the move, which hands over the pointer and leaves the object in place. A
    // second call with the same n destroys the earlier simulator.
    auto& ref = *s;
    switches[n] = std::move(s);
    return ref;
}

int DialogTest::Index(int id) const {
    return dlg->Model()->IndexOf(id);
}

std::string DialogTest::Text(int id) const {
    return dlg->Model()->Text(Index(id));
}

bool DialogTest::Checked(int id) const {
    return dlg->Model()->IsChecked(Index(id));
}

int DialogTest::Group(int id) const {
    return dlg->Model()->RadioValue(Index(id));
}

void DialogTest::Link(int n) {
    testsupport::BoxCloser closer;
    Click(IDC_AUTO_PORT);
    // A failed ASSERT returns from Link only; the calling case runs on.
    ASSERT_TRUE(closer.Boxes().empty()) << closer.Boxes()[0].text.toStdString();
    ASSERT_EQ(Text(IDC_USB_TEXT), "USB Active");
    ASSERT_EQ(Text(IDC_PORT_TEXT), "Com" + std::to_string(n));
    ASSERT_TRUE(g_bDeviceLinked);
    ASSERT_TRUE(g_bPollTimerRunning);
}

std::array<std::uint8_t, 5> Packed(const BandMap& map) {
    const CommandFrame f = BuildStoreBandMapFrame(map, 0);
    return {f[2], f[3], f[4], f[5], f[6]};
}

}  // namespace dialogtest
