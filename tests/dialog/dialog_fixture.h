// The real dialog on Qt's offscreen platform, with simulated switches placed as comN in a private
// port directory.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <string>

#include "comport.h"
#include "qt_driver.h"
#include "quorvan_dlg.h"
#include "switch_sim.h"

namespace dialogtest {

// The dialog with its handlers in reach, and its ticks watched on their way to the real one:
// how deep they nest, and when an outermost one has ended.
class TestDlg : public CQuorvanDlg {
  public:
    using CQuorvanDlg::ReadBandMap;
    using CQuorvanDlg::StopPollTimer;

    void OnTimer(UINT nIDEvent) {
        ++depth;
        maxDepth = std::max(maxDepth, depth);
        CQuorvanDlg::OnTimer(nIDEvent);
        --depth;
        if (depth == 0 && afterTick) {
            afterTick();
        }
    }

    int depth = 0;
    int maxDepth = 0;
    // Called when an outermost tick has ended.
    std::function<void()> afterTick;

    DECLARE_MESSAGE_MAP()
};

class DialogTest : public testsupport::QtSkinTest {
  protected:
    void SetUp() override;
    void TearDown() override;

    // A simulated switch as comN.
    sim::SimulatedSwitch& AddSwitch(int n);
    std::filesystem::path PortDir() const { return dir_; }

    // The control of that id in the model.
    int Index(int id) const;
    std::string Text(int id) const;
    bool Checked(int id) const;
    // Radio value of the group that starts at id (-1: none selected).
    int Group(int id) const;
    int Row(int row) const { return Group(IDC_MAP_160M + 4 * row); }
    int Mode() const { return Group(IDC_ANT1); }
    int Indicator() const { return Group(IDC_ACTIVE_ANT1); }
    void Click(int id) { testsupport::ClickId(*dlg, id); }
    // Auto Port, and the state it should leave with the switch found.
    void Link(int n = 3);

    std::unique_ptr<TestDlg> dlg;
    std::map<int, std::unique_ptr<sim::SimulatedSwitch>> switches;

  private:
    std::filesystem::path dir_;
    std::size_t fds_ = 0;
    std::size_t locks_ = 0;
};

// The packed form of a band map as the switch keeps it.
std::array<std::uint8_t, 5> Packed(const BandMap& map);

}  // namespace dialogtest
