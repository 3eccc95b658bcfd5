// SPDX-License-Identifier: MIT
// The build without image support (the Windows one: The Sleuth Kit does not cross-build):
// every medium is a directory.
#include <cstdio>

#include "lsz/diagnostics.h"
#include "lsz/exit_codes.h"
#include "lsz/image/image_writer.h"
#include "lsz/image/isolated.h"
#include "lsz/image/medium_image.h"

// Stands in for the image layer when lsz is built without image support. The capability checks say
// no, and opening an image, writing one or making a scratch folder fails with one fixed message.
// IsImageOutput still recognises an image output by any nonzero floppy size or by its extension,
// folded to lower case so OUT.ISO counts. RunStageIsolated runs the stage in this process. Outside
// Windows, ForkGate hands every caller the same function-local shared mutex, created on first use.
bool ImagesSupported() {
    return false;
}

bool LooksLikeImage(const std::string&) {
    return false;
}

std::unique_ptr<MediumImage> OpenMediumImage(const std::string&, const ImageOpenOptions&,
                                             std::string* err) {
    *err = "disk images are not supported in this build of lsz";
    return nullptr;
}

bool IsImageOutput(const std::string& output, int floppyKilobytes) {
    size_t dot = output.rfind('.');
    std::string ext = dot == std::string::npos ? "" : output.substr(dot);
    for (char& c : ext)
        c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    return floppyKilobytes != 0 || ext == ".iso" || ext == ".img" || ext == ".ima" || ext == ".vfd";
}

int WriteMediumImage(const std::string&, const std::string& output, int, const std::string&,
                     const time_t*, bool) {
    ComplainArchive(output, "disk images are not supported in this build of lsz");
    return LSZ_EXIT_IO;
}

ScratchFolder::~ScratchFolder() {}

bool ScratchFolder::Make(std::string* err) {
    *err = "disk images are not supported in this build of lsz";
    return false;
}

int RunStageIsolated(const StageOptions& o) {
    StageOptions inner = o;
    inner.inProcess = true;
    return RunStage(inner);
}

#ifndef _WIN32
std::shared_mutex& ForkGate() {
    static std::shared_mutex gate;
    return gate;
}
#endif
