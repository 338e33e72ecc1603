// The wire trace of quorvan-ctl where FILE is not a plain file of the user's: a FIFO, a full
// disk, a link or another user's file in a shared directory; and FILE turning over at 8 MiB.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <algorithm>

#include <algorithm>
#include <cerrno>
#include <fstream>
#include <functional>
#include <sstream>

#include "ctl_fixture.h"

using namespace std::chrono_literals;

namespace ctltest {
namespace {

const Bytes kSelect3 = {0xFA, 0x41, 3, 0, 0, 0, 0, 0};
constexpr std::size_t kTurnOver = 8 * 1024 * 1024;
constexpr uid_t kNobody = 65534;

std::string Read(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

void WriteFile(const std::filesystem::path& file, const std::string& text) {
    std::ofstream(file, std::ios::binary) << text;
}

// A descriptor the test holds for the length of a case.
struct Fd {
    int fd = -1;
    ~Fd() {
        if (fd >= 0) {
            close(fd);
        }
    }
};

class CtlTrace : public CtlTest {
  protected:
    // select 3 with the trace at `trace`: it ends at once and selects whatever the trace does,
    // and says what became of the trace in one line.
    void ExpectSelectWith(const std::filesystem::path& trace, const std::string& why) {
        const std::size_t before = Wire(*switches.at(3)).size();
        const Result r = ctltest::Run(QUORVAN_CTL, {"--port", "Com3", "select", "3"},
                                      Env({{"QUORVAN_TRACE", trace.string()}}), 10s);
        EXPECT_EQ(r.exitCode, 0);
        EXPECT_EQ(r.err, why.empty() ? ""
                                     : "quorvan-ctl: QUORVAN_TRACE: " + trace.string() + ": " +
                                           why + "; the trace is off\n");
        // The select, then the status query that checks it.
        const auto wire = Wire(*switches.at(3));
        ASSERT_EQ(wire.size(), before + 2);
        EXPECT_EQ(Hex(wire[before]), Hex(kSelect3));
    }
};

// A trace that cannot take a line never holds up the exchange: the first failure is one line on
// standard error and the end of the trace.
TEST_F(CtlTrace, AFifoOrAFullDeviceIsOneLineAndNoTrace) {
    AddSwitch(3);
    const std::filesystem::path fifo = Dir() / "fifo";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    {
        SCOPED_TRACE("a FIFO with no reader");
        ExpectSelectWith(fifo, "a FIFO with no reader");
    }
    {
        SCOPED_TRACE("a FIFO whose reader does not keep up");
        Fd reader{open(fifo.c_str(), O_RDONLY | O_NONBLOCK)};
        Fd filler{open(fifo.c_str(), O_WRONLY | O_NONBLOCK)};
        ASSERT_GE(filler.fd, 0);
        const std::string block(4096, 'x');
        while (write(filler.fd, block.data(), block.size()) > 0) {
        }
        ASSERT_EQ(errno, EAGAIN);
        ExpectSelectWith(fifo, "its reader does not keep up");
    }
    {
        SCOPED_TRACE("a full disk");
        ExpectSelectWith("/dev/full", "No space left on device");
    }
    {
        SCOPED_TRACE("a failed exchange keeps its own exit code");
        const Result r = Ctl({"--port", "Com5", "status"}, {{"QUORVAN_TRACE", "/dev/full"}});
        EXPECT_EQ(r.exitCode, 4);
        EXPECT_EQ(r.err,
                  "quorvan-ctl: QUORVAN_TRACE: /dev/full: No space left on device; the trace is "
                  "off\nquorvan-ctl: Com5: no such port\n");
    }
}

// As the kernel's protected_symlinks and protected_regular rules have it where they are on, and
// stricter: in a directory that others can write to FILE is never a link, and only a file of
// the user's own. Another user's files are made with chown, so as root.
TEST_F(CtlTrace, NeitherALinkNorAnotherUsersFileInASharedDirectory) {
    AddSwitch(3);
    const std::filesystem::path shared = Dir() / "shared";
    std::filesystem::create_directory(shared);
    ASSERT_EQ(chmod(shared.c_str(), 01777), 0);
    const std::filesystem::path victim = Dir() / "victim";
    WriteFile(victim, "keep\n");
    const bool root = geteuid() == 0;

    struct Row {
        const char* what;
        std::filesystem::path trace;
        std::function<void(const std::filesystem::path&)> make;
        bool needsRoot;
        std::string why;
    };
    const auto link = [&](uid_t owner) {
        return [&victim, owner](const std::filesystem::path& p) {
            std::filesystem::create_symlink(victim, p);
            if (owner != geteuid()) {
                ASSERT_EQ(lchown(p.c_str(), owner, owner), 0);
            }
        };
    };
    const std::vector<Row> rows = {
        {"a link planted by another user", shared / "planted", link(kNobody), true,
         "a link, which the trace does not follow"},
        {"a link of the user's own", shared / "own-link", link(geteuid()), false,
         "a link, which the trace does not follow"},
        {"another user's file", shared / "theirs",
         [](const std::filesystem::path& p) {
             WriteFile(p, "keep\n");
             ASSERT_EQ(chown(p.c_str(), kNobody, kNobody), 0);
         },
         true, "another user's, in a directory that others can write to"},
        {"the user's own file", shared / "mine",
         [](const std::filesystem::path& p) { WriteFile(p, "keep\n"); }, false, ""},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        if (row.needsRoot && !root) {
            continue;
        }
        row.make(row.trace);
        ExpectSelectWith(row.trace, row.why);
        EXPECT_EQ(Read(victim), "keep\n");
        const std::string left = Read(row.trace);
        if (row.why.empty()) {
            EXPECT_EQ(left.rfind("keep\n", 0), 0u);
            EXPECT_NE(left.find(" quorvan-ctl Com3 sent FA 41 03 "), std::string::npos) << left;
        } else {
            EXPECT_EQ(left, "keep\n");
        }
    }
    {
        // Where only the user and root can put it, a link is theirs: /dev/stderr, say.
        SCOPED_TRACE("a link of the user's own in a directory of the user's own");
        const std::filesystem::path own = Dir() / "own-link";
        link(geteuid())(own);
        ExpectSelectWith(own, "");
        EXPECT_NE(Read(victim).find(" quorvan-ctl Com3 sent FA 41 03 "), std::string::npos);
    }
    if (!root) {
        GTEST_SKIP() << "another user's link and file need root";
    }
}

// A line that would take FILE past 8 MiB starts a new FILE; the full one becomes FILE.1,
// replacing the older one.
TEST_F(CtlTrace, TurnsOverAtEightMebibytes) {
    AddSwitch(3);
    const std::filesystem::path trace = Dir() / "trace.log";
    const std::filesystem::path aside = Dir() / "trace.log.1";
    const std::string full(kTurnOver - 40, 'x');
    WriteFile(trace, full);
    WriteFile(aside, "older\n");
    ExpectSelectWith(trace, "");
    EXPECT_EQ(Read(aside), full);
    const std::string fresh = Read(trace);
    EXPECT_EQ(fresh.find(" quorvan-ctl Com3 sent FA 41 03 "), 24u) << fresh;
    // Two whole lines: the select's and the status query's that checks it.
    EXPECT_EQ(std::count(fresh.begin(), fresh.end(), '\n'), 2);
    EXPECT_EQ(fresh.back(), '\n');

    // While another program turns it over, a program writes its line where it is rather than
    // move aside the FILE that other one has just started.
    WriteFile(trace, full);
    {
        Fd other{open(trace.c_str(), O_RDONLY)};
        ASSERT_EQ(flock(other.fd, LOCK_EX), 0);
        ExpectSelectWith(trace, "");
    }
    EXPECT_EQ(Read(aside), full);
    EXPECT_EQ(Read(trace).rfind(full, 0), 0u);
    EXPECT_GT(std::filesystem::file_size(trace), full.size());
}

}  // namespace
}  // namespace ctltest
