// What a status byte tells, decoded once for the window's status poll and for the client, and
// the captions of the six modes it names.
#pragma once

#include <optional>

#include "frames.h"

// The clients' status poll (quorvan-ctl status --watch, follow, serve): a look 500 ms after the
// last one ended, as the window polls; a port that other programs hold throughout a look's wait
// of 2 s is busy, whereas one held for an exchange is only waited for. Counted from the end: a
// look that waited for the window's exchange would otherwise fall on the window's next tick, and
// one that a silent switch made outlast the period would take the port again at once, before
// the others waiting for it.
inline constexpr int kStatusPollMs = 500;
inline constexpr int kBusyMarkMs = 2000;

// The mode indices of the window's mode group: 0 to 3 "Ant 1" to "Ant 4", then these.
inline constexpr int kModeDisconnectAll = 4;
inline constexpr int kModeBandControl = 5;
inline constexpr int kModeNone = 6;  // no radio of the six

// "Ant 1", "Ant 2", "Ant 3", "Ant 4", "Disconnect All", "Band Control" for mode indices 0 to 5;
// "" for any other index.
const char* ModeCaption(int modeIndex);

// One status byte as the window shows it. An empty optional is a display the byte leaves as it
// was.
struct SwitchStatus {
    // False for NO_REPLY: the switch did not answer and no field below is read from the byte.
    bool answered = false;
    // The indicator radio 0 to 3, or 4 for none of them; left for mode codes 6 and 7.
    std::optional<int> activeAntenna;
    // The mode index 0 to 6; left when the flag is set, since the mode bits then name the active
    // antenna only (the switch is under band control).
    std::optional<int> mode;
    bool bandControl = false;  // the flag
    int bandCode = 0;          // 0 to 15
    // "160M" ... "10M" for band codes 1 to 10; "--------" (the window's placeholder) for 0 and
    // for the codes no band of ours has (a decoder's 6 m and above).
    const char* band = "";
    // The band of band codes 1 to 10 without the placeholder: false for the others.
    bool hasBand = false;
    const char* power = "";  // "Low" for band code 0, else "Normal"
};

SwitchStatus DecodeStatus(StatusByte s);
