// SPDX-License-Identifier: MIT
// The one shape of the byte procedures that the core's readers and writers take from their
// callers: the list-file reader's source, the LZ expander's source and sink, the member
// walker's sink. The caller's own record always comes first. (The decoder keeps the callback
// contract it has always had; SqSystem is the platform's file table, not a stream.)
#ifndef CORE_BASE_IO_H
#define CORE_BASE_IO_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// Reads up to size bytes into buffer. Returns the count, 0 at the end of the data, or a
// negative value when the read failed.
typedef int32_t (*SqReadFn)(void* param, void* buffer, uint32_t size);

// Takes size bytes. Returns 1 when all were taken, 0 when they could not be (a failed write).
typedef int (*SqWriteFn)(void* param, const void* data, uint32_t size);

#ifdef __cplusplus
}
#endif

#endif
