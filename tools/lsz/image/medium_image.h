// SPDX-License-Identifier: MIT
// A setup medium kept as a disk image: an ISO 9660 CD image, a raw CD image of 2,352-byte
// sectors, a FAT12/FAT16 floppy image or a hard-disk image with a partition table. The
// image is read in place, with random access: the files of the medium are read through an
// I/O table (SqSystem) like any file of a directory medium, so the list-file reader, the
// archive walker and the LZ expander run on them unchanged, and memory does not grow with
// the image.
#ifndef TOOLS_LSZ_IMAGE_MEDIUM_IMAGE_H
#define TOOLS_LSZ_IMAGE_MEDIUM_IMAGE_H

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "archive/sqsystem.h"

struct ImageEntry {
    std::string name; // as the file system gives it, ISO version suffix and trailing dot gone
    bool dir = false;
    uint64_t id = 0; // the file system's address of the entry, the same for every name of it
};

struct ImageOpenOptions {
    int partition = 0;  // --partition N (1-based); 0: the first FAT partition
    std::string folder; // --path: the medium's folder inside the image; empty: search for it
};

class MediumImage {
  public:
    virtual ~MediumImage() = default;

    // "iso", "raw-2352", "fat" or "fat-partition".
    const std::string& Kind() const { return kind_; }
    const std::string& ImagePath() const { return imagePath_; }
    // The medium's folder inside the image, "/"-separated, empty for the root.
    const std::string& Folder() const { return folder_; }
    // The base name of the setup program found there ("SETUP" when none was found).
    const std::string& SetupBase() const { return setupBase_; }

    // The entries of a folder of the image ("" is the root; "." and ".." and the file
    // system's own bookkeeping left out). False with *err when it cannot be read.
    virtual bool List(const std::string& folder, std::vector<ImageEntry>* out,
                      std::string* err) = 0;
    // The table the medium's files are read through: openRead takes a path inside the image
    // as Find returns it. The table stays valid as long as the image.
    virtual SqSystem* System() = 0;
    // The system's error text of the last failure of System() (opening or reading a file).
    virtual std::string LastError() const = 0;

    // A name from the list file, parts joined by '\' or '/', relative to the medium's folder,
    // found without regard to ASCII case (the exact name wins). Returns the path inside the
    // image, or empty when the name is not there or is no regular file.
    std::string Find(const std::string& name);

  protected:
    std::string kind_;
    std::string imagePath_;
    std::string folder_;
    std::string setupBase_ = "SETUP";
    // Searches the image breadth-first from the root for the folder holding a setup program
    // (an .EXE beside a .LST of the same base name), or takes options.folder. False with *err
    // when the given folder is not there.
    bool ChooseFolder(const ImageOpenOptions& options, std::string* err);
};

// False in a build without image support (the Windows build).
bool ImagesSupported();

// Whether path looks like an image rather than a directory or a setup program: a regular
// file whose content is one of the layouts above, or a .cue sheet.
bool LooksLikeImage(const std::string& path);

// Opens an image. Null with *err (naming the cause, not the image) when it cannot be used.
std::unique_ptr<MediumImage> OpenMediumImage(const std::string& path,
                                             const ImageOpenOptions& options, std::string* err);

#endif
