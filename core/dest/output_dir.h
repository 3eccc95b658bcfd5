// SPDX-License-Identifier: MIT
// The destination of an extraction, written so that nothing from an archive can reach
// outside it or through anything already in it. The directory is opened once and every
// later step names entries relative to that handle, so links planted in the path cannot
// redirect the work halfway. Each member goes into a new file made exclusively (never
// through a link), which replaces the entry of its name by a rename only once it passed its
// check: an existing file, link or hard link is replaced, never written through.
#ifndef CORE_DEST_OUTPUT_DIR_H
#define CORE_DEST_OUTPUT_DIR_H

#include <ctime>
#include <string>
#include <vector>

#include "stream/member_stream.h"

// A member being written: a temporary file in the destination, removed when it is dropped
// without having been committed. The decoder's small pieces are gathered into large writes.
class OutputFile : public MemberSink {
  public:
    OutputFile() = default;
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;
    ~OutputFile() override;
    bool Take(const uint8_t* data, size_t size) override;
    bool Flush() override;
    int SysError() const override { return error_; }

  private:
    friend class OutputDir;
    bool WriteOut(const uint8_t* data, size_t size); // to the file itself; errno in error_
    std::vector<uint8_t> gathered_;                  // bytes taken and not yet written
    int fd_ = -1; // on Windows too: a C run-time descriptor over the file's handle
#ifdef _WIN32
    std::wstring tempName_; // the full path
#else
    int dirFd_ = -1;
    std::string tempName_; // relative to dirFd_
#endif
    int error_ = 0;
};

// The system's words for an error code of this layer (errno here, GetLastError on Windows).
std::string SystemErrorText(int err);

class OutputDir {
  public:
    OutputDir() = default;
    OutputDir(const OutputDir&) = delete;
    OutputDir& operator=(const OutputDir&) = delete;
    ~OutputDir();

    // Opens the directory (the current one when path is empty), creating what is missing of
    // it. False with the system's error in *err.
    bool Open(const std::string& path, int* err);

    enum Entry { ENTRY_NONE, ENTRY_DIRECTORY, ENTRY_OTHER };
    // What the destination holds under name now, links not followed.
    Entry Probe(const std::string& name) const;

    bool CreateTemp(OutputFile* f, int* err);
    // Sets the file's time (unless null), closes it and renames it to name, replacing
    // whatever entry of that name is not a directory.
    bool Commit(OutputFile* f, const std::string& name, const time_t* mtime, int* err);
    // Closes and deletes the temporary file.
    void Discard(OutputFile* f);

    // Opens the subdirectory name of parent, creating it when missing, never through a link;
    // on Windows it is held open so that it cannot be swapped for one while in use.
    bool OpenSub(const OutputDir& parent, const std::string& name, int* err);
    // Moves the file name of this directory to toName in to, replacing whatever entry of that
    // name is not a directory, never writing through it.
    bool MoveTo(const std::string& name, const OutputDir& to, const std::string& toName,
                int* err) const;

  private:
#ifdef _WIN32
    std::wstring path_; // ends with a backslash
    // Held without delete sharing, so the directory cannot be renamed away and replaced by a
    // link while files are written into it.
    void* held_ = nullptr;
#else
    int fd_ = -1;
    unsigned fileMode_ = 0644; // what a new file gets: 0666 less the umask
#endif
};

#endif
