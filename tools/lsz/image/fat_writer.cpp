// SPDX-License-Identifier: MIT
// A FAT12 floppy image of one folder of files, laid out as a formatter of the era would: boot
// sector with its parameter block, two copies of the FAT, the root directory, then each file
// in consecutive clusters.
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "writer/archive_writer.h"
#include "archive/crc32.h"
#include "lsz/image/image_writer.h"

namespace {

struct FloppyFormat {
    int kilobytes;
    uint16_t sectors;
    uint8_t sectorsPerCluster;
    uint16_t rootEntries;
    uint8_t media;
    uint16_t sectorsPerFat;
    uint16_t sectorsPerTrack;
};

// The parameter blocks of the four drives' standard formats (two heads each).
const FloppyFormat kFormats[] = {
    {720, 1440, 2, 112, 0xF9, 3, 9},
    {1200, 2400, 1, 224, 0xF9, 7, 15},
    {1440, 2880, 1, 224, 0xF0, 9, 18},
    {2880, 5760, 2, 240, 0xF0, 9, 36},
};

constexpr uint32_t kSector = 512;

const FloppyFormat* FormatOf(int kilobytes) {
    for (const FloppyFormat& f : kFormats) {
        if (f.kilobytes == kilobytes)
            return &f;
    }
    return nullptr;
}

void Put16(uint8_t* p, uint32_t v) {
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
}

void Put32(uint8_t* p, uint32_t v) {
    Put16(p, v & 0xFFFF);
    Put16(p + 2, v >> 16);
}

// FAT12 packs two 12-bit entries into three bytes.
void SetFat12(uint8_t* fat, uint32_t cluster, uint32_t value) {
    uint8_t* p = fat + cluster * 3 / 2;
    if (cluster & 1) {
        p[0] = static_cast<uint8_t>((p[0] & 0x0F) | ((value << 4) & 0xF0));
        p[1] = static_cast<uint8_t>(value >> 4);
    } else {
        p[0] = static_cast<uint8_t>(value);
        p[1] = static_cast<uint8_t>((p[1] & 0xF0) | ((value >> 8) & 0x0F));
    }
}

// The 11 bytes of a directory entry's name: base and extension padded with blanks.
void ShortNameField(const std::string& name, uint8_t* out) {
    std::memset(out, ' ', 11);
    size_t dot = name.find('.');
    std::string base = name.substr(0, dot);
    std::string ext = dot == std::string::npos ? "" : name.substr(dot + 1);
    std::memcpy(out, base.data(), base.size());
    std::memcpy(out + 8, ext.data(), ext.size());
}

} // namespace

bool IsFloppySize(int kilobytes) {
    return FormatOf(kilobytes) != nullptr;
}

