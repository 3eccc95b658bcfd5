// SPDX-License-Identifier: MIT
// Whole small files read through an I/O table, for media whose files are not in a directory
// (an image's). Each reads in blocks; only the result is kept.
#ifndef TOOLS_LSZ_IMAGE_MEDIUM_FILES_H
#define TOOLS_LSZ_IMAGE_MEDIUM_FILES_H

#include <string>
#include <vector>

#include <cstdint>

#include "archive/sqsystem.h"

// Reads the file path of sys whole into *data (at most limit bytes: a larger file is an
// error). False with *err.
bool ReadWholeFile(SqSystem* sys, const std::string& path, uint64_t limit,
                   std::vector<uint8_t>* data, std::string* err);

// A LineReader source over a file of sys (see listfile.h): source is a SystemFileSource.
int32_t ReadLinesFrom(void* source, void* buffer, uint32_t size);
struct SystemFileSource {
    SqSystem* sys;
    SqFile* file;
};

#endif
