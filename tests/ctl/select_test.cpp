// select counts only when the status byte read after it shows the selection in force: the answer
// to a select frame is the firmware's and says nothing certain.
#include "ctl_fixture.h"

namespace ctltest {
namespace {

const Bytes kStatus = {0xFB};

Bytes SelectFrame(int antenna) {
    return {0xFA, 0x41, static_cast<std::uint8_t>(antenna), 0, 0, 0, 0, 0};
}
const Bytes kBandControl = {0xFA, 0x43, 0, 0, 0, 0, 0, 6};

struct SelectCase {
    const char* what;
    std::string selection;
    sim::Faults faults;
    int exitCode;
    std::string err;
    Bytes frame;
    std::string statusAfter;  // `status`'s mode field afterwards
};

sim::Faults Reply(Bytes bytes) {
    sim::Faults f;
    f.reply = std::move(bytes);
    return f;
}
sim::Faults Status(std::uint8_t byte) {
    sim::Faults f;
    f.statusOverride = byte;
    return f;
}

class CtlSelect : public CtlTest {};

TEST_F(CtlSelect, ExitsZeroOnlyWhenTheStatusShowsTheSelection) {
    const std::string notAnt2 = "quorvan-ctl: Com3: the switch answered, but its status shows ";
    sim::Faults statusFF;
    statusFF.statusFF = true;
    const Bytes readAnswer = {0xFA, 0x62, 0x11, 0x22, 0x33, 0x44, 0x44, 0x03};
    const std::vector<SelectCase> cases = {
        {"taken", "2", {}, 0, "", SelectFrame(2), "mode=\"Ant 2\""},
        {"none taken", "none", {}, 0, "", SelectFrame(0), "mode=\"Disconnect All\""},
        {"band control taken", "band", {}, 0, "", kBandControl, "mode=\"Band Control\""},
        {"answered 00", "2", Reply({0x00}), 5, notAnt2 + "Ant 3, not Ant 2\n", SelectFrame(2),
         "mode=\"Ant 3\""},
        {"answered eight FF", "2", Reply(Bytes(8, 0xFF)), 5, notAnt2 + "Ant 3, not Ant 2\n",
         SelectFrame(2), "mode=\"Ant 3\""},
        {"answered as a read", "2", Reply(readAnswer), 5, notAnt2 + "Ant 3, not Ant 2\n",
         SelectFrame(2), "mode=\"Ant 3\""},
        {"none answered 00", "none", Reply({0x00}), 5, notAnt2 + "Ant 3, not Disconnect All\n",
         SelectFrame(0), "mode=\"Ant 3\""},
        {"band control answered 00", "band", Reply({0x00}), 5,
         notAnt2 + "Ant 3, not Band Control\n", kBandControl, "mode=\"Ant 3\""},
        {"status shows Ant 1", "2", Status(0x16), 5, notAnt2 + "Ant 1, not Ant 2\n", SelectFrame(2),
         "mode=\"Ant 1\""},
        // Flag set: under band control the mode bits name the antenna, here the one asked for.
        {"status shows band control", "2", Status(0xA6), 5, notAnt2 + "Band Control, not Ant 2\n",
         SelectFrame(2), "mode=\"Band Control\""},
        {"no status after it", "2", statusFF, 5,
         "quorvan-ctl: Com3: the switch answered, but not the status query after it; Ant 2 is "
         "not known to be in force\n",
         SelectFrame(2), ""},
    };
    for (const SelectCase& c : cases) {
        SCOPED_TRACE(c.what);
        auto& sw = AddSwitch(3);  // on Ant 3
        sw.SetFaults(c.faults);
        const Result r = Ctl({"select", c.selection}, {{"QUORVAN_PORT", "Com3"}});
        EXPECT_EQ(r.exitCode, c.exitCode);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, c.err);
        // One select frame, then the status query in an opening of its own.
        EXPECT_EQ(Wire(sw), (std::vector<Bytes>{c.frame, kStatus}));
        if (!c.statusAfter.empty()) {
            const Result status = Ctl({"status"}, {{"QUORVAN_PORT", "Com3"}});
            EXPECT_NE(status.out.find(c.statusAfter), std::string::npos) << status.out;
        }
    }
}

}  // namespace
}  // namespace ctltest
