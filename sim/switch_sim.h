// A simulated antenna switch on the master side of a pseudo-terminal. The program under test opens
// the slave side (TtyPath) as it would open the USB serial port of a real switch.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace sim {

// One request as the switch saw it: an 8-byte frame, or the one-byte status query.
struct Request {
    std::chrono::steady_clock::time_point when;  // when its last byte arrived
    std::vector<std::uint8_t> bytes;             // 8 bytes (frame) or 1 byte (0xFB)
};

struct SwitchState {
    // The band map as the switch keeps it: bytes 2 to 6 of the store frame (two nibbles a byte,
    // 0 = no antenna, 1 to 4 = antenna).
    std::array<std::uint8_t, 5> packedMap{};
    // Mode code: 1 to 4 antenna, 5 disconnect all, 6 band control (0 as stored by a map with no
    // mode selected).
    std::uint8_t modeCode = 1;
    // Band reported by the radio: 0 none (radio off or low power), 1 to 10 the bands 160M to 10M.
    std::uint8_t bandCode = 0;
};

struct Faults {
    bool silent = false;        // reads everything, answers nothing
    bool framesSilent = false;  // answers the status query, never a frame
    int answerBytes = -1;       // answer only the first N bytes of each answer (-1: all)
    int delayMs = 0;            // wait before the first byte of an answer
    bool paced = false;         // real line time: 9600 baud 8N1, about 1.04 ms a byte each way
    bool garbage = false;       // answer frames with bytes that mean nothing (byte 1 never 'x')
    bool statusFF = false;      // answer the status query with 0xFF
    bool vanishOnNextFrame = false;  // unplug as soon as the next full frame has arrived
    std::optional<std::uint8_t> statusOverride;  // answer the status query with this byte
    // Answer every frame with exactly these 1 to 8 bytes in place of its real answer, without
    // acting on it (the request is still recorded). silent, answerBytes and the timing faults
    // still apply to them.
    std::optional<std::vector<std::uint8_t>> reply;
    int byteGapMs = 0;  // send answers a byte at a time, this many ms apart (0: off)
    // Keep every answer back until the first request once this is off, and send them just before
    // that one's: an answer that comes after its exchange ended, whatever the client's timing.
    bool holdAnswers = false;
};

class SimulatedSwitch {
  public:
    // Opens a pseudo-terminal in raw mode and starts serving it. Throws std::runtime_error when no
    // pseudo-terminal can be had.
    SimulatedSwitch();
    ~SimulatedSwitch();
    SimulatedSwitch(const SimulatedSwitch&) = delete;
    SimulatedSwitch& operator=(const SimulatedSwitch&) = delete;

    // The slave side, e.g. /dev/pts/7; a new one after Replug.
    std::string TtyPath() const;
    // The bytes that wait on the slave side for its next reader (-1 when it cannot be opened).
    int BytesWaiting() const;

    // Places dir/comN as a symbolic link to the tty (replacing one that is there). Returns the
    // link's path. The link is removed again by the destructor.
    std::string PlaceInPortDir(const std::string& dir, int n);

    SwitchState State() const;
    void SetState(const SwitchState& state);
    void SetBand(std::uint8_t bandCode);

    Faults GetFaults() const;
    // Throws std::invalid_argument for a reply of no bytes or more than 8.
    void SetFaults(const Faults& faults);

    // Closes the master side, as an unplugged USB adapter does: reads and writes on the slave
    // fail from then on, and the links placed in port directories go, as the device's do.
    void Unplug();
    bool Unplugged() const;
    // Plugs back in after Unplug or a vanish: a new pseudo-terminal (TtyPath changes to it) with
    // the same state and faults, and the links that Unplug removed placed again at their paths.
    // Does nothing while plugged in. Throws std::runtime_error when no pseudo-terminal can be
    // had (the switch stays unplugged) or a link cannot be placed. Like Unplug, never from a
    // listener.
    void Replug();

    // Everything received so far, request by request; the bytes that were no request are in
    // Noise().
    std::vector<Request> Requests() const;
    std::size_t RequestCount() const;
    void ClearRequests();
    // Waits until at least n requests have been received in all; false on time-out.
    bool WaitForRequests(std::size_t n, std::chrono::milliseconds timeout) const;

    // The status byte the switch would answer now (before faults).
    std::uint8_t StatusByte() const;

    // Bytes that were no request: stray bytes outside a frame (one entry per run read at once)
    // and partial frames dropped after 200 ms. ClearRequests clears them too.
    std::vector<Request> Noise() const;

    // Called on the service thread, without the switch's lock held, for each request and each
    // run of noise, just after an undelayed answer has gone out. Set before traffic is expected;
    // may be empty.
    using Listener = std::function<void(const Request&)>;
    void OnRequest(Listener listener);
    void OnNoise(Listener listener);

  private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace sim
