// SPDX-License-Identifier: MIT
// Single files in the platform's LZ packed format (such as MFC30.DL_) as lsz sees them: packed
// by `lsz c --lz`, and listed, tested and extracted as an archive of one member.
#ifndef TOOLS_LSZ_LZFILE_H
#define TOOLS_LSZ_LZFILE_H

#include <cstdint>
#include <ctime>
#include <string>
#include <vector>

#include "archive/sqsystem.h"
#include "lzformat/lzformat.h"
#include "lsz/options.h"

// 1 when the file starts with the LZ signature (it is then never read as an archive).
bool IsLzPackedFile(const std::string& path);

// A packed file expanded in memory.
struct LzFileContent {
    LzOutcome outcome = LZ_OK;
    int readError = 0; // errno when the file could not be opened or read
    LzHeader header = {};
    uint64_t packedSize = 0;
    std::vector<uint8_t> data; // never more than header.size
};

LzFileContent ExpandLzFile(const std::string& path);
// The same for a file of sys (an image's file, say). readError is EIO on a read failure.
LzFileContent ExpandLzFileFrom(SqSystem* sys, const std::string& path);
// The packed data of a file in memory; packed bytes go to *out.
LzOutcome PackLzBytes(const std::vector<uint8_t>& data, uint8_t lastChar,
                      std::vector<uint8_t>* out);

// The member name a packed file stands for: nameOverride when given, else the packed file's
// base name with its last '_' replaced by the header's last character.
std::string LzMemberName(const std::string& path, const LzFileContent& content,
                         const std::string& nameOverride);

// An LZ packed file as a listing shows it; problems are reported as they are found.
struct LzListing {
    LzFileContent content;
    std::string name;
    uint32_t crc = 0; // CRC-32 of the unpacked bytes
    time_t mtime = 0; // the packed file's
};
LzListing DescribeLzFile(const std::string& path, const std::string& nameOverride);
int LzExitCode(const LzFileContent& content);

// The commands on LZ files; each returns an lsz exit code.
int PackLzFileCommand(const std::string& packedPath, const std::string& file, bool quiet);
int TestLzFile(const std::string& path, const LszOptions& o);
int ExtractLzFile(const std::string& path, const LszOptions& o, ExistingFiles* existing);

#endif
