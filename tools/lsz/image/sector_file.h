// SPDX-License-Identifier: MIT
// The bytes of an image file as the file system inside sees them. A plain image (ISO 9660 of
// 2,048-byte sectors, a floppy or disk image) is read as it is; a raw CD image of 2,352-byte
// sectors (sync, header, 2,048 bytes of user data, error codes) is read as its user data
// only, so the file system reader above never knows the difference. The layout is recognised
// from the data itself (the sync pattern 00 FF*10 00 and the mode byte), with or without the
// cue sheet that names the track's mode.
#ifndef TOOLS_LSZ_IMAGE_SECTOR_FILE_H
#define TOOLS_LSZ_IMAGE_SECTOR_FILE_H

#include <cstddef>
#include <cstdint>
#include <string>

enum SectorLayout {
    LAYOUT_PLAIN,      // byte for byte
    LAYOUT_MODE1_2352, // user data at 16 of each 2,352-byte sector
    LAYOUT_MODE2_2352, // XA form 1: user data at 24 (after the subheader)
};

constexpr uint32_t kRawSectorSize = 2352;
constexpr uint32_t kUserSectorSize = 2048;

// The layout of a file from its first sectors: head holds the file's first bytes (at least
// 2,352 when the file has them). A sync pattern with an unknown mode byte is an error.
bool DetectSectorLayout(const uint8_t* head, size_t headSize, SectorLayout* layout,
                        std::string* err);

// Where the user data of a raw sector starts.
uint32_t UserDataOffset(SectorLayout layout);

// Reads a cue sheet (at most 64 KB): the one data file it names (a plain file name beside the
// sheet, never a path) and the mode of its first track. False with *err otherwise.
bool ReadCueSheet(const std::string& cuePath, std::string* binPath, SectorLayout* layout,
                  std::string* err);

class SectorFile {
  public:
    SectorFile() = default;
    ~SectorFile();
    SectorFile(const SectorFile&) = delete;
    SectorFile& operator=(const SectorFile&) = delete;

    // Opens path (a .cue sheet opens the file it names) and recognises its layout.
    bool Open(const std::string& path, std::string* err);
    // Bytes the file system sees.
    uint64_t Size() const { return size_; }
    SectorLayout Layout() const { return layout_; }
    // Reads up to len bytes at off of what the file system sees; returns the count (short at
    // the end) or -1 with errno set. Safe to call from several threads.
    long Read(uint64_t off, void* buffer, size_t len) const;

  private:
    int fd_ = -1;
    uint64_t size_ = 0;
    SectorLayout layout_ = LAYOUT_PLAIN;
};

#endif
