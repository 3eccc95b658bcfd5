// SPDX-License-Identifier: MIT
#include "archive/extract.h"

#include "archive/archive.h"
#include "archive/walker.h"
#include "base/paths.h"
#include "base/text.h"

enum { COPY_BLOCK_SIZE = 2048 };

// State of one extraction call: the walk over the archive and the output file being written.
typedef struct ExtractContext {
    SqSystem* sys;
    SqWalk walk;
    SqFile* outputFile;
    int writeFailed; // an output write failed since the output file was opened
} ExtractContext;

// A name joined to its directory. An empty name names no file here, unlike the joiner's
// rule, so that an empty alternate name is refused instead of naming the directory.
static int MakePath(char* out, const char* dir, const char* name) {
    return (dir[0] == 0 || name[0] != 0) && JoinPath(out, dir, name) != 0;
}

int ApplyArchiveExtension(char* path) {
    uint32_t length = (uint32_t)TextLength(path);
    uint32_t dot = length;
    for (uint32_t i = 0; i < length; ++i)
        if (path[i] == '.')
            dot = i;
    if (dot < length && length - dot <= 4)
        return 1;
    static const char kSuffix[] = ".LSZ";
    if (length + sizeof(kSuffix) - 1 >= SQ_PATH_SIZE)
        return 0;
    for (uint32_t i = 0; i < sizeof(kSuffix); ++i)
        path[length + i] = kSuffix[i];
    return 1;
}

static int CreateOutputFile(ExtractContext* ctx, const char* path) {
    ctx->writeFailed = 0;
    ctx->outputFile = ctx->sys->openOutput(ctx->sys, path);
    return ctx->outputFile != 0;
}

// Cuts what an earlier, longer file left behind the new content; the file stays open. A
// failed cut counts as a failed write: the file would not hold what the member holds.
static void FinishOutputFile(ExtractContext* ctx) {
    if (!ctx->sys->truncate(ctx->sys, ctx->outputFile))
        ctx->writeFailed = 1;
}

static void CloseOutputFile(ExtractContext* ctx) {
    ctx->sys->close(ctx->sys, ctx->outputFile);
    ctx->outputFile = 0;
}

// The walker's sink: the member's bytes go into the open output file.
static int WriteOutput(void* param, const void* data, uint32_t size) {
    ExtractContext* ctx = (ExtractContext*)param;
    if (!ctx->sys->write(ctx->sys, ctx->outputFile, data, size))
        ctx->writeFailed = 1;
    return !ctx->writeFailed;
}

// Reports an outcome the way the library always has: an output file that cannot be made is
// named, every other failure names the archive. Returns 0, the result of a call that such a
// message ends.
static int32_t Report(ExtractContext* ctx, SqOutcome outcome, const char* archivePath,
                      const char* outputPath) {
    const char* subject = outcome == SQ_OUTCOME_CANNOT_CREATE ? outputPath : archivePath;
    ctx->sys->report(ctx->sys, outcome, subject);
    return 0;
}

// Ends the walk at the end of the archive (OK: result 1) or at an output file that cannot be
// made: the archive is closed and the work area released before the message, so nothing is
// held open while the user reads it.
static int32_t EndWalk(ExtractContext* ctx, SqOutcome outcome, const char* outputPath) {
    SqWalkEnd(&ctx->walk);
    return outcome == SQ_OUTCOME_OK ? 1 : Report(ctx, outcome, 0, outputPath);
}

// A member of unknown method ends the call: it is reported while its output file is still
// open, as a member that fails its check is; then everything is released.
static int32_t StopAtUnknownMethod(ExtractContext* ctx, const char* archivePath) {
    Report(ctx, SQ_OUTCOME_UNKNOWN_METHOD, archivePath, 0);
    SqWalkReleaseWorkArea(&ctx->walk);
    CloseOutputFile(ctx);
    SqWalkEnd(&ctx->walk);
    return 0;
}

// Writes one member into its open output file and reports it when it is not what the
// archive promised; the file keeps what was written and gets its stored time either way.
static void ExtractMember(ExtractContext* ctx, const char* archivePath) {
    SqOutcome outcome = SqWalkData(&ctx->walk, SQ_DATA_DECODE, WriteOutput, ctx);
    FinishOutputFile(ctx);
    if (outcome == SQ_OUTCOME_OK && ctx->writeFailed)
        outcome = SQ_OUTCOME_WRITE_FAILED;
    if (outcome != SQ_OUTCOME_OK)
        Report(ctx, outcome, archivePath, 0);
    const MemberHeader* header = &ctx->walk.member.header;
    ctx->sys->setDosTime(ctx->sys, ctx->outputFile, header->dosDate, header->dosTime);
    CloseOutputFile(ctx);
}

