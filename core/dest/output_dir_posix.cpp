// SPDX-License-Identifier: MIT
#include "dest/output_dir.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <random>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Creates every missing directory along path, as mkdir -p does.
bool MakeDirectories(const std::string& path, int* err) {
    // Starting at 1 skips an empty prefix for an absolute path; each prefix that ends before a
    // slash is made in turn, then the whole path, so "a/b" tries "a", then "a/b".
    for (size_t i = 1; i <= path.size(); ++i) {
        if (i != path.size() && path[i] != '/') {
            continue;
        }
        std::string prefix = path.substr(0, i);
        if (mkdir(prefix.c_str(), 0777) != 0 && errno != EEXIST) {
            *err = errno;
            return false;
        }
    }
    return true;
}

} // namespace

std::string SystemErrorText(int err) {
    return std::strerror(err);
}

OutputFile::~OutputFile() {
    if (fd_ >= 0) {
        close(fd_);
    }
    if (!tempName_.empty()) {
        unlinkat(dirFd_, tempName_.c_str(), 0);
    }
}

bool OutputFile::WriteOut(const uint8_t* data, size_t size) {
    while (size > 0) {
        ssize_t n = write(fd_, data, size);
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            error_ = errno;
            return false;
        }
        data += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

OutputDir::~OutputDir() {
    if (fd_ >= 0) {
        close(fd_);
    }
}

bool OutputDir::Open(const std::string& path, int* err) {
    std::string dir = path.empty() ? "." : path;
    struct stat st;
    if (stat(dir.c_str(), &st) != 0 && !MakeDirectories(dir, err)) {
        return false;
    }
    // The user's own path is opened following links, unlike OpenSub; O_DIRECTORY makes the open
    // fail for anything but a directory.
    fd_ = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd_ < 0) {
        *err = errno;
        return false;
    }
    // Reading the umask needs setting it; fileMode_, 0666 less the umask, is the mode a file gets
    // once it has passed its check.
    mode_t mask = umask(0);
    umask(mask);
    fileMode_ = 0666 & ~mask;
    return true;
}

OutputDir::Entry OutputDir::Probe(const std::string& name) const {
    struct stat st;
    // Any failure, not only a missing name, reads as ENTRY_NONE; a link to a directory is
    // ENTRY_OTHER.
    if (fstatat(fd_, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
        return ENTRY_NONE;
    }
    return S_ISDIR(st.st_mode) ? ENTRY_DIRECTORY : ENTRY_OTHER;
}

bool OutputDir::CreateTemp(OutputFile* f, int* err) {
    // There is one generator per thread, seeded once; 100 names are tried, retrying only on
    // EEXIST.
    thread_local std::mt19937 rng(std::random_device{}());
    for (int attempt = 0; attempt < 100; ++attempt) {
        char name[32];
        std::snprintf(name, sizeof name, ".lsz-%08x.tmp", static_cast<unsigned>(rng()));
        // Exclusive and without following links: nothing that is already there, planted or
        // not, is ever opened. 0600 until the member passed its check.
        int fd = openat(fd_, name, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd >= 0) {
            f->fd_ = fd;
            // dirFd_ is this directory's own descriptor, not a copy, so an uncommitted OutputFile
            // must be dropped before its OutputDir closes it.
            f->dirFd_ = fd_;
            f->tempName_ = name;
            f->error_ = 0;
            return true;
        }
        if (errno != EEXIST) {
            *err = errno;
            return false;
        }
    }
    *err = EEXIST;
    return false;
}

bool OutputDir::Commit(OutputFile* f, const std::string& name, const time_t* mtime, int* err) {
    bool ok = f->Flush();
    if (!ok) {
        // errno is set so that the common *err = errno below reports the write error; the calls
        // after it are skipped once ok is false.
        errno = f->error_;
    }
    // The file was made 0600 and gets fileMode_ only now, after the flush succeeded.
    ok = ok && fchmod(f->fd_, fileMode_) == 0;
    if (ok && mtime != nullptr) {
        struct timespec times[2];
        // UTIME_OMIT leaves the access time as it is; only the modification time is set.
        times[0].tv_sec = 0;
        times[0].tv_nsec = UTIME_OMIT;
        times[1].tv_sec = *mtime;
        times[1].tv_nsec = 0;
        ok = futimens(f->fd_, times) == 0;
    }
    if (!ok) {
        *err = errno;
    }
    // Errors of delayed writes show up at close (NFS, quotas): a file is not committed then.
    if (close(f->fd_) != 0 && ok) {
        *err = errno;
        ok = false;
    }
    // The descriptor is closed on every path, so it is marked gone before the rename.
    f->fd_ = -1;
    if (ok && renameat(fd_, f->tempName_.c_str(), fd_, name.c_str()) != 0) {
        *err = errno;
        ok = false;
    }
    if (!ok) {
        unlinkat(fd_, f->tempName_.c_str(), 0);
    }
    // Cleared so the destructor unlinks nothing after a commit or after the unlink above.
    f->tempName_.clear();
    return ok;
}

void OutputDir::Discard(OutputFile* f) {
    if (f->fd_ >= 0) {
        close(f->fd_);
        f->fd_ = -1;
    }
    if (!f->tempName_.empty()) {
        unlinkat(fd_, f->tempName_.c_str(), 0);
        f->tempName_.clear();
    }
}

bool OutputDir::OpenSub(const OutputDir& parent, const std::string& name, int* err) {
    if (mkdirat(parent.fd_, name.c_str(), 0777) != 0 && errno != EEXIST) {
        *err = errno;
        return false;
    }
    // O_NOFOLLOW with O_DIRECTORY makes a link or a non-directory planted under name fail the
    // open.
    fd_ = openat(parent.fd_, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd_ < 0) {
        *err = errno;
        return false;
    }
    fileMode_ = parent.fileMode_;
    return true;
}

bool OutputDir::MoveTo(const std::string& name, const OutputDir& to, const std::string& toName,
                       int* err) const {
    // renameat replaces a non-directory at toName in one step, and replaces a link itself rather
    // than its target.
    if (renameat(fd_, name.c_str(), to.fd_, toName.c_str()) != 0) {
        *err = errno;
        return false;
    }
    return true;
}
