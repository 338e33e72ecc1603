// follow --n1mm against the simulated switch: RadioInfo packets as a logging program sends them,
// over UDP on loopback, from a sender in the test.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <thread>

#include "ctl_fixture.h"

using namespace std::chrono_literals;

namespace ctltest {
namespace {

// Runs follow --n1mm as a child process, feeds it RadioInfo datagrams and checks what it prints
// and which select frames reach the simulated switch. A Radio describes one packet, Packet() turns
// it into XML, and a Sender puts that on a loopback UDP port which the fixture shares with the
// process. StartFollow has to return before the first packet goes out, since a datagram sent to a
// port without a listener is lost. Tests then wait for an expected line before they read the
// recorded frames, because the process works at its own pace.
struct Radio {
    int nr = 1;
    // Divide by 100 for the kHz that follow prints: 1407400 is 14074 kHz.
    long freq = 1407400;  // tens of Hz
    long txFreq = -1;     // -1: as freq
    bool split = false;
    int active = 1;
    bool transmitting = false;
    int antenna = 2;  // the logger's Antennas table's; -1: no Antenna field
};

// The packets spell booleans as words, where a stream would print 1 and 0.
const char* TrueFalse(bool b) {
    return b ? "True" : "False";
}

// A RadioInfo as N1MM Logger+ sends it.
std::string Packet(const Radio& r) {
    // Both FocusRadioNr and ActiveRadioNr get r.active. With antenna -1 the Antenna element is
    // left out altogether, which is a different case from an element holding 0, a valid number.
    std::ostringstream p;
    p << R"(<?xml version="1.0" encoding="utf-8"?>)"
      << "<RadioInfo><app>N1MM</app><StationName>SHACK-PC</StationName><RadioNr>" << r.nr
      << "</RadioNr><Freq>" << r.freq << "</Freq><TXFreq>" << (r.txFreq < 0 ? r.freq : r.txFreq)
      << "</TXFreq><Mode>CW</Mode><OpCall>DL1ABC</OpCall><IsRunning>False</IsRunning>"
      << "<FocusEntry>2884</FocusEntry><EntryWindowHwnd>1312</EntryWindowHwnd>"
      << (r.antenna < 0 ? "" : "<Antenna>" + std::to_string(r.antenna) + "</Antenna>")
      << "<Rotors></Rotors><FocusRadioNr>" << r.active
      << "</FocusRadioNr><IsStereo>False</IsStereo><IsSplit>" << TrueFalse(r.split)
      << "</IsSplit><ActiveRadioNr>" << r.active << "</ActiveRadioNr><IsTransmitting>"
      << TrueFalse(r.transmitting)
      << "</IsTransmitting><FunctionKeyCaption></FunctionKeyCaption><RadioName>IC-7610"
      << "</RadioName><AuxAntSelected>-1</AuxAntSelected><AuxAntSelectedName>"
      << "</AuxAntSelectedName><IsConnected>True</IsConnected></RadioInfo>";
    return p.str();
}

// A logging program's end: datagrams to 127.0.0.1 or the loopback broadcast address, from
// 127.0.0.1 or another loopback address standing in for another host of the LAN.
class Sender {
  public:
    // Without `from` the socket stays unbound, and the kernel picks the source address when it
    // sends.
    explicit Sender(const char* from = nullptr) {
        fd_ = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        // Linux refuses a send to a broadcast address on a socket that lacks SO_BROADCAST.
        const int on = 1;
        setsockopt(fd_, SOL_SOCKET, SO_BROADCAST, &on, sizeof on);
        if (from != nullptr) {
            // The port stays 0, so the kernel picks a free one: follow tells senders apart by
            // host, and several Senders can live side by side.
            sockaddr_in a{};
            a.sin_family = AF_INET;
            inet_pton(AF_INET, from, &a.sin_addr);
            bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
        }
    }
    ~Sender() { close(fd_); }
    // A copy would close the same descriptor a second time.
    Sender(const Sender&) = delete;
    Sender& operator=(const Sender&) = delete;
    bool Send(const std::string& bytes, int port, const char* to = "127.0.0.1") const {
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(static_cast<std::uint16_t>(port));
        inet_pton(AF_INET, to, &a.sin_addr);
        // True means the kernel took the whole datagram, not that follow has read it; tests still
        // have to wait for an effect.
        return sendto(fd_, bytes.data(), bytes.size(), 0, reinterpret_cast<sockaddr*>(&a),
                      sizeof a) == static_cast<ssize_t>(bytes.size());
    }

  private:
    int fd_ = -1;
};

// Another program's listener on the port, as loggers' tools make theirs (SO_REUSEADDR).
class OtherListener {
  public:
    explicit OtherListener(int port) {
        fd_ = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        // Must be set before bind: Linux lets several UDP sockets share a port when each of them
        // has asked for it.
        const int on = 1;
        setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(static_cast<std::uint16_t>(port));
        // The outcome is kept for Bound(), as a constructor cannot hold an ASSERT.
        bound_ = bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
        // Bounds recv, so a datagram that does not arrive fails the comparison in the test instead
        // of hanging it.
        const timeval t{2, 0};
        setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &t, sizeof t);
    }
    ~OtherListener() { close(fd_); }
    OtherListener(const OtherListener&) = delete;
    OtherListener& operator=(const OtherListener&) = delete;
    bool Bound() const { return bound_; }
    // The next datagram, "" after 2 s without one.
    std::string Next() const {
        // Larger than any UDP payload over IPv4 (65507 bytes), so a datagram is not cut short
        // here.
        std::string buf(70000, '\0');
        const ssize_t n = recv(fd_, buf.data(), buf.size(), 0);
        // A time-out gives -1 and ends up as the empty string, which equals no Packet().
        return n > 0 ? buf.substr(0, static_cast<std::size_t>(n)) : "";
    }

