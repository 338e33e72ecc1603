// The faults that change an answer rather than the exchange: garbage in place of its bytes, only
// its first bytes, a delay, 9600 baud line time, a gap between its bytes.
#include "switch_faults.h"

#include <algorithm>

namespace {

using sim::detail::Clock;

// Ten bits (start, 8 data, stop) at 9600 baud, computed from the count so deadlines do not drift.
Clock::duration LineTime(std::int64_t bytes) {
    return std::chrono::duration_cast<Clock::duration>(
        std::chrono::nanoseconds(bytes * 10'000'000'000LL / 9600));
}

}  // namespace

namespace sim::detail {

std::uint8_t Garbage::Next() {
    seed = seed * 1664525u + 1013904223u;
    return static_cast<std::uint8_t>(seed >> 24);
}

void Garble(std::vector<std::uint8_t>& answer, std::uint8_t requestCommand, Garbage& garbage) {
    for (auto& b : answer) {
        b = garbage.Next();
    }
    while (answer[1] == 'x' || answer[1] == requestCommand) {
        answer[1] = garbage.Next();
    }
}

void ScheduleAnswer(const Faults& faults, std::vector<std::uint8_t> answer,
                    std::size_t requestLength, Clock::time_point arrived,
                    std::deque<OutByte>& out) {
    if (faults.silent || (faults.framesSilent && requestLength > 1)) {
        return;
    }
    if (faults.answerBytes >= 0 && answer.size() > static_cast<std::size_t>(faults.answerBytes)) {
        answer.resize(static_cast<std::size_t>(faults.answerBytes));
    }
    Clock::time_point base = arrived + std::chrono::milliseconds(std::max(faults.delayMs, 0));
    if (faults.paced) {
        base += LineTime(static_cast<std::int64_t>(requestLength));
    }
    const Clock::duration gap = std::chrono::milliseconds(std::max(faults.byteGapMs, 0));
    const Clock::duration byteTime = faults.paced ? LineTime(1) : Clock::duration::zero();
    for (std::size_t k = 0; k < answer.size(); ++k) {
        Clock::time_point due =
            (faults.paced ? base + LineTime(static_cast<std::int64_t>(k + 1)) : base) +
            gap * static_cast<Clock::rep>(k);
        // The line carries one answer after the other.
        if (!out.empty() && due < out.back().due + gap) {
            due = out.back().due + gap + byteTime;
        }
        out.push_back({answer[k], due});
    }
}

}  // namespace sim::detail
