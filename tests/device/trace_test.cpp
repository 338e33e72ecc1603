// When the wire trace writes: an exchange's line once its port is closed, never while the port
// is held; a failed open's line at once.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "comport.h"
#include "switch_sim.h"

namespace {

std::filesystem::path g_trace;

std::vector<std::string> Lines() {
    std::ifstream in(g_trace);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) {
        lines.push_back(line);
    }
    return lines;
}

bool Has(const std::string& line, const std::string& part) {
    return line.find(part) != std::string::npos;
}

class TraceTest : public ::testing::Test {
  protected:
    void SetUp() override {
        dir_ = std::filesystem::temp_directory_path() /
               ("quorvan-trace-" + std::to_string(getpid()) + "-" +
                ::testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::create_directories(dir_);
        std::filesystem::permissions(dir_, std::filesystem::perms::owner_all);
        simulator_.PlaceInPortDir(dir_.string(), 3);
        setenv("QUORVAN_PORT_DIR", dir_.c_str(), 1);
        before_ = Lines().size();
    }
    void TearDown() override {
        unsetenv("QUORVAN_PORT_DIR");
        std::filesystem::remove_all(dir_);
    }
    // The lines this case added.
    std::vector<std::string> Added() const {
        const auto lines = Lines();
        return {lines.begin() + static_cast<std::ptrdiff_t>(before_), lines.end()};
    }

    std::filesystem::path dir_;
    sim::SimulatedSwitch simulator_;
    std::size_t before_ = 0;
};

TEST_F(TraceTest, AnExchangeIsWrittenOnceItsPortIsClosed) {
    CComPort port("Com3");
    ASSERT_TRUE(port.Open());
    EXPECT_NE(port.QueryStatus(), NO_REPLY);
    // A second open inside the exchange (a poll inside its message box) fails: its line waits
    // too, after the exchange's.
    CComPort nested("Com3");
    EXPECT_FALSE(nested.Open());
    EXPECT_TRUE(Added().empty());

    port.Close();
    const auto added = Added();
    ASSERT_EQ(added.size(), 2u);
    EXPECT_TRUE(Has(added[0], " Com3 sent FB received ")) << added[0];
    EXPECT_TRUE(Has(added[1], " Com3 open failed, error 32")) << added[1];
}

TEST_F(TraceTest, AFailedOpenIsWrittenAtOnce) {
    CComPort port("Com5");
    EXPECT_FALSE(port.Open());
    const auto added = Added();
    ASSERT_EQ(added.size(), 1u);
    EXPECT_TRUE(Has(added[0], " Com5 open failed, error 2")) << added[0];
}

}  // namespace

// The trace reads QUORVAN_TRACE once, as the program starts: this test runs itself again with
// the variable naming a file of its own.
int main(int argc, char** argv) {
    const char* named = std::getenv("QUORVAN_TRACE");
    if (named == nullptr || *named == '\0') {
        const std::string path = (std::filesystem::temp_directory_path() /
                                  ("quorvan-trace-test-" + std::to_string(getpid()) + ".log"))
                                     .string();
        setenv("QUORVAN_TRACE", path.c_str(), 1);
        execv("/proc/self/exe", argv);
        return 127;
    }
    g_trace = named;
    ::testing::InitGoogleTest(&argc, argv);
    const int result = RUN_ALL_TESTS();
    if (g_trace.filename().string().starts_with("quorvan-trace-test-")) {
        std::filesystem::remove(g_trace);
    }
    return result;
}