  private:
    int fd_ = -1;
    bool bound_ = false;
};

// How many sockets have the UDP port bound (the kernel's table).
int UdpSocketsOn(int port) {
    std::ifstream table("/proc/net/udp");
    std::string line;
    // The first line holds the column titles.
    std::getline(table, line);
    char wanted[8];
    // The table writes ports as four upper-case hex digits after a colon: 2237 becomes ":08BD".
    std::snprintf(wanted, sizeof wanted, ":%04X", port);
    int n = 0;
    while (std::getline(table, line)) {
        std::istringstream fields(line);
        std::string slot;
        std::string local;
        // The second column is the local address. The remote one is not looked at, so a socket
        // that merely sends to the port is not counted.
        fields >> slot >> local;
        // The length test comes first because substr throws when the start lies beyond the end, as
        // it would for an empty field; the last five characters are the colon and the port.
        n += local.size() > 5 && local.substr(local.size() - 5) == wanted;
    }
    return n;
}

// Fixture for one follow process on one UDP port. Tests add a switch, start follow, send packets
// and compare output and frames; a test that runs several cases has to stop follow itself between
// them.
class CtlN1mm : public CtlTest {
  protected:
    void SetUp() override {
        CtlTest::SetUp();
        port = FreeUdpPort();
    }
    void TearDown() override {
        // Null when the test ran only one-shot commands or has already stopped the process itself.
        if (follow) {
            follow->Signal(SIGTERM);
            // 128 + 15 = 143, so a test that leaves follow running also checks how it ends on
            // SIGTERM.
            EXPECT_EQ(follow->Wait(5s), 128 + SIGTERM);
            // The process goes before the base fixture is torn down.
            follow.reset();
        }
        CtlTest::TearDown();
    }

    // Hides the base's version to change the default state: with nothing connected at the start, a
    // first reading on antenna 3 shows up as a select frame.
    sim::SimulatedSwitch& AddSwitch(int n, const sim::SwitchState& state = Disconnected()) {
        return CtlTest::AddSwitch(n, state);
    }
    // "quorvan-ctl: UDP 0.0.0.0:PORT: "
    std::string Where() const { return "quorvan-ctl: UDP 0.0.0.0:" + std::to_string(port) + ": "; }
    // The line that names the sender believed, the first heard.
    std::string Believing(const std::string& host = "127.0.0.1") const {
        // Printed at the first usable packet when no --from is given, so it opens stderr in most
        // of the exact comparisons below.
        return Where() + "following the packets of " + host +
               ", the first sender heard; others' are ignored (--from names the senders to "
               "believe)\n";
    }

    // follow --n1mm PORT, once it listens (it makes one socket more on the port).
    void StartFollow(std::vector<std::string> extra = {},
                     std::map<std::string, std::string> env = {}) {
        std::vector<std::string> args = {"follow", "--n1mm", std::to_string(port)};
        args.insert(args.end(), extra.begin(), extra.end());
        // emplace keeps a QUORVAN_PORT the caller has passed and fills in Com3 otherwise.
        env.emplace("QUORVAN_PORT", "Com3");
        // Counted before the process starts, since another listener may hold the port already;
        // what is awaited is a change in the count, not a count of one.
        const int before = UdpSocketsOn(port);
        follow = std::make_unique<Process>(QUORVAN_CTL, args, Env(std::move(env)));
        const auto until = std::chrono::steady_clock::now() + 5s;
        // Follow prints nothing when it begins to listen, so the kernel's table is polled instead.
        // A process that ends early leaves the count as it was and fails after 5 s.
        while (UdpSocketsOn(port) == before && std::chrono::steady_clock::now() < until) {
            std::this_thread::sleep_for(5ms);
        }
        ASSERT_GT(UdpSocketsOn(port), before) << "follow does not listen";
    }

    void Send(const Radio& r, const char* to = "127.0.0.1") {
        ASSERT_TRUE(sender.Send(Packet(r), port, to));
    }

    // Searches everything printed so far, so a line that appeared earlier matches at once. To wait
    // for a repeat, the text has to include something that sets the second occurrence apart.
    bool WaitForOut(const std::string& text, std::chrono::milliseconds timeout = 5s) {
        return follow->WaitForOutput(
            [&](const std::string& out, const std::string&) {
                return out.find(text) != std::string::npos;
            },
            timeout);
    }
    bool WaitForErr(const std::string& text, std::chrono::milliseconds timeout = 5s) {
        return follow->WaitForOutput(
            [&](const std::string&, const std::string& err) {
                return err.find(text) != std::string::npos;
            },
            timeout);
    }

