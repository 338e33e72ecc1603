// The service's command line and folder on Windows: every serve option comes back from the
// registered command line as the one argument it was, read as Windows reads a command line; the
// folder lets only the administrators and the system in, nothing inherited.
#include <windows.h>
// After windows.h.
#include <aclapi.h>
#include <sddl.h>
#include <shellapi.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "service_windows.h"

namespace {

// The arguments after the program, as CommandLineToArgvW splits them.
std::vector<std::string> Split(const std::string& line) {
    int n = 0;
    // Widens char by char, which is right only for ASCII text, as all the cases here are.
    std::wstring wide(line.begin(), line.end());
    wchar_t** argv = CommandLineToArgvW(wide.c_str(), &n);
    std::vector<std::string> args;
    // Entry 0 is the program's own path and is left out.
    for (int i = 1; i < n; ++i) {
        args.emplace_back(argv[i], argv[i] + wcslen(argv[i]));
    }
    // The array and its strings are one allocation, so a single LocalFree releases both. The
    // arguments were copied out before it.
    LocalFree(argv);
    return args;
}

// Each case stands between other arguments, so a wrong quote shows as a wrong count or a changed
// neighbour. A quoted argument that ends in a backslash is the hard one: left single, that
// backslash would escape the closing quote and join the next argument to it.
TEST(WindowsService, EveryOptionComesBackWhole) {
    const std::string cases[] = {
        "plain",
        "",
        "a b",
        "tab\there",
        R"(a"b)",
        R"(C:\dir\)",
        R"(C:\dir\\)",
        R"(a\"b)",
        R"(a\\"b)",
        R"(\\server\share\file.txt)",
        R"(x" --listen 0.0.0.0:80 ")",
        R"(C:\x\" --token-file C:\y \)",
        R"("")",
    };
    for (const std::string& arg : cases) {
        SCOPED_TRACE(arg);
        const std::vector<std::string> given = {"--names", arg, "--listen", "127.0.0.1:8073"};
        const std::string line =
            ctl::service::CommandLine(R"(C:\Program Files\Q\quorvan-ctl.exe)", given);
        const std::vector<std::string> split = Split(line);
        // "service" and "run" plus the four given arguments.
        ASSERT_EQ(split.size(), 6U) << line;
        EXPECT_EQ(split[0], "service");
        EXPECT_EQ(split[1], "run");
        EXPECT_EQ(std::vector<std::string>(split.begin() + 2, split.end()), given) << line;
        std::vector<std::string> back;
        ASSERT_TRUE(ctl::service::ServeArgsOf(line, back)) << line;
        EXPECT_EQ(back, given);
    }
    std::vector<std::string> back;
    // This line names another program and has no "service run" after it, so it must be refused.
    EXPECT_FALSE(ctl::service::ServeArgsOf(R"("C:\other.exe" --listen 1)", back));
}

// Whether the file system keeps a protected access list given to a new folder: Wine keeps one
// only where the Linux file system takes extended attributes.
bool KeepsAccessLists() {
    const std::string probe = std::filesystem::temp_directory_path().string() + "\\quorvan-acl-" +
                              std::to_string(GetCurrentProcessId());
    PSECURITY_DESCRIPTOR given = nullptr;
    // A protected list (P) with a single entry: full access for the local system (SY).
    ConvertStringSecurityDescriptorToSecurityDescriptorA("D:P(A;;FA;;;SY)", SDDL_REVISION_1, &given,
                                                         nullptr);
    SECURITY_ATTRIBUTES attributes{sizeof attributes, given, FALSE};
    CreateDirectoryA(probe.c_str(), &attributes);
    LocalFree(given);
    PSECURITY_DESCRIPTOR read = nullptr;
    SECURITY_DESCRIPTOR_CONTROL control = 0;
    DWORD revision = 0;
    // The order matters: the control bits can be read only once the descriptor has been fetched.
    // If the fetch fails, `read` stays null, which LocalFree accepts, and the answer is false.
    const bool kept =
        GetNamedSecurityInfoA(probe.c_str(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr,
                              nullptr, nullptr, nullptr, &read) == ERROR_SUCCESS &&
        GetSecurityDescriptorControl(read, &control, &revision) &&
        (control & SE_DACL_PROTECTED) != 0;
    LocalFree(read);
    RemoveDirectoryA(probe.c_str());
    return kept;
}

TEST(WindowsService, TheFolderIsTheAdministratorsAndTheSystemsAlone) {
    if (!KeepsAccessLists()) {
        GTEST_SKIP() << "this file system keeps no access lists (Wine without extended attributes)";
    }
    std::string error;
    ASSERT_TRUE(ctl::service::MakeFolder(error)) << error;
    const std::string folder = ctl::service::Folder();
    PACL dacl = nullptr;
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    // `dacl` points into `descriptor`, so only the descriptor is freed, and only after the last
    // entry has been read.
    ASSERT_EQ(GetNamedSecurityInfoA(folder.c_str(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION,
                                    nullptr, nullptr, &dacl, nullptr, &descriptor),
              ERROR_SUCCESS);
    SECURITY_DESCRIPTOR_CONTROL control = 0;
    DWORD revision = 0;
    ASSERT_TRUE(GetSecurityDescriptorControl(descriptor, &control, &revision));
    EXPECT_NE(control & SE_DACL_PROTECTED, 0) << "inherits ProgramData's list";
    // A null list is not an empty one: Windows takes it as full access for everyone. It also has
    // to be ruled out before AceCount is read.
    ASSERT_NE(dacl, nullptr);
    EXPECT_EQ(dacl->AceCount, 2U);
    for (DWORD i = 0; i < dacl->AceCount; ++i) {
        void* entry = nullptr;
        ASSERT_TRUE(GetAce(dacl, i, &entry));
        // The SID is stored inside the entry itself, starting at SidStart, so the address of that
        // field is the SID.
        PSID sid = &static_cast<ACCESS_ALLOWED_ACE*>(entry)->SidStart;
        EXPECT_TRUE(IsWellKnownSid(sid, WinLocalSystemSid) ||
                    IsWellKnownSid(sid, WinBuiltinAdministratorsSid));
    }
    LocalFree(descriptor);
}

}  // namespace
