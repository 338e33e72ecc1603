// quorvan-ctl on ports it may not or will not open: the serial layer's line says why, once, the
// client's own line does not guess, and the exit code is 4 (port not openable), also for a scan.
#include <grp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>

#include "ctl_fixture.h"

namespace ctltest {
namespace {

const std::vector<std::string> kAsNobody = {"--reuid=65534", "--regid=65534", "--clear-groups"};

// The program copied into a folder of its own (0755) in the temporary folder: the build folder
// may lie in a home that only its owner may enter, where nobody cannot reach the program.
class NobodysCopy {
  public:
    NobodysCopy() {
        std::string dir =
            (std::filesystem::temp_directory_path() / "quorvan-nobody-XXXXXX").string();
        if (mkdtemp(dir.data()) == nullptr) {
            return;
        }
        dir_ = dir;
        const std::filesystem::path copy = dir_ / "quorvan-ctl";
        std::error_code e;
        std::filesystem::copy_file(QUORVAN_CTL, copy, e);
        if (e || chmod(dir.c_str(), 0755) != 0 || chmod(copy.c_str(), 0755) != 0) {
            return;
        }
        std::vector<std::string> args = kAsNobody;
        args.insert(args.end(), {copy.string(), "--version"});
        if (ctltest::Run("/usr/bin/setpriv", args, {}).exitCode == 0) {
            path_ = copy.string();
        }
    }
    ~NobodysCopy() {
        std::error_code e;
        if (!dir_.empty()) {
            std::filesystem::remove_all(dir_, e);
        }
    }
    NobodysCopy(const NobodysCopy&) = delete;
    NobodysCopy& operator=(const NobodysCopy&) = delete;
    // "" when nobody cannot run it (a temporary folder nobody cannot reach either).
    const std::string& Path() const { return path_; }
    const std::filesystem::path& Dir() const { return dir_; }

  private:
    std::filesystem::path dir_;
    std::string path_;
};

struct Case {
    const char* label;
    std::vector<std::string> args;
    std::map<std::string, std::string> env;
    int exitCode;
    std::string err;
};

class CtlRefusals : public CtlTest {
  protected:
    // The program as `nobody` (in no group but its own) when its copy for nobody is given, and
    // without a controlling terminal either way.
    void RunCases(const std::vector<Case>& cases, const NobodysCopy* nobodys = nullptr) {
        const bool asNobody = nobodys != nullptr;
        for (const Case& c : cases) {
            SCOPED_TRACE(c.label);
            std::vector<std::string> args = {"--wait", QUORVAN_CTL};
            if (asNobody) {
                args = kAsNobody;
                args.insert(args.end(), {"setsid", "--wait", nobodys->Path()});
            }
            args.insert(args.end(), c.args.begin(), c.args.end());
            const Result r =
                ctltest::Run(asNobody ? "/usr/bin/setpriv" : "/usr/bin/setsid", args, Env(c.env));
            EXPECT_EQ(r.exitCode, c.exitCode);
            EXPECT_EQ(r.out, "");
            EXPECT_EQ(r.err, c.err);
        }
    }
    std::string Port(int n) const { return Dir().string() + "/com" + std::to_string(n); }
};

TEST_F(CtlRefusals, APortOfTheDialoutGroupForAUserOutsideIt) {
    if (geteuid() != 0) {
        GTEST_SKIP() << "giving the tty to the dialout group and running as nobody need root";
    }
    const group* dialout = getgrnam("dialout");
    if (dialout == nullptr) {
        GTEST_SKIP() << "this system has no dialout group";
    }
    const NobodysCopy nobodys;
    if (nobodys.Path().empty()) {
        GTEST_SKIP() << "nobody cannot run a copy of the program in " << nobodys.Dir()
                     << " (the temporary folder is out of its reach)";
    }
    auto& sw = AddSwitch(3);
    ASSERT_EQ(chown(sw.TtyPath().c_str(), 0, dialout->gr_gid), 0);
    ASSERT_EQ(chmod(sw.TtyPath().c_str(), 0660), 0);
    ASSERT_EQ(chmod(Dir().c_str(), 0755), 0);  // root's, and nobody may search it
    const std::string said = "quorvan-ctl: Com3 cannot be opened: " + Port(3) +
                             ": permission denied; the port is for the group dialout: sudo "
                             "adduser $USER dialout, then log in again\n";
    const std::string notFound = "quorvan-ctl: no switch found on Com1 to Com16 (refused: Com3)\n";
    RunCases(
        {
            {"find", {"find"}, {}, 4, said + notFound},
            {"status, scanning", {"status"}, {}, 4, said + notFound},
            {"status on Com3",
             {"status"},
             {{"QUORVAN_PORT", "Com3"}},
             4,
             said + "quorvan-ctl: Com3: cannot open the port: access denied\n"},
        },
        &nobodys);
    EXPECT_TRUE(Wire(sw).empty());
}

TEST_F(CtlRefusals, RefusalsThatAreNoMatterOfPermissionGiveNoGroupHint) {
    auto& sw = AddSwitch(3);
    std::filesystem::create_symlink(Dir(), Dir() / "com5");
    std::filesystem::create_symlink("/dev/tty", Dir() / "com6");
    const std::string denied = ": cannot open the port: access denied\n";
    RunCases({
        // One line: the code tells the client what the port is.
        {"a link to a directory",
         {"status", "--port", "Com5"},
         {},
         4,
         "quorvan-ctl: Com5: cannot open the port: it is a directory, not a serial port\n"},
        {"/dev/tty, and no controlling terminal",
         {"status", "--port", "Com6"},
         {},
         4,
         "quorvan-ctl: Com6 is not used: " + Port(6) +
             " is /dev/tty, the controlling terminal, and this program has none\n"
             "quorvan-ctl: Com6: cannot open the port: the device is not connected\n"},
    });
    ASSERT_EQ(chmod(Dir().c_str(), 0770), 0);
    const std::string untrusted = "quorvan-ctl: ports in " + Dir().string() +
                                  " are not used: the directory is writable by group or others\n";
    RunCases({
        {"an untrusted port directory",
         {"map", "--port", "Com3"},
         {},
         4,
         untrusted + "quorvan-ctl: Com3" + denied},
        {"an untrusted port directory, scanned",
         {"find"},
         {},
         4,
         untrusted + "quorvan-ctl: no switch found on Com1 to Com16 (refused: Com1 to "
                     "Com16)\n"},
    });
    EXPECT_TRUE(Wire(sw).empty());
}

}  // namespace
}  // namespace ctltest
