// SPDX-License-Identifier: MIT
// Writing a medium as a disk image: an ISO 9660 CD image (level 1 names and Joliet, through
// libisofs) or a FAT12 floppy image (a writer of ours: no packaged library writes FAT). Both
// give the same bytes for the same files and time: with SOURCE_DATE_EPOCH it stands for every
// time in the image, and the volume serial or id comes from the content.
#ifndef TOOLS_LSZ_IMAGE_IMAGE_WRITER_H
#define TOOLS_LSZ_IMAGE_IMAGE_WRITER_H

#include <cstdint>
#include <ctime>
#include <string>
#include <vector>

// One file of the medium: its name in the image and where its bytes lie now.
struct ImageInput {
    std::string name;
    std::string path;
    uint64_t size = 0;
    time_t mtime = 0;
};

// The floppy formats: 720, 1200, 1440 and 2880 KB.
bool IsFloppySize(int kilobytes);

// Whether name is a FAT short name (1-8 characters, a dot and 0-3 more, upper case, no
// character that FAT forbids).
bool IsShortName(const std::string& name);

// Builds the FAT12 floppy image of files in memory (at most 2,880 KB). epoch, when set,
// stands for every file's time (broken down as UTC); else each file's own, as local time.
// False with *err naming the cause, the missing bytes when the files do not fit.
bool BuildFloppyImage(const std::vector<ImageInput>& files, int kilobytes, const time_t* epoch,
                      std::vector<uint8_t>* image, std::string* err);

// What a CD of 80 minutes holds: 360,000 sectors of 2,048 bytes.
constexpr uint64_t kCdCapacity = 360000ull * 2048;

// Writes the ISO 9660 image of files to output (streamed, never whole in memory), through a
// new file beside it renamed over it when complete. False with *err naming the cause, the
// missing bytes when the image would not fit in capacity bytes; an older output stays.
bool WriteIsoImage(const std::vector<ImageInput>& files, const std::string& volumeId,
                   const time_t* epoch, const std::string& output, std::string* err,
                   uint64_t capacity = kCdCapacity);

// Whether an output name asks for an image: .iso, or .img/.ima/.vfd (a floppy).
bool IsImageOutput(const std::string& output, int floppyKilobytes);

// Writes every regular file of dir into the image output: an ISO image unless
// floppyKilobytes is set or output names a floppy (then 1440 KB unless given). Returns an
// lsz exit code, the failure reported.
int WriteMediumImage(const std::string& dir, const std::string& output, int floppyKilobytes,
                     const std::string& volumeId, const time_t* epoch, bool quiet);

// A folder of the system's temporary directory that lsz media builds the medium in before
// writing it as an image; removed with its files when done.
class ScratchFolder {
  public:
    ScratchFolder() = default;
    ~ScratchFolder();
    ScratchFolder(const ScratchFolder&) = delete;
    ScratchFolder& operator=(const ScratchFolder&) = delete;
    bool Make(std::string* err);
    const std::string& path() const { return path_; }

  private:
    std::string path_;
};

#endif