    int port = 0;
    Sender sender;
    std::unique_ptr<Process> follow;
};

// 160M 80M: 1, 60M 40M: 2, 30M 20M: 3, above: 4 (Station()).
TEST_F(CtlN1mm, TwoRadiosTheActiveOnesTransmitFrequencyIsFollowed) {
    auto& sw = AddSwitch(3);
    StartFollow();
    // Radio 1 is the active one and on 20M, which the band map gives antenna 3.
    Send({.nr = 1, .freq = 1407400, .active = 1});
    ASSERT_TRUE(WaitForOut("14074 kHz 20M: antenna 3\n")) << follow->Err();
    Send({.nr = 2, .freq = 710000, .active = 1});   // the other radio: nothing
    Send({.nr = 1, .freq = 1402500, .active = 1});  // the same band: nothing
    Send({.nr = 1, .freq = 1402500, .active = 2});  // radio 2 is active now: its 40M
    ASSERT_TRUE(WaitForOut("7100 kHz 40M: antenna 2\n")) << follow->Err();
    Send({.nr = 2, .freq = 710500, .active = 2});
    // Without effect now, but this reading has to be remembered for the switch back to radio 1
    // below.
    Send({.nr = 1, .freq = 2107400, .active = 2});  // the radio not active moves: nothing
    Send({.nr = 2, .freq = 355000, .active = 2});
    ASSERT_TRUE(WaitForOut("3550 kHz 80M: antenna 1\n")) << follow->Err();
    // The packet is radio 2's own and says 3550 kHz; the 21074 kHz printed next comes from radio
    // 1's earlier packet. Follow therefore has to keep the last reading of each radio, not just of
    // the active one.
    Send({.nr = 2, .freq = 355000, .active = 1});  // back to radio 1, on 15M now
    ASSERT_TRUE(WaitForOut("21074 kHz 15M: antenna 4\n")) << follow->Err();
    // The full list also proves that the packets marked "nothing" sent no frame; a repeated select
    // would show up here.
    EXPECT_EQ(Selects(sw), (std::vector<Bytes>{Select(3), Select(2), Select(1), Select(4)}));
    EXPECT_EQ(follow->Out(),
              "14074 kHz 20M: antenna 3\n7100 kHz 40M: antenna 2\n3550 kHz 80M: antenna 1\n"
              "21074 kHz 15M: antenna 4\n");
    EXPECT_EQ(follow->Err(), Believing());
}

TEST_F(CtlN1mm, RadioTwoOnlyWithDashDashRadio) {
    auto& sw = AddSwitch(3);
    StartFollow({"--radio", "2"});
    Send({.nr = 1, .freq = 2107400, .active = 1});
    // Radio 2 counts although the packet names radio 1 as the active one: --radio replaces the
    // choice by ActiveRadioNr.
    Send({.nr = 2, .freq = 710000, .active = 1});
    ASSERT_TRUE(WaitForOut("7100 kHz 40M: antenna 2\n")) << follow->Err();
    Send({.nr = 1, .freq = 1407400, .active = 1});
    // Even as the active radio, radio 1 stays ignored.
    Send({.nr = 1, .freq = 1407400, .active = 2});
    Send({.nr = 2, .freq = 180500, .active = 2});
    ASSERT_TRUE(WaitForOut("1805 kHz 160M: antenna 1\n")) << follow->Err();
    // Radio 1's 15M and 20M would have shown up as antennas 4 and 3.
    EXPECT_EQ(Selects(sw), (std::vector<Bytes>{Select(2), Select(1)}));
}

TEST_F(CtlN1mm, SplitTakesTheTransmitBandsAntenna) {
    auto& sw = AddSwitch(3);
    StartFollow();
    // Receiving on 20M, transmitting on 40M.
    Send({.freq = 1402500, .txFreq = 702500, .split = true});
    // 7025 kHz is the TXFreq of 702500; going by Freq would print 14025 kHz and select antenna 3.
    ASSERT_TRUE(WaitForOut("7025 kHz 40M: antenna 2\n")) << follow->Err();
    // TXFreq 0 on a radio that is not split: its Freq.
    Send({.freq = 2802500, .txFreq = 0});
    // The TXFreq of 0 must not count as a frequency: the 28025 kHz can only come from Freq.
    ASSERT_TRUE(WaitForOut("28025 kHz 10M: antenna 4\n")) << follow->Err();
    EXPECT_EQ(Selects(sw), (std::vector<Bytes>{Select(2), Select(4)}));
}

TEST_F(CtlN1mm, TransmittingHoldsTheChangeUntilAPacketSaysReceive) {
    auto& sw = AddSwitch(3);
    StartFollow();
    Send({.freq = 1407400});
    ASSERT_TRUE(WaitForOut("14074 kHz 20M: antenna 3\n"));
    // Now 40M, whose antenna is 2, but on the air: the change is announced and held.
    Send({.freq = 710000, .transmitting = true});
    ASSERT_TRUE(WaitForOut("7100 kHz: transmitting; antenna 2 on receive\n")) << follow->Out();
    Send({.freq = 710000, .transmitting = true});
    Send({.freq = 710200, .transmitting = true});
    // The last two packets may still be on their way at this point; the complete list below, read
    // after the receive line, covers them as well.
    EXPECT_EQ(Selects(sw).size(), 1u) << "switched while transmitting";
    // The line that follows shows 7102 kHz, so the change made on receive uses the newest reading
    // and not the 7100 kHz at which the hold began.
    Send({.freq = 710200, .transmitting = false});
    ASSERT_TRUE(WaitForOut("7102 kHz 40M: antenna 2\n")) << follow->Out();
    EXPECT_EQ(Selects(sw), (std::vector<Bytes>{Select(3), Select(2)}));
    // Three transmitting packets, one hold line: neither the repeat nor the move within 40M is
    // announced again.
    EXPECT_EQ(follow->Out(),
              "14074 kHz 20M: antenna 3\n7100 kHz: transmitting; antenna 2 on receive\n"
              "7102 kHz 40M: antenna 2\n");
}

TEST_F(CtlN1mm, PacketsOfOtherKindsAndFaultyOnesAreIgnored) {
    auto& sw = AddSwitch(3);
    // With --outside none, a frequency of 0 mistaken for one outside the bands would disconnect
    // the antenna and leave a Select(0) among the frames.
    StartFollow({"--outside", "none"});
    Send({.freq = 1407400});
    ASSERT_TRUE(WaitForOut("14074 kHz 20M: antenna 3\n"));
    // The faulty packets are cut from a valid one on 40M, so wrongly accepting one would select
    // antenna 2.
    const std::string radio40 = Packet({.freq = 710000});
    // The erased 38 characters are the whole IsTransmitting element with its value False (16 + 5 +
    // 17), so the XML stays well-formed and just the field is gone. The last entry turns the
    // frequency into 7.1, which is not a whole number.
    const std::string faulty[] = {
        // Other kinds, silently.
        R"(<?xml version="1.0" encoding="utf-8"?><contactinfo><call>K1ABC</call><band>7</band>)"
        "<rxfreq>710000</rxfreq></contactinfo>",
        "<AppInfo><app>N1MM</app><dbname>contest.s3db</dbname></AppInfo>",
        "<spot><dxcall>K1ABC</dxcall><frequency>7010.0</frequency></spot>",
        // A logger that does not know the radio's frequency: no reading, not outside the bands.
        Packet({.freq = 0}),
        // Not well-formed, twice: one line.
        radio40.substr(0, radio40.size() - 5),
        "RadioNr=1 Freq=710000",
        // Without a field, twice: one line.
        std::string(radio40).erase(radio40.find("<IsTransmitting>"), 38),
        std::string(radio40).replace(radio40.find("<Freq>710000"), 12, "<Freq>7.1"),
    };
    for (const std::string& p : faulty) {
        ASSERT_TRUE(sender.Send(p, port));
    }
    // The largest datagram there is (65507 bytes: none is over 64 KiB) is read whole.
    std::string large = Packet({.freq = 2107400});
    // Spaces bring the packet to exactly 65507 bytes, the 65535 of an IPv4 packet less 20 for its
    // header and 8 for UDP's. They go in before every field that matters, so a read that stopped
    // short would lose the frequency.
    large.insert(large.find("<app>"), 65507 - large.size(), ' ');
    ASSERT_TRUE(sender.Send(large, port));
    // This packet went out last, so its line also shows that the faulty ones before it have been
    // dealt with.
    ASSERT_TRUE(WaitForOut("21074 kHz 15M: antenna 4\n")) << follow->Err();
    EXPECT_EQ(Selects(sw), (std::vector<Bytes>{Select(3), Select(4)}));
    const std::string where = Where();
    const std::string& err = follow->Err();
    // Three lines for eight unusable packets: the believed sender, the first that is not
    // well-formed and the first with a bad field. The second of each kind and those of other kinds
    // add nothing.
    EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 3) << err;
    EXPECT_EQ(err.find(Believing() + where + "a packet that is not well-formed XML ("), 0u) << err;
    EXPECT_NE(err.find("\n" + where + "a RadioInfo without IsTransmitting from 127.0.0.1:"),
              std::string::npos)
        << err;
    EXPECT_NE(err.find(": ignored, as are the like from it for 60 s\n"), std::string::npos) << err;
}

