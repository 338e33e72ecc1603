/* The floor for quorvan-ctl status: what any program that asks the switch must do. Opens the
 * port, sets it raw at 9600 8N1, writes the status query, reads one byte and prints it.
 * Usage: status_floor PORT_PATH */
#include <fcntl.h>
#include <stdio.h>
#include <termios.h>
#include <unistd.h>

int main(int argc, char** argv) {
    if (argc != 2) {
        fputs("usage: status_floor PORT_PATH\n", stderr);
        return 2;
    }
    const int fd = open(argv[1], O_RDWR | O_NOCTTY | O_CLOEXEC);
    struct termios t;
    if (fd < 0 || tcgetattr(fd, &t) != 0) {
        perror(argv[1]);
        return 4;
    }
    cfmakeraw(&t);
    cfsetispeed(&t, B9600);
    cfsetospeed(&t, B9600);
    t.c_cflag = (t.c_cflag & ~(tcflag_t)(CSIZE | PARENB | CSTOPB)) | CS8 | CLOCAL | CREAD;
    t.c_cc[VMIN] = 1;
    t.c_cc[VTIME] = 0;
    const unsigned char query = 0xFB;
    unsigned char status = 0;
    if (tcsetattr(fd, TCSANOW, &t) != 0 || write(fd, &query, 1) != 1 || read(fd, &status, 1) != 1) {
        perror(argv[1]);
        return 5;
    }
    close(fd);
    printf("status=%02X\n", status);
    return 0;
}
