// SPDX-License-Identifier: MIT
// What became of an archive or of one of its members, as one type for every reader: the
// library's extraction turns it into a message box, the command-line tool into a message and
// an exit code, each with a table of its own. Here each outcome has one row in the table of
// English causes (outcome.cpp), which refuses to build while a row is missing.
#ifndef CORE_ARCHIVE_OUTCOME_H
#define CORE_ARCHIVE_OUTCOME_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef enum SqOutcome {
    SQ_OUTCOME_OK = 0,
    // Of the archive, when the walk begins.
    SQ_OUTCOME_CANNOT_OPEN,   // the archive file cannot be opened
    SQ_OUTCOME_NOT_ARCHIVE,   // it does not begin with the signature (it stays open)
    SQ_OUTCOME_OUT_OF_MEMORY, // the decoder's work area cannot be allocated
    // Of the archive or of a member: a read or seek of the archive failed.
    SQ_OUTCOME_READ_FAILED,
    // Of a member, found in its header.
    SQ_OUTCOME_UNSAFE_NAME,    // not a plain file name (could leave the destination)
    SQ_OUTCOME_UNKNOWN_METHOD, // neither stored nor exploded; the walk ends after it
    // Of a member, found in its data.
    SQ_OUTCOME_DECODER_FAILED, // the explode stream is damaged (the decoder's code travels)
    SQ_OUTCOME_CRC_MISMATCH,   // the stored bytes do not match storedCrc
    SQ_OUTCOME_DATA_CUT_SHORT, // the file ends before storedSize bytes of data (also said of
                               // the archive when it ends so after its last member)
    // Of the archive, when the walk ends.
    SQ_OUTCOME_HEADER_CUT_SHORT, // 1 to 50 bytes after the last member: too few for a header
    SQ_OUTCOME_BEYOND_LIMIT,     // a member's size carries the next header past 2 GiB - 1
    // Of a member's output, set by the caller that writes it.
    SQ_OUTCOME_CANNOT_CREATE, // the output file cannot be created
    SQ_OUTCOME_WRITE_FAILED,  // the output refused bytes (disk full, write error)
    // Of a file that is not an archive, where a caller would copy it but has no name for it.
    SQ_OUTCOME_NO_OUTPUT_NAME,
    SQ_OUTCOME_COUNT
} SqOutcome;

// A short English cause for the tool's messages, such as "CRC-32 mismatch".
const char* SqOutcomeCause(SqOutcome outcome);
// What a decoder result (EXPLODE_* code) says about the stream, such as "stream ends before
// its end marker".
const char* SqExplodeResultCause(uint32_t explodeResult);

#ifdef __cplusplus
}
#endif

#endif
