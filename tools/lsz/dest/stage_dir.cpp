// SPDX-License-Identifier: MIT
// Whole files into the staging directory through the extraction destination's writer: each
// one a new temporary file renamed into place, every name relative to the directory opened
// once, SYSTEM/ opened without following a link.
#include "lsz/dest/stage_dir.h"

#include <cstring>

namespace {

std::string SysText(const std::string& what, int error) {
    return what + ": " + SystemErrorText(error);
}

} // namespace

bool StageDir::Open(const std::string& path, std::string* err) {
    path_ = path.empty() ? "." : path;
    int error = 0;
    if (!out_.Open(path_, &error)) {
        *err = SysText(path_, error);
        return false;
    }
    return true;
}

bool StageDir::OpenSub(const StageDir& parent, const std::string& name, std::string* err) {
    path_ = parent.path_ + "/" + name;
    int error = 0;
    if (!out_.OpenSub(parent.out_, name, &error)) {
        *err = SysText(path_, error);
        return false;
    }
    return true;
}

bool StageDir::Write(const std::string& name, const std::vector<uint8_t>& data, const time_t* mtime,
                     std::string* err) {
    if (!IsFileOfThis(name, err))
        return false;
    OutputFile f;
    int error = 0;
    if (!out_.CreateTemp(&f, &error)) {
        *err = SysText(path_ + "/" + name, error);
        return false;
    }
    if (!f.Take(data.data(), data.size())) {
        // The writer's own error is errno on every system.
        *err = path_ + "/" + name + ": " + std::strerror(f.SysError());
        out_.Discard(&f);
        return false;
    }
    if (!out_.Commit(&f, name, mtime, &error)) {
        *err = SysText(path_ + "/" + name, error);
        return false;
    }
    return true;
}

bool StageDir::MoveTo(const std::string& name, const StageDir& to, const std::string& toName,
                      std::string* err) {
    if (!to.IsFileOfThis(toName, err))
        return false;
    int error = 0;
    if (!out_.MoveTo(name, to.out_, toName, &error)) {
        *err = SysText(path_ + "/" + name, error);
        return false;
    }
    return true;
}
