/*
 * Provides serve's system calls: random bytes for secrets, the token file, the listening socket's
 * option and the handling of ending signals. LoadToken opens the file and either reads it through
 * ReadToken or, when there is none, has MakeToken write one. OwnFile checks the open descriptor
 * for both ReadToken and PrivateFile. The signal handler and StopSignal share g_stopSignal, which
 * stays 0 until the first signal.
 */
#include <fcntl.h>
#include <sys/random.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

#include "client.h"
#include "ending.h"
#include "names.h"
#include "serve_guard.h"
#include "serve_platform.h"
#include "winapi.h"

namespace ctl::serve {
namespace {

constexpr std::size_t kTokenBytes = 32;

volatile std::sig_atomic_t g_stopSignal = 0;

// The exit status names the first signal even if the second differs: SIGINT (2) and then SIGTERM
// ends with 130. The number is stored before g_stop, so code that sees g_stop set can read it.
extern "C" void StopOnSignal(int signo) {
    if (g_stopSignal != 0) {
        winapi::ReleasePortsForExit();
        _exit(128 + g_stopSignal);
    }
    g_stopSignal = signo;
    g_stop = 1;
}

// To be called right after the failure, before another call changes errno.
std::string Errno(const std::string& what) {
    return what + ": " + std::strerror(errno);
}

// A fd that closes itself.
struct Fd {
    // -1, as a failed open gives, is never closed. A copy would close the same descriptor twice,
    // so an Fd stays in the scope that made it.
    int fd = -1;
    ~Fd() {
        if (fd >= 0) {
            close(fd);
        }
    }
};

bool WriteAll(int fd, const std::string& text) {
    std::size_t done = 0;
    while (done < text.size()) {
        // write may take only part of the text, so the loop goes on from `done`. A result of 0
        // counts as failure rather than looping for ever.
        const ssize_t n = write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            return false;
        }
        done += static_cast<std::size_t>(n);
    }
    return true;
}

// A new token into a file of its own in the same folder, renamed to `path` once it is whole.
bool MakeToken(const std::string& path, std::string& token, std::string& error) {
    unsigned char bytes[kTokenBytes];
    if (!RandomBytes(bytes, sizeof bytes)) {
        error = Errno("no random bytes for the token");
        return false;
    }
    token = Hex(bytes, sizeof bytes);
    const std::filesystem::path folder = std::filesystem::path(path).parent_path();
    std::error_code ec;
    // A folder that exists keeps its mode. Of those made here only the innermost gets 0700. A bare
    // file name has no folder part and skips this.
    if (!folder.empty() && !std::filesystem::exists(folder, ec)) {
        std::filesystem::create_directories(folder, ec);
        if (ec || chmod(folder.c_str(), 0700) != 0) {
            error = "cannot make " + folder.string() + ": " + ec.message();
            return false;
        }
    }
    std::string temp = path + ".XXXXXX";
    // mkstemp replaces the X's in place, so `temp` then holds the real name for rename and unlink.
    Fd out{mkstemp(temp.data())};  // 0600
    if (out.fd < 0) {
        error = Errno("cannot write " + path);
        return false;
    }
    // The data is synced before the rename, so a crash does not leave `path` naming a half-written
    // file.
    if (!WriteAll(out.fd, token + "\n") || fsync(out.fd) != 0 ||
        rename(temp.c_str(), path.c_str()) != 0) {
        // The message is built before unlink, which may change errno.
        error = Errno("cannot write " + path);
        unlink(temp.c_str());
        return false;
    }
    return true;
}

// A regular file of this user's that no one else may read.
bool OwnFile(int fd, const std::string& path, std::string& error) {
    struct stat st {};
    // Asks about the open descriptor, not the path, so the file checked is the one read even if
    // the path is replaced meanwhile.
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        error = path + ": not a regular file";
        return false;
    }
    // 077 covers every group and other bit: 0640 leaves 040 and is refused, 0600 leaves 0 and
    // passes.
    if (st.st_uid != geteuid() || (st.st_mode & 077) != 0) {
        error = path + ": others may read it (or it is not this user's): chmod 600 " + path;
        return false;
    }
    return true;
}

bool ReadToken(int fd, const std::string& path, std::string& token, std::string& error) {
    if (!OwnFile(fd, path, error)) {
        return false;
    }
    char buf[512];
    // A single read: anything past 512 bytes is not looked at.
    const ssize_t n = read(fd, buf, sizeof buf);
    if (n < 0) {
        error = Errno("cannot read " + path);
        return false;
    }
    return TokenFromFileText(std::string(buf, static_cast<std::size_t>(n)), path, token, error);
}

}  // namespace

bool RandomBytes(unsigned char* out, std::size_t n) {
    std::size_t done = 0;
    while (done < n) {
        // May give fewer bytes than asked or be interrupted, hence the loop.
        const ssize_t got = getrandom(out + done, n - done, 0);
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got <= 0) {
            return false;
        }
        done += static_cast<std::size_t>(got);
    }
    return true;
}

std::string DefaultTokenPath() {
    return UserConfigFile("serve-token");
}

bool LoadToken(const std::string& path, std::string& token, bool& made, std::string& error) {
    made = false;
    // O_NOFOLLOW makes a symbolic link an error, even a dangling one, so no token is made in its
    // place. O_NONBLOCK keeps a FIFO from hanging the open; OwnFile then refuses it.
    Fd in{open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK)};
    if (in.fd < 0 && errno == ENOENT) {
        made = MakeToken(path, token, error);
        return made;
    }
    if (in.fd < 0) {
        error = Errno("cannot read " + path);
        return false;
    }
    return ReadToken(in.fd, path, token, error);
}

void SetListenOptions(net::Socket s) {
    const int yes = 1;
    // The result is ignored: without the option a bind may fail, and Listen reports that.
    setsockopt(s, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
}

bool PrivateFile(const std::string& path, std::string& error) {
    Fd in{open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK)};
    // Unlike in LoadToken, a missing file is an error here.
    if (in.fd < 0) {
        error = Errno("cannot read " + path);
        return false;
    }
    return OwnFile(in.fd, path, error);
}

std::string MachineName() {
    char name[HOST_NAME_MAX + 1] = {};
    // The last byte stays zero, so a name cut short still ends.
    if (gethostname(name, sizeof name - 1) != 0) {
        return "";
    }
    return name;
}

void InstallStopHandlers() {
    winapi::InstallEndingHandler(StopOnSignal);
}

int StopSignal() {
    return g_stopSignal;
}

void EndNow(int exitCode) {
    // Done first, because _exit runs no destructors or atexit handlers.
    winapi::ReleasePortsForExit();
    _exit(exitCode);
}

}  // namespace ctl::serve
