// quorvan-ctl serve and the real window (on Qt's offscreen platform) working the same switch at
// once: each waits while the other holds the port for an exchange, the commands of both land, and
// the window has nothing to say.
#include <nlohmann/json.hpp>

#include <future>
#include <thread>

#include "dialog_fixture.h"
#include "serve_support.h"

using namespace std::chrono_literals;

namespace {

class ServeBesideWindow : public dialogtest::DialogTest {
  protected:
    // Ended before the fixture counts the descriptors left open.
    void TearDown() override {
        serve.reset();
        DialogTest::TearDown();
    }

    // One request to serve, the window's event loop running meanwhile.
    httplib::Result Ask(const std::function<httplib::Result(httplib::Client&)>& request) {
        auto answer = std::async(std::launch::async, [&] { return request(*serve->Client()); });
        testsupport::RunEventLoopUntil(
            [&] { return answer.wait_for(0s) == std::future_status::ready; }, 20s);
        return answer.get();
    }
    nlohmann::json Status() {
        const auto r = Ask([](httplib::Client& c) { return c.Get("/api/status"); });
        return r ? nlohmann::json::parse(r->body) : nlohmann::json();
    }

    std::unique_ptr<ctltest::ServeProcess> serve;
};

TEST_F(ServeBesideWindow, CommandsFromBothLand) {
    auto& sw = AddSwitch(3);
    sim::Faults slow;
    slow.delayMs = 100;  // each exchange holds its port a while, so the two meet
    sw.SetFaults(slow);
    Link(3);
    testsupport::BoxCloser closer;
    int ticks = 0;
    dlg->afterTick = [&] { ++ticks; };
    serve = std::make_unique<ctltest::ServeProcess>(
        std::vector<std::string>{},
        std::map<std::string, std::string>{{"QUORVAN_PORT", "Com3"}, {"QUORVAN_TRACE", ""}});
    ASSERT_TRUE(serve->Started()) << serve->Proc().Err();

    for (const int antenna : {2, 1, 4}) {
        SCOPED_TRACE(antenna);
        // From the page: the window shows it at a tick of its own. Each exchange holds the port
        // 100 ms and serve asks a changed status twice, so a tick may find the port held: the
        // bound leaves room for several on a loaded machine.
        const auto r = Ask([&](httplib::Client& c) {
            return c.Post("/api/select", "{\"antenna\":" + std::to_string(antenna) + "}",
                          "application/json");
        });
        ASSERT_TRUE(r);
        EXPECT_EQ(r->status, 200) << r->body;
        EXPECT_TRUE(testsupport::RunEventLoopUntil([&] { return Mode() == antenna - 1; }, 10s));
        const auto map = Ask([](httplib::Client& c) { return c.Get("/api/map"); });
        ASSERT_TRUE(map);
        EXPECT_EQ(map->status, 200) << map->body;
    }
    // From the window: serve's status shows it within a poll or two. The window's command does
    // not wait for a port another program holds ("Setup failed"): it is clicked just after one
    // of serve's polls (the window's own held off), which leaves 400 ms before the next.
    sw.SetFaults({});
    dlg->StopPollTimer();
    std::size_t seen = sw.RequestCount();
    ASSERT_TRUE(sw.WaitForRequests(seen + 1, 3s));
    do {
        seen = sw.RequestCount();
        std::this_thread::sleep_for(50ms);  // a map read right after the poll
    } while (sw.RequestCount() != seen);
    Click(IDC_ANT3);
    const auto until = std::chrono::steady_clock::now() + 5s;
    while (Status()["mode"] != "Ant 3" && std::chrono::steady_clock::now() < until) {
        testsupport::RunEventLoopUntil([] { return false; }, 100ms);
    }
    EXPECT_EQ(Status()["mode"], "Ant 3");
    EXPECT_EQ(Text(IDC_ONOFF_TEXT), "On");

    // The window went on polling all along and had nothing to say.
    EXPECT_GE(ticks, 3);
    EXPECT_TRUE(closer.Boxes().empty()) << closer.Boxes()[0].text.toStdString();
}

}  // namespace
