// The trace's file on Linux: opened relative to its directory, so that the checks and the turning
// over all concern the directory that was looked at.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <string>

#include "trace_file.h"

namespace devtrace {
namespace {

// Someone other than this user and root can change the names in it: a final link planted there,
// or a file there that another user made, is not ours to append to.
bool OthersCanWrite(const struct stat& dir) {
    return (dir.st_mode & (S_IWGRP | S_IWOTH)) != 0 || (dir.st_uid != geteuid() && dir.st_uid != 0);
}

const char* const kLink = "a link, which the trace does not follow";
const char* const kTheirs = "another user's, in a directory that others can write to";

// Why the open failed, the same whichever of the kernel's rules refused a link or another
// user's file first.
std::string OpenErrorText(int error, int dir, const std::string& name) {
    struct stat d {};
    struct stat f {};
    const bool exists = fstatat(dir, name.c_str(), &f, AT_SYMLINK_NOFOLLOW) == 0;
    if (exists && S_ISLNK(f.st_mode)) {
        return kLink;
    }
    if (exists && fstat(dir, &d) == 0 && OthersCanWrite(d) && f.st_uid != geteuid()) {
        return kTheirs;
    }
    return error == ENXIO ? "a FIFO with no reader" : std::strerror(error);
}

}  // namespace

struct TraceFile::Own {
    int fd = -1;
    int dir = -1;      // the directory it is in, as it was when opened
    std::string name;  // the last part of the path
};

TraceFile::TraceFile() : own_(std::make_unique<Own>()) {}

TraceFile::~TraceFile() {
    Close();
}

bool TraceFile::Open(const std::string& path, std::string& why) {
    Close();
    path_ = path;
    const auto slash = path.rfind('/');
    const std::string dir = slash == std::string::npos ? "." : path.substr(0, slash ? slash : 1);
    own_->name = slash == std::string::npos ? path : path.substr(slash + 1);
    own_->dir = open(dir.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (own_->dir < 0) {
        why = std::strerror(errno);
        return false;
    }
    // No waiting for a FIFO's reader, nor later for a slow one.
    const int flags = O_WRONLY | O_APPEND | O_CREAT | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;
    own_->fd = openat(own_->dir, own_->name.c_str(), flags | O_NOFOLLOW, 0666);
    struct stat d {};
    if (own_->fd < 0 && errno == ELOOP && fstat(own_->dir, &d) == 0 && !OthersCanWrite(d)) {
        // Only this user or root can have put a link here (/dev/stderr, say): it is theirs.
        own_->fd = openat(own_->dir, own_->name.c_str(), flags, 0666);
    }
    if (own_->fd < 0) {
        why = OpenErrorText(errno, own_->dir, own_->name);
        Close();
        return false;
    }
    struct stat f {};
    if (fstat(own_->dir, &d) != 0 || fstat(own_->fd, &f) != 0) {
        why = std::strerror(errno);
        Close();
        return false;
    }
    if (OthersCanWrite(d) && f.st_uid != geteuid()) {
        why = kTheirs;
        Close();
        return false;
    }
    return true;
}

void TraceFile::Close() {
    if (own_->fd >= 0) {
        close(own_->fd);
        own_->fd = -1;
    }
    if (own_->dir >= 0) {
        close(own_->dir);
        own_->dir = -1;
    }
}

bool TraceFile::IsOpen() const {
    return own_->fd >= 0;
}

bool TraceFile::IsDiskFile() const {
    struct stat f {};
    return own_->fd >= 0 && fstat(own_->fd, &f) == 0 && S_ISREG(f.st_mode);
}

bool TraceFile::StillNamed() const {
    struct stat named {};
    struct stat f {};
    return fstatat(own_->dir, own_->name.c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0 &&
           fstat(own_->fd, &f) == 0 && named.st_dev == f.st_dev && named.st_ino == f.st_ino;
}

std::int64_t TraceFile::Size() const {
    struct stat f {};
    return fstat(own_->fd, &f) == 0 ? static_cast<std::int64_t>(f.st_size) : 0;
}

bool TraceFile::TryLock() {
    return flock(own_->fd, LOCK_EX | LOCK_NB) == 0;
}

void TraceFile::Unlock() {
    flock(own_->fd, LOCK_UN);
}

bool TraceFile::MoveAside(std::string& why) {
    const std::string aside = own_->name + ".1";
    if (renameat(own_->dir, own_->name.c_str(), own_->dir, aside.c_str()) != 0) {
        why = "cannot be renamed to " + path_ + ".1: " + std::strerror(errno);
        return false;
    }
    return true;
}

bool TraceFile::Write(const std::string& line, std::string& why) {
    ssize_t n = 0;
    do {
        n = write(own_->fd, line.data(), line.size());
    } while (n < 0 && errno == EINTR);
    if (n == static_cast<ssize_t>(line.size())) {
        return true;
    }
    if (n >= 0) {
        why = "only " + std::to_string(n) + " of the " + std::to_string(line.size()) +
              " bytes of a line were written";
    } else if (errno == EAGAIN || errno == EWOULDBLOCK) {
        why = "its reader does not keep up";
    } else {
        why = std::strerror(errno);
    }
    return false;
}

}  // namespace devtrace
