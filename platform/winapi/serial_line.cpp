// termios <-> DCB: the baud rates, the character format, flow control, and what a driver
// quietly keeps of a change it cannot make.
#include "serial_line.h"

#include <cerrno>
#include <optional>

namespace {

#ifdef CRTSCTS
constexpr tcflag_t kRtsCts = CRTSCTS;
#else
constexpr tcflag_t kRtsCts = 0;       // hardware flow control is refused
#endif
#ifdef CMSPAR
constexpr tcflag_t kStickParity = CMSPAR;
#else
constexpr tcflag_t kStickParity = 0;  // mark and space parity are refused
#endif

struct Rate {
    DWORD rate;
    speed_t code;
};
constexpr Rate kRates[] = {
    {50, B50},           {75, B75},           {110, B110},         {134, B134},
    {150, B150},         {200, B200},         {300, B300},         {600, B600},
    {1200, B1200},       {1800, B1800},       {2400, B2400},       {4800, B4800},
    {9600, B9600},       {19200, B19200},     {38400, B38400},     {57600, B57600},
    {115200, B115200},   {230400, B230400},
#ifdef B460800
    {460800, B460800},   {500000, B500000},   {576000, B576000},   {921600, B921600},
#endif
#ifdef B1000000
    {1000000, B1000000}, {1152000, B1152000}, {1500000, B1500000}, {2000000, B2000000},
    {2500000, B2500000}, {3000000, B3000000}, {3500000, B3500000}, {4000000, B4000000},
#endif
};

DWORD RateOf(speed_t code) {
    for (const Rate& r : kRates) {
        if (r.code == code) {
            return r.rate;
        }
    }
    return 0;  // B0 or a rate set behind our back (BOTHER)
}

std::optional<speed_t> CodeOf(DWORD rate) {
    for (const Rate& r : kRates) {
        if (r.rate == rate) {
            return r.code;
        }
    }
    return std::nullopt;
}

// ERROR_SUCCESS, ERROR_INVALID_PARAMETER for settings no port takes, or ERROR_NOT_SUPPORTED for
// valid ones this layer cannot carry out.
DWORD CheckDcb(const DCB& d) {
    if (!CodeOf(d.BaudRate) || d.ByteSize < 5 || d.ByteSize > 8 || d.Parity > SPACEPARITY ||
        d.StopBits > TWOSTOPBITS || (d.StopBits == ONE5STOPBITS && d.ByteSize != 5) ||
        (d.StopBits == TWOSTOPBITS && d.ByteSize == 5) || d.XonChar == d.XoffChar) {
        return ERROR_INVALID_PARAMETER;
    }
    const bool rtsCts = d.fOutxCtsFlow != 0 || d.fRtsControl == RTS_CONTROL_HANDSHAKE;
    // No modem-line control here: DTR and RTS stay as the driver raised them at open.
    if (d.fOutxDsrFlow != 0 || d.fDsrSensitivity != 0 || d.fDtrControl != DTR_CONTROL_ENABLE ||
        d.fRtsControl == RTS_CONTROL_DISABLE || d.fRtsControl == RTS_CONTROL_TOGGLE ||
        d.fErrorChar != 0 || d.fNull != 0 || (rtsCts && kRtsCts == 0) ||
        ((d.Parity == MARKPARITY || d.Parity == SPACEPARITY) && kStickParity == 0)) {
        return ERROR_NOT_SUPPORTED;
    }
    return ERROR_SUCCESS;
}

// Byte size, parity and stop bits of a checked DCB.
void SetCharacterFormat(const DCB& d, termios& t) {
    t.c_cflag &= ~static_cast<tcflag_t>(CSIZE | PARENB | PARODD | CSTOPB | kStickParity);
    constexpr tcflag_t kSizes[] = {CS5, CS6, CS7, CS8};
    t.c_cflag |= kSizes[d.ByteSize - 5];
    switch (d.Parity) {
        case ODDPARITY:
            t.c_cflag |= PARENB | PARODD;
            break;
        case EVENPARITY:
            t.c_cflag |= PARENB;
            break;
        case MARKPARITY:
            t.c_cflag |= PARENB | kStickParity | PARODD;
            break;
        case SPACEPARITY:
            t.c_cflag |= PARENB | kStickParity;
            break;
        default:
            break;
    }
    if (d.StopBits != ONESTOPBIT) {
        t.c_cflag |= CSTOPB;
    }
}

}  // namespace

namespace winapi::serial {

int SetAttributes(int fd, const termios& t) {
    int r;
    do {
        r = tcsetattr(fd, TCSANOW, &t);
    } while (r != 0 && errno == EINTR);
    return r;
}

// cfmakeraw, spelled out because it is not POSIX, plus what makes our reads work: VMIN=VTIME=0
// (poll does the waiting) and CLOCAL (no waiting for carrier). Software flow control goes off too;
// a comm port is a binary pipe until SetCommState asks for more.
void MakeRaw(termios& t) {
    t.c_iflag &= ~static_cast<tcflag_t>(IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR | ICRNL |
                                        IGNPAR | IXON | IXOFF | IXANY);
    t.c_oflag &= ~static_cast<tcflag_t>(OPOST);
    t.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHONL | ICANON | ISIG | IEXTEN);
    t.c_cflag |= CREAD | CLOCAL;
    t.c_cc[VMIN] = 0;
    t.c_cc[VTIME] = 0;
}

