// How often an exchange sets the line: once where the utility's settings differ from the line as
// found and it is not raw, never where it is as wanted already; and back at close only what was
// changed. The line calls are counted where the serial layer makes them (linked with
// --wrap=tcsetattr,--wrap=tcgetattr).
#include <termios.h>

#include <cstring>

#include "serial_fixture.h"

namespace {

int g_sets = 0;
int g_gets = 0;

}  // namespace

extern "C" {
int __real_tcsetattr(int fd, int action, const termios* t);
int __real_tcgetattr(int fd, termios* t);

int __wrap_tcsetattr(int fd, int action, const termios* t) {
    ++g_sets;
    return __real_tcsetattr(fd, action, t);
}

int __wrap_tcgetattr(int fd, termios* t) {
    ++g_gets;
    return __real_tcgetattr(fd, t);
}
}

namespace {

using wintest::PtyTest;

class SerialCalls : public PtyTest {
  protected:
    // The line, read without being counted.
    termios Line() const {
        termios t{};
        EXPECT_EQ(__real_tcgetattr(slave_, &t), 0);
        return t;
    }
};

// The line as the utility leaves it: raw, 9600 8N1, no waiting in read.
termios UtilityLine(termios t) {
    cfmakeraw(&t);
    t.c_cflag |= CLOCAL | CREAD;
    t.c_cc[VMIN] = 0;
    t.c_cc[VTIME] = 0;
    cfsetospeed(&t, B9600);
    cfsetispeed(&t, B9600);
    return t;
}

termios Cooked(termios t, speed_t speed) {
    t.c_lflag |= ICANON | ECHO | ISIG;
    t.c_iflag |= ICRNL | IXON;
    cfsetospeed(&t, speed);
    cfsetispeed(&t, speed);
    return t;
}

bool Same(const termios& a, const termios& b) {
    return a.c_iflag == b.c_iflag && a.c_oflag == b.c_oflag && a.c_cflag == b.c_cflag &&
           a.c_lflag == b.c_lflag && std::memcmp(a.c_cc, b.c_cc, sizeof a.c_cc) == 0 &&
           cfgetospeed(&a) == cfgetospeed(&b);
}

TEST_F(SerialCalls, AnExchangeSetsOnlyWhatDiffers) {
    const termios start = Line();
    const struct {
        const char* found;
        termios line;
        int sets;  // at open, at SetCommState, at close
        int gets;  // the line as found, and what the driver took of a change
    } cases[] = {
        {"as the utility leaves it", UtilityLine(start), 0, 1},
        {"cooked at 9600 8N1", Cooked(UtilityLine(start), B9600), 2, 1},
        {"cooked at 38400", Cooked(UtilityLine(start), B38400), 3, 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.found);
        ASSERT_EQ(__real_tcsetattr(slave_, TCSANOW, &c.line), 0);
        const termios found = Line();
        g_sets = 0;
        g_gets = 0;
        const HANDLE h = wintest::OpenPort();
        ASSERT_NE(h, INVALID_HANDLE_VALUE);
        ASSERT_TRUE(wintest::ConfigureLikeTheUtility(h));
        const int setsBeforeClose = g_sets;
        const int getsBeforeClose = g_gets;
        const termios used = Line();
        ASSERT_TRUE(CloseHandle(h));
        const int sets = g_sets;
        const int gets = g_gets;
        EXPECT_EQ(sets, c.sets);
        EXPECT_EQ(gets, c.gets);
        EXPECT_EQ(sets - setsBeforeClose, Same(found, UtilityLine(found)) ? 0 : 1);
        EXPECT_EQ(gets, getsBeforeClose) << "nothing is read at close";
        // What the line must be while the port is ours, and back as found after.
        EXPECT_TRUE(Same(used, UtilityLine(found)));
        EXPECT_TRUE(Same(Line(), found));
    }
}

}  // namespace
