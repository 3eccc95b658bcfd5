// SPDX-License-Identifier: MIT
#include "lsz/image/image_writer.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include "dest/beside.h"
#include "lsz/diagnostics.h"
#include "lsz/exit_codes.h"

namespace {

// Returns the extension with its dot, lower-cased in ASCII only, or an empty string when the last
// dot lies in a folder name or there is none: "out/DISK.IMG" gives ".img", "a.b/disk" gives ""
// because the dot comes before the slash.
std::string LowerExtension(const std::string& path) {
    size_t dot = path.rfind('.');
    size_t slash = path.rfind('/');
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash))
        return "";
    std::string ext = path.substr(dot);
    for (char& c : ext)
        c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    return ext;
}

// The three extensions taken as floppy images; any other name (".iso" included) is not one.
bool IsFloppyName(const std::string& output) {
    std::string ext = LowerExtension(output);
    return ext == ".img" || ext == ".ima" || ext == ".vfd";
}

// The regular files of dir (the medium just built there), in name order.
bool ReadFolder(const std::string& dir, std::vector<ImageInput>* files, std::string* err) {
    DIR* d = opendir(dir.c_str());
    if (d == nullptr) {
        *err = dir + ": " + std::strerror(errno);
        return false;
    }
    // Only regular files found by lstat are kept, so ".", "..", subfolders and symbolic links are
    // skipped without an error.
    while (struct dirent* e = readdir(d)) {
        ImageInput in;
        in.name = e->d_name;
        in.path = dir + "/" + in.name;
        struct stat st;
        if (lstat(in.path.c_str(), &st) != 0 || !S_ISREG(st.st_mode))
            continue;
        in.size = static_cast<uint64_t>(st.st_size);
        in.mtime = st.st_mtime;
        files->push_back(in);
    }
    closedir(d);
    // readdir's order depends on the file system; sorting by byte value makes the image's entry
    // and cluster order the same from run to run.
    std::sort(files->begin(), files->end(),
              [](const ImageInput& a, const ImageInput& b) { return a.name < b.name; });
    return true;
}

// Writes bytes to output through a new file beside it (made exclusively, never through a
// link), renamed over it when complete.
bool WriteBeside(const std::string& output, const std::vector<uint8_t>& bytes, std::string* err) {
    std::string temp;
    FILE* f = OpenTempIn(DirName(output), &temp);
    if (f == nullptr) {
        *err = output + ": cannot create a file beside it: " + std::strerror(errno);
        return false;
    }
    bool ok = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
    // fclose runs even when fwrite already failed, so the stream is always closed; its flush can
    // still fail and must count too.
    ok = std::fclose(f) == 0 && ok;
    if (ok && MoveOver(temp, output))
        return true;
    *err = output + ": " + std::strerror(errno);
    // Reached after a failed write or rename: the partly written file beside output is removed and
    // output is not touched.
    std::remove(temp.c_str());
    return false;
}

} // namespace

bool IsImageOutput(const std::string& output, int floppyKilobytes) {
    // A nonzero floppy size makes any name an image, so "disk.bin" with 720 is one.
    return floppyKilobytes != 0 || LowerExtension(output) == ".iso" || IsFloppyName(output);
}

int WriteMediumImage(const std::string& dir, const std::string& output, int floppyKilobytes,
                     const std::string& volumeId, const time_t* epoch, bool quiet) {
    std::vector<ImageInput> files;
    std::string err;
    if (!ReadFolder(dir, &files, &err)) {
        SayError(err);
        return LSZ_EXIT_IO;
    }
    // floppyKilobytes wins over the name: "x.iso" with 720 gives a 720 KB floppy, while "DISK.VFD"
    // with 0 gives a floppy of the 1440 KB default.
    bool floppy = floppyKilobytes != 0 || IsFloppyName(output);
    int kilobytes = floppyKilobytes != 0 ? floppyKilobytes : 1440;
    if (floppy) {
        std::vector<uint8_t> image;
        if (!BuildFloppyImage(files, kilobytes, epoch, &image, &err)) {
            // BuildFloppyImage's messages name no file of their own, so output is given with them.
            ComplainArchive(output, err);
            return LSZ_EXIT_IO;
        }
        if (!WriteBeside(output, image, &err)) {
            SayError(err);
            return LSZ_EXIT_IO;
        }
    } else {
        if (!WriteIsoImage(files, volumeId, epoch, output, &err)) {
            SayError(err);
            return LSZ_EXIT_IO;
        }
    }
    // Printed only after the image is in place; every failure above has returned already.
    if (!quiet) {
        std::printf("%s: %s image of %zu files\n", output.c_str(),
                    floppy ? (std::to_string(kilobytes) + " KB FAT12 floppy").c_str()
                           : "ISO 9660 (level 1 and Joliet)",
                    files.size());
    }
    return LSZ_EXIT_OK;
}

bool ScratchFolder::Make(std::string* err) {
    const char* tmp = std::getenv("TMPDIR");
    // An empty TMPDIR falls back to /tmp like an unset one; mkdtemp replaces the six X's and needs
    // a writable, null-ended buffer.
    std::string pattern = std::string(tmp != nullptr && *tmp ? tmp : "/tmp") + "/lsz-image-XXXXXX";
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back(0);
    if (mkdtemp(name.data()) == nullptr) {
        *err = "temporary folder: " + std::string(std::strerror(errno));
        return false;
    }
    // path_ stays empty when mkdtemp fails, which tells the destructor there is nothing to remove.
    path_ = name.data();
    return true;
}

ScratchFolder::~ScratchFolder() {
    if (path_.empty())
        return;
    // Only what lsz media wrote there: plain files, no links followed.
    if (DIR* d = opendir(path_.c_str())) {
        while (struct dirent* e = readdir(d)) {
            std::string name = e->d_name;
            // unlink removes a symbolic link itself, never what it points to.
            if (name != "." && name != "..")
                unlink((path_ + "/" + name).c_str());
        }
        closedir(d);
    }
    // rmdir only removes an empty folder, so it comes after every entry has been unlinked.
    rmdir(path_.c_str());
}
