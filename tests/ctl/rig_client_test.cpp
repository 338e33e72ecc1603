// RigClient against a scripted rigctld-like server, for answers the real rigctld does not give:
// lines in CR LF, the answers of older versions, refusals other than a missing feature.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <map>
#include <string>
#include <thread>

#include "rig_client.h"
#include "services.h"

namespace {

// Answers each request line from a table ("RPRT -1" for one not in it), one connection at a time.
class ScriptedRig {
  public:
    explicit ScriptedRig(std::map<std::string, std::string> answers)
        : answers_(std::move(answers)) {
        listener_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof a;
        bind(listener_, reinterpret_cast<sockaddr*>(&a), len);
        listen(listener_, 4);
        getsockname(listener_, reinterpret_cast<sockaddr*>(&a), &len);
        port_ = ntohs(a.sin_port);
        thread_ = std::thread([this] { Serve(); });
    }
    ~ScriptedRig() {
        shutdown(listener_, SHUT_RDWR);
        close(listener_);
        thread_.join();
    }
    ScriptedRig(const ScriptedRig&) = delete;
    ScriptedRig& operator=(const ScriptedRig&) = delete;

    std::string Port() const { return std::to_string(port_); }

  private:
    void Serve() {
        for (;;) {
            const int fd = accept(listener_, nullptr, nullptr);
            if (fd < 0) {
                return;
            }
            std::string pending;
            char buf[256];
            ssize_t n = 0;
            while ((n = recv(fd, buf, sizeof buf, 0)) > 0) {
                pending.append(buf, static_cast<std::size_t>(n));
                for (auto nl = pending.find('\n'); nl != std::string::npos;
                     nl = pending.find('\n')) {
                    const auto found = answers_.find(pending.substr(0, nl));
                    pending.erase(0, nl + 1);
                    const std::string answer =
                        found != answers_.end() ? found->second : "RPRT -1\n";
                    send(fd, answer.data(), answer.size(), MSG_NOSIGNAL);
                }
            }
            close(fd);
        }
    }

    std::map<std::string, std::string> answers_;
    int listener_ = -1;
    int port_ = 0;
    std::thread thread_;
};

using Ptt = ctl::RigClient::Ptt;

struct PttCase {
    const char* what;
    std::map<std::string, std::string> answers;
    bool ok;
    Ptt ptt;
    std::string error;
};

TEST(RigClient, FrequencyAndTransmitAsServersAnswerThem) {
    const std::vector<PttCase> cases = {
        {"CR LF lines",
         {{"\\chk_vfo", "0\r\n"}, {"f", "1799999\r\n"}, {"t", "0\r\n"}},
         true,
         Ptt::Receive,
         ""},
        {"VFO mode as Hamlib 3 said it",
         {{"\\chk_vfo", "CHKVFO 1\n"}, {"f currVFO", "1799999\n"}, {"t currVFO", "1\n"}},
         true,
         Ptt::Transmit,
         ""},
        {"no \\chk_vfo: older than VFO mode",
         {{"f", "1799999.000000\n"}, {"t", "2\n"}},
         true,
         Ptt::Transmit,
         ""},
        {"PTT not implemented",
         {{"\\chk_vfo", "0\n"}, {"f", "1799999\n"}, {"t", "RPRT -4\n"}},
         true,
         Ptt::NotReported,
         ""},
        // The rig did not answer rigctld: it may be transmitting, so no state comes of it.
        {"PTT read timed out",
         {{"\\chk_vfo", "0\n"}, {"f", "1799999\n"}, {"t", "RPRT -5\n"}},
         false,
         Ptt::Receive,
         "rigctld refused 't' (RPRT -5)"},
    };
    for (const PttCase& c : cases) {
        SCOPED_TRACE(c.what);
        ScriptedRig server(c.answers);
        ctl::RigClient rig("127.0.0.1", server.Port());
        std::int64_t hz = 0;
        std::string error;
        ASSERT_TRUE(rig.GetFrequency(hz, error)) << error;
        EXPECT_EQ(hz, 1'799'999);
        Ptt ptt = Ptt::Receive;
        EXPECT_EQ(rig.GetPtt(ptt, error), c.ok) << error;
        if (c.ok) {
            EXPECT_EQ(ptt, c.ptt);
        } else {
            EXPECT_EQ(error, c.error);
        }
        // A refusal leaves the connection good: one connection for it all.
        EXPECT_TRUE(rig.Connected());
        EXPECT_TRUE(rig.GetFrequency(hz, error)) << error;
        EXPECT_EQ(rig.Connections(), 1);
    }
}

// The real rigctld without -P: each 't' of a connection reads as not reported, also those that
// Hamlib 4.5 answers "0" from its cache within half a second of refusing one.
TEST(RigClient, ARigThatCannotReportTransmitStaysSoWhileConnected) {
    if (ctltest::FindProgram("rigctld").empty()) {
        GTEST_SKIP() << "needs rigctld (libhamlib-utils)";
    }
    for (const bool vfo : {false, true}) {
        SCOPED_TRACE(vfo ? "rigctld -o" : "rigctld");
        ctltest::Rigctld rigctld({false, vfo});
        ASSERT_TRUE(rigctld.Start());
        ctl::RigClient rig("127.0.0.1", std::to_string(rigctld.Port()));
        for (int i = 0; i < 3; ++i) {
            Ptt ptt = Ptt::Transmit;
            std::string error;
            ASSERT_TRUE(rig.GetPtt(ptt, error)) << error;
            EXPECT_EQ(ptt, Ptt::NotReported) << i;
        }
        EXPECT_EQ(rig.VfoMode(), vfo);
    }
}

}  // namespace
