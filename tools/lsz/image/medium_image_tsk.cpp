// SPDX-License-Identifier: MIT
// Images through The Sleuth Kit: it reads FAT12/16/32 and ISO 9660 with random access over
// an image reader of ours (tsk_img_open_external), which is where the 2,352-byte sector
// layout is undone (sector_file.h). This file is a module of its own (lsz-tsk.so), loaded
// only when an image is opened: The Sleuth Kit brings some forty libraries with it, and lsz
// should not load them for every archive it lists.
#include "lsz/image/medium_image.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <map>
#include <sys/stat.h>
#include <tsk/libtsk.h>

#include "lsz/image/sector_file.h"

struct SqFile {
    TSK_FS_FILE* file;
    uint64_t pos;
    uint64_t size;
};

namespace {

// A folder of more entries than this is no setup medium's; TSK has read it by then, but we
// keep no more of it.
constexpr size_t kMaxEntriesPerFolder = 1 << 18;

struct ExternalImage {
    TSK_IMG_INFO info; // first: TSK hands this pointer back to our callbacks
    const SectorFile* file;
};

ssize_t ExternalRead(TSK_IMG_INFO* img, TSK_OFF_T off, char* buf, size_t len) {
    auto* e = reinterpret_cast<ExternalImage*>(img);
    if (off < 0)
        return -1;
    return e->file->Read(static_cast<uint64_t>(off), buf, len);
}

// tsk_img_close has released the record's lock already.
void ExternalClose(TSK_IMG_INFO* img) {
    std::free(img);
}

void ExternalStat(TSK_IMG_INFO*, FILE*) {}

std::string TskError(const char* fallback) {
    const char* e = tsk_error_get();
    std::string text = e != nullptr && *e ? e : fallback;
    tsk_error_reset();
    // TSK's texts are several lines; the first says it.
    size_t nl = text.find('\n');
    if (nl != std::string::npos)
        text.erase(nl);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\r'))
        text.pop_back();
    return text;
}

// An ISO 9660 level 1 name keeps its version ("README.TXT;1") and a name without an
// extension its dot ("README.;1"); the medium's list names neither.
std::string PlainIsoName(std::string name) {
    size_t semi = name.rfind(';');
    if (semi != std::string::npos && semi + 1 < name.size() &&
        name.find_first_not_of("0123456789", semi + 1) == std::string::npos)
        name.erase(semi);
    if (name.size() > 1 && name.back() == '.')
        name.pop_back();
    return name;
}

// Names that cannot be one part of a path here are left out of a listing: nothing can name
// them, so nothing is read through them.
bool UsableName(const std::string& name) {
    if (name.empty() || name == "." || name == "..")
        return false;
    for (unsigned char c : name) {
        if (c < 0x20 || c == 0x7F || c == '/' || c == '\\')
            return false;
    }
    return true;
}

class TskImage : public MediumImage {
  public:
    ~TskImage() override {
        if (fs_ != nullptr)
            tsk_fs_close(fs_);
        if (vs_ != nullptr)
            tsk_vs_close(vs_);
        if (img_ != nullptr)
            tsk_img_close(img_);
    }

    bool Open(const std::string& path, const ImageOpenOptions& options, std::string* err);
    bool List(const std::string& folder, std::vector<ImageEntry>* out, std::string* err) override;
    SqSystem* System() override { return &system_.sys; }
    std::string LastError() const override { return lastError_; }

  private:
    struct ImageSystem {
        SqSystem sys; // first, so the table's pointer is the record's pointer
        TskImage* owner;
    };
    static TskImage* Owner(SqSystem* sys) { return reinterpret_cast<ImageSystem*>(sys)->owner; }
    static SqFile* OpenRead(SqSystem* sys, const char* path);
    static int32_t Read(SqSystem* sys, SqFile* file, void* buffer, uint32_t size);
    static int Seek(SqSystem* sys, SqFile* file, uint32_t offset);
    static void Close(SqSystem* sys, SqFile* file);

    bool OpenFileSystem(const ImageOpenOptions& options, std::string* err);

