// SPDX-License-Identifier: MIT
// The library's version and the words for its statuses.
#include "archive/outcome.h"
#include "sq.h"

// These assertions tie the status numbers to the core's outcome enum: SQ_OK through
// SQ_NO_OUTPUT_NAME must equal the outcomes one for one. sq_strerror relies on this when it casts
// a status straight to SqOutcome.
static_assert(static_cast<int>(SQ_OUTCOME_COUNT) == SQ_NO_OUTPUT_NAME + 1,
              "the first statuses are the core's outcomes, in their order");
static_assert(static_cast<int>(SQ_OUTCOME_DECODER_FAILED) == SQ_DAMAGED_DATA &&
                  static_cast<int>(SQ_OUTCOME_WRITE_FAILED) == SQ_WRITE_FAILED,
              "the first statuses are the core's outcomes, in their order");

extern "C" SQ_API const char* sq_version(void) {
    return SQ_VERSION_TEXT;
}

extern "C" SQ_API const char* sq_strerror(int status) {
    // A status in the outcome range reuses the core's own cause text, so the library and the core
    // use the same words. Only the statuses the API adds get their own text in the switch below.
    if (status >= SQ_OK && status <= SQ_NO_OUTPUT_NAME)
        return SqOutcomeCause(static_cast<SqOutcome>(status));
    switch (status) {
    case SQ_END:
        return "no more members";
    case SQ_INVALID_ARGUMENT:
        return "invalid argument";
    case SQ_BAD_HANDLE:
        return "not an open handle";
    case SQ_VERSION_MISMATCH:
        return "a record of another size or API version";
    case SQ_BAD_NAME:
        return "the name cannot become a file";
    case SQ_EXISTS:
        return "the file exists";
    case SQ_NO_MEMBER:
        return "no current member";
    case SQ_TOO_BIG:
        return "more than the format can hold";
    default:
        return "unknown status";
    }
}
