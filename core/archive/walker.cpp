// SPDX-License-Identifier: MIT
#include "archive/walker.h"

#include "archive/crc32.h"
#include "base/text.h"

enum { COPY_BLOCK_SIZE = 2048 };

// Reads until size bytes are in or the file ends. Returns the count, or -1 when a read
// fails: a header that cannot be read is not a short header.
static int32_t ReadFully(SqSystem* sys, SqFile* file, uint8_t* buffer, uint32_t size) {
    uint32_t total = 0;
    while (total < size) {
        int32_t n = sys->read(sys, file, buffer + total, size - total);
        if (n < 0)
            return -1;
        if (n == 0)
            break;
        total += (uint32_t)n;
    }
    return (int32_t)total;
}

static SqOutcome EndWith(SqWalk* walk, SqOutcome outcome) {
    walk->outcome = outcome;
    walk->ended = 1;
    return outcome;
}

static SqOutcome CheckSignature(SqWalk* walk) {
    uint8_t signature[SQ_SIGNATURE_SIZE];
    if (!walk->sys->seek(walk->sys, walk->archive, 0))
        return SQ_OUTCOME_READ_FAILED;
    int32_t n = ReadFully(walk->sys, walk->archive, signature, SQ_SIGNATURE_SIZE);
    if (n < 0)
        return SQ_OUTCOME_READ_FAILED;
    return IsArchiveSignature(signature, (uint32_t)n) ? SQ_OUTCOME_OK : SQ_OUTCOME_NOT_ARCHIVE;
}

SqOutcome SqWalkBegin(SqWalk* walk, SqSystem* sys, const char* archivePath) {
    // Cleared whole, so that no field is left to whatever the caller's record held.
    ClearBytes(walk, sizeof *walk);
    walk->sys = sys;
    walk->outcome = SQ_OUTCOME_OK;
    walk->nextPos = SQ_SIGNATURE_SIZE;
    walk->dataTaken = 1;
    walk->archive = sys->openRead(sys, archivePath);
    if (!walk->archive)
        return EndWith(walk, SQ_OUTCOME_CANNOT_OPEN);
    SqOutcome signature = CheckSignature(walk);
    if (signature != SQ_OUTCOME_OK)
        return EndWith(walk, signature);
    // Once per walk, before the first header: every exploded member reuses it.
    walk->work = (ExplodeWorkArea*)sys->alloc(sys, sizeof(ExplodeWorkArea));
    if (!walk->work)
        return EndWith(walk, SQ_OUTCOME_OUT_OF_MEMORY);
    return SQ_OUTCOME_OK;
}

// The first refusal a header earns. The name comes first: a member that cannot be named is
// never looked at further, so an unsafe name with a bad method does not end the walk.
static SqOutcome CheckHeader(const MemberHeader* header) {
    if (!IsPlainMemberName(header->memberName))
        return SQ_OUTCOME_UNSAFE_NAME;
    if (header->method != SQ_METHOD_STORED && header->method != SQ_METHOD_EXPLODED)
        return SQ_OUTCOME_UNKNOWN_METHOD;
    return SQ_OUTCOME_OK;
}

// Nothing follows the last member: the archive ends well only if the file reaches the end of
// that member's data. Looking once here tells a walker that skipped the data, too, that the
// file was cut inside them.
static SqOutcome CheckFileReaches(SqWalk* walk, uint32_t end) {
    uint8_t last;
    if (end <= SQ_SIGNATURE_SIZE)
        return SQ_OUTCOME_OK; // the signature has been read
    if (!walk->sys->seek(walk->sys, walk->archive, end - 1))
        return SQ_OUTCOME_READ_FAILED;
    int32_t n = walk->sys->read(walk->sys, walk->archive, &last, 1);
    return n < 0 ? SQ_OUTCOME_READ_FAILED : n == 0 ? SQ_OUTCOME_DATA_CUT_SHORT : SQ_OUTCOME_OK;
}

