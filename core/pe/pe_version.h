// SPDX-License-Identifier: MIT
// The file version of a Windows program or library, read from its version resource, so that
// lsz can say which system libraries a medium's setup would install or keep.
#ifndef CORE_PE_PE_VERSION_H
#define CORE_PE_PE_VERSION_H

#include <cstdint>
#include <vector>

// The most significant half of the file version (major << 16 | minor) from the fixed version
// record of the first version resource. False when the bytes are no PE file or carry none.
bool ReadFileVersionMS(const std::vector<uint8_t>& file, uint32_t* versionMS);

#endif
