/*
 * Checks how a DCB and the tty's termios settings follow each other, and that time-outs are kept
 * per handle. Settings go in through SetCommState and are read back twice: through GetCommState,
 * and from the tty with LineSettings. Whole DCBs are compared as text made by Describe, so a
 * mismatch names the field. SerialState opens the port before each test and closes it after, while
 * SerialStateAtOpen leaves the open to the test, which first changes the line.
 */
#include <sstream>
#include <string>

#include "serial_fixture.h"

namespace {

using wintest::OpenPort;
using wintest::PtyTest;

// Every field, so that a difference shows by name.
std::string Describe(const DCB& d) {
    // The byte-sized fields go through int, or the stream would print them as characters: XonChar
    // 0x01 would come out as an invisible control character instead of 1. A field left out here
    // would escape every comparison in this file.
    std::ostringstream s;
    s << "DCBlength=" << d.DCBlength << " BaudRate=" << d.BaudRate << " fBinary=" << d.fBinary
      << " fParity=" << d.fParity << " fOutxCtsFlow=" << d.fOutxCtsFlow
      << " fOutxDsrFlow=" << d.fOutxDsrFlow << " fDtrControl=" << d.fDtrControl
      << " fDsrSensitivity=" << d.fDsrSensitivity << " fTXContinueOnXoff=" << d.fTXContinueOnXoff
      << " fOutX=" << d.fOutX << " fInX=" << d.fInX << " fErrorChar=" << d.fErrorChar
      << " fNull=" << d.fNull << " fRtsControl=" << d.fRtsControl
      << " fAbortOnError=" << d.fAbortOnError << " fDummy2=" << d.fDummy2
      << " wReserved=" << d.wReserved << " XonLim=" << d.XonLim << " XoffLim=" << d.XoffLim
      << " ByteSize=" << int{d.ByteSize} << " Parity=" << int{d.Parity}
      << " StopBits=" << int{d.StopBits} << " XonChar=" << int{d.XonChar}
      << " XoffChar=" << int{d.XoffChar} << " ErrorChar=" << int{d.ErrorChar}
      << " EofChar=" << int{d.EofChar} << " EvtChar=" << int{d.EvtChar}
      << " wReserved1=" << d.wReserved1;
    return s.str();
}

// Holds the port open in h_ for the length of a test. A test may close and reopen it, as long as
// h_ then names the new handle or INVALID_HANDLE_VALUE, because TearDown closes what it finds
// there.
class SerialState : public PtyTest {
  protected:
    void SetUp() override {
        PtyTest::SetUp();
        h_ = OpenPort();
        ASSERT_NE(h_, INVALID_HANDLE_VALUE);
    }
    void TearDown() override {
        // TearDown runs even when the assertion in SetUp failed, and then there is no handle to
        // close.
        if (h_ != INVALID_HANDLE_VALUE) {
            EXPECT_TRUE(CloseHandle(h_));
        }
        PtyTest::TearDown();
    }
    HANDLE h_ = INVALID_HANDLE_VALUE;
};

// Derives from PtyTest directly, since SerialState would have opened the port before the test
// could prepare the line.
class SerialStateAtOpen : public PtyTest {};

TEST_F(SerialStateAtOpen, ReportsTheLineAsItIsAndMakesItRaw) {
    termios t = LineSettings();
    cfsetospeed(&t, B57600);
    cfsetispeed(&t, B57600);
    // The line gets settings unlike a raw 8N1 one, so that the report after the open can be traced
    // to the tty and not to defaults.
    t.c_cflag |= CSTOPB | CRTSCTS;
    t.c_iflag |= INPCK | IXON | ICRNL;
    t.c_lflag |= ICANON | ECHO | ISIG;
    t.c_cc[VSTART] = 0x05;
    t.c_cc[VSTOP] = 0x06;
    t.c_cc[VEOF] = 0x1A;
    ASSERT_EQ(tcsetattr(slave_, TCSANOW, &t), 0);

    HANDLE h = OpenPort();
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    DCB d{};
    ASSERT_TRUE(GetCommState(h, &d));
    EXPECT_EQ(d.DCBlength, sizeof(DCB));
    EXPECT_EQ(d.BaudRate, 57600u);
    EXPECT_EQ(d.ByteSize, 8);
    EXPECT_EQ(d.Parity, NOPARITY);
    EXPECT_EQ(d.StopBits, TWOSTOPBITS);
    EXPECT_EQ(d.fBinary, 1u);
    // fParity follows INPCK, the input check, and not PARENB. That is why it is 1 here although
    // Parity says NOPARITY.
    EXPECT_EQ(d.fParity, 1u);
    // The single CRTSCTS flag shows up in two fields, as CTS flow control on output and as the RTS
    // handshake.
    EXPECT_EQ(d.fOutxCtsFlow, 1u);
    EXPECT_EQ(d.fRtsControl, unsigned{RTS_CONTROL_HANDSHAKE});
    EXPECT_EQ(d.fDtrControl, unsigned{DTR_CONTROL_ENABLE});
    EXPECT_EQ(d.fOutX, 0u) << "software flow control stays off until asked for";
    EXPECT_EQ(d.fAbortOnError, 0u);
    // The characters are carried over from the tty even though the flow control that uses them was
    // turned off.
    EXPECT_EQ(d.XonChar, 0x05);
    EXPECT_EQ(d.XoffChar, 0x06);
    EXPECT_EQ(d.EofChar, 0x1A);

    // The open has changed the tty itself: no line editing, echo or signal characters, and no
    // carriage return turned into a newline. With VMIN and VTIME both 0, a read on the tty returns
    // at once with whatever has arrived.
    const termios after = LineSettings();
    EXPECT_EQ(after.c_lflag & (ICANON | ECHO | ISIG), 0u);
    EXPECT_EQ(after.c_iflag & (IXON | ICRNL), 0u);
    EXPECT_EQ(after.c_cc[VMIN], 0);
    EXPECT_EQ(after.c_cc[VTIME], 0);
    EXPECT_TRUE(CloseHandle(h));
}

TEST_F(SerialState, RoundTripKeepsWhatTheUtilityLeavesAlone) {
    // Starting from the reported settings keeps each field not named below at a value the port has
    // given out itself.
    DCB flow{};
    ASSERT_TRUE(GetCommState(h_, &flow));
    flow.BaudRate = 19200;
    flow.StopBits = TWOSTOPBITS;
    flow.fOutxCtsFlow = 1;
    flow.fRtsControl = RTS_CONTROL_HANDSHAKE;
    flow.fOutX = 1;
    flow.fInX = 1;
    flow.fParity = 1;
    flow.fTXContinueOnXoff = 1;
    flow.XonChar = 0x01;
    flow.XoffChar = 0x02;
    flow.EofChar = 0x1A;
    flow.ErrorChar = '?';
    flow.EvtChar = '\n';
    // termios has no place for these limits, so they can come back only if they are remembered
    // beside the tty. The two values differ, so a swap would show.
    flow.XonLim = 111;
    flow.XoffLim = 222;
    ASSERT_TRUE(SetCommState(h_, &flow)) << GetLastError();
    DCB reported{};
    ASSERT_TRUE(GetCommState(h_, &reported));
    EXPECT_EQ(Describe(reported), Describe(flow));

    // Only the rate, the frame and fAbortOnError change in this second call. Flow control,
    // characters and limits from the first one have to survive it.
    DCB utility = reported;
    utility.BaudRate = 9600;
    utility.ByteSize = 8;
    utility.Parity = NOPARITY;
    utility.StopBits = ONESTOPBIT;
    utility.fAbortOnError = 1;
    ASSERT_TRUE(SetCommState(h_, &utility)) << GetLastError();
    DCB after{};
    ASSERT_TRUE(GetCommState(h_, &after));
    EXPECT_EQ(Describe(after), Describe(utility));

    // And the tty itself carries it, not just our report.
    const termios t = LineSettings();
    EXPECT_EQ(cfgetospeed(&t), speed_t{B9600});
    EXPECT_EQ(cfgetispeed(&t), speed_t{B9600});
    // CS8 and no CSTOPB come from the second call, while CRTSCTS is still there from the first.
    EXPECT_EQ(t.c_cflag & (CSIZE | PARENB | CSTOPB | CRTSCTS), tcflag_t{CS8 | CRTSCTS});
    // fOutX gives IXON, fInX gives IXOFF and fParity gives INPCK.
    EXPECT_EQ(t.c_iflag & (IXON | IXOFF | INPCK), tcflag_t{IXON | IXOFF | INPCK});
    EXPECT_EQ(t.c_cc[VSTART], 0x01);
    EXPECT_EQ(t.c_cc[VSTOP], 0x02);
    EXPECT_EQ(t.c_lflag & (ICANON | ECHO | ISIG | IEXTEN), 0u);
    EXPECT_EQ(t.c_oflag & OPOST, 0u);
    EXPECT_EQ(t.c_cflag & (CREAD | CLOCAL), tcflag_t{CREAD | CLOCAL});
}

TEST_F(SerialState, SettingsArePassedOrRefusedWhole) {
    // One change to a good DCB and what should come of it. The change is a plain function pointer,
    // so its lambda cannot capture anything. In refused rows speed and line are fillers that
    // nothing compares.
    struct Case {
        const char* label;
        void (*change)(DCB&);
        DWORD error;    // ERROR_SUCCESS: taken
        speed_t speed;  // when taken
        tcflag_t line;  // CSIZE | PARENB | CSTOPB when taken
    };
    const Case cases[] = {
        {"9600 8N1", [](DCB&) {}, ERROR_SUCCESS, B9600, CS8},
        {"115200 8N2",
         [](DCB& d) {
             d.BaudRate = 115200;
             d.StopBits = TWOSTOPBITS;
         },
         ERROR_SUCCESS, B115200, CS8 | CSTOPB},
        {"300 baud", [](DCB& d) { d.BaudRate = 300; }, ERROR_SUCCESS, B300, CS8},
        {"no such rate", [](DCB& d) { d.BaudRate = 14400; }, ERROR_INVALID_PARAMETER, B0, 0},
        {"rate 0", [](DCB& d) { d.BaudRate = 0; }, ERROR_INVALID_PARAMETER, B0, 0},
        {"4 bits", [](DCB& d) { d.ByteSize = 4; }, ERROR_INVALID_PARAMETER, B0, 0},
        {"9 bits", [](DCB& d) { d.ByteSize = 9; }, ERROR_INVALID_PARAMETER, B0, 0},
        {"parity 5", [](DCB& d) { d.Parity = 5; }, ERROR_INVALID_PARAMETER, B0, 0},
        {"stop bits 3", [](DCB& d) { d.StopBits = 3; }, ERROR_INVALID_PARAMETER, B0, 0},
        {"1.5 stop bits with 8 bits", [](DCB& d) { d.StopBits = ONE5STOPBITS; },
         ERROR_INVALID_PARAMETER, B0, 0},
        {"2 stop bits with 5 bits",
         [](DCB& d) {
             d.ByteSize = 5;
             d.StopBits = TWOSTOPBITS;
         },
         ERROR_INVALID_PARAMETER, B0, 0},
        {"XON = XOFF", [](DCB& d) { d.XoffChar = d.XonChar; }, ERROR_INVALID_PARAMETER, B0, 0},
        {"DSR flow", [](DCB& d) { d.fOutxDsrFlow = 1; }, ERROR_NOT_SUPPORTED, B0, 0},
        {"DTR off", [](DCB& d) { d.fDtrControl = DTR_CONTROL_DISABLE; }, ERROR_NOT_SUPPORTED, B0,
         0},
        {"RTS toggle", [](DCB& d) { d.fRtsControl = RTS_CONTROL_TOGGLE; }, ERROR_NOT_SUPPORTED, B0,
         0},
        // A pty keeps 8 bits without parity whatever it is told. The refusal shows, and where
        // the new rate did take, it is undone.
        {"7E1 on a pty",
         [](DCB& d) {
             d.ByteSize = 7;
             d.Parity = EVENPARITY;
         },
         ERROR_NOT_SUPPORTED, B0, 0},
        {"19200 mark parity on a pty",
         [](DCB& d) {
             d.BaudRate = 19200;
             d.Parity = MARKPARITY;
         },
         ERROR_NOT_SUPPORTED, B0, 0},
    };
    // Read back after the rate is set, so that base is exactly what GetCommState reports and can
    // be compared as text.
    DCB base{};
    ASSERT_TRUE(GetCommState(h_, &base));
    base.BaudRate = 9600;
    ASSERT_TRUE(SetCommState(h_, &base));
    ASSERT_TRUE(GetCommState(h_, &base));

    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        DCB wanted = base;
        c.change(wanted);
        // What the tty had just before the call, for the rows that must leave it alone. In the
        // mark parity row the rate is asked to go from 9600 to 19200, and 9600 has to be there
        // again afterwards.
        const termios before = LineSettings();
        SetLastError(ERROR_SUCCESS);
        const BOOL ok = SetCommState(h_, &wanted);
        EXPECT_EQ(GetLastError(), c.error);
        DCB now{};
        ASSERT_TRUE(GetCommState(h_, &now));
        const termios t = LineSettings();
        if (c.error == ERROR_SUCCESS) {
            EXPECT_TRUE(ok);
            EXPECT_EQ(Describe(now), Describe(wanted));
            EXPECT_EQ(cfgetospeed(&t), c.speed);
            EXPECT_EQ(t.c_cflag & (CSIZE | PARENB | CSTOPB), c.line);
        } else {
            EXPECT_FALSE(ok);
            EXPECT_EQ(Describe(now), Describe(base)) << "a refused change must leave the line";
            EXPECT_EQ(cfgetospeed(&t), cfgetospeed(&before));
            EXPECT_EQ(t.c_cflag, before.c_cflag);
        }
        // Undoes a change that was taken, such as 115200, so that each row starts from base
        // whatever came before it.
        ASSERT_TRUE(SetCommState(h_, &base));
    }
}

