// SPDX-License-Identifier: MIT
// Opening an image: recognising one from its name or its first sectors, and loading the
// reader module (lsz-tsk.so) the first time an image is opened. The module is looked for
// where an installed lsz has it (the library folder), then beside the binary (the build
// tree).
#include <dlfcn.h>
#include <sys/stat.h>

#include <cstring>

#include "dest/beside.h"
#include "lsz/image/medium_image.h"
#include "lsz/image/sector_file.h"

namespace {

using OpenProc = MediumImage* (*)(const std::string& path, const ImageOpenOptions& options,
                                  std::string* err);

OpenProc LoadReader(std::string* err) {
    static OpenProc open = nullptr;
    if (open != nullptr)
        return open;
    std::string tried;
    for (const std::string& path :
         {SelfDirectory() + "/" LSZ_TSK_MODULE_FROM_BIN, SelfDirectory() + "/lsz-tsk.so"}) {
        void* module = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (module == nullptr) {
            tried += std::string(tried.empty() ? "" : "; ") + dlerror();
            continue;
        }
        open = reinterpret_cast<OpenProc>(dlsym(module, "LszOpenTskImage"));
        if (open != nullptr)
            return open;
        tried += "; " + path + ": no image reader in it";
    }
    *err = "the image reader cannot be loaded (" + tried + ")";
    return nullptr;
}

} // namespace

bool ImagesSupported() {
    return true;
}

bool LooksLikeImage(const std::string& path) {
    struct stat st;
    if (stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode))
        return false;
    size_t dot = path.rfind('.');
    std::string ext = dot == std::string::npos ? "" : path.substr(dot);
    for (char& c : ext)
        c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    // An image named as one is taken as one, so that a damaged image is reported as such
    // rather than as a setup program.
    if (ext == ".cue" || ext == ".iso" || ext == ".bin" || ext == ".img" || ext == ".ima" ||
        ext == ".vfd")
        return true;
    SectorFile f;
    std::string err;
    if (!f.Open(path, &err))
        return err.find("raw CD") != std::string::npos;
    if (f.Layout() != LAYOUT_PLAIN)
        return true;
    uint8_t head[512] = {};
    char magic[5] = {};
    bool iso = f.Read(16 * 2048 + 1, magic, 5) == 5 && std::memcmp(magic, "CD001", 5) == 0;
    long n = f.Read(0, head, sizeof head);
    // A boot sector or a partition table ends with 55 AA; a program starts with MZ.
    bool bootSector = n == 512 && head[510] == 0x55 && head[511] == 0xAA && head[0] != 'M';
    return iso || bootSector;
}

std::unique_ptr<MediumImage> OpenMediumImage(const std::string& path,
                                             const ImageOpenOptions& options, std::string* err) {
    OpenProc open = LoadReader(err);
    if (open == nullptr)
        return nullptr;
    return std::unique_ptr<MediumImage>(open(path, options, err));
}
