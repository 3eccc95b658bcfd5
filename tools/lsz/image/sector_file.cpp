// SPDX-License-Identifier: MIT
#include "lsz/image/sector_file.h"

#include <cerrno>
#include <algorithm>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

// The 12-byte sync field of a raw sector. HasSync compares exactly these bytes at the start of the
// buffer, so a plain image is taken as raw only when its first 12 bytes match.
const uint8_t kSync[12] = {0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x00};

bool HasSync(const uint8_t* sector) {
    return std::memcmp(sector, kSync, sizeof kSync) == 0;
}

// Only the characters of s are folded, so tail must be given in lower case. "D.CUE" matches
// ".cue", but a tail written in capitals would never match.
bool EndsWithNoCase(const std::string& s, const char* tail) {
    size_t n = std::strlen(tail);
    if (s.size() < n)
        return false;
    for (size_t i = 0; i < n; ++i) {
        char c = s[s.size() - n + i];
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
        if (c != tail[i])
            return false;
    }
    return true;
}

// The next blank-separated word of a cue line, or a quoted one.
std::string Word(const std::string& line, size_t* pos) {
    size_t i = line.find_first_not_of(" \t", *pos);
    if (i == std::string::npos) {
        *pos = line.size();
        return "";
    }
    // A quoted word runs to the next quote, or to the line's end when the quote is never closed.
    // pos then lands past the closing quote. For example, FILE "my disc.bin" BINARY yields my
    // disc.bin with its blank kept.
    if (line[i] == '"') {
        size_t end = line.find('"', i + 1);
        if (end == std::string::npos)
            end = line.size();
        *pos = end + 1;
        return line.substr(i + 1, end - i - 1);
    }
    size_t end = line.find_first_of(" \t", i);
    if (end == std::string::npos)
        end = line.size();
    *pos = end;
    return line.substr(i, end - i);
}

} // namespace

bool DetectSectorLayout(const uint8_t* head, size_t headSize, SectorLayout* layout,
                        std::string* err) {
    *layout = LAYOUT_PLAIN;
    // Both cases succeed as LAYOUT_PLAIN: a head too short to hold sync and header, and a head
    // without the sync. So an empty file opens as a plain image of size zero.
    if (headSize < 16 || !HasSync(head))
        return true;
    // A sync pattern followed by less than one whole sector is refused rather than read as plain.
    if (headSize < kRawSectorSize) {
        *err = "raw CD image shorter than one 2,352-byte sector";
        return false;
    }
    // Byte 15 is the mode byte of the header that follows the 12 sync bytes.
    switch (head[15]) {
    case 1:
        *layout = LAYOUT_MODE1_2352;
        return true;
    case 2:
        // XA form 2 sectors hold 2,324 bytes and no file system reader can use them.
        if (head[18] & 0x20) {
            *err = "raw CD image of mode 2 form 2 sectors (no 2,048-byte user data)";
            return false;
        }
        *layout = LAYOUT_MODE2_2352;
        return true;
    default:
        *err = "raw CD image with sector mode " + std::to_string(head[15]) +
               " (only mode 1 and mode 2 form 1 hold data)";
        return false;
    }
}

uint32_t UserDataOffset(SectorLayout layout) {
    // Mode 2 has an 8-byte subheader after the 16 bytes of sync and header, hence 24 rather than
    // 16. Plain data starts at 0.
    return layout == LAYOUT_MODE2_2352 ? 24 : layout == LAYOUT_MODE1_2352 ? 16 : 0;
}

bool ReadCueSheet(const std::string& cuePath, std::string* binPath, SectorLayout* layout,
                  std::string* err) {
    int fd = open(cuePath.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        *err = std::strerror(errno);
        return false;
    }
    // A single read of at most 64 KB, and only what it returns is parsed. An empty sheet fails
    // below for naming no file.
    std::vector<char> text(65536);
    ssize_t n = read(fd, text.data(), text.size());
    close(fd);
    if (n < 0) {
        *err = std::strerror(errno);
        return false;
    }
    std::string sheet(text.data(), static_cast<size_t>(n));
    std::string file;
    bool haveTrack = false;
    size_t start = 0;
    // Only the first FILE and the first TRACK after it count. The loop ends at that track, so
    // later files and tracks are never looked at.
    while (start < sheet.size() && !haveTrack) {
        // A CRLF ending leaves an empty line between the two characters. That line yields an empty
        // key and is skipped.
        size_t end = sheet.find_first_of("\r\n", start);
        if (end == std::string::npos)
            end = sheet.size();
        std::string line = sheet.substr(start, end - start);
        start = end + 1;
        size_t pos = 0;
        std::string key = Word(line, &pos);
        // Keys are folded to upper case, so "file" and "track" are accepted. The mode is compared
        // exactly as written.
        for (char& c : key)
            c = static_cast<char>(c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c);
        if (key == "FILE" && file.empty()) {
            file = Word(line, &pos);
        } else if (key == "TRACK" && !file.empty()) {
            // Skips the track number; the mode is the word after it.
            Word(line, &pos);
            std::string mode = Word(line, &pos);
            if (mode == "MODE1/2352")
                *layout = LAYOUT_MODE1_2352;
            else if (mode == "MODE2/2352")
                *layout = LAYOUT_MODE2_2352;
            else if (mode == "MODE1/2048")
                *layout = LAYOUT_PLAIN;
            else {
                *err = "cue sheet: first track of mode '" + mode + "' holds no data lsz reads";
                return false;
            }
            haveTrack = true;
        }
    }
    if (file.empty() || !haveTrack) {
        *err = "cue sheet names no data file and track";
        return false;
    }
    // The data file lies beside the sheet: a path could lead anywhere.
    if (file.find_first_of("/\\") != std::string::npos || file == "." || file == ".." ||
        file.find('\0') != std::string::npos) {
        *err = "cue sheet: '" + file + "' is not a plain file name";
        return false;
    }
    // The sheet's directory, slash kept, prefixes the name. A sheet path without a slash gives the
    // bare name, relative to the working directory.
    size_t slash = cuePath.find_last_of('/');
    *binPath = slash == std::string::npos ? file : cuePath.substr(0, slash + 1) + file;
    return true;
}

