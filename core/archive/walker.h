// SPDX-License-Identifier: MIT
// The one reader of .LSZ archives: it walks from member header to member header by the
// stored sizes alone and hands each member's data to its caller's sink. The library's
// extraction and every command of the archive tool run on it, so each rule of the format
// (signature, header layout, the 2 GiB limit, names, methods, CRC-32) is kept here once.
//
// How to use it. All state lives in one SqWalk record owned by the caller; the walker keeps
// no pointer to anything else and allocates nothing but the decoder's work area, through
// sys->alloc.
//
//   SqWalk walk;
//   SqOutcome begun = SqWalkBegin(&walk, sys, path);   // open, signature, work area
//   if (begun != SQ_OUTCOME_OK) { ...; SqWalkEnd(&walk); }  // always safe to call
//   while (SqWalkNext(&walk)) {
//       SqMember* m = &walk.member;     // header, position, first outcome
//       if (m->outcome != SQ_OUTCOME_OK) ...   // unsafe name or unknown method: refuse it
//       // skip: simply do not call SqWalkData; nothing of the data is read
//       SqOutcome o = SqWalkData(&walk, SQ_DATA_DECODE | SQ_CHECK_STORED_CRC, Sink, sinkParam);
//   }
//   // walk.outcome: how the archive ended (OK, HEADER_CUT_SHORT, DATA_CUT_SHORT,
//   // BEYOND_LIMIT, UNKNOWN_METHOD or READ_FAILED)
//   SqWalkEnd(&walk);                   // closes the archive, frees the work area
//
// - SqWalkBegin: CANNOT_OPEN (nothing is held), NOT_ARCHIVE or READ_FAILED while reading the
//   signature (the file stays open in walk.archive, positioned nowhere in particular, for a
//   caller that copies plain files), OUT_OF_MEMORY (file open), or OK.
// - SqWalkNext returns 1 with walk.member filled, or 0 at the end with walk.outcome set:
//   HEADER_CUT_SHORT for 1 to 50 bytes after the last member, DATA_CUT_SHORT when the file
//   ends inside the last member's data (whether or not they were read), BEYOND_LIMIT when a
//   size carries the next header past 2 GiB - 1, READ_FAILED, UNKNOWN_METHOD (below), or OK.
//   member.outcome is UNSAFE_NAME when the name is not a plain file name (the method is then
//   not looked at), UNKNOWN_METHOD when the method is neither 1 nor 2 (the walk ends after
//   this member, with walk.outcome UNKNOWN_METHOD), else OK.
// - SqWalkData may be called at most once per member, before the next SqWalkNext, and reads
//   from where SqWalkNext left walk.archive: the caller does not move it. It sets and
//   returns member.outcome: OK, READ_FAILED, WRITE_FAILED (the sink returned 0; it is not
//   called again for this member), DATA_CUT_SHORT, DECODER_FAILED (member.explodeResult
//   says how), CRC_MISMATCH (member.actualCrc beside header.storedCrc) or UNKNOWN_METHOD.
//   Modes: SQ_DATA_DECODE gives the member's file bytes (stored: copied; exploded: decoded,
//   the CRC-32 of the stored bytes checked); SQ_DATA_COPY gives the stored bytes as they lie
//   (the CRC-32 checked for exploded members). SQ_CHECK_STORED_CRC adds the check of a
//   stored member's CRC-32 where its storedCrc is not 0 (writers that leave it blank write 0).
//   A member of unknown method can still be copied. An exploded member is intact when its
//   stream decodes to its end marker and the CRC-32 of the bytes the decoder took matches,
//   as the library has always judged it. The sink gets the bytes in order, in pieces of at
//   most 4096, and returns 1, or 0 when it could not take them; a null sink discards them.
//   member.outputSize counts the bytes handed on. After the walk has moved on to the next
//   header, SqWalkData hands on nothing.
// - Nothing holds a whole member: data move in blocks of 2048 stored bytes.
// - The caller creates, names and finishes output files; CANNOT_CREATE and WRITE_FAILED are
//   in the same enum so that each caller reports them through one table of its own (the
//   library's texts, the tool's exit codes); SqOutcomeCause (and SqExplodeResultCause for
//   member.explodeResult) give a short English cause.
#ifndef CORE_ARCHIVE_WALKER_H
#define CORE_ARCHIVE_WALKER_H

#include <stdint.h>

#include "archive/archive.h"
#include "explode/explode.h"
#include "archive/sqsystem.h"
#include "base/io.h"
#include "archive/outcome.h"

#ifdef __cplusplus
extern "C" {
#endif

enum {
    SQ_DATA_DECODE = 0,     // the member's file bytes
    SQ_DATA_COPY = 1,       // the stored bytes as they lie in the archive
    SQ_CHECK_STORED_CRC = 2 // also check a stored member's non-zero storedCrc
};

typedef struct SqMember {
    MemberHeader header;    // as read; header.memberName is NUL-terminated unless UNSAFE_NAME
    uint32_t headerPos;     // offset of the header in the archive
    SqOutcome outcome;      // see above
    uint32_t explodeResult; // the decoder's result (EXPLODE_*), when it ran
    uint32_t actualCrc;     // CRC-32 of the stored bytes read, when one was computed
    uint32_t dataRead;      // stored bytes read from the archive
    uint64_t outputSize;    // bytes handed to the sink (counted also for a null sink)
} SqMember;

typedef struct SqWalk {
    SqSystem* sys;
    SqFile* archive;       // open from SqWalkBegin (unless CANNOT_OPEN) to SqWalkEnd
    ExplodeWorkArea* work; // allocated once per walk, reused for every exploded member
    SqMember member;       // the member SqWalkNext found last
    SqOutcome outcome;     // how the archive began, then how it ended
    uint32_t nextPos;      // header position after the current member; 0: none (limit)
    int ended;             // SqWalkNext has returned 0 or must do so next
    int dataTaken;         // SqWalkData ran for the current member
    // While SqWalkData runs: the sink and what the data handling has met.
    SqWriteFn sink;
    void* sinkParam;
    uint32_t remaining; // stored bytes not yet read
    uint32_t crc;       // running CRC-32 register
    int readFailed;
    int cutShort;
    int writeFailed;
} SqWalk;

SqOutcome SqWalkBegin(SqWalk* walk, SqSystem* sys, const char* archivePath);
int SqWalkNext(SqWalk* walk);
SqOutcome SqWalkData(SqWalk* walk, uint32_t mode, SqWriteFn sink, void* sinkParam);
// Frees the work area before the walk ends, for a caller that must release it before it
// closes its own files; SqWalkEnd then frees nothing more.
void SqWalkReleaseWorkArea(SqWalk* walk);
// Closes the archive, then frees the work area. Safe after any SqWalkBegin and repeated.
void SqWalkEnd(SqWalk* walk);

// The member's name as a C string, or null when its field holds no NUL (UNSAFE_NAME).
const char* SqMemberName(const SqMember* member);

#ifdef __cplusplus
}
#endif

#endif
