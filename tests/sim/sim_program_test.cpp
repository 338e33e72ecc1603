// quorvan-switch-sim as scripts use it: a child process steered through its standard input.
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <regex>
#include <thread>

#include <gtest/gtest.h>

#include "pty_port.h"

namespace {

using simtest::Bytes;
using simtest::Port;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

// Runs the simulator as a child with a pipe on each standard stream. Send writes commands, Line
// reads replies one at a time, and Wait collects the exit status.
class SimProcess {
  public:
    explicit SimProcess(const std::vector<std::string>& args) {
        int in[2], out[2], err[2];
        // Close-on-exec drops the child's spare pipe ends at execv, while the dup2 copies on 0, 1
        // and 2 survive. Without it the child would hold the write end of its own input and never
        // see end of input.
        if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0 ||
            ::pipe2(err, O_CLOEXEC) != 0) {
            ADD_FAILURE() << "pipe";
            return;
        }
        // The pointers borrow the strings in args, which outlive the fork. The array is built
        // before fork, so the child only makes system calls until execv.
        std::vector<char*> argv{const_cast<char*>(QUORVAN_SWITCH_SIM)};
        for (const auto& a : args) {
            argv.push_back(const_cast<char*>(a.c_str()));
        }
        argv.push_back(nullptr);
        pid_ = ::fork();
        if (pid_ == 0) {
            ::dup2(in[0], 0);
            ::dup2(out[1], 1);
            ::dup2(err[1], 2);
            ::execv(argv[0], argv.data());
            ::_exit(127);
        }
        ::close(in[0]);
        ::close(out[1]);
        ::close(err[1]);
        in_ = in[1];
        out_ = out[0];
        err_ = err[0];
    }
    // An already collected status means the pid is reaped and must not be signalled. Otherwise the
    // child is killed and then waited for, so no zombie stays behind.
    ~SimProcess() {
        CloseInput();
        if (pid_ > 0 && !status_) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
        ::close(out_);
        ::close(err_);
    }

    pid_t Pid() const { return pid_; }

    void Send(const std::string& line) {
        const std::string l = line + "\n";
        ASSERT_EQ(::write(in_, l.data(), l.size()), static_cast<ssize_t>(l.size()));
    }

    void CloseInput() {
        if (in_ >= 0) {
            ::close(in_);
            // A second call, such as the destructor's after an explicit CloseInput, then does
            // nothing and cannot close a reused descriptor number.
            in_ = -1;
        }
    }

    // The next line of standard output, or nothing when none comes in time.
    std::optional<std::string> Line(std::chrono::milliseconds timeout = 5000ms) {
        // One deadline covers the whole call, so a line arriving in pieces does not restart the
        // timeout.
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        for (;;) {
            // One read can bring several lines. The surplus waits in buffered_ and is served here
            // before the pipe is polled again.
            const auto nl = buffered_.find('\n');
            if (nl != std::string::npos) {
                std::string l = buffered_.substr(0, nl);
                buffered_.erase(0, nl + 1);
                return l;
            }
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            pollfd p{out_, POLLIN, 0};
            // The check for time left comes first because poll takes a negative timeout as "wait
            // forever".
            if (left.count() <= 0 || ::poll(&p, 1, static_cast<int>(left.count())) <= 0) {
                return std::nullopt;
            }
            char buf[512];
            const ssize_t n = ::read(out_, buf, sizeof buf);
            // At end of output an unfinished last line stays in buffered_ and is not returned.
            if (n <= 0) {
                return std::nullopt;
            }
            buffered_.append(buf, static_cast<std::size_t>(n));
        }
    }

    // Exit code, or nothing when the process has not ended in time (or died of a signal).
    std::optional<int> Wait(std::chrono::milliseconds timeout = 10000ms) {
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        // A child can be reaped only once, so its status is kept and later calls answer from it.
        while (!status_) {
            int st = 0;
            const pid_t r = ::waitpid(pid_, &st, WNOHANG);
            if (r == pid_) {
                status_ = st;
            } else if (std::chrono::steady_clock::now() > deadline) {
                return std::nullopt;
            } else {
                std::this_thread::sleep_for(10ms);
            }
        }
        if (!WIFEXITED(*status_)) {
            return std::nullopt;
        }
        return WEXITSTATUS(*status_);
    }

    // Reads until the write end closes, so it blocks while the child lives. Call it after Wait.
    std::string Stderr() {
        std::string s;
        char buf[512];
        ssize_t n;
        while ((n = ::read(err_, buf, sizeof buf)) > 0) {
            s.append(buf, static_cast<std::size_t>(n));
        }
        return s;
    }