bool IsShortName(const std::string& name) {
    size_t dot = name.find('.');
    size_t baseLen = dot == std::string::npos ? name.size() : dot;
    size_t extLen = dot == std::string::npos ? 0 : name.size() - dot - 1;
    if (baseLen == 0 || baseLen > 8 || extLen > 3 || (dot != std::string::npos && extLen == 0))
        return false;
    for (size_t i = 0; i < name.size(); ++i) {
        unsigned char c = static_cast<unsigned char>(name[i]);
        if (i == dot)
            continue;
        bool ok = (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                  std::strchr("!#$%&'()-@^_`{}~", c) != nullptr;
        if (!ok || c == 0)
            return false;
    }
    // A device name would open the device, not the file.
    static const char* const kDevices[] = {"CON", "PRN", "AUX", "NUL", "CLOCK$"};
    std::string base = name.substr(0, baseLen);
    for (const char* d : kDevices) {
        if (base == d)
            return false;
    }
    return !((base.size() == 4) &&
             (base.compare(0, 3, "COM") == 0 || base.compare(0, 3, "LPT") == 0) && base[3] >= '1' &&
             base[3] <= '9');
}

bool BuildFloppyImage(const std::vector<ImageInput>& files, int kilobytes, const time_t* epoch,
                      std::vector<uint8_t>* image, std::string* err) {
    const FloppyFormat* f = FormatOf(kilobytes);
    if (f == nullptr) {
        *err = "--floppy " + std::to_string(kilobytes) + ": not 720, 1200, 1440 or 2880";
        return false;
    }
    const uint32_t clusterBytes = kSector * f->sectorsPerCluster;
    const uint32_t rootSectors = f->rootEntries * 32 / kSector;
    const uint32_t firstData = 1 + 2u * f->sectorsPerFat + rootSectors;
    const uint32_t clusters = (f->sectors - firstData) / f->sectorsPerCluster;

    uint64_t needed = 0;
    for (const ImageInput& in : files) {
        if (!IsShortName(in.name)) {
            *err = in.name + ": not an 8.3 name of upper-case letters, digits and FAT's signs";
            return false;
        }
        needed += (in.size + clusterBytes - 1) / clusterBytes;
    }
    if (files.size() > f->rootEntries) {
        *err = std::to_string(files.size()) + " files do not fit in the root directory of " +
               std::to_string(f->rootEntries) + " entries";
        return false;
    }
    if (needed > clusters) {
        *err = "the medium does not fit on a " + std::to_string(kilobytes) +
               " KB floppy: " + std::to_string((needed - clusters) * clusterBytes) +
               " bytes missing";
        return false;
    }

    image->assign(static_cast<size_t>(f->sectors) * kSector, 0);
    uint8_t* boot = image->data();
    // A jump over the parameter block to code that only halts: the disk is not bootable.
    const uint8_t jump[] = {0xEB, 0x3C, 0x90};
    std::memcpy(boot, jump, sizeof jump);
    std::memcpy(boot + 3, "LSZMEDIA", 8);
    Put16(boot + 11, kSector);
    boot[13] = f->sectorsPerCluster;
    Put16(boot + 14, 1); // reserved sectors: the boot sector
    boot[16] = 2;        // FATs
    Put16(boot + 17, f->rootEntries);
    Put16(boot + 19, f->sectors);
    boot[21] = f->media;
    Put16(boot + 22, f->sectorsPerFat);
    Put16(boot + 24, f->sectorsPerTrack);
    Put16(boot + 26, 2); // heads
    boot[36] = 0x00;     // drive number: the first floppy
    boot[38] = 0x29;     // the extended block follows: serial, label, type
    std::memcpy(boot + 43, "NO NAME    ", 11);
    std::memcpy(boot + 54, "FAT12   ", 8);
    const uint8_t halt[] = {0xFA, 0xF4, 0xEB, 0xFD}; // cli; hlt; jmp back
    std::memcpy(boot + 62, halt, sizeof halt);
    boot[510] = 0x55;
    boot[511] = 0xAA;

    uint8_t* fat = boot + kSector;
    SetFat12(fat, 0, 0xF00u | f->media);
    SetFat12(fat, 1, 0xFFF);
    uint8_t* root = boot + (1 + 2u * f->sectorsPerFat) * kSector;
    uint32_t next = 2;
    uint32_t serial = 0xFFFFFFFFu;
    for (size_t i = 0; i < files.size(); ++i) {
        const ImageInput& in = files[i];
        uint8_t* e = root + i * 32;
        ShortNameField(in.name, e);
        e[11] = 0x20; // archive
        DosDateTime when =
            epoch ? DosTimeFromPosix(*epoch, true) : DosTimeFromPosix(in.mtime, false);
        Put16(e + 22, when.time);
        Put16(e + 24, when.date);
        Put16(e + 14, when.time); // created
        Put16(e + 16, when.date);
        Put16(e + 18, when.date); // last access
        Put32(e + 28, static_cast<uint32_t>(in.size));
        serial = UpdateCrc32(e, 32, serial);
        if (in.size == 0)
            continue;
        Put16(e + 26, next);
        FILE* src = std::fopen(in.path.c_str(), "rb");
        if (src == nullptr) {
            *err = in.path + ": " + std::strerror(errno);
            return false;
        }
        uint8_t* data = boot + (firstData + (next - 2) * f->sectorsPerCluster) * kSector;
        size_t got = std::fread(data, 1, static_cast<size_t>(in.size), src);
        bool longer = std::fgetc(src) != EOF;
        std::fclose(src);
        if (got != in.size || longer) {
            *err = in.path + ": changed while the image was written";
            return false;
        }
        serial = UpdateCrc32(data, static_cast<uint32_t>(in.size), serial);
        uint32_t count = static_cast<uint32_t>((in.size + clusterBytes - 1) / clusterBytes);
        for (uint32_t c = 0; c < count; ++c)
            SetFat12(fat, next + c, c + 1 == count ? 0xFFF : next + c + 1);
        next += count;
    }
    // The volume serial is the content's CRC-32: the same files give the same image.
    Put32(boot + 39, ~serial);
    std::memcpy(fat + f->sectorsPerFat * kSector, fat, f->sectorsPerFat * kSector);
    return true;
}