TEST_F(SerialState, TimeoutsBelongToTheHandle) {
    // Filled with ones, so the zeros expected below must have been written by the call. The five
    // fields joined by OR are 0 only if each of them is.
    COMMTIMEOUTS to{1, 1, 1, 1, 1};
    ASSERT_TRUE(GetCommTimeouts(h_, &to));
    EXPECT_EQ(to.ReadIntervalTimeout | to.ReadTotalTimeoutMultiplier | to.ReadTotalTimeoutConstant |
                  to.WriteTotalTimeoutMultiplier | to.WriteTotalTimeoutConstant,
              0u);

    // Five different values, so that exchanged fields would show. MAXDWORD checks that the full
    // 32-bit range is kept.
    COMMTIMEOUTS set{MAXDWORD, 2, 3, 4, 5};
    ASSERT_TRUE(SetCommTimeouts(h_, &set));
    COMMTIMEOUTS got{};
    ASSERT_TRUE(GetCommTimeouts(h_, &got));
    EXPECT_EQ(got.ReadIntervalTimeout, MAXDWORD);
    EXPECT_EQ(got.ReadTotalTimeoutMultiplier, 2u);
    EXPECT_EQ(got.ReadTotalTimeoutConstant, 3u);
    EXPECT_EQ(got.WriteTotalTimeoutMultiplier, 4u);
    EXPECT_EQ(got.WriteTotalTimeoutConstant, 5u);

    ASSERT_TRUE(CloseHandle(h_));
    // Stored in h_ because the old handle is gone. If this open fails, h_ is INVALID_HANDLE_VALUE
    // and TearDown leaves it alone.
    h_ = OpenPort();
    ASSERT_NE(h_, INVALID_HANDLE_VALUE);
    ASSERT_TRUE(GetCommTimeouts(h_, &got));
    EXPECT_EQ(got.ReadIntervalTimeout, 0u) << "a new handle starts from zero";
    EXPECT_EQ(got.WriteTotalTimeoutConstant, 0u);

    // With a good handle, a null structure is a wrong parameter, not a wrong handle.
    EXPECT_FALSE(SetCommTimeouts(h_, nullptr));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
    EXPECT_FALSE(GetCommTimeouts(h_, nullptr));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
    EXPECT_FALSE(GetCommState(h_, nullptr));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
    EXPECT_FALSE(SetCommState(h_, nullptr));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
}

}  // namespace
