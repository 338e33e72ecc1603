// Port trust on the way to a port: every directory from the root down to the port's own is in no
// other hands than this user's and root's, each checked before the next part is looked up in it,
// and a link on the way is followed only from such a directory and only when it is theirs.
#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <climits>
#include <deque>
#include <string>
#include <vector>

#include "serial_open.h"

namespace {

using winapi::serial::SayOnce;

constexpr int kMaxLinks = 40;  // as the kernel follows at most

bool Foreign(uid_t owner) {
    return owner != geteuid() && owner != 0;
}

std::string OwnerText(uid_t owner) {
    return "belongs to another user (uid " + std::to_string(owner) + ")";
}

// Why the directory open in `fd` lets another user change what `next` in it is; empty when it
// does not. A sticky directory of root's (/tmp, /dev/shm) lets nobody but an entry's owner and
// root move that entry: on the way to a port, one whose `next` is this user's or root's is fine.
// The port's own directory (`last`) holds entries that are not yet there: never writable.
std::string DirFault(int fd, const std::string& next, bool last) {
    struct stat st {};
    if (fstat(fd, &st) != 0) {
        return "cannot be looked at";
    }
    if (Foreign(st.st_uid)) {
        return OwnerText(st.st_uid);
    }
    if ((st.st_mode & (S_IWGRP | S_IWOTH)) == 0) {
        return "";
    }
    struct stat entry {};
    const bool stickyOfRoot = (st.st_mode & S_ISVTX) != 0 && st.st_uid == 0;
    if (!last && stickyOfRoot && fstatat(fd, next.c_str(), &entry, AT_SYMLINK_NOFOLLOW) == 0 &&
        !Foreign(entry.st_uid)) {
        return "";
    }
    return "is writable by group or others";
}

// The directories walked, root first, each open (O_PATH); closed when the walk ends.
class Chain {
  public:
    Chain() { Push(open("/", O_PATH | O_DIRECTORY | O_CLOEXEC), ""); }
    ~Chain() {
        while (!fds_.empty()) {
            Pop();
        }
    }
    Chain(const Chain&) = delete;
    Chain& operator=(const Chain&) = delete;

    int Here() const { return fds_.back(); }
    std::string Path() const { return path_.empty() ? "/" : path_; }
    void Push(int fd, const std::string& part) {
        fds_.push_back(fd);
        lengths_.push_back(path_.size());
        path_ += part.empty() ? "" : "/" + part;
    }
    void Up() {
        if (fds_.size() > 1) {
            Pop();
        }
    }
    void ToRoot() {
        while (fds_.size() > 1) {
            Pop();
        }
    }
    int Release() {
        const int fd = fds_.back();
        fds_.back() = -1;
        return fd;
    }

  private:
    void Pop() {
        if (fds_.back() >= 0) {
            close(fds_.back());
        }
        fds_.pop_back();
        path_.resize(lengths_.back());
        lengths_.pop_back();
    }
    std::vector<int> fds_;
    std::vector<std::size_t> lengths_;
    std::string path_;
};

void PushParts(std::deque<std::string>& parts, const std::string& path) {
    std::deque<std::string> front;
    for (std::size_t at = 0; at <= path.size();) {
        std::size_t end = path.find('/', at);
        if (end == std::string::npos) {
            end = path.size();
        }
        if (end > at) {
            front.push_back(path.substr(at, end - at));
        }
        at = end + 1;
    }
    parts.insert(parts.begin(), front.begin(), front.end());
}

// The link `part` in the directory at the end of `chain`, taken into the walk: its target's
// parts go first. False when it cannot be (errno set), or with `why` when it is another's.
bool FollowLink(Chain& chain, const std::string& part, std::deque<std::string>& parts, int& links,
                std::string& why) {
    struct stat st {};
    char target[PATH_MAX];
    const ssize_t n = readlinkat(chain.Here(), part.c_str(), target, sizeof target - 1);
    if (n < 0 || fstatat(chain.Here(), part.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
        return false;
    }
    if (Foreign(st.st_uid)) {
        why = chain.Path() + (chain.Path() == "/" ? "" : "/") + part + " " + OwnerText(st.st_uid);
        return false;
    }
    if (++links > kMaxLinks) {
        errno = ELOOP;
        return false;
    }
    const std::string to(target, static_cast<std::size_t>(n));
    if (!to.empty() && to[0] == '/') {
        chain.ToRoot();
    }
    PushParts(parts, to);
    return true;
}

}  // namespace

namespace winapi::serial {

// Opens `dir` (absolute) by a walk from the root: ".." is the directory the walk came from, a
// link is read in its directory and its target walked the same way. Each directory is checked
// (DirFault) before the next part is looked up in it, the last one with `entry`.
int OpenTrustedDir(const std::string& dir, const std::string& entry, bool& refused) {
    refused = false;
    Chain chain;
    if (chain.Here() < 0) {
        return -1;
    }
    std::deque<std::string> parts;
    PushParts(parts, dir);
    if (dir.empty() || dir[0] != '/') {
        char cwd[PATH_MAX];
        if (getcwd(cwd, sizeof cwd) == nullptr) {
            return -1;
        }
        PushParts(parts, cwd);  // a relative QUORVAN_PORT_DIR
    }
    const auto refuse = [&](const std::string& why) {
        SayOnce(dir, "ports in " + dir + " are not used: " + why);
        refused = true;
        return -1;
    };
    int links = 0;
    while (!parts.empty()) {
        const std::string part = parts.front();
        parts.pop_front();
        if (part == "." || part == "..") {
            if (part == "..") {
                chain.Up();
            }
            continue;
        }
        if (const std::string why = DirFault(chain.Here(), part, false); !why.empty()) {
            return refuse(chain.Path() + " " + why);
        }
        const int next =
            openat(chain.Here(), part.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (next >= 0) {
            chain.Push(next, part);
            continue;
        }
        const int err = errno;
        std::string why;
        if (err != ENOTDIR && err != ELOOP) {
            return -1;
        }
        if (!FollowLink(chain, part, parts, links, why)) {
            errno = errno == ELOOP ? ELOOP : err;
            return why.empty() ? -1 : refuse(why);
        }
    }
    if (const std::string why = DirFault(chain.Here(), entry, true); !why.empty()) {
        return refuse((links == 0 ? "the directory" : chain.Path()) + " " + why);
    }
    return chain.Release();
}

}  // namespace winapi::serial