    SectorFile file_;
    TSK_IMG_INFO* img_ = nullptr;
    TSK_VS_INFO* vs_ = nullptr;
    TSK_FS_INFO* fs_ = nullptr;
    struct Known {
        TSK_INUM_T inum;
        bool dir;
    };
    std::map<std::string, Known> known_;                    // every path listed so far
    std::map<std::string, std::vector<ImageEntry>> listed_; // each folder listed so far
    ImageSystem system_{};
    std::string lastError_;
};

bool TskImage::Open(const std::string& path, const ImageOpenOptions& options, std::string* err) {
    imagePath_ = path;
    if (!file_.Open(path, err))
        return false;
    auto* ext = static_cast<ExternalImage*>(std::calloc(1, sizeof(ExternalImage)));
    if (ext == nullptr) {
        *err = std::strerror(ENOMEM);
        return false;
    }
    ext->file = &file_;
    img_ = tsk_img_open_external(ext, static_cast<TSK_OFF_T>(file_.Size()), 512, ExternalRead,
                                 ExternalClose, ExternalStat);
    if (img_ == nullptr) {
        std::free(ext);
        *err = TskError("cannot read the image");
        return false;
    }
    if (!OpenFileSystem(options, err))
        return false;
    known_[""] = Known{fs_->root_inum, true};

    system_.owner = this;
    SqSystem& s = system_.sys;
    s.openRead = OpenRead;
    s.openOutput = [](SqSystem*, const char*) -> SqFile* { return nullptr; };
    s.read = Read;
    s.write = [](SqSystem*, SqFile*, const void*, uint32_t) { return 0; };
    s.seek = Seek;
    s.truncate = [](SqSystem*, SqFile*) { return 0; };
    s.setDosTime = [](SqSystem*, SqFile*, uint16_t, uint16_t) { return 0; };
    s.close = Close;
    s.alloc = [](SqSystem*, uint32_t size) { return std::malloc(size); };
    s.free = [](SqSystem*, void* block) { std::free(block); };
    s.report = [](SqSystem*, SqOutcome, const char*) {};
    return ChooseFolder(options, err);
}

bool TskImage::OpenFileSystem(const ImageOpenOptions& options, std::string* err) {
    bool raw = file_.Layout() != LAYOUT_PLAIN;
    char magic[5] = {};
    bool iso = tsk_img_read(img_, 16 * 2048 + 1, magic, sizeof magic) == 5 &&
               std::memcmp(magic, "CD001", 5) == 0;
    if (raw && !iso) {
        *err = "raw CD image without an ISO 9660 volume";
        return false;
    }
    if (iso) {
        if (options.partition != 0) {
            *err = "--partition: a CD image has no partitions";
            return false;
        }
        fs_ = tsk_fs_open_img(img_, 0, TSK_FS_TYPE_ISO9660);
        kind_ = raw ? "raw-2352" : "iso";
        if (fs_ == nullptr)
            *err = "ISO 9660: " + TskError("cannot read the volume");
        return fs_ != nullptr;
    }
    if (options.partition == 0) {
        fs_ = tsk_fs_open_img(img_, 0, TSK_FS_TYPE_FAT_DETECT);
        if (fs_ != nullptr) {
            kind_ = "fat";
            return true;
        }
        tsk_error_reset();
    }
    vs_ = tsk_vs_open(img_, 0, TSK_VS_TYPE_DOS);
    if (vs_ == nullptr) {
        tsk_error_reset();
        *err = options.partition != 0 ? "--partition: no partition table"
                                      : "neither ISO 9660 nor FAT nor a partition table";
        return false;
    }
    int number = 0;
    for (TSK_PNUM_T i = 0; i < vs_->part_count; ++i) {
        const TSK_VS_PART_INFO* part = tsk_vs_part_get(vs_, i);
        if (part == nullptr || !(part->flags & TSK_VS_PART_FLAG_ALLOC))
            continue;
        ++number;
        if (options.partition != 0 && number != options.partition)
            continue;
        fs_ = tsk_fs_open_img(img_, static_cast<TSK_OFF_T>(part->start) * vs_->block_size,
                              TSK_FS_TYPE_FAT_DETECT);
        if (fs_ != nullptr) {
            kind_ = "fat-partition";
            return true;
        }
        tsk_error_reset();
        if (options.partition != 0) {
            *err = "partition " + std::to_string(options.partition) + " holds no FAT file system";
            return false;
        }
    }
    *err = options.partition != 0 ? "no partition " + std::to_string(options.partition) + " (" +
                                        std::to_string(number) + " in the table)"
                                  : "no FAT partition in the partition table";
    return false;
}

bool TskImage::List(const std::string& folder, std::vector<ImageEntry>* out, std::string* err) {
    auto listed = listed_.find(folder);
    if (listed != listed_.end()) {
        *out = listed->second;
        return true;
    }
    auto it = known_.find(folder);
    if (it == known_.end() || !it->second.dir) {
        *err = folder + ": no such folder";
        return false;
    }
    // Opening TSK's own folder of orphan files makes it search the whole file system for
    // them, and on a damaged image that search reaches the folder again and waits on its own
    // lock for ever. No entry of the image itself can be that folder.
    if (it->second.inum == TSK_FS_ORPHANDIR_INUM(fs_) || it->second.inum > fs_->last_inum) {
        *err = folder + ": not a folder of the image";
        return false;
    }
    TSK_FS_DIR* dir = tsk_fs_dir_open_meta(fs_, it->second.inum);
    if (dir == nullptr) {
        *err = (folder.empty() ? "/" : folder) + ": " + TskError("cannot read the folder");
        return false;
    }
    bool iso = TSK_FS_TYPE_ISISO9660(fs_->ftype);
    size_t count = tsk_fs_dir_getsize(dir);
    // Names only: looking up each entry's metadata costs TSK a walk of all its records on an
    // ISO image, which a folder of many entries turns into hours.
    for (size_t i = 0; i < count && out->size() < kMaxEntriesPerFolder; ++i) {
        const TSK_FS_NAME* n = tsk_fs_dir_get_name(dir, i);
        if (n == nullptr || n->name == nullptr || !(n->flags & TSK_FS_NAME_FLAG_ALLOC) ||
            (n->type != TSK_FS_NAME_TYPE_REG && n->type != TSK_FS_NAME_TYPE_DIR) ||
            n->meta_addr == TSK_FS_ORPHANDIR_INUM(fs_) || n->meta_addr > fs_->last_inum)
            continue;
        ImageEntry e;
        e.name = iso ? PlainIsoName(n->name) : n->name;
        e.dir = n->type == TSK_FS_NAME_TYPE_DIR;
        e.id = n->meta_addr;
        if (!UsableName(e.name))
            continue;
        std::string path = folder.empty() ? e.name : folder + "/" + e.name;
        // Two entries of one name (a file system repaired by hand): the first counts.
        if (known_.emplace(path, Known{n->meta_addr, e.dir}).second)
            out->push_back(e);
    }
    tsk_fs_dir_close(dir);
    listed_[folder] = *out;
    return true;
}

SqFile* TskImage::OpenRead(SqSystem* sys, const char* path) {
    TskImage* self = Owner(sys);
    auto it = self->known_.find(path);
    if (it == self->known_.end() || it->second.dir) {
        self->lastError_ = std::strerror(ENOENT);
        return nullptr;
    }
    TSK_FS_FILE* f = tsk_fs_file_open_meta(self->fs_, nullptr, it->second.inum);
    if (f == nullptr || f->meta == nullptr) {
        self->lastError_ = TskError("cannot open the file");
        if (f != nullptr)
            tsk_fs_file_close(f);
        return nullptr;
    }
    // A size past the whole image cannot be true, whatever the file system's records say.
    if (f->meta->size < 0 || static_cast<uint64_t>(f->meta->size) > self->file_.Size()) {
        self->lastError_ =
            "its size (" + std::to_string(f->meta->size) + " bytes) is larger than the image";
        tsk_fs_file_close(f);
        return nullptr;
    }
    return new SqFile{f, 0, static_cast<uint64_t>(f->meta->size)};
}

int32_t TskImage::Read(SqSystem* sys, SqFile* file, void* buffer, uint32_t size) {
    if (file->pos >= file->size || size == 0)
        return 0;
    uint64_t want = std::min<uint64_t>(size, file->size - file->pos);
    ssize_t n =
        tsk_fs_file_read(file->file, static_cast<TSK_OFF_T>(file->pos), static_cast<char*>(buffer),
                         static_cast<size_t>(want), TSK_FS_FILE_READ_FLAG_NONE);
    if (n <= 0) {
        // The file system says there is more, and the image has none of it: its extent or
        // cluster chain runs past the end of the image, or the chain is broken.
        Owner(sys)->lastError_ = TskError("its data runs past the end of the image");
        return -1;
    }
    file->pos += static_cast<uint64_t>(n);
    return static_cast<int32_t>(n);
}

int TskImage::Seek(SqSystem*, SqFile* file, uint32_t offset) {
    file->pos = offset;
    return 1;
}

void TskImage::Close(SqSystem*, SqFile* file) {
    tsk_fs_file_close(file->file);
    delete file;
}

} // namespace

// The one entry of the module: lsz looks it up by this name when it opens an image.
extern "C" __attribute__((visibility("default"))) MediumImage*
LszOpenTskImage(const std::string& path, const ImageOpenOptions& options, std::string* err) {
    auto image = std::make_unique<TskImage>();
    if (!image->Open(path, options, err))
        return nullptr;
    return image.release();
}
