// The antenna names file on Windows: what is not a file on disk (a named pipe, whose read waits
// for its server; a device) is refused at once, with the line that names it.
#include <windows.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "names.h"

namespace {

class WindowsNames : public ::testing::Test {
  protected:
    void SetUp() override {
        dir_ = std::filesystem::temp_directory_path() /
               ("quorvan-names-" + std::to_string(GetCurrentProcessId()));
        std::filesystem::create_directories(dir_);
    }
    void TearDown() override { std::filesystem::remove_all(dir_); }
    std::filesystem::path dir_;
};

TEST_F(WindowsNames, OnlyAFileOnDiskIsANamesFile) {
    const std::string pipe = "\\\\.\\pipe\\quorvan-names-" + std::to_string(GetCurrentProcessId());
    // A server that never writes: a read from its pipe would wait for good.
    const HANDLE server = CreateNamedPipeA(pipe.c_str(), PIPE_ACCESS_OUTBOUND,
                                           PIPE_TYPE_BYTE | PIPE_WAIT, 1, 512, 512, 0, nullptr);
    ASSERT_NE(server, INVALID_HANDLE_VALUE);
    const std::string file = (dir_ / "antennas.txt").string();
    std::ofstream(file, std::ios::binary) << "1 = 20m Yagi\r\n";
    struct Case {
        std::string path;
        std::string error;
    };
    const Case cases[] = {
        {pipe, pipe + ": not a regular file, not a names file"},
        {"NUL", "NUL: not a regular file, not a names file"},
        {dir_.string(), dir_.string() + ": cannot be read: Is a directory"},
        {file + ".not", file + ".not: cannot be read: No such file or directory"},
        {file, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        ctl::AntennaNames names;
        std::string error;
        EXPECT_EQ(ctl::LoadAntennaNames(c.path, names, error), c.error.empty());
        EXPECT_EQ(error, c.error);
        EXPECT_EQ(names.Of(1), c.error.empty() ? "20m Yagi" : "");
    }
    CloseHandle(server);
}

}  // namespace
