// SPDX-License-Identifier: MIT
// A directory that lsz writes whole files into from untrusted input (a medium's list file, an
// archive, a packed file): the directory is opened once and every file is named relative to
// that handle, made as a new temporary file (never through a link) and renamed into place, so
// nothing reaches outside it or through an entry that is already there.
#ifndef TOOLS_LSZ_DEST_STAGE_DIR_H
#define TOOLS_LSZ_DEST_STAGE_DIR_H

#include <cstdint>
#include <ctime>
#include <string>
#include <vector>

#include "names/names.h"
#include "dest/output_dir.h"

class StageDir {
  public:
    StageDir() = default;
    StageDir(const StageDir&) = delete;
    StageDir& operator=(const StageDir&) = delete;

    // Opens path (the current directory when empty), creating what is missing of it.
    bool Open(const std::string& path, std::string* err);
    // Opens the subdirectory name of parent, creating it when missing; never through a link.
    bool OpenSub(const StageDir& parent, const std::string& name, std::string* err);
    // Writes data as the file name (replacing a file or link of that name, never writing
    // through it), with mtime when not null. name must be a plain file name.
    bool Write(const std::string& name, const std::vector<uint8_t>& data, const time_t* mtime,
               std::string* err);
    // Moves the file name of this directory to toName in to.
    bool MoveTo(const std::string& name, const StageDir& to, const std::string& toName,
                std::string* err);
    const std::string& path() const { return path_; }

  private:
    // True when name is one plain file name, the only kind a file of this directory may
    // have (nothing that could name a path out of it); else false with *err saying so.
    bool IsFileOfThis(const std::string& name, std::string* err) const {
        if (IsPlainFileName(name))
            return true;
        *err = path_ + "/" + name + ": not a plain file name";
        return false;
    }

    OutputDir out_;
    std::string path_;
};

#endif