TEST_F(CtlN1mm, AnotherListenerOfThePortStillReceivesBroadcasts) {
    auto& sw = AddSwitch(3);
    // Opened before follow, so StartFollow finds one socket on the port already and waits for the
    // second.
    OtherListener other(port);
    ASSERT_TRUE(other.Bound());
    StartFollow();
    const Radio packets[] = {{.freq = 1407400}, {.freq = 710000}, {.freq = 710000}};
    for (const Radio& r : packets) {
        // It has to be a broadcast: each socket on the port gets its own copy, while a datagram to
        // a single address reaches just one of them.
        Send(r, "127.255.255.255");
        EXPECT_EQ(other.Next(), Packet(r));
        // True for the first packet alone. Its change has to be finished before 40M is sent, or
        // the two readings could merge into one change and the frame for antenna 3 would be
        // missing.
        if (&r == packets) {
            ASSERT_TRUE(WaitForOut("14074 kHz 20M: antenna 3\n")) << follow->Err();
        }
    }
    ASSERT_TRUE(WaitForOut("7100 kHz 40M: antenna 2\n")) << follow->Err();
    // The third packet repeats the second and adds no frame.
    EXPECT_EQ(Selects(sw), (std::vector<Bytes>{Select(3), Select(2)}));
    // One started after follow too.
    OtherListener later(port);
    // Succeeds just when follow's own socket permits sharing too, as each socket on the port has
    // to.
    ASSERT_TRUE(later.Bound());
    Send({.freq = 355000}, "127.255.255.255");
    EXPECT_EQ(later.Next(), Packet({.freq = 355000}));
    EXPECT_EQ(other.Next(), Packet({.freq = 355000}));
    ASSERT_TRUE(WaitForOut("3550 kHz 80M: antenna 1\n")) << follow->Err();
}

TEST_F(CtlN1mm, ALoggerThatFallsSilentIsSaidOnceAndAgainWhenItIsBack) {
    auto& sw = AddSwitch(3);
    // Shortens the silence that counts as a lost logger, so the test need not wait for the normal
    // one.
    StartFollow({}, {{"QUORVAN_TEST_SILENCE_MS", "400"}});
    Send({.freq = 1407400});
    const auto sent = std::chrono::steady_clock::now();
    ASSERT_TRUE(WaitForOut("14074 kHz 20M: antenna 3\n"));
    const std::string where = "quorvan-ctl: UDP 0.0.0.0:" + std::to_string(port) + ": ";
    ASSERT_TRUE(WaitForErr("no packets for 400 ms", 5s)) << follow->Err();
    EXPECT_GE(std::chrono::steady_clock::now() - sent, 400ms);
    Send({.freq = 1407400});
    ASSERT_TRUE(WaitForErr("packets again\n", 5s)) << follow->Err();
    // "no packets" has been on stderr since the first silence; joined to the line before it, the
    // text matches the second one.
    ASSERT_TRUE(WaitForErr("packets again\n" + where + "no packets", 5s)) << follow->Err();
    EXPECT_EQ(follow->Err(), Believing() + where +
                                 "no packets for 400 ms; the antenna stays as it is\n" + where +
                                 "packets again\n" + where +
                                 "no packets for 400 ms; the antenna stays as it is\n");
    // The packet that ended the silence repeats the reading already in force, so the switch is not
    // asked again.
    EXPECT_EQ(Selects(sw).size(), 1u);
}

TEST_F(CtlN1mm, ASwitchThatIsBackGetsTheAntennaWithoutAnotherPacket) {
    // The port is gone before follow starts, so the first reading has no switch to go to.
    AddSwitch(3).Unplug();
    StartFollow();
    Send({.freq = 710000});
    ASSERT_TRUE(WaitForErr("quorvan-ctl: Com3: no such port; trying again every 3 s\n"))
        << follow->Err();
    Send({.freq = 710000});  // while it is gone: no try more, no line more
    // No packet is sent from here on: the select has to come from the reading follow has kept.
    auto& sw = AddSwitch(3);
    // The 8 s leave room for two of the tries, which are 3 s apart.
    ASSERT_TRUE(WaitForOut("7100 kHz 40M: antenna 2\n", 8s)) << follow->Err();
    ASSERT_TRUE(WaitForErr("the switch answers again\n")) << follow->Err();  // after the select
    // Two packets came while the switch was away, yet one select follows: readings are not queued.
    EXPECT_EQ(Selects(sw), std::vector<Bytes>{Select(2)});
    EXPECT_EQ(follow->Err(), Believing() +
                                 "quorvan-ctl: Com3: no such port; trying again every 3 s\n"
                                 "quorvan-ctl: Com3: the switch answers again\n");
}

