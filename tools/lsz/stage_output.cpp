/*
 * Stages files on POSIX systems through held directory descriptors, so later steps act on the
 * directory that was opened and not on whatever a path names by then. Open makes each missing
 * component and opens the result; OpenSub makes and opens a child relative to its parent's
 * descriptor. Write fills a new temporary entry and renames it onto the name, and MoveTo renames
 * between two held directories, so an existing entry or link is replaced, never written through.
 */
#include "stage_output.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

StageDir::~StageDir() {
    if (fd_ >= 0)
        close(fd_);
}

static std::string SysText(const std::string& what, int error) {
    return what + ": " + std::strerror(error);
}

bool StageDir::Open(const std::string& path, std::string* err) {
    std::string p = path.empty() ? "." : path;
    // Create the missing parts one by one; the user's own path is trusted up to here.
    for (size_t at = 1; at <= p.size(); ++at) {
        // For "a/b" this makes "a", then "a/b"; starting at 1 skips the empty prefix of "/x", and
        // EEXIST counts as made.
        if (at == p.size() || p[at] == '/') {
            std::string part = p.substr(0, at);
            if (mkdir(part.c_str(), 0777) != 0 && errno != EEXIST) {
                *err = SysText(part, errno);
                return false;
            }
        }
    }
    fd_ = open(p.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd_ < 0) {
        *err = SysText(p, errno);
        return false;
    }
    path_ = p;
    return true;
}

bool StageDir::OpenSub(const StageDir& parent, const std::string& name, std::string* err) {
    path_ = parent.path_ + "/" + name;
    if (mkdirat(parent.fd_, name.c_str(), 0777) != 0 && errno != EEXIST) {
        *err = SysText(path_, errno);
        return false;
    }
    // O_NOFOLLOW makes a link at name fail to open, so it cannot lead elsewhere.
    fd_ = openat(parent.fd_, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd_ < 0) {
        *err = SysText(path_, errno);
        return false;
    }
    return true;
}

bool StageDir::Write(const std::string& name, const std::vector<uint8_t>& data, const time_t* mtime,
                     std::string* err) {
    if (!IsFileOfThis(name, err))
        return false;
    std::string temp;
    int fd = -1;
    // Names come from the process id and a counter, up to 100 of them; O_EXCL with O_NOFOLLOW
    // never opens an existing entry, so only EEXIST moves on to the next number.
    for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
        temp = ".lsz-stage-" + std::to_string(getpid()) + "-" + std::to_string(attempt);
        fd = openat(fd_, temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
        if (fd < 0 && errno != EEXIST)
            break;
    }
    if (fd < 0) {
        *err = SysText(path_ + "/" + name, errno);
        return false;
    }
    size_t done = 0;
    while (done < data.size()) {
        ssize_t n = write(fd, data.data() + done, data.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        // A write of zero bytes is reported as ENOSPC.
        if (n <= 0) {
            *err = SysText(path_ + "/" + name, n < 0 ? errno : ENOSPC);
            close(fd);
            unlinkat(fd_, temp.c_str(), 0);
            return false;
        }
        done += static_cast<size_t>(n);
    }
    if (mtime != nullptr) {
        struct timespec times[2] = {{*mtime, 0}, {*mtime, 0}};
        futimens(fd, times);
    }
    int closed = close(fd);
    // If close fails, its errno is reported and no rename is tried.
    if (closed != 0 || renameat(fd_, temp.c_str(), fd_, name.c_str()) != 0) {
        *err = SysText(path_ + "/" + name, errno);
        unlinkat(fd_, temp.c_str(), 0);
        return false;
    }
    return true;
}

bool StageDir::MoveTo(const std::string& name, const StageDir& to, const std::string& toName,
                      std::string* err) {
    if (!to.IsFileOfThis(toName, err))
        return false;
    if (renameat(fd_, name.c_str(), to.fd_, toName.c_str()) != 0) {
        *err = SysText(path_ + "/" + name, errno);
        return false;
    }
    return true;
}