int SqWalkNext(SqWalk* walk) {
    // Once the walk moves on, the file is no longer where the last member's data begin.
    walk->dataTaken = 1;
    if (walk->ended)
        return 0;
    // Offsets are signed 32-bit: a size that carried the walk past that range (or wrapped it)
    // ends the archive, so no header can send the reader backwards.
    if (walk->nextPos == 0) {
        EndWith(walk, SQ_OUTCOME_BEYOND_LIMIT);
        return 0;
    }
    SqSystem* sys = walk->sys;
    uint32_t headerPos = walk->nextPos;
    uint8_t raw[SQ_HEADER_SIZE];
    if (!sys->seek(sys, walk->archive, headerPos)) {
        EndWith(walk, SQ_OUTCOME_READ_FAILED);
        return 0;
    }
    int32_t n = ReadFully(sys, walk->archive, raw, SQ_HEADER_SIZE);
    if (n != SQ_HEADER_SIZE) {
        EndWith(walk, n < 0    ? SQ_OUTCOME_READ_FAILED
                      : n == 0 ? CheckFileReaches(walk, headerPos)
                               : SQ_OUTCOME_HEADER_CUT_SHORT);
        return 0;
    }
    SqMember* member = &walk->member;
    ClearBytes(member, sizeof *member);
    ParseMemberHeader(raw, &member->header);
    member->headerPos = headerPos;
    member->outcome = CheckHeader(&member->header);
    walk->nextPos = NextHeaderPos(headerPos, member->header.storedSize);
    walk->dataTaken = 0;
    // An unknown method means the archive holds something this reader cannot know the
    // rules of: nothing after it is trusted.
    if (member->outcome == SQ_OUTCOME_UNKNOWN_METHOD)
        EndWith(walk, SQ_OUTCOME_UNKNOWN_METHOD);
    return 1;
}

// Hands output to the sink until it fails once; after that the member's bytes are dropped.
static void Deliver(SqWalk* walk, const uint8_t* data, uint32_t size) {
    if (walk->writeFailed || size == 0)
        return;
    walk->member.outputSize += size;
    if (walk->sink && !walk->sink(walk->sinkParam, data, size))
        walk->writeFailed = 1;
}

// Copies the stored bytes one block at a time; stops at a failed read or write or at the
// end of the file.
static void CopyData(SqWalk* walk) {
    SqSystem* sys = walk->sys;
    uint8_t block[COPY_BLOCK_SIZE];
    while (walk->remaining > 0 && !walk->writeFailed) {
        uint32_t want =
            walk->remaining < COPY_BLOCK_SIZE ? walk->remaining : (uint32_t)COPY_BLOCK_SIZE;
        int32_t got = sys->read(sys, walk->archive, block, want);
        if (got < 0) {
            walk->readFailed = 1;
            return;
        }
        if (got == 0) {
            walk->cutShort = 1;
            return;
        }
        walk->crc = UpdateCrc32(block, (uint32_t)got, walk->crc);
        walk->member.dataRead += (uint32_t)got;
        walk->remaining -= (uint32_t)got;
        Deliver(walk, block, (uint32_t)got);
    }
}

// The decoder pulls the member's stored bytes through here; the CRC-32 covers exactly the
// bytes it was given. A request is counted off as asked, as the decoder sees the input end
// either way.
static uint32_t ReadForDecoder(uint8_t* buffer, uint32_t* size, void* param) {
    SqWalk* walk = (SqWalk*)param;
    if (*size > walk->remaining)
        *size = walk->remaining;
    walk->remaining -= *size;
    if (*size == 0)
        return 0;
    int32_t got = walk->sys->read(walk->sys, walk->archive, buffer, *size);
    if (got < 0) {
        walk->readFailed = 1;
        return 0;
    }
    if ((uint32_t)got < *size)
        walk->cutShort = 1;
    walk->crc = UpdateCrc32(buffer, (uint32_t)got, walk->crc);
    walk->member.dataRead += (uint32_t)got;
    return (uint32_t)got;
}

