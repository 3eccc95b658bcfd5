// SPDX-License-Identifier: MIT
// Fuzz target for disk images: any bytes, taken as an image, must open or be refused with a
// cause; every file the image layer lists must read to at most the image's size in reads that
// never return more than asked; and checking the image as a
// medium (lsz stage --test) must end with one of lsz's exit codes, a fault counted for every
// message and nothing written.
//
// Input layout:
//   byte 0     bits 0-1: --partition (0: the first FAT partition); bit 2: read size 1 (else
//              64 KB), so that reads cut at every byte are tried too
//   the rest   the image
#include <cstdio>
#include <string>
#include <unistd.h>
#include <vector>

#include "lsz/exit_codes.h"
#include "fuzz_check.h"
#include "lsz/image/medium_image.h"
#include "lsz/image/stage_report.h"
#include "lsz/cmd/media.h"

namespace {

// The image layer reads a file: the input goes to one of this process's own.
std::string ImagePath() {
    static std::string path =
        (std::getenv("TMPDIR") ? std::string(std::getenv("TMPDIR")) : std::string("/tmp")) +
        "/lsz_image_fuzz_" + std::to_string(getpid()) + ".img";
    return path;
}

void ReadAll(MediumImage* image, const std::string& path, uint32_t piece, uint64_t imageSize) {
    SqSystem* sys = image->System();
    SqFile* f = sys->openRead(sys, path.c_str());
    if (f == nullptr)
        return;
    std::vector<uint8_t> buffer(piece);
    uint64_t total = 0;
    for (int guard = 0; guard < 1 << 20; ++guard) {
        int32_t n = sys->read(sys, f, buffer.data(), piece);
        FUZZ_CHECK(n >= -1 && n <= static_cast<int32_t>(piece));
        if (n <= 0)
            break;
        total += static_cast<uint64_t>(n);
    }
    FUZZ_CHECK(total <= imageSize);
    sys->close(sys, f);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1)
        return 0;
    ImageOpenOptions options;
    options.partition = data[0] & 3;
    uint32_t piece = (data[0] & 4) ? 1 : 65536;
    std::string path = ImagePath();
    FILE* out = std::fopen(path.c_str(), "wb");
    FUZZ_CHECK(out != nullptr);
    FUZZ_CHECK(std::fwrite(data + 1, 1, size - 1, out) == size - 1);
    std::fclose(out);
    uint64_t imageSize = size - 1;

    std::string err;
    std::unique_ptr<MediumImage> image = OpenMediumImage(path, options, &err);
    if (image == nullptr) {
        FUZZ_CHECK(!err.empty());
    } else {
        // Every file of the root and of the medium's folder, read whole.
        for (const std::string& folder : {std::string(), image->Folder()}) {
            std::vector<ImageEntry> entries;
            if (!image->List(folder, &entries, &err))
                continue;
            for (const ImageEntry& e : entries) {
                FUZZ_CHECK(!e.name.empty() && e.name.find('/') == std::string::npos);
                if (!e.dir)
                    ReadAll(image.get(), folder.empty() ? e.name : folder + "/" + e.name, piece,
                            imageSize);
            }
        }
        image.reset();
    }

    StageOptions stage;
    stage.medium = path;
    stage.test = true;
    stage.quiet = true;
    stage.partition = options.partition;
    stage.inProcess = true; // the fuzzer sees the coverage of its own process only
    StageReport report;
    stage.report = &report;
    int code = RunStage(stage);
    FUZZ_CHECK(code == LSZ_EXIT_OK || code == LSZ_EXIT_MEMBER_FAILED || code == LSZ_EXIT_IO);
    FUZZ_CHECK(code == report.exitCode);
    if (code != LSZ_EXIT_IO)
        FUZZ_CHECK(static_cast<size_t>(report.faults) == report.messages.size());
    FUZZ_CHECK((code == LSZ_EXIT_OK) == report.messages.empty());
    unlink(path.c_str());
    return 0;
}
