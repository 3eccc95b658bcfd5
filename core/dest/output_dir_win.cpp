// SPDX-License-Identifier: MIT
// The destination on Windows: the same promises as on POSIX, kept with the Win32 calls that
// have them. New files are made with CREATE_NEW (never opening what is there, link or not),
// renamed into place with MoveFileEx, which replaces the entry of that name and never writes
// through it. Names arrive as UTF-8 and are used as wide names, so any member name that
// converted from its code page can be made.
#include "dest/output_dir.h"

#include <windows.h>

#include <fcntl.h>
#include <io.h>
#include <random>

namespace {

// A UTF-8 name as the wide name the Win32 calls take.
std::wstring WideName(const std::string& utf8) {
    int n = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
    std::wstring w(static_cast<size_t>(n), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), &w[0], n);
    return w;
}

bool MakeDirectories(const std::wstring& path, int* err) {
    for (size_t i = 1; i <= path.size(); ++i) {
        if (i != path.size() && path[i] != L'\\' && path[i] != L'/') {
            continue;
        }
        std::wstring prefix = path.substr(0, i);
        if (prefix.size() == 2 && prefix[1] == L':') {
            continue; // a drive, not a directory to make
        }
        if (!CreateDirectoryW(prefix.c_str(), nullptr) && GetLastError() != ERROR_ALREADY_EXISTS) {
            *err = static_cast<int>(GetLastError());
            return false;
        }
    }
    return true;
}

FILETIME FileTimeOf(time_t t) {
    // 100-ns ticks since 1601-01-01.
    ULONGLONG ticks = (static_cast<ULONGLONG>(t) + 11644473600ULL) * 10000000ULL;
    FILETIME ft;
    ft.dwLowDateTime = static_cast<DWORD>(ticks);
    ft.dwHighDateTime = static_cast<DWORD>(ticks >> 32);
    return ft;
}

// Clears the read-only attribute of the file at path when it is a plain file (no link of
// any kind) with one name only. True when it did.
bool ClearReadOnlyOfSingleFile(const std::wstring& path) {
    HANDLE h = CreateFileW(path.c_str(), FILE_READ_ATTRIBUTES | FILE_WRITE_ATTRIBUTES,
                           FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                           OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        return false;
    }
    BY_HANDLE_FILE_INFORMATION info;
    bool cleared = false;
    if (GetFileInformationByHandle(h, &info) && info.nNumberOfLinks == 1 &&
        (info.dwFileAttributes & FILE_ATTRIBUTE_READONLY) &&
        !(info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT)) {
        FILE_BASIC_INFO basic = {};
        basic.FileAttributes = info.dwFileAttributes & ~FILE_ATTRIBUTE_READONLY;
        if (basic.FileAttributes == 0) {
            basic.FileAttributes = FILE_ATTRIBUTE_NORMAL;
        }
        cleared = SetFileInformationByHandle(h, FileBasicInfo, &basic, sizeof basic) != 0;
    }
    CloseHandle(h);
    return cleared;
}

// The directory at path, kept from being renamed or deleted while the handle lives. A link
// is followed only when asked (the user's own path); otherwise it is opened as itself and
// refused. Null with *err when it is not a directory.
HANDLE HoldDirectory(const std::wstring& path, bool followLink, int* err) {
    DWORD flags = FILE_FLAG_BACKUP_SEMANTICS | (followLink ? 0 : FILE_FLAG_OPEN_REPARSE_POINT);
    HANDLE h = CreateFileW(path.c_str(), FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE,
                           nullptr, OPEN_EXISTING, flags, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        *err = static_cast<int>(GetLastError());
        return nullptr;
    }
    BY_HANDLE_FILE_INFORMATION info;
    if (!GetFileInformationByHandle(h, &info) ||
        !(info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) ||
        (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT)) {
        *err = ERROR_DIRECTORY;
        CloseHandle(h);
        return nullptr;
    }
    return h;
}

} // namespace

std::string SystemErrorText(int err) {
    char text[512];
    DWORD n = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
                             static_cast<DWORD>(err), 0, text, sizeof text, nullptr);
    while (n > 0 && (text[n - 1] == '\n' || text[n - 1] == '\r' || text[n - 1] == ' ' ||
                     text[n - 1] == '.')) {
        --n;
    }
    return n == 0 ? "error " + std::to_string(err) : std::string(text, n);
}

OutputFile::~OutputFile() {
    if (fd_ >= 0) {
        _close(fd_);
    }
    if (!tempName_.empty()) {
        DeleteFileW(tempName_.c_str());
    }
}

