// SPDX-License-Identifier: MIT
// Single files in the platform's LZ packed format (such as MFC30.DL_) as lsz makes them:
// `lsz c --lz`, and the MFC run-time that `lsz media` puts on a medium. Reading them is the
// member stream's (an LZ packed file is an archive of one member there).
#ifndef TOOLS_LSZ_CMD_PACK_LZ_H
#define TOOLS_LSZ_CMD_PACK_LZ_H

#include <cstdint>
#include <string>
#include <vector>

#include "lzformat/lzformat.h"

// The packed data of a file in memory; packed bytes go to *out.
LzOutcome PackLzBytes(const std::vector<uint8_t>& data, uint8_t lastChar,
                      std::vector<uint8_t>* out);

// `lsz c --lz PACKED FILE`: packs FILE into PACKED, replacing it only once complete. Returns
// an lsz exit code.
int PackLzFileCommand(const std::string& packedPath, const std::string& file, bool quiet);

#endif