TEST_F(CtlN1mm, AnAddressItCannotListenOnIsAUsageError) {
    const std::string udp = std::to_string(port);
    // An address from a range reserved for documentation, which no interface here should have, so
    // the bind itself fails and the system's reason is passed on.
    const Result gone = Ctl({"follow", "--n1mm", udp, "--listen", "192.0.2.77"});
    EXPECT_EQ(gone.exitCode, 2);
    EXPECT_EQ(gone.err, "quorvan-ctl: cannot listen on UDP 192.0.2.77:" + udp +
                            ": Cannot assign requested address\n");
    const Result bad = Ctl({"follow", "--n1mm", udp, "--listen", "shack-pc"});
    EXPECT_EQ(bad.exitCode, 2);
    // rfind with position 0 looks at the start of the text alone, so the explanation in brackets
    // is left open.
    EXPECT_EQ(bad.err.rfind("quorvan-ctl: 'shack-pc' is no address to listen on (", 0), 0u)
        << bad.err;
}

TEST_F(CtlN1mm, AnAntennasNameStandsBesideItsNumber) {
    AddSwitch(3);
    const std::string names = (Dir() / "antennas").string();
    // Antenna 1 is left without a name on purpose, to show the bare number in the last line below.
    std::ofstream(names) << "3 = 20m Yagi\n2 = 40m Dipole\n";
    StartFollow({"--names", names});
    Send({.freq = 1407400});
    // A part of the line is enough to wait for; the names are compared in full at the end.
    ASSERT_TRUE(WaitForOut("20M: antenna 3")) << follow->Err();
    Send({.freq = 710000, .transmitting = true});
    ASSERT_TRUE(WaitForOut("on receive\n")) << follow->Err();
    // Ends the transmission on yet another band: the held change to antenna 2 is dropped and 80M's
    // antenna is selected instead.
    Send({.freq = 355000});
    ASSERT_TRUE(WaitForOut("80M: antenna 1\n")) << follow->Err();
    EXPECT_EQ(follow->Out(),
              "14074 kHz 20M: antenna 3 (20m Yagi)\n"
              "7100 kHz: transmitting; antenna 2 (40m Dipole) on receive\n"
              "3550 kHz 80M: antenna 1\n");
}