static void WriteFromDecoder(uint8_t* buffer, uint32_t* size, void* param) {
    Deliver((SqWalk*)param, buffer, *size);
}

// A stream that decoded to its end marker with the right CRC-32 is intact, whatever else
// the reading met; otherwise the most telling cause is named.
static SqOutcome ExplodeData(SqWalk* walk) {
    SqMember* member = &walk->member;
    if (!walk->work)
        return SQ_OUTCOME_OUT_OF_MEMORY;
    member->explodeResult = explode(ReadForDecoder, WriteFromDecoder, walk->work, walk);
    member->actualCrc = ~walk->crc;
    int intact =
        member->explodeResult == EXPLODE_OK && member->actualCrc == member->header.storedCrc;
    if (walk->writeFailed)
        return SQ_OUTCOME_WRITE_FAILED;
    if (intact)
        return SQ_OUTCOME_OK;
    if (walk->readFailed)
        return SQ_OUTCOME_READ_FAILED;
    if (walk->cutShort)
        return SQ_OUTCOME_DATA_CUT_SHORT;
    if (member->explodeResult != EXPLODE_OK)
        return SQ_OUTCOME_DECODER_FAILED;
    return SQ_OUTCOME_CRC_MISMATCH;
}

static SqOutcome CopyAndCheck(SqWalk* walk, int checkCrc) {
    SqMember* member = &walk->member;
    CopyData(walk);
    member->actualCrc = ~walk->crc;
    if (walk->readFailed)
        return SQ_OUTCOME_READ_FAILED;
    if (walk->writeFailed)
        return SQ_OUTCOME_WRITE_FAILED;
    if (walk->cutShort)
        return SQ_OUTCOME_DATA_CUT_SHORT;
    if (checkCrc && member->actualCrc != member->header.storedCrc)
        return SQ_OUTCOME_CRC_MISMATCH;
    return SQ_OUTCOME_OK;
}

SqOutcome SqWalkData(SqWalk* walk, uint32_t mode, SqWriteFn sink, void* sinkParam) {
    SqMember* member = &walk->member;
    if (walk->dataTaken)
        return member->outcome;
    walk->dataTaken = 1;
    walk->sink = sink;
    walk->sinkParam = sinkParam;
    walk->remaining = member->header.storedSize;
    walk->crc = 0xFFFFFFFFu;
    walk->readFailed = 0;
    walk->cutShort = 0;
    walk->writeFailed = 0;
    uint16_t method = member->header.method;
    // Writers that do not fill in a stored member's CRC-32 leave it 0, so only a non-zero
    // one is held against the data.
    int storedCrcAsked = (mode & SQ_CHECK_STORED_CRC) && member->header.storedCrc != 0;
    if (mode & SQ_DATA_COPY)
        member->outcome = CopyAndCheck(walk, method == SQ_METHOD_EXPLODED || storedCrcAsked);
    else if (method == SQ_METHOD_EXPLODED)
        member->outcome = ExplodeData(walk);
    else if (method == SQ_METHOD_STORED)
        member->outcome = CopyAndCheck(walk, storedCrcAsked);
    else
        member->outcome = SQ_OUTCOME_UNKNOWN_METHOD;
    walk->sink = 0;
    walk->sinkParam = 0;
    return member->outcome;
}

void SqWalkReleaseWorkArea(SqWalk* walk) {
    if (walk->work)
        walk->sys->free(walk->sys, walk->work);
    walk->work = 0;
}

void SqWalkEnd(SqWalk* walk) {
    if (walk->archive)
        walk->sys->close(walk->sys, walk->archive);
    walk->archive = 0;
    SqWalkReleaseWorkArea(walk);
    walk->ended = 1;
}

const char* SqMemberName(const SqMember* member) {
    for (uint32_t i = 0; i < SQ_NAME_FIELD_SIZE; ++i)
        if (member->header.memberName[i] == '\0')
            return member->header.memberName;
    return 0;
}
