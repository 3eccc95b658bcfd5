// SPDX-License-Identifier: MIT
#include "pe/pe_version.h"

#include "setup/decisions.h"

namespace {

// Every read is checked against the file's size: the file comes from a medium.
struct Bytes {
    const std::vector<uint8_t>& b;
    bool Has(uint64_t at, uint64_t n) const { return at + n <= b.size(); }
    uint32_t U16(uint64_t at) const { return b[at] | b[at + 1] << 8; }
    uint32_t U32(uint64_t at) const { return U16(at) | U16(at + 2) << 16; }
};

enum : uint32_t { RT_VERSION = 16, SUBDIRECTORY = 0x80000000 };

// The file offset of a relative virtual address, through the section table.
bool RvaToOffset(const Bytes& f, uint64_t sections, uint32_t count, uint32_t rva, uint64_t* out) {
    for (uint32_t i = 0; i < count; ++i) {
        uint64_t s = sections + 40ull * i;
        if (!f.Has(s, 40))
            return false;
        uint32_t virtualSize = f.U32(s + 8), address = f.U32(s + 12);
        uint32_t rawSize = f.U32(s + 16), rawOffset = f.U32(s + 20);
        uint32_t span = virtualSize > rawSize ? virtualSize : rawSize;
        if (rva >= address && rva - address < span) {
            *out = uint64_t(rawOffset) + (rva - address);
            return true;
        }
    }
    return false;
}

// The entry of a resource directory with the given id (or the first one when id is 0);
// returns its OffsetToData field.
bool FindResourceEntry(const Bytes& f, uint64_t dir, uint32_t id, uint32_t* data) {
    if (!f.Has(dir, 16))
        return false;
    uint32_t named = f.U16(dir + 12), ids = f.U16(dir + 14);
    for (uint32_t i = 0; i < named + ids; ++i) {
        uint64_t e = dir + 16 + 8ull * i;
        if (!f.Has(e, 8))
            return false;
        if (id == 0 || (i >= named && f.U32(e) == id)) {
            *data = f.U32(e + 4);
            return true;
        }
    }
    return false;
}

} // namespace

bool ReadFileVersionMS(const std::vector<uint8_t>& file, uint32_t* versionMS) {
    Bytes f{file};
    if (!f.Has(0, 64) || f.U16(0) != 0x5A4D)
        return false;
    uint64_t pe = f.U32(0x3C);
    if (!f.Has(pe, 24) || f.U32(pe) != 0x00004550)
        return false;
    uint32_t sectionCount = f.U16(pe + 6);
    uint64_t optional = pe + 24;
    uint64_t sections = optional + f.U16(pe + 20);
    if (!f.Has(optional, 2))
        return false;
    uint32_t magic = f.U16(optional);
    uint64_t directories = optional + (magic == 0x20B ? 112 : 96);
    uint64_t countField = optional + (magic == 0x20B ? 108 : 92);
    if ((magic != 0x10B && magic != 0x20B) || !f.Has(countField, 4) || f.U32(countField) < 3 ||
        !f.Has(directories + 16, 8))
        return false;
    uint64_t root;
    if (!RvaToOffset(f, sections, sectionCount, f.U32(directories + 16), &root))
        return false;
    // Type, then name, then language: the first of each below the version type.
    uint32_t entry;
    if (!FindResourceEntry(f, root, RT_VERSION, &entry) || !(entry & SUBDIRECTORY))
        return false;
    for (int level = 0; level < 2; ++level) {
        if (!(entry & SUBDIRECTORY) ||
            !FindResourceEntry(f, root + (entry & ~SUBDIRECTORY), 0, &entry))
            return false;
    }
    if (entry & SUBDIRECTORY)
        return false;
    uint64_t leaf = root + entry;
    uint64_t data;
    if (!f.Has(leaf, 16) || !RvaToOffset(f, sections, sectionCount, f.U32(leaf), &data))
        return false;
    uint64_t size = f.U32(leaf + 4);
    // The root block: its length, the length of its value, a type, the UTF-16 key
    // "VS_VERSION_INFO" with its end, then the fixed record aligned to four bytes. The
    // platform's query hands back that value with its stated length, and the setup program
    // takes it only when a whole fixed record fits (the bootstrap's own rule).
    if (size < 6 || !f.Has(data, size))
        return false;
    uint32_t valueLength = f.U16(data + 2);
    uint64_t at = data + 6;
    while (at + 2 <= data + size && f.U16(at) != 0)
        at += 2;
    uint64_t value = ((at + 2 - data + 3) & ~uint64_t(3)) + data;
    if (!VersionBlockUsable(valueLength) || value + 12 > data + size)
        return false;
    *versionMS = f.U32(value + 8);
    return true;
}