// Radio 1 on 20M, then transmitting; another host's packet says 40M and receive. By default the
// first sender heard is believed and the other's packets are ignored (said once); with --from
// both are, but the transmitting radio waits for its own sender's word.
TEST_F(CtlN1mm, TheTransmitHoldIsLiftedByTheRadiosOwnSenderOnly) {
    const struct {
        const char* label;
        std::vector<std::string> args;
        std::string err;  // before the lines about packets from 127.0.0.3
    } cases[] = {
        {"the first heard", {}, ""},
        {"--from both", {"--from", "127.0.0.2", "--from=127.0.0.3"}, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        auto& sw = AddSwitch(3);
        StartFollow(c.args);
        // Linux treats the whole loopback network as local, so each Sender can bind an address of
        // its own and pass for another host.
        const Sender logger("127.0.0.2");
        const Sender other("127.0.0.3");
        const Sender third("127.0.0.4");
        ASSERT_TRUE(logger.Send(Packet({.freq = 1407400}), port));
        ASSERT_TRUE(WaitForOut("14074 kHz 20M: antenna 3\n")) << follow->Err();
        // Radio 1 is on the air from here on, by its own sender's word.
        ASSERT_TRUE(logger.Send(Packet({.freq = 1407400, .transmitting = true}), port));
        // These carry the same RadioNr, 1, and say receive on 40M. Taken at face value they would
        // lift the hold and select antenna 2.
        for (int i = 0; i < 3; ++i) {
            ASSERT_TRUE(other.Send(Packet({.freq = 710000}), port));
        }
        // Serves as a marker: with --from, the complaint about it names this sender and shows that
        // its 40M packets, sent before, have been read.
        ASSERT_TRUE(other.Send("<RadioInfo>", port));
        // Neither the first heard nor named by --from, so it is ignored in both cases; only the
        // reason given differs.
        ASSERT_TRUE(third.Send(Packet({.freq = 710000}), port));
        const bool named = !c.args.empty();
        const std::string ignored =
            Where() + "packets from 127.0.0.4 ignored: " +
            (named ? "not a --from address\n" : "only 127.0.0.2's are believed\n");
        ASSERT_TRUE(WaitForErr(ignored)) << follow->Err();
        // The other sender's faulty packet comes after its 40M: both have been taken.
        ASSERT_TRUE(WaitForErr(named ? "from 127.0.0.3:" : "ignored: only")) << follow->Err();
        EXPECT_EQ(Selects(sw), std::vector<Bytes>{Select(3)}) << "switched under a transmitter";
        // The same reading as the other host's, now from the radio's own sender, is what lifts the
        // hold.
        ASSERT_TRUE(logger.Send(Packet({.freq = 710000}), port));
        ASSERT_TRUE(WaitForOut("7100 kHz 40M: antenna 2\n")) << follow->Err();
        EXPECT_EQ(Selects(sw), (std::vector<Bytes>{Select(3), Select(2)}));
        const std::string& err = follow->Err();
        if (named) {
            // With --from the believed senders are given, so there is no first one to announce.
            EXPECT_EQ(err.find("following the packets"), std::string::npos) << err;
        } else {
            // Four packets from the second host and one from the third, but one line for each
            // host.
            EXPECT_EQ(err, Believing("127.0.0.2") + Where() +
                               "packets from 127.0.0.3 ignored: only 127.0.0.2's are believed\n" +
                               ignored);
        }
        // TearDown stops just one process, so each case ends its own and drops its switch before
        // the next one adds another under the same number.
        follow->Signal(SIGTERM);
        EXPECT_EQ(follow->Wait(5s), 128 + SIGTERM);
        follow.reset();
        switches.clear();
    }
}

TEST_F(CtlN1mm, FromTakesNumericIPv4AddressesAndRadioAtMost32) {
    // A host name, a missing part, a part over 255, IPv6, a leading zero and an empty value: each
    // is refused and quoted back as it was given.
    for (const char* bad : {"shack-pc", "192.168.1", "192.168.1.256", "::1", "192.168.01.2", ""}) {
        SCOPED_TRACE(bad);
        const Result r = Ctl({"follow", "--n1mm", std::to_string(port), "--from", bad});
        EXPECT_EQ(r.exitCode, 2);
        EXPECT_EQ(r.err, std::string("quorvan-ctl: --from takes a numeric IPv4 address "
                                     "(192.168.1.20), not '") +
                             bad + "'\n");
    }
    // RadioInfo's radio numbers go up to 32.
    const Result radio = Ctl({"follow", "--n1mm", std::to_string(port), "--radio", "33"});
    EXPECT_EQ(radio.exitCode, 2);
    EXPECT_EQ(radio.err, "quorvan-ctl: --radio takes a radio number 1 to 32, not '33'\n");
    // The option is refused by its combination with --rig; the address itself is a valid one.
    const Result rig = Ctl({"follow", "--rig", "127.0.0.1:4532", "--from", "127.0.0.2"});
    EXPECT_EQ(rig.exitCode, 2);
    EXPECT_EQ(rig.err, "quorvan-ctl: --from goes with --n1mm\n");
}

// A hostile sender's faults do not hush the logger's: once per kind for each sender, and again
// after the quiet time (QUORVAN_TEST_QUIET_MS). Numbers are checked as sent: a RadioNr of 2^32 + 1
// is no radio 1.
TEST_F(CtlN1mm, FaultsAreSaidForEachSenderAndAgainAfterAQuietTime) {
    auto& sw = AddSwitch(3);
    StartFollow({}, {{"QUORVAN_TEST_QUIET_MS", "600"}});
    const Sender hostile("127.0.0.9");
    const Sender logger("127.0.0.2");
    std::string wrapped = Packet({.freq = 710000});
    // 4294967297 is 2^32 + 1, which cut to 32 bits is 1. Read that way, the packet would be radio
    // 1 on 40M and select antenna 2.
    wrapped.replace(wrapped.find("<RadioNr>1<"), 11, "<RadioNr>4294967297<");
    ASSERT_TRUE(hostile.Send(wrapped, port));
    ASSERT_TRUE(WaitForErr("127.0.0.9:")) << follow->Err();
    // Taken before the logger's first faulty packet, so its quiet time cannot have begun earlier
    // and the lower bound checked below holds.
    const auto first = std::chrono::steady_clock::now();
    ASSERT_TRUE(logger.Send(wrapped, port));
    const std::string said =
        "a RadioInfo whose RadioNr '4294967297' is not a radio number 1 to 32 "
        "from 127.0.0.2:";
    ASSERT_TRUE(WaitForErr(said)) << follow->Err();
    // A usable packet makes its sender the believed one. The other host was heard earlier, but
    // with a faulty packet only, and that did not count.
    ASSERT_TRUE(logger.Send(Packet({.freq = 1407400}), port));
    ASSERT_TRUE(WaitForOut("14074 kHz 20M: antenna 3\n")) << follow->Err();
    // Again and again: a second line only once the quiet time is over.
    const auto twice = [&](const std::string&, const std::string& err) {
        // The first and last positions differ once the text is there twice; when it is missing
        // both are npos and compare equal.
        return err.find(said) != err.rfind(said);
    };
    const auto until = std::chrono::steady_clock::now() + 10s;
    while (!twice("", follow->Err()) && std::chrono::steady_clock::now() < until) {
        // The packet has to be sent again in each round, as the second line is printed on an
        // arrival after the quiet time, not when that time runs out.
        ASSERT_TRUE(logger.Send(wrapped, port));
        follow->WaitForOutput(twice, 50ms);
    }
    ASSERT_TRUE(twice("", follow->Err())) << follow->Err();
    EXPECT_GE(std::chrono::steady_clock::now() - first, 600ms);
    EXPECT_EQ(Selects(sw), std::vector<Bytes>{Select(3)});
    const std::string& err = follow->Err();
    // Four lines: the other host's fault, the logger's fault, the believed sender, and the
    // logger's fault once more.
    EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 4) << err;
    EXPECT_NE(err.find("from 127.0.0.9:"), std::string::npos) << err;
    EXPECT_NE(err.find(": ignored, as are the like from it for 600 ms\n"), std::string::npos)
        << err;
}

// 2000 packets as fast as they go, 20M and 40M in turn, the last on 40M: the switch changes at
// most every 250 ms and ends on the last reading's antenna.
TEST_F(CtlN1mm, AFloodOfReadingsEndsOnTheLastWithChangesAtMostEvery250Ms) {
    auto& sw = AddSwitch(3);
    StartFollow();
    for (int i = 0; i < 2000; ++i) {
        // Even rounds are on 20M and odd ones on 40M, so the last one, 1999, leaves 40M.
        Send({.freq = i % 2 == 0 ? 1407400 : 710000});
    }
    // A full socket drops what comes: the last reading again, as a logger repeats it.
    const auto until = std::chrono::steady_clock::now() + 10s;
    // The switch's own state is the goal here, since how many of the 2000 packets were read is not
    // known.
    while (sw.State().modeCode != 2 && std::chrono::steady_clock::now() < until) {
        Send({.freq = 710000});
        std::this_thread::sleep_for(100ms);
    }
    ASSERT_EQ(sw.State().modeCode, 2) << follow->Out();
    ASSERT_TRUE(WaitForOut("7100 kHz 40M: antenna 2\n")) << follow->Err();
    std::vector<std::chrono::steady_clock::time_point> selects;
    for (const sim::Request& r : sw.Requests()) {
        // Requests() also holds what is not a select; 0x41 in the second byte of an 8-byte frame
        // marks one.
        if (r.bytes.size() == 8 && r.bytes[1] == 0x41) {
            selects.push_back(r.when);
        }
    }
    // Without a select the loop below would compare nothing and pass.
    ASSERT_FALSE(selects.empty());
    for (std::size_t i = 1; i < selects.size(); ++i) {
        // Times come from the simulated switch, so the spacing is measured between requests
        // recorded there and not between printed lines.
        EXPECT_GE(selects[i] - selects[i - 1], 250ms) << "select " << i;
    }
    EXPECT_EQ(Selects(sw).back(), Select(2));
}