  private:
    pid_t pid_ = -1;
    int in_ = -1, out_ = -1, err_ = -1;
    std::string buffered_;
    std::optional<int> status_;
};

class TempDir {
  public:
    TempDir() {
        char tmpl[] = "/tmp/quorvan-simprog-test-XXXXXX";
        // mkdtemp writes the chosen name over the X characters, hence a writable array instead of
        // a literal.
        path_ = ::mkdtemp(tmpl);
    }
    ~TempDir() {
        std::error_code ec;
        fs::remove_all(path_, ec);
    }
    const fs::path& Path() const { return path_; }

  private:
    fs::path path_;
};

// Reads the start-up lines; returns the link path.
std::string StartUp(SimProcess& p) {
    // The three lines must come in this order. The checks are EXPECT because ASSERT cannot be used
    // in a function that returns a value.
    const auto tty = p.Line();
    EXPECT_TRUE(tty && tty->starts_with("tty /dev/pts/")) << tty.value_or("(none)");
    const auto link = p.Line();
    EXPECT_TRUE(link && link->starts_with("link ")) << link.value_or("(none)");
    EXPECT_EQ(p.Line(), "ready");
    return link ? link->substr(5) : std::string();
}

TEST(SimProgram, LogsRequestsAndObeysCommands) {
    TempDir tmp;
    const fs::path dir = tmp.Path() / "ports";
    // Declared after tmp, so the child is gone before its directory is removed. With --log the rx
    // and noise lines share standard output with the replies, and each must be read in turn.
    SimProcess p({"--port-dir", dir.string(), "--com", "7", "--log"});
    const std::string link = StartUp(p);
    ASSERT_EQ(link, (dir / "com7").string());
    {
        Port port(link);
        EXPECT_EQ(port.Ask({0xFA, 0x78, 0, 0, 0, 0, 0, 0}, 8),
                  (Bytes{0xFA, 0x78, 0x51, 0x56, 0x01, 0, 0, 0}));
        const auto rx = p.Line();
        ASSERT_TRUE(rx);
        EXPECT_TRUE(std::regex_match(*rx, std::regex(R"(rx \d+\.\d{3} FA 78 00 00 00 00 00 00)")))
            << *rx;

        p.Send("band 5");
        EXPECT_EQ(p.Line(), "ok band 5");
        // Mode 1 in the high nibble and band 5 in the low one give 0x15.
        EXPECT_EQ(port.Ask({0xFB}, 1), Bytes{0x15});
        const auto rxStatus = p.Line();
        ASSERT_TRUE(rxStatus);
        EXPECT_TRUE(std::regex_match(*rxStatus, std::regex(R"(rx \d+\.\d{3} FB)"))) << *rxStatus;

        p.Send("status 0x3c");
        EXPECT_EQ(p.Line(), "ok status 3C");
        EXPECT_EQ(port.Ask({0xFB}, 1), Bytes{0x3C});
        EXPECT_TRUE(p.Line().has_value());  // its rx line

        // 0x01 is neither the status query nor the start of a frame, so it is logged as noise and
        // gets no answer.
        port.Write({0x01});
        const auto noise = p.Line();
        EXPECT_TRUE(noise && std::regex_match(*noise, std::regex(R"(noise \d+\.\d{3} 01)")))
            << noise.value_or("(none)");

        p.Send("state");
        // The forced status 3C changed only the answer; mode and band are still 1 and 5.
        EXPECT_EQ(p.Line(), "ok state map 00 00 00 00 00 mode 1 band 5");
        p.Send("requests");
        // One probe and two status queries; the noise byte does not count.
        EXPECT_EQ(p.Line(), "ok requests 3");
        for (const char* bad : {"band 16", "silent maybe", "answer x", "frobnicate", "state x"}) {
            p.Send(bad);
            const auto reply = p.Line();
            EXPECT_TRUE(reply && reply->starts_with("error: ")) << bad;
        }
    }
    p.Send("quit");
    EXPECT_EQ(p.Line(), "ok bye");
    EXPECT_EQ(p.Wait(), 0);
    // symlink_status looks at the link itself. Following it would report a leftover link to a
    // vanished terminal as absent.
    EXPECT_FALSE(fs::exists(fs::symlink_status(link)));
}

