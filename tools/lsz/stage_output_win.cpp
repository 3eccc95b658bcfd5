// The staging directory on Windows. Files go through the extraction destination's writer
// (a new file made with CREATE_NEW, renamed into place), and each directory is held open
// without delete sharing, so neither it nor SYSTEM/ can be swapped for a link while the
// medium is staged; a SYSTEM/ that is a reparse point already is refused.
#include "stage_output.h"

#include <windows.h>

#include <cerrno>
#include <cstring>

namespace {

std::string SysText(const std::string& what, int error) {
    return what + ": " + SystemErrorText(error);
}

// The directory at path, kept from being renamed or deleted while the handle lives. A link
// is followed only when asked (the user's own path); otherwise it is opened as itself and
// refused. Null with *error when it is not a directory.
HANDLE HoldDirectory(const std::wstring& path, bool followLink, int* error) {
    DWORD flags = FILE_FLAG_BACKUP_SEMANTICS | (followLink ? 0 : FILE_FLAG_OPEN_REPARSE_POINT);
    HANDLE h = CreateFileW(path.c_str(), FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE,
                           nullptr, OPEN_EXISTING, flags, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        *error = static_cast<int>(GetLastError());
        return nullptr;
    }
    BY_HANDLE_FILE_INFORMATION info;
    if (!GetFileInformationByHandle(h, &info) ||
        !(info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) ||
        (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT)) {
        *error = ERROR_DIRECTORY;
        CloseHandle(h);
        return nullptr;
    }
    return h;
}

} // namespace

StageDir::~StageDir() {
    if (handle_ != nullptr)
        CloseHandle(handle_);
}

bool StageDir::Open(const std::string& path, std::string* err) {
    path_ = path.empty() ? "." : path;
    int error = 0;
    // The user's own path is trusted up to here, links in it included.
    if (!out_.Open(path_, &error)) {
        *err = SysText(path_, error);
        return false;
    }
    wpath_ = WideName(path_);
    if (wpath_.back() != L'\\' && wpath_.back() != L'/')
        wpath_ += L'\\';
    handle_ = HoldDirectory(wpath_, true, &error);
    if (handle_ == nullptr) {
        *err = SysText(path_, error);
        return false;
    }
    return true;
}

bool StageDir::OpenSub(const StageDir& parent, const std::string& name, std::string* err) {
    path_ = parent.path_ + "/" + name;
    wpath_ = parent.wpath_ + WideName(name);
    if (!CreateDirectoryW(wpath_.c_str(), nullptr) && GetLastError() != ERROR_ALREADY_EXISTS) {
        *err = SysText(path_, static_cast<int>(GetLastError()));
        return false;
    }
    int error = 0;
    handle_ = HoldDirectory(wpath_, false, &error);
    if (handle_ == nullptr) {
        *err = SysText(path_, error);
        return false;
    }
    wpath_ += L'\\';
    if (!out_.Open(path_, &error)) {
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
    // Replaces the entry of that name (a link included) rather than writing through it.
    if (!MoveFileExW((wpath_ + WideName(name)).c_str(), (to.wpath_ + WideName(toName)).c_str(),
                     MOVEFILE_REPLACE_EXISTING)) {
        *err = SysText(path_ + "/" + name, static_cast<int>(GetLastError()));
        return false;
    }
    return true;
}
