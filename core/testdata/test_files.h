// SPDX-License-Identifier: MIT
// Scratch files for the archive tests: a temporary directory removed at the end of the test,
// and whole-file reads and writes.
#ifndef TOOLS_LSZ_TESTS_TEST_FILES_H
#define TOOLS_LSZ_TESTS_TEST_FILES_H

#include <cstdint>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <fcntl.h>
#include <sys/stat.h>
#include <vector>

#include "testdata/test_bytes.h"

// A fresh directory under /tmp, removed with everything in it when the object is destroyed.
class TempDir {
  public:
    TempDir() {
        char pattern[] = "/tmp/lsz_test_XXXXXX";
        // mkdtemp replaces the X's in place, so the pattern must be a writable local array.
        path_ = mkdtemp(pattern);
    }
    ~TempDir() { std::filesystem::remove_all(path_); }
    const std::string& path() const { return path_; }
    // Joins with '/': dir / "P.LSZ" gives the directory's path followed by "/P.LSZ".
    std::string operator/(const std::string& name) const { return path_ + "/" + name; }

  private:
    std::string path_;
};

// Replaces any existing file; failures are not reported.
inline void WriteFileBytes(const std::string& path, const Bytes& data) {
    std::ofstream f(path, std::ios::binary | std::ios::trunc);
    f.write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(data.size()));
}

// A file that cannot be opened gives empty bytes.
inline Bytes ReadFileBytes(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    return Bytes((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
}

// -1 when stat fails.
inline time_t FileMtime(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0 ? st.st_mtime : -1;
}

// Sets both access and modification time to t whole seconds; the result is not checked.
inline void SetFileMtime(const std::string& path, time_t t) {
    struct timespec times[2] = {{t, 0}, {t, 0}};
    utimensat(AT_FDCWD, path.c_str(), times, 0);
}

#endif