TEST(SimProgram, RepliesTricklesAndReplugs) {
    TempDir tmp;
    SimProcess p({"--port-dir", tmp.Path().string()});
    const std::string link = StartUp(p);
    p.Send("help");
    const auto help = p.Line();
    ASSERT_TRUE(help);
    for (const char* listed : {"reply XX XX ...|off", "trickle MS|off", "replug"}) {
        EXPECT_NE(help->find(listed), std::string::npos) << listed;
    }
    const Bytes probe{0xFA, 0x78, 0, 0, 0, 0, 0, 0};
    const Bytes probeAnswer{0xFA, 0x78, 0x51, 0x56, 0x01, 0, 0, 0};
    {
        Port port(link);
        p.Send("reply fa 0x62 44");
        EXPECT_EQ(p.Line(), "ok reply FA 62 44");
        // This frame would select mode 2, but the canned reply is sent and the state below still
        // shows mode 1.
        EXPECT_EQ(port.Ask({0xFA, 0x41, 2, 0, 0, 0, 0, 0}, 3), (Bytes{0xFA, 0x62, 0x44}));
        p.Send("reply off");
        EXPECT_EQ(p.Line(), "ok reply off");
        p.Send("state");
        EXPECT_EQ(p.Line(), "ok state map 00 00 00 00 00 mode 1 band 0");

        p.Send("trickle 40");
        EXPECT_EQ(p.Line(), "ok trickle 40");
        const auto t0 = std::chrono::steady_clock::now();
        EXPECT_EQ(port.Ask(probe, 8, 5s), probeAnswer);
        // Eight bytes have seven gaps between them, so at least 280 ms must pass.
        EXPECT_GE(std::chrono::steady_clock::now() - t0, 7 * 40ms);
        p.Send("trickle off");
        EXPECT_EQ(p.Line(), "ok trickle off");

        // Covers a missing value, nine bytes where eight is the limit, a byte that is not hex, and
        // surplus words.
        for (const char* bad : {"reply", "reply 1 2 3 4 5 6 7 8 9", "reply 12 zz", "reply off 12",
                                "trickle soon", "trickle 5 6", "replug now"}) {
            p.Send(bad);
            const auto reply = p.Line();
            EXPECT_TRUE(reply && reply->starts_with("error: ")) << bad;
        }
        p.Send("unplug");
        EXPECT_EQ(p.Line(), "ok unplugged");
    }
    p.Send("replug");
    const auto replugged = p.Line();
    ASSERT_TRUE(replugged && replugged->starts_with("ok replugged tty /dev/pts/"))
        << replugged.value_or("(none)");
    // "ok replugged tty " is 17 characters long; the rest is the new terminal path.
    EXPECT_EQ(fs::read_symlink(link).string(), replugged->substr(17));
    Port port(link);
    EXPECT_EQ(port.Ask(probe, 8), probeAnswer);
    p.Send("quit");
    EXPECT_EQ(p.Line(), "ok bye");
    EXPECT_EQ(p.Wait(), 0);
    EXPECT_FALSE(fs::exists(fs::symlink_status(link)));
}

TEST(SimProgram, EndsCleanlyOnEndOfInputAndSignals) {
    enum class How { EndOfInput, Term, Int };
    for (How how : {How::EndOfInput, How::Term, How::Int}) {
        SCOPED_TRACE(static_cast<int>(how));
        TempDir tmp;
        SimProcess p({"--port-dir", tmp.Path().string()});
        const std::string link = StartUp(p);
        EXPECT_EQ(link, (tmp.Path() / "com3").string());
        EXPECT_TRUE(fs::is_symlink(link));
        if (how == How::EndOfInput) {
            // In the signal cases the input stays open, so only the signal can end the child. Wait
            // gives no value for a death by signal, so exit code 0 proves that it was handled.
            p.CloseInput();
        } else {
            ::kill(p.Pid(), how == How::Term ? SIGTERM : SIGINT);
        }
        EXPECT_EQ(p.Wait(), 0);
        EXPECT_FALSE(fs::exists(fs::symlink_status(link)));
    }
}

TEST(SimProgram, RejectsBadArguments) {
    // A number that does not parse, one below the range, a band above 15, an option without its
    // value and an unknown option.
    const std::vector<std::vector<std::string>> cases = {
        {"--com", "x"}, {"--com", "0"}, {"--band", "16"}, {"--port-dir"}, {"--bogus"}};
    for (const auto& args : cases) {
        SCOPED_TRACE(args[0] + (args.size() > 1 ? " " + args[1] : ""));
        SimProcess p(args);
        EXPECT_EQ(p.Wait(), 1);
        EXPECT_FALSE(p.Stderr().empty());
        // The child has exited, so its output is at end of file and this returns without using up
        // the timeout.
        EXPECT_FALSE(p.Line(100ms).has_value());
    }
}

}  // namespace