void DcbFromTermios(const termios& t, const KeptFields& kept, DCB& d) {
    d = DCB{};
    d.DCBlength = sizeof(DCB);
    d.BaudRate = RateOf(cfgetospeed(&t));
    d.fBinary = 1;
    d.fParity = (t.c_iflag & INPCK) != 0;
    const bool rtsCts = kRtsCts != 0 && (t.c_cflag & kRtsCts) != 0;
    d.fOutxCtsFlow = rtsCts;
    d.fDtrControl = DTR_CONTROL_ENABLE;
    if (rtsCts) {
        d.fRtsControl = RTS_CONTROL_HANDSHAKE;
    } else {
        d.fRtsControl = RTS_CONTROL_ENABLE;
    }
    d.fOutX = (t.c_iflag & IXON) != 0;
    d.fInX = (t.c_iflag & IXOFF) != 0;
    d.fTXContinueOnXoff = kept.txContinueOnXoff;
    d.fAbortOnError = kept.abortOnError;
    d.XonLim = kept.xonLim;
    d.XoffLim = kept.xoffLim;
    switch (t.c_cflag & CSIZE) {
        case CS5:
            d.ByteSize = 5;
            break;
        case CS6:
            d.ByteSize = 6;
            break;
        case CS7:
            d.ByteSize = 7;
            break;
        default:
            d.ByteSize = 8;
            break;
    }
    if ((t.c_cflag & PARENB) == 0) {
        d.Parity = NOPARITY;
    } else if (kStickParity != 0 && (t.c_cflag & kStickParity) != 0) {
        d.Parity = (t.c_cflag & PARODD) != 0 ? MARKPARITY : SPACEPARITY;
    } else {
        d.Parity = (t.c_cflag & PARODD) != 0 ? ODDPARITY : EVENPARITY;
    }
    if ((t.c_cflag & CSTOPB) == 0) {
        d.StopBits = ONESTOPBIT;
    } else {
        d.StopBits = d.ByteSize == 5 ? ONE5STOPBITS : TWOSTOPBITS;  // what UARTs do with CS5
    }
    d.XonChar = static_cast<char>(t.c_cc[VSTART]);
    d.XoffChar = static_cast<char>(t.c_cc[VSTOP]);
    d.ErrorChar = kept.errorChar;
    if constexpr (VEOF != VMIN) {  // POSIX lets them share a slot
        d.EofChar = static_cast<char>(t.c_cc[VEOF]);
    }
    d.EvtChar = kept.evtChar;
}

DWORD TermiosFromDcb(const DCB& d, termios& t) {
    if (const DWORD error = CheckDcb(d); error != ERROR_SUCCESS) {
        return error;
    }
    const speed_t speed = *CodeOf(d.BaudRate);
    MakeRaw(t);
    cfsetospeed(&t, speed);
    cfsetispeed(&t, speed);
    SetCharacterFormat(d, t);
    t.c_cflag &= ~static_cast<tcflag_t>(kRtsCts);
    if (d.fOutxCtsFlow != 0 || d.fRtsControl == RTS_CONTROL_HANDSHAKE) {
        t.c_cflag |= kRtsCts;
    }

    t.c_iflag &= ~static_cast<tcflag_t>(INPCK);
    if (d.fParity != 0) {
        t.c_iflag |= INPCK;
    }
    if (d.fOutX != 0) {
        t.c_iflag |= IXON;
    }
    if (d.fInX != 0) {
        t.c_iflag |= IXOFF;
    }
    t.c_cc[VSTART] = static_cast<cc_t>(d.XonChar);
    t.c_cc[VSTOP] = static_cast<cc_t>(d.XoffChar);
    if constexpr (VEOF != VMIN) {
        t.c_cc[VEOF] = static_cast<cc_t>(d.EofChar);
    }
    return ERROR_SUCCESS;
}

bool SameLine(const termios& a, const termios& b) {
    return a.c_iflag == b.c_iflag && a.c_oflag == b.c_oflag && a.c_cflag == b.c_cflag &&
           a.c_lflag == b.c_lflag && std::equal(a.c_cc, a.c_cc + NCCS, b.c_cc) &&
           cfgetispeed(&a) == cfgetispeed(&b) && cfgetospeed(&a) == cfgetospeed(&b);
}

// tcsetattr succeeds when any part of a change took, and drivers quietly keep what they cannot
// do (a pty, for one, stays 8 bits without parity).
bool LineTook(const termios& wanted, const termios& got) {
    constexpr tcflag_t kLine = CSIZE | PARENB | PARODD | CSTOPB | kStickParity | kRtsCts;
    constexpr tcflag_t kInput = INPCK | IXON | IXOFF;
    return (wanted.c_cflag & kLine) == (got.c_cflag & kLine) &&
           (wanted.c_iflag & kInput) == (got.c_iflag & kInput) &&
           cfgetospeed(&wanted) == cfgetospeed(&got) && cfgetispeed(&wanted) == cfgetispeed(&got);
}

}  // namespace winapi::serial
