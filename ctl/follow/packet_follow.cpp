/*
 * Listens for RadioInfo datagrams and passes the newest reading of one radio to follower_. Each
 * pass of Run lets Receive and Drain feed datagrams to Take, which stores readings in radios_ and
 * picks followed_; Act then decides whether FollowReading runs. The two sides meet in fresh_,
 * retryAt_ and mustWait_, so a burst of packets costs at most one switch attempt. Open comes
 * before Run, which receives on the listener it opens.
 */
#include "packet_follow.h"

#include <algorithm>
#include <cstdlib>

namespace ctl {
namespace {

static_assert(kMaxAntennaCode == kMostLoggerAntenna, "--antenna-codes takes what a packet sends");

// The milliseconds of a test setting (QUORVAN_TEST_SILENCE_MS ...), or `otherwise`.
int TestMs(const char* name, int otherwise) {
    // Unset, zero, negative and non-numeric text all give `otherwise`: atoi turns "abc" into 0,
    // while "1500" gives 1500.
    const char* given = std::getenv(name);
    const int ms = given != nullptr ? std::atoi(given) : 0;
    return ms > 0 ? ms : otherwise;
}

}  // namespace

// options_ is a reference, so the caller's Options must outlive this object. Members are
// initialised in the header's order: quietMs_ must stay declared ahead of faultsTold_, which is
// built from it.
PacketFollow::PacketFollow(const Options& options, std::optional<std::string> port,
                           const AntennaNames& names, const FollowIo& io)
    : options_(options),
      io_(io),
      follower_(options, std::move(port), names, io),
      senders_(options.from),
      silenceMs_(TestMs("QUORVAN_TEST_SILENCE_MS", 30'000)),
      quietMs_(TestMs("QUORVAN_TEST_QUIET_MS", 60'000)),
      faultsTold_(std::chrono::milliseconds(quietMs_), kMostFaultsTold) {}

bool PacketFollow::Open(std::string& error) {
    return listener_.Open(options_.listenAddress, *options_.n1mmPort, error);
}

int PacketFollow::Run() {
    // The silence is counted from the start of the run until a first packet comes.
    lastPacket_ = io_.now();
    while (!g_stop && !follower_.OutputGone()) {
        Receive();
        if (!silent_ && MsSince(lastPacket_) >= silenceMs_) {
            io_.lines.Err(listener_.Where(), "no packets for " + SecondsText(silenceMs_) +
                                                 "; the antenna stays as it is");
            silent_ = true;
            if (io_.watch != nullptr) {
                io_.watch->RadioDown("no packets for " + SecondsText(silenceMs_));
            }
        }
        // Runs after a pass without packets too: a retry that has come due needs no new one.
        Act();
    }
    return follower_.OutputGone() ? kExitOutput : kExitOk;
}

// Answers from reading_, which FollowReading sets just before it passes *this to follower_; before
// the first reading it is Receive.
Tx PacketFollow::Transmitting() {
    return reading_ && reading_->transmitting ? Tx::Transmit : Tx::Receive;
}

// What came until the wake time or the retry, whichever is first.
void PacketFollow::Receive() {
    int waitMs = kWakeMs;
    if (retryAt_) {
        // A retry due in 100 ms makes MsSince -100 and the wait 100; one 20 ms overdue gives -20,
        // raised to 1.
        waitMs = std::min<int>(waitMs, std::max(1, -MsSince(*retryAt_)));
    }
    UdpListener::Datagram datagram;
    std::string why;
    switch (listener_.Receive(waitMs, datagram, why)) {
        case UdpListener::Got::Datagram:
            Take(datagram);
            Drain();
            break;
        case UdpListener::Got::Nothing:
            SleepFor(1);  // notices the output's end
            break;
        case UdpListener::Got::Failed:
            ReceiveFailed(why);
            break;
    }
}

void PacketFollow::Drain() {
    UdpListener::Datagram datagram;
    std::string why;
    // The bound keeps a sender that never pauses from holding off Act.
    for (int n = 0; n < kMostDrained; ++n) {
        if (listener_.Receive(0, datagram, why) != UdpListener::Got::Datagram) {
            break;
        }
        Take(datagram);
    }
}

void PacketFollow::ReceiveFailed(const std::string& why) {
    if (!toldReceiveFailed_) {
        io_.lines.Err(listener_.Where(), why + "; trying again every " + SecondsText(kRetryMs));
        toldReceiveFailed_ = true;
    }
    // Keeps a receive that fails at once from spinning the loop.
    SleepFor(kRetryMs);
}

// The newest reading, once the switch may be changed; a switch that failed is tried again at
// its time, not at every packet.
void PacketFollow::Act() {
    if (io_.watch != nullptr && !Watched()) {
        return;
    }
    // A failed or too early switch sets mustWait_, so packets until retryAt_ only update radios_.
    // A retry set for mere polling leaves mustWait_ false, and a fresh reading goes ahead of it.
    if ((fresh_ && !(retryAt_ && mustWait_)) || (retryAt_ && io_.now() >= *retryAt_)) {
        FollowReading();
    }
}

void PacketFollow::Take(const UdpListener::Datagram& datagram) {
    toldReceiveFailed_ = false;
    const std::string& host = datagram.host;
    if (!senders_.Believed(host) && !senders_.Open()) {
        Ignored(host);
        return;
    }
    // Another's packets do not hide that the logger fell silent.
    lastPacket_ = io_.now();
    if (silent_) {
        io_.lines.Err(listener_.Where(), "packets again");
        silent_ = false;
    }
    ParsedPacket packet = ParseRadioInfo(datagram.bytes);
    if (packet.info && options_.antennaFromLogger && !packet.antennaWhy.empty()) {
        packet.info.reset();
        packet.fault = PacketFault::BadFields;
        packet.why = packet.antennaWhy;
    }
    if (!packet.info) {
        Faulty(packet, datagram);
        return;
    }
    // Reached only with a usable reading, so a stray or faulty datagram does not make its sender
    // the believed one.
    if (senders_.Open()) {
        senders_.Believe(host);
        io_.lines.Err(listener_.Where(),
                      "following the packets of " + host +
                          ", the first sender heard; others' are ignored (--from names the "
                          "senders to believe)");
    }
    const RadioInfo& info = *packet.info;
    radios_[{host, info.radioNr}] = info;
    active_[host] = info.activeRadioNr;
    // A radio on the air is followed to its receive by its own sender's word only.
    const RadioInfo* followed = Latest(followed_);
    // While A transmits, a packet from B is stored but followed_ stays A; after A reports receive,
    // B's next packet takes over.
    if (host != followed_ && !(followed != nullptr && followed->transmitting)) {
        followed_ = host;
    }
    fresh_ = true;
    if (io_.watch != nullptr) {
        if (const RadioInfo* shown = Latest(followed_); shown != nullptr) {
            io_.watch->RadioUp(shown->txHz, shown->transmitting ? Tx::Transmit : Tx::Receive);
        }
    }
}

// Paused: the readings wait; back, the latest is worked out afresh.
bool PacketFollow::Watched() {
    if (!io_.watch->Enabled()) {
        paused_ = true;
        fresh_ = false;
        retryAt_.reset();
        return false;
    }
    if (paused_) {
        paused_ = false;
        follower_.Forget();
        // Take went on storing readings during the pause, so the latest is acted on now, without
        // waiting for another packet.
        fresh_ = Latest(followed_) != nullptr;
    }
    return true;
}

void PacketFollow::Ignored(const std::string& host) {
    if (senders_.TellIgnored(host)) {
        io_.lines.Err(listener_.Where(),
                      "packets from " + host + " ignored: " +
                          (senders_.Named() ? std::string("not a --from address")
                                            : "only " + senders_.First() + "'s are believed"));
    }
}

// Said once a kind for each sender, and again after the quiet time.
void PacketFollow::Faulty(const ParsedPacket& packet, const UdpListener::Datagram& datagram) {
    if (packet.fault == PacketFault::Other || packet.fault == PacketFault::NoFrequency) {
        return;
    }
    // The key holds the fault's kind, not its text: a missing Freq and a bad RadioNr from one host
    // are both BadFields and share one message.
    const std::string kind = datagram.host + " " + std::to_string(static_cast<int>(packet.fault));
    if (faultsTold_.Now(kind, io_.now())) {
        io_.lines.Err(listener_.Where(), packet.why + " from " + datagram.from +
                                             ": ignored, as are the like from it for " +
                                             SecondsText(quietMs_));
    }
}

// The latest reading of the radio followed among the sender's, if any.
const RadioInfo* PacketFollow::Latest(const std::string& sender) const {
    const auto active = active_.find(sender);
    // The radio option outranks the sender's active radio. Number 0 finds nothing, as stored
    // numbers start at 1; an active radio 2 not yet heard also gives null.
    const int nr = options_.radio != 0       ? options_.radio
                   : active != active_.end() ? active->second
                                             : 0;
    const auto found = radios_.find({sender, nr});
    return found != radios_.end() ? &found->second : nullptr;
}

// The followed radio's latest reading, when there is one.
void PacketFollow::FollowReading() {
    retryAt_.reset();
    fresh_ = false;
    const RadioInfo* latest = Latest(followed_);
    if (latest == nullptr) {
        return;
    }
    // A copy, so that Transmitting keeps to the reading acted on whatever Take stores later.
    reading_ = *latest;
    const Step step = follower_.Follow(reading_->txHz, *this, reading_->antenna);
    // Any step but Ok makes fresh readings wait: TooSoon until FreeAt, the others for kRetryMs. Ok
    // with something pending only polls after kPollMs, and Ok with nothing pending sets no retry.
    mustWait_ = step != Step::Ok;
    if (step == Step::TooSoon) {
        retryAt_ = follower_.FreeAt();
    } else if (mustWait_ || follower_.Pending()) {
        retryAt_ = io_.now() + std::chrono::milliseconds(mustWait_ ? kRetryMs : kPollMs);
    }
}

}  // namespace ctl
