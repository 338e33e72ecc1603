// The trace's file on this system's file system (under Wine for the Windows build): turning over,
// a FILE removed under it, and on Windows pipes, whose open and writes must never wait.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "trace_file.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <unistd.h>
#endif

namespace {

int Pid() {
#ifdef _WIN32
    return static_cast<int>(GetCurrentProcessId());
#else
    return static_cast<int>(getpid());
#endif
}

std::string Read(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

void Put(const std::filesystem::path& file, const std::string& text) {
    std::ofstream(file, std::ios::binary) << text;
}

class TraceLogTest : public ::testing::Test {
  protected:
    void SetUp() override {
        dir_ = std::filesystem::temp_directory_path() /
               ("quorvan-tracelog-" + std::to_string(Pid()) + "-" +
                ::testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::create_directories(dir_);
    }
    void TearDown() override { std::filesystem::remove_all(dir_); }

    std::filesystem::path dir_;
};

TEST_F(TraceLogTest, TurnsOverBeforeALineWouldPassTheLimit) {
    const auto file = dir_ / "trace.log";
    const auto aside = dir_ / "trace.log.1";
    Put(file, std::string(90, 'x'));
    Put(aside, "older\n");
    devtrace::TraceLog log(file.string(), 100);
    std::string why;
    ASSERT_TRUE(log.Append("first line\n", why)) << why;  // 101 bytes would pass 100
    EXPECT_EQ(Read(aside), std::string(90, 'x'));
    EXPECT_EQ(Read(file), "first line\n");
    ASSERT_TRUE(log.Append("second line\n", why)) << why;
    EXPECT_EQ(Read(file), "first line\nsecond line\n");

    // Moved aside by another program, or removed: the next line starts a new FILE. (Windows
    // keeps a removed file's name while it is open.)
    std::filesystem::rename(file, aside);
    ASSERT_TRUE(log.Append("third line\n", why)) << why;
    EXPECT_EQ(Read(file), "third line\n");
    EXPECT_EQ(Read(aside), "first line\nsecond line\n");
#ifndef _WIN32
    std::filesystem::remove(file);
    ASSERT_TRUE(log.Append("fourth line\n", why)) << why;
    EXPECT_EQ(Read(file), "fourth line\n");
#endif
}

#ifdef _WIN32
// A pipe whose one instance is taken fails at once; one that nobody reads is a failed write
// once its buffer is full, never a wait.
TEST_F(TraceLogTest, APipeNeverWaits) {
    const std::string name = "\\\\.\\pipe\\quorvan-trace-" + std::to_string(Pid());
    HANDLE server = CreateNamedPipeA(name.c_str(), PIPE_ACCESS_INBOUND, PIPE_TYPE_BYTE | PIPE_WAIT,
                                     1, 0, 1024, 0, nullptr);
    ASSERT_NE(server, INVALID_HANDLE_VALUE);
    {
        devtrace::TraceLog log(name, 8 * 1024 * 1024);
        std::string why;
        bool failed = false;
        for (int i = 0; i < 100000 && !failed; ++i) {
            failed =
                !log.Append("a line of the trace, some sixty bytes long, like the others\n", why);
        }
        EXPECT_TRUE(failed);
        EXPECT_EQ(why, "its reader does not keep up");

        devtrace::TraceLog second(name, 8 * 1024 * 1024);
        EXPECT_FALSE(second.Append("x\n", why));
        EXPECT_EQ(why, "a pipe with no free instance");
    }
    CloseHandle(server);
}
#endif

}  // namespace