bool OutputFile::WriteOut(const uint8_t* data, size_t size) {
    while (size > 0) {
        unsigned piece = size > 0x40000000u ? 0x40000000u : static_cast<unsigned>(size);
        int n = _write(fd_, data, piece);
        if (n < 0) {
            error_ = errno;
            return false;
        }
        data += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

OutputDir::~OutputDir() {
    if (held_ != nullptr) {
        CloseHandle(held_);
    }
}

bool OutputDir::Open(const std::string& path, int* err) {
    path_ = WideName(path.empty() ? "." : path);
    DWORD attributes = GetFileAttributesW(path_.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES && !MakeDirectories(path_, err)) {
        return false;
    }
    attributes = GetFileAttributesW(path_.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES || !(attributes & FILE_ATTRIBUTE_DIRECTORY)) {
        *err = attributes == INVALID_FILE_ATTRIBUTES ? static_cast<int>(GetLastError())
                                                     : ERROR_DIRECTORY;
        return false;
    }
    if (path_.back() != L'\\' && path_.back() != L'/') {
        path_ += L'\\';
    }
    // The user's own path is trusted, links in it included.
    held_ = HoldDirectory(path_, true, err);
    return held_ != nullptr;
}

OutputDir::Entry OutputDir::Probe(const std::string& name) const {
    DWORD attributes = GetFileAttributesW((path_ + WideName(name)).c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) {
        return ENTRY_NONE;
    }
    // A link to a directory is still only a link: it is replaced, not entered.
    return (attributes & FILE_ATTRIBUTE_DIRECTORY) && !(attributes & FILE_ATTRIBUTE_REPARSE_POINT)
               ? ENTRY_DIRECTORY
               : ENTRY_OTHER;
}

bool OutputDir::CreateTemp(OutputFile* f, int* err) {
    thread_local std::mt19937 rng(std::random_device{}());
    for (int attempt = 0; attempt < 100; ++attempt) {
        wchar_t name[32];
        swprintf(name, 32, L".lsz-%08x.tmp", static_cast<unsigned>(rng()));
        std::wstring path = path_ + name;
        HANDLE h = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                               FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
        if (h != INVALID_HANDLE_VALUE) {
            f->fd_ = _open_osfhandle(reinterpret_cast<intptr_t>(h), _O_BINARY | _O_WRONLY);
            if (f->fd_ < 0) {
                CloseHandle(h);
                DeleteFileW(path.c_str());
                *err = ERROR_TOO_MANY_OPEN_FILES;
                return false;
            }
            f->tempName_ = path;
            f->error_ = 0;
            return true;
        }
        if (GetLastError() != ERROR_FILE_EXISTS && GetLastError() != ERROR_ALREADY_EXISTS) {
            *err = static_cast<int>(GetLastError());
            return false;
        }
    }
    *err = ERROR_FILE_EXISTS;
    return false;
}

bool OutputDir::Commit(OutputFile* f, const std::string& name, const time_t* mtime, int* err) {
    bool ok = f->Flush();
    if (!ok) {
        *err = f->error_ == ENOSPC ? ERROR_DISK_FULL : ERROR_WRITE_FAULT;
    }
    if (ok && mtime != nullptr) {
        FILETIME ft = FileTimeOf(*mtime);
        HANDLE h = reinterpret_cast<HANDLE>(_get_osfhandle(f->fd_));
        ok = SetFileTime(h, nullptr, nullptr, &ft) != 0;
        if (!ok) {
            *err = static_cast<int>(GetLastError());
        }
    }
    if (_close(f->fd_) != 0 && ok) {
        *err = ERROR_WRITE_FAULT;
        ok = false;
    }
    f->fd_ = -1;
    const std::wstring temp = f->tempName_;
    const std::wstring target = path_ + WideName(name);
    if (ok && !MoveFileExW(temp.c_str(), target.c_str(), MOVEFILE_REPLACE_EXISTING)) {
        *err = static_cast<int>(GetLastError());
        // A read-only file is replaced as the setup library replaces it: made writable
        // first. Not when it has other links: its attributes are theirs too, and a file
        // outside the destination must not change.
        if (*err == ERROR_ACCESS_DENIED && ClearReadOnlyOfSingleFile(target) &&
            MoveFileExW(temp.c_str(), target.c_str(), MOVEFILE_REPLACE_EXISTING)) {
            *err = 0;
        } else {
            ok = false;
        }
    }
    if (!ok) {
        DeleteFileW(temp.c_str());
    }
    f->tempName_.clear();
    return ok;
}

void OutputDir::Discard(OutputFile* f) {
    if (f->fd_ >= 0) {
        _close(f->fd_);
        f->fd_ = -1;
    }
    if (!f->tempName_.empty()) {
        DeleteFileW(f->tempName_.c_str());
        f->tempName_.clear();
    }
}

bool OutputDir::OpenSub(const OutputDir& parent, const std::string& name, int* err) {
    path_ = parent.path_ + WideName(name);
    if (!CreateDirectoryW(path_.c_str(), nullptr) && GetLastError() != ERROR_ALREADY_EXISTS) {
        *err = static_cast<int>(GetLastError());
        return false;
    }
    held_ = HoldDirectory(path_, false, err);
    path_ += L'\\';
    return held_ != nullptr;
}

bool OutputDir::MoveTo(const std::string& name, const OutputDir& to, const std::string& toName,
                       int* err) const {
    // MoveFileEx replaces the entry of that name (a link included) rather than writing
    // through it.
    if (!MoveFileExW((path_ + WideName(name)).c_str(), (to.path_ + WideName(toName)).c_str(),
                     MOVEFILE_REPLACE_EXISTING)) {
        *err = static_cast<int>(GetLastError());
        return false;
    }
    return true;
}