// --antenna logger on a switch whose band map gives antenna 1 on every band: the logger's
// Antenna counts, also when only it changes.
// Following the band map, the Antenna field is not read: whatever a logger puts there, the
// reading counts.
TEST_F(CtlN1mm, TheBandMapsFollowReadsNoAntennaField) {
    sim::SwitchState allOne = Disconnected();
    // Antenna 1 on every band, where Station()'s map would give 20M antenna 3.
    allOne.packedMap = {0x11, 0x11, 0x11, 0x11, 0x11};
    auto& sw = AddSwitch(3, allOne);
    StartFollow();
    // 64 is one above the highest number allowed; with --antenna logger the same packet would be
    // refused as faulty.
    Send({.freq = 1407400, .antenna = 64});
    ASSERT_TRUE(WaitForOut("14074 kHz 20M: antenna 1\n")) << follow->Err();
    EXPECT_EQ(follow->Err().find("Antenna"), std::string::npos) << follow->Err();
    EXPECT_EQ(Selects(sw), std::vector<Bytes>{Select(1)});
}

TEST_F(CtlN1mm, TheLoggersAntennaCountsNotTheBandMap) {
    sim::SwitchState allOne = Disconnected();
    allOne.packedMap = {0x11, 0x11, 0x11, 0x11, 0x11};
    auto& sw = AddSwitch(3, allOne);
    StartFollow({"--antenna", "logger"});
    // The map says 1 and the logger says 2, so the output shows which of them was followed.
    Send({.freq = 1407400, .antenna = 2});
    ASSERT_TRUE(WaitForOut("14074 kHz 20M: antenna 2 (logger's antenna 2)\n")) << follow->Err();
    Send({.freq = 1402500, .antenna = 2});  // the same band and antenna: nothing
    Send({.freq = 1402500, .antenna = 4});  // the operator cycles the antenna on 20M
    ASSERT_TRUE(WaitForOut("14025 kHz 20M: antenna 4 (logger's antenna 4)\n")) << follow->Err();
    // The band changes but the antenna does not: a line ending in "already" is printed and no
    // frame is sent.
    Send({.freq = 710000, .antenna = 4});  // another band, the same antenna: it is in force
    ASSERT_TRUE(WaitForOut("7100 kHz 40M: antenna 4 (logger's antenna 4) already\n"))
        << follow->Err();
    // Transmitting holds the change until receive.
    Send({.freq = 710000, .transmitting = true, .antenna = 3});
    ASSERT_TRUE(WaitForOut("7100 kHz: transmitting; antenna 3 on receive\n")) << follow->Out();
    Send({.freq = 710000, .transmitting = true, .antenna = 3});
    // Antenna 3 is still missing: the hold applies to the logger's antenna as it does to the band
    // map's.
    EXPECT_EQ(Selects(sw), (std::vector<Bytes>{Select(2), Select(4)})) << "switched on the air";
    Send({.freq = 710000, .antenna = 3});
    ASSERT_TRUE(WaitForOut("7100 kHz 40M: antenna 3 (logger's antenna 3)\n")) << follow->Out();
    EXPECT_EQ(Selects(sw), (std::vector<Bytes>{Select(2), Select(4), Select(3)}));
    EXPECT_EQ(follow->Err(), Believing());
}