// Walks the members and ends the call: closes the archive and releases the work area on
// every way out. How the archive ends (trailing bytes, the 2 GiB limit, a failed read) is
// no failure here: as ever, the archive simply has no more members.
static int32_t WalkArchive(ExtractContext* ctx, const char* archivePath, const char* destDir) {
    char outputPath[SQ_PATH_SIZE];
    while (SqWalkNext(&ctx->walk)) {
        const SqMember* member = &ctx->walk.member;
        // A name that is not a plain file name could reach outside destDir or open a
        // device: such a member is refused and skipped.
        if (member->outcome == SQ_OUTCOME_UNSAFE_NAME) {
            Report(ctx, member->outcome, archivePath, 0);
            continue;
        }
        const char* name = member->header.memberName;
        if (!MakePath(outputPath, destDir, name))
            return EndWalk(ctx, SQ_OUTCOME_CANNOT_CREATE, name);
        if (!CreateOutputFile(ctx, outputPath))
            return EndWalk(ctx, SQ_OUTCOME_CANNOT_CREATE, outputPath);
        if (member->outcome == SQ_OUTCOME_UNKNOWN_METHOD)
            return StopAtUnknownMethod(ctx, archivePath);
        ExtractMember(ctx, archivePath);
    }
    return EndWalk(ctx, SQ_OUTCOME_OK, 0);
}

// Copies the rest of the source from its current position to the output file. Returns 1
// when the source's end was reached, 0 when a read failed. Stops early at a failed write,
// which writeFailed records.
static int CopyToEnd(ExtractContext* ctx) {
    uint8_t block[COPY_BLOCK_SIZE];
    while (!ctx->writeFailed) {
        int32_t got = ctx->sys->read(ctx->sys, ctx->walk.archive, block, COPY_BLOCK_SIZE);
        if (got <= 0)
            return got == 0;
        WriteOutput(ctx, block, (uint32_t)got);
    }
    return 1;
}

// Ends plain-copy mode: the source is closed before the message, if any.
static int32_t EndPlainCopy(ExtractContext* ctx, SqOutcome outcome, const char* archivePath,
                            const char* outputPath) {
    SqWalkEnd(&ctx->walk);
    return outcome == SQ_OUTCOME_OK ? 1 : Report(ctx, outcome, archivePath, outputPath);
}

static int32_t CopyPlainFile(ExtractContext* ctx, const char* archivePath, const char* destDir,
                             const char* altName) {
    char outputPath[SQ_PATH_SIZE];
    // Without an alternate name there is nowhere to copy a file that is not an archive.
    if (!altName)
        return EndPlainCopy(ctx, SQ_OUTCOME_NO_OUTPUT_NAME, archivePath, 0);
    if (!MakePath(outputPath, destDir, altName))
        return EndPlainCopy(ctx, SQ_OUTCOME_CANNOT_CREATE, archivePath, altName);
    if (!CreateOutputFile(ctx, outputPath))
        return EndPlainCopy(ctx, SQ_OUTCOME_CANNOT_CREATE, archivePath, outputPath);
    // The signature test has read up to six bytes: the copy starts again at the first.
    int complete = ctx->sys->seek(ctx->sys, ctx->walk.archive, 0) && CopyToEnd(ctx);
    FinishOutputFile(ctx);
    SqOutcome outcome = !complete          ? SQ_OUTCOME_READ_FAILED
                        : ctx->writeFailed ? SQ_OUTCOME_WRITE_FAILED
                                           : SQ_OUTCOME_OK;
    CloseOutputFile(ctx);
    return EndPlainCopy(ctx, outcome, archivePath, 0);
}

int32_t SqExtract(SqSystem* sys, const char* sourceDir, const char* destDir, const char* fileName,
                  const char* altName) {
    char archivePath[SQ_PATH_SIZE];
    ExtractContext ctx;
    ctx.sys = sys;
    ctx.outputFile = 0;
    ctx.writeFailed = 0;
    // A path that does not fit is never cut into another path: the source cannot be named.
    if (!MakePath(archivePath, sourceDir, fileName) || !ApplyArchiveExtension(archivePath)) {
        sys->report(sys, SQ_OUTCOME_CANNOT_OPEN, fileName);
        return 0;
    }
    // Each way out closes the source itself, at the point its order requires.
    switch (SqWalkBegin(&ctx.walk, sys, archivePath)) {
    case SQ_OUTCOME_OK:
        return WalkArchive(&ctx, archivePath, destDir);
    case SQ_OUTCOME_CANNOT_OPEN:
        return Report(&ctx, SQ_OUTCOME_CANNOT_OPEN, archivePath, 0);
    case SQ_OUTCOME_OUT_OF_MEMORY:
        Report(&ctx, SQ_OUTCOME_OUT_OF_MEMORY, archivePath, 0);
        SqWalkEnd(&ctx.walk);
        return 0;
    default: // no signature, or it could not be read: a plain file
        return CopyPlainFile(&ctx, archivePath, destDir, altName);
    }
}
