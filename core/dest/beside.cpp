// SPDX-License-Identifier: MIT
#include "dest/beside.h"

#include <cerrno>
#include <cstdio>
#include <climits>
#include <cstdlib>
#include <sys/stat.h>
#include <vector>

#ifdef _WIN32
#include <io.h>
#include <windows.h>
#define close _close
#else
#include <unistd.h>
#endif

std::string BaseName(const std::string& path) {
    size_t slash = path.find_last_of("/\\");
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string DirName(const std::string& path) {
    size_t slash = path.find_last_of("/\\");
    if (slash == std::string::npos) {
        return ".";
    }
    // A slash at index 0 is the root, kept as "/"; elsewhere the separator is dropped, so "C:\\x"
    // gives "C:".
    return slash == 0 ? "/" : path.substr(0, slash);
}

FILE* OpenTempIn(const std::string& dir, std::string* temp) {
    // mkstemp replaces the six X's and creates the file exclusively, so the name is new in dir.
    std::string pattern = dir + "/.lsz-new-XXXXXX";
    std::vector<char> buffer(pattern.begin(), pattern.end());
    buffer.push_back('\0');
    int fd = mkstemp(buffer.data());
    if (fd < 0) {
        return nullptr;
    }
#ifndef _WIN32
    // mkstemp gives 0600; the new file is as readable as any new file of the user.
    mode_t mask = umask(0);
    umask(mask);
    fchmod(fd, 0666 & ~mask);
#endif
    FILE* f = fdopen(fd, "wb");
    if (f == nullptr) {
        // close and remove may change errno; the fdopen error is what the caller sees.
        int saved = errno;
        close(fd);
        std::remove(buffer.data());
        errno = saved;
        return nullptr;
    }
    *temp = buffer.data();
    return f;
}

#ifdef _WIN32
bool MoveOver(const std::string& from, const std::string& to) {
    // Windows' rename does not replace an existing file.
    if (MoveFileExA(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING)) {
        return true;
    }
    errno = EACCES;
    return false;
}
#else
bool MoveOver(const std::string& from, const std::string& to) {
    // On POSIX, rename replaces an existing target in one step.
    return std::rename(from.c_str(), to.c_str()) == 0;
}
#endif

std::string SelfDirectory() {
#ifdef _WIN32
    char path[MAX_PATH + 1];
    DWORD n = GetModuleFileNameA(nullptr, path, MAX_PATH);
    // n equal to MAX_PATH means the name was cut, so it is not used.
    if (n == 0 || n >= MAX_PATH)
        return ".";
    path[n] = 0;
    std::string p = path;
    size_t slash = p.find_last_of("\\/");
#else
    char path[PATH_MAX];
    // readlink does not terminate its result, so one byte is kept for the NUL set below.
    ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
    if (n <= 0)
        return ".";
    path[n] = 0;
    std::string p = path;
    size_t slash = p.find_last_of('/');
#endif
    return slash == std::string::npos ? "." : p.substr(0, slash);
}