SectorFile::~SectorFile() {
    if (fd_ >= 0)
        close(fd_);
}

bool SectorFile::Open(const std::string& path, std::string* err) {
    std::string dataPath = path;
    // A .cue path is swapped for the data file it names. The sheet's mode is kept, to be compared
    // with what the sectors themselves say.
    bool fromCue = EndsWithNoCase(path, ".cue");
    SectorLayout cueLayout = LAYOUT_PLAIN;
    if (fromCue && !ReadCueSheet(path, &dataPath, &cueLayout, err))
        return false;
    fd_ = open(dataPath.c_str(), O_RDONLY | O_CLOEXEC);
    struct stat st;
    if (fd_ < 0 || fstat(fd_, &st) != 0) {
        *err = (fromCue ? dataPath + ": " : std::string()) + std::strerror(errno);
        return false;
    }
    if (!S_ISREG(st.st_mode)) {
        *err = "not a regular file";
        return false;
    }
    // One raw sector is all DetectSectorLayout needs. A shorter file gives a smaller n, which is
    // handled there.
    uint8_t head[kRawSectorSize];
    ssize_t n = pread(fd_, head, sizeof head, 0);
    if (n < 0) {
        *err = std::strerror(errno);
        return false;
    }
    if (!DetectSectorLayout(head, static_cast<size_t>(n), &layout_, err))
        return false;
    // The sheet and the data must agree. For example, a MODE2/2352 sheet over mode 1 sectors fails
    // here even though each alone would open.
    if (fromCue && cueLayout != layout_) {
        *err = "the cue sheet's track mode does not match the sectors of " + dataPath;
        return false;
    }
    uint64_t fileSize = static_cast<uint64_t>(st.st_size);
    // A last sector cut short keeps the user data it still has.
    if (layout_ == LAYOUT_PLAIN) {
        size_ = fileSize;
    } else {
        // Example: four mode 1 sectors cut 1,000 bytes short make 8,408 bytes. That gives whole =
        // 3 and rest = 1,352, so size_ = 6,144 + (1,352 - 16) = 7,480. A rest of 16 bytes or fewer
        // adds nothing, and the min keeps the error codes of a longer rest out.
        uint64_t whole = fileSize / kRawSectorSize;
        uint64_t rest = fileSize % kRawSectorSize;
        uint32_t off = UserDataOffset(layout_);
        size_ = whole * kUserSectorSize +
                (rest > off ? std::min<uint64_t>(rest - off, kUserSectorSize) : 0);
    }
    return true;
}

long SectorFile::Read(uint64_t off, void* buffer, size_t len) const {
    // Reads at or past the end return 0. len is clamped so that no piece asks for bytes beyond the
    // user data the last sector still has.
    if (off >= size_)
        return 0;
    if (len > size_ - off)
        len = static_cast<size_t>(size_ - off);
    auto* out = static_cast<uint8_t*>(buffer);
    size_t done = 0;
    while (done < len) {
        uint64_t at = off + done;
        size_t want = len - done;
        uint64_t fileOff = at;
        // Each user offset maps to its sector, and each piece is clipped at the end of that
        // sector's user data. So one pread never runs into error codes or the next header. In mode
        // 1, offset 2,050 is sector 1, within 2, file offset 2,352 + 16 + 2 = 2,370.
        if (layout_ != LAYOUT_PLAIN) {
            uint64_t sector = at / kUserSectorSize;
            uint32_t within = static_cast<uint32_t>(at % kUserSectorSize);
            fileOff = sector * kRawSectorSize + UserDataOffset(layout_) + within;
            if (want > kUserSectorSize - within)
                want = kUserSectorSize - within;
        }
        // pread takes its own offset and does not move a shared file position, which is what lets
        // concurrent readers share fd_.
        ssize_t n = pread(fd_, out + done, want, static_cast<off_t>(fileOff));
        if (n < 0) {
            // An interrupted read retries the same piece. Any other error returns -1 with errno as
            // pread left it.
            if (errno == EINTR)
                continue;
            return -1;
        }
        // The file ended early, so the bytes gathered so far are returned as a short count.
        if (n == 0)
            break;
        done += static_cast<size_t>(n);
    }
    return static_cast<long>(done);
}
