// SPDX-License-Identifier: MIT
#include "archive/posix_system.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#ifdef _WIN32
#include <io.h>
#endif

struct SqFile {
    int fd;
    bool source; // opened by openRead
};

static PosixSystem* Self(SqSystem* sys) {
    return reinterpret_cast<PosixSystem*>(sys);
}

// Paths formed Windows-style get the host's separator; the only thing to translate.
static std::string HostPath(const PosixSystem* posix, const char* path) {
    std::string out(path);
    if (posix->windowsPaths)
        for (char& c : out)
            if (c == '\\')
                c = '/';
    return out;
}

static SqFile* Failed(PosixSystem* posix) {
    posix->lastError = errno;
    return nullptr;
}

static SqFile* WrapDescriptor(PosixSystem* posix, int fd, bool source) {
    if (fd < 0)
        return Failed(posix);
    return new SqFile{fd, source};
}

#ifdef _WIN32
enum { READ_FLAGS = O_RDONLY | O_BINARY };
#else
enum { READ_FLAGS = O_RDONLY };
#endif

static SqFile* PosixOpenRead(SqSystem* sys, const char* path) {
    PosixSystem* posix = Self(sys);
    int fd = open(HostPath(posix, path).c_str(), READ_FLAGS);
    struct stat st;
    if (fd >= 0 && fstat(fd, &st) == 0) {
        posix->sourceOpen = 1;
        posix->sourceDevice = (uint64_t)st.st_dev;
        posix->sourceInode = (uint64_t)st.st_ino;
    }
    return WrapDescriptor(posix, fd, true);
}

#ifdef _WIN32
// lsz.exe reads through this table and writes its files itself, through the destination
// directory that refuses links the Windows way: nothing is written through it there.
static SqFile* PosixOpenOutput(SqSystem*, const char*) {
    return nullptr;
}
#else
static SqFile* PosixOpenOutput(SqSystem* sys, const char* path) {
    PosixSystem* posix = Self(sys);
    std::string host = HostPath(posix, path);
    struct stat st;
    // A link lying in the destination under a member's name would carry the write to
    // wherever it points: it is neither followed nor replaced, the member is refused.
    if (lstat(host.c_str(), &st) == 0) {
        if (S_ISLNK(st.st_mode))
            return nullptr;
        if (posix->sourceOpen && (uint64_t)st.st_dev == posix->sourceDevice &&
            (uint64_t)st.st_ino == posix->sourceInode)
            return nullptr;
        // The counterpart of clearing a read-only attribute: make the owner able to write.
        if (S_ISREG(st.st_mode) && !(st.st_mode & S_IWUSR))
            chmod(host.c_str(), st.st_mode | S_IWUSR);
    }
    // O_NOFOLLOW also holds when a link is put in place between the look and the open.
    return WrapDescriptor(posix, open(host.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW, 0644), false);
}
#endif

static int32_t PosixRead(SqSystem* sys, SqFile* file, void* buffer, uint32_t size) {
    ssize_t n;
    do
        n = read(file->fd, buffer, size);
    while (n < 0 && errno == EINTR);
    if (n < 0) {
        Failed(Self(sys));
        return -1;
    }
    return (int32_t)n;
}

static int PosixWrite(SqSystem* sys, SqFile* file, const void* buffer, uint32_t size) {
    const char* p = static_cast<const char*>(buffer);
    while (size > 0) {
        ssize_t n = write(file->fd, p, size);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            Failed(Self(sys));
            return 0;
        }
        p += n;
        size -= (uint32_t)n;
    }
    return 1;
}

static int PosixSeek(SqSystem* sys, SqFile* file, uint32_t offset) {
    if (lseek(file->fd, (off_t)offset, SEEK_SET) == (off_t)offset)
        return 1;
    Failed(Self(sys));
    return 0;
}

static int PosixTruncate(SqSystem*, SqFile* file) {
    off_t here = lseek(file->fd, 0, SEEK_CUR);
    return here >= 0 && ftruncate(file->fd, here) == 0;
}

#ifdef _WIN32
// lsz.exe sets its files' times itself.
static int PosixSetDosTime(SqSystem*, SqFile*, uint16_t, uint16_t) {
    return 0;
}
#else
static int DaysInMonth(int year, int month0) {
    static const int kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
    return kDays[month0] + (month0 == 1 && leap ? 1 : 0);
}

// The DOS fields are set as they stand, read as UTC, so the file shows the same clock time
// whatever the machine's time zone (as the Windows library does). Fields that name no
// moment, a 30th of February among them, are refused rather than rolled over into another
// date (as the platform's conversion refuses them): the file keeps the time of writing.
static int PosixSetDosTime(SqSystem*, SqFile* file, uint16_t dosDate, uint16_t dosTime) {
    struct tm t = {};
    t.tm_year = 80 + (dosDate >> 9);
    t.tm_mon = ((dosDate >> 5) & 0x0F) - 1;
    t.tm_mday = dosDate & 0x1F;
    t.tm_hour = dosTime >> 11;
    t.tm_min = (dosTime >> 5) & 0x3F;
    t.tm_sec = (dosTime & 0x1F) * 2;
    if (t.tm_mon < 0 || t.tm_mon > 11 || t.tm_mday == 0 || t.tm_hour > 23 || t.tm_min > 59 ||
        t.tm_sec > 59 || t.tm_mday > DaysInMonth(1900 + t.tm_year, t.tm_mon))
        return 0;
    struct timespec times[2];
    times[0].tv_sec = 0;
    times[0].tv_nsec = UTIME_OMIT;
    times[1].tv_sec = timegm(&t);
    times[1].tv_nsec = 0;
    return futimens(file->fd, times) == 0;
}

#endif

static void PosixClose(SqSystem* sys, SqFile* file) {
    if (file->source)
        Self(sys)->sourceOpen = 0;
    close(file->fd);
    delete file;
}

static void* PosixAlloc(SqSystem*, uint32_t size) {
    return malloc(size);
}

static void PosixFree(SqSystem*, void* block) {
    free(block);
}

static void PosixReport(SqSystem* sys, SqOutcome outcome, const char* subject) {
    PosixSystem* posix = Self(sys);
    if (posix->onReport)
        posix->onReport(posix->user, outcome, subject);
}

void InitPosixSystem(PosixSystem* posix) {
    SqSystem& s = posix->sys;
    s.openRead = PosixOpenRead;
    s.openOutput = PosixOpenOutput;
    s.read = PosixRead;
    s.write = PosixWrite;
    s.seek = PosixSeek;
    s.truncate = PosixTruncate;
    s.setDosTime = PosixSetDosTime;
    s.close = PosixClose;
    s.alloc = PosixAlloc;
    s.free = PosixFree;
    s.report = PosixReport;
    posix->onReport = nullptr;
    posix->windowsPaths = 1;
    posix->lastError = 0;
    posix->user = nullptr;
    posix->sourceOpen = 0;
    posix->sourceDevice = 0;
    posix->sourceInode = 0;
}