// --antenna-codes maps the logger's other numbers; one with no antenna follows --outside, one
// named none disconnects.
TEST_F(CtlN1mm, TheLoggersOtherNumbersByAntennaCodes) {
    const struct {
        const char* outside;
        std::string unmapped;  // what code 9 says
        std::string none;      // what code 2 (none) says then
    } cases[] = {
        {"keep",
         "14074 kHz 20M: the logger's antenna 9 has no antenna of the switch; the antenna stays "
         "(--outside keep)\n",
         "14074 kHz 20M: no antenna (logger's antenna 2)\n"},
        {"none", "14074 kHz 20M: no antenna (logger's antenna 9)\n",
         "14074 kHz 20M: no antenna (logger's antenna 2) already\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.outside);
        auto& sw = AddSwitch(3);
        // Code 2 is mapped to none here, so the number is not taken as antenna 2.
        StartFollow(
            {"--antenna=logger", "--antenna-codes", "0=1,5=3,2=none", "--outside", c.outside});
        Send({.freq = 1407400, .antenna = 0});
        ASSERT_TRUE(WaitForOut("14074 kHz 20M: antenna 1 (logger's antenna 0)\n")) << follow->Err();
        Send({.freq = 1407400, .antenna = 5});
        ASSERT_TRUE(WaitForOut("14074 kHz 20M: antenna 3 (logger's antenna 5)\n")) << follow->Err();
        // The codes given do not cover 9, so --outside decides: keep leaves antenna 3 connected,
        // none disconnects it.
        Send({.freq = 1407400, .antenna = 9});
        ASSERT_TRUE(WaitForOut(c.unmapped)) << follow->Err();
        Send({.freq = 1407400, .antenna = 9});  // said once a change
        Send({.freq = 1407400, .antenna = 2});
        ASSERT_TRUE(WaitForOut(c.none)) << follow->Out() << follow->Err();
        // Both cases send the same three frames, but Select(0) has a different cause: with keep it
        // is code 2, with none it is already code 9, and code 2 then finds nothing left to change.
        EXPECT_EQ(Selects(sw), (std::vector<Bytes>{Select(1), Select(3), Select(0)}));
        // Code 9 was sent twice and its line is expected once.
        EXPECT_EQ(follow->Out(),
                  "14074 kHz 20M: antenna 1 (logger's antenna 0)\n"
                  "14074 kHz 20M: antenna 3 (logger's antenna 5)\n" +
                      c.unmapped + c.none);
        follow->Signal(SIGTERM);
        EXPECT_EQ(follow->Wait(5s), 128 + SIGTERM);
        follow.reset();
        switches.clear();
    }
}

// Packets without Antenna: the band map, said once, and again only after the field was seen.
TEST_F(CtlN1mm, PacketsWithoutAnAntennaFieldFollowTheBandMap) {
    auto& sw = AddSwitch(3);
    StartFollow({"--antenna", "logger"});
    const std::string said =
        "the logger's packets carry no Antenna field: following the band map\n";
    // -1 leaves the field out of the packet, so 20M gets antenna 3 from the band map.
    Send({.freq = 1407400, .antenna = -1});
    ASSERT_TRUE(WaitForOut("14074 kHz 20M: antenna 3\n")) << follow->Err();
    Send({.freq = 710000, .antenna = -1});
    ASSERT_TRUE(WaitForOut("7100 kHz 40M: antenna 2\n")) << follow->Err();
    // Seeing the field once puts the logger in charge again and lets the notice be printed anew
    // the next time it is missing.
    Send({.freq = 710000, .antenna = 4});
    ASSERT_TRUE(WaitForOut("7100 kHz 40M: antenna 4 (logger's antenna 4)\n")) << follow->Err();
    Send({.freq = 710000, .antenna = -1});
    // The 40M line alone was printed earlier; with the notice directly before it, the text matches
    // the new one.
    ASSERT_TRUE(WaitForOut(said + "7100 kHz 40M: antenna 2\n")) << follow->Err();
    EXPECT_EQ(follow->Out(), said + "14074 kHz 20M: antenna 3\n7100 kHz 40M: antenna 2\n" +
                                 "7100 kHz 40M: antenna 4 (logger's antenna 4)\n" + said +
                                 "7100 kHz 40M: antenna 2\n");
    EXPECT_EQ(Selects(sw), (std::vector<Bytes>{Select(3), Select(2), Select(4), Select(2)}));
    // A faulty Antenna is a faulty packet: no reading.
    std::string faulty = Packet({.freq = 1407400, .antenna = 64});
    // On 20M, so the packet would select antenna 3 if the bad number were passed over and the band
    // map used.
    ASSERT_TRUE(sender.Send(faulty, port));
    ASSERT_TRUE(WaitForErr("a RadioInfo whose Antenna '64' is not a number 0 to 63 from "))
        << follow->Err();
    EXPECT_EQ(Selects(sw).size(), 4u);
}

TEST_F(CtlN1mm, AntennaOptionsAreCheckedAsGiven) {
    // A real port number, so that the options after it are what each row is refused for.
    const std::string udp = std::to_string(port);
    const struct {
        std::vector<std::string> args;
        std::string err;
    } cases[] = {
        {{"--n1mm", udp, "--antenna", "band"}, "--antenna takes logger or map"},
        {{"--n1mm", udp, "--antenna"}, "--antenna needs a value"},
        {{"--n1mm", udp, "--antenna-codes", "0=1"}, "--antenna-codes goes with --antenna logger"},
        {{"--n1mm", udp, "--antenna", "map", "--antenna-codes", "0=1"},
         "--antenna-codes goes with --antenna logger"},
        {{"--rig", "127.0.0.1:4532", "--antenna", "logger"}, "--antenna goes with --n1mm"},
        {{"--rig", "127.0.0.1:4532", "--antenna-codes=0=1"}, "--antenna-codes goes with --n1mm"},
        {{"--n1mm", udp, "--antenna", "logger", "--antenna-codes", "0=1,0=2"},
         "--antenna-codes gives 0 twice"},
        {{"--n1mm", udp, "--antenna", "logger", "--antenna-codes", "5=1,05=2"},
         "--antenna-codes gives 05 twice"},
    };
    // The last row shows that codes are compared as numbers: 5 and 05 are the same, though the
    // message quotes the text as typed. The row with --antenna-codes=0=1 has a second equals sign
    // that belongs to the value.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.err);
        std::vector<std::string> args = {"follow"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        const Result r = Ctl(args);
        EXPECT_EQ(r.exitCode, 2);
        EXPECT_EQ(r.err, "quorvan-ctl: " + c.err + "\n");
    }
    // Codes outside 0 to 63, antennas outside 1 to 4 (0 has to be written none), halves missing, a
    // trailing comma, a wrong separator and an overlong run of zeros are refused with one and the
    // same message.
    for (const char* bad : {"64=1", "0=5", "0=0", "1", "=1", "0=", "0=1,", "-1=2", "x=1", "0=1;5=2",
                            "00000000000000000001=1", ""}) {
        SCOPED_TRACE(bad);
        const Result r =
            Ctl({"follow", "--n1mm", udp, "--antenna", "logger", "--antenna-codes", bad});
        EXPECT_EQ(r.exitCode, 2);
        EXPECT_EQ(r.err.rfind("quorvan-ctl: --antenna-codes takes CODE=N pairs, CODE 0 to 63 "
                              "and N 1 to 4 or none (0=1,5=2), not '",
                              0),
                  0u)
            << r.err;
    }
    // A command other than follow refuses the option by name and does not ignore it.
    const Result status = Ctl({"status", "--antenna", "logger"});
    EXPECT_EQ(status.exitCode, 2);
    EXPECT_EQ(status.err, "quorvan-ctl: --antenna is not an option of status\n");
}

}  // namespace
}  // namespace ctltest
