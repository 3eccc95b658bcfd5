// SPDX-License-Identifier: MIT
#include "setup/decisions.h"

#include "base/paths.h"
#include "base/text.h"

// Pure decisions of the bootstrap, each a function of plain numbers or texts with no shared state:
// processor, platform and drive filters, a free-space test done in 64 bits, the mapping of LZ
// service results to failure kinds, the version comparison for replacing an installed library, a
// bounded "%s" formatter, and the building of the second stage's application name and command line
// into fixed 256-byte buffers. None calls the platform; the caller passes in the values it read.
int ProcessorQualifies(uint32_t processorType) {
    return processorType == 386 || processorType == 486 || processorType == 586;
}

int PlatformQualifies(uint32_t platformId, uint32_t major, uint32_t minor) {
    // Any version of platform 1 qualifies; for platform 2 the minor is compared as a number, so
    // 3.51 passes through 51 >= 5 while 3.4 fails.
    if (platformId == 1)
        return 1;
    if (platformId == 2)
        return major > 3 || (major == 3 && minor >= 5);
    return 0;
}

int DriveTypeIsCandidate(uint32_t driveType) {
    return driveType != 0 && driveType != 1 && driveType != 5;
}

int StagingSpaceRoot(const char* path, char* root) {
    char letter = UpperAscii(path[0]);
    if (letter < 'A' || letter > 'Z')
        return 0;
    // Up to three characters ("c:" or "c:\") the root is built; a longer path gives its own second
    // and third characters, so "d:\temp\x" yields "D:\".
    if (TextLength(path) <= 3) {
        root[0] = letter;
        root[1] = ':';
        root[2] = '\\';
    } else {
        root[0] = letter;
        root[1] = path[1];
        root[2] = path[2];
    }
    root[3] = 0;
    return 1;
}

int HasMoreSpaceThan(uint32_t freeClusters, uint32_t sectorsPerCluster, uint32_t bytesPerSector,
                     int32_t requiredBytes) {
    // Widened before multiplying: 0x80000000 clusters of 2 sectors would wrap to 0 in 32 bits.
    uint64_t freeBytes = static_cast<uint64_t>(freeClusters) * sectorsPerCluster;
    freeBytes *= bytesPerSector;
    // A negative requirement passes even on a drive with no free bytes.
    if (requiredBytes < 0)
        return 1;
    return freeBytes > static_cast<uint64_t>(requiredBytes);
}

LzFailure LzOpenFailure(int32_t openResult) {
    if (openResult >= 0)
        return LZ_FAILURE_NONE;
    // Every negative open result other than -5 counts as a bad source.
    return openResult == -5 ? LZ_FAILURE_NO_MEMORY : LZ_FAILURE_BAD_SOURCE;
}

LzFailure LzCopyFailure(int32_t copyResult) {
    switch (copyResult) {
    case -2:
        return LZ_FAILURE_BAD_TARGET;
    case -3:
        return LZ_FAILURE_BAD_FORMAT;
    case -4:
        return LZ_FAILURE_WRITE;
    case -6:
        return LZ_FAILURE_LOCK;
    default:
        // Non-negative results are the unpacked size; -1, -5 and any other unlisted negative value
        // are OTHER.
        return copyResult < 0 ? LZ_FAILURE_OTHER : LZ_FAILURE_NONE;
    }
}

int VersionBlockUsable(uint32_t blockLength) {
    // VS_FIXEDFILEINFO: thirteen 32-bit fields.
    return blockLength >= 13 * 4;
}

int DecideReplacement(int installedExists, int installedHasVersion, uint32_t installedVersion,
                      int newHasVersion, uint32_t newVersion) {
    if (!installedExists || !installedHasVersion)
        return 1;
    // A new library without a version is taken as 0.0, so it never replaces an installed one that
    // has a version.
    if (!newHasVersion)
        newVersion = 0;
    uint32_t installedMajor = installedVersion >> 16;
    uint32_t newMajor = newVersion >> 16;
    // Majors decide first: installed 3.0 (0x00030000) against new 2.10 (0x0002000A) compares 3
    // with 2 and keeps the installed one.
    if (installedMajor != newMajor)
        return installedMajor < newMajor;
    return (installedVersion & 0xFFFF) < (newVersion & 0xFFFF);
}

int FormatText(char* out, int size, const char* format, const char* arg) {
    out[0] = 0;
    // n is the length of out so far; after an argument is appended it is measured again.
    int n = 0;
    for (const char* p = format; *p != 0; ++p) {
        if (p[0] == '%' && p[1] == 's') {
            if (!AppendText(out, size, arg))
                return 0;
            n = TextLength(out);
            ++p;
            continue;
        }
        // Room is kept for the terminator: with size 8, seven characters fit and the eighth
        // returns 0.
        if (n + 1 >= size)
            return 0;
        out[n++] = *p;
        out[n] = 0;
    }
    return 1;
}

int BuildLaunchCommand(const char* stagingDir, const char* cmdLine, const char* argument,
                       char* applicationName, char* commandLine) {
    applicationName[0] = 0;
    commandLine[0] = 0;
    char program[SQ_PATH_SIZE];
    int tokenLength = 0;
    int hasExtension = 0;
    // The token ends at the first blank; hasExtension says whether a dot follows the last
    // backslash, so "SUB.D\RUN" counts as having none.
    for (; cmdLine[tokenLength] != 0 && cmdLine[tokenLength] != ' '; ++tokenLength) {
        if (cmdLine[tokenLength] == '.')
            hasExtension = 1;
        else if (cmdLine[tokenLength] == '\\')
            hasExtension = 0;
    }
    // An empty CmdLine or one starting with a blank gives no token.
    if (tokenLength == 0 || tokenLength >= SQ_PATH_SIZE)
        return 0;
    CopyText(program, tokenLength + 1, cmdLine);
    if (!hasExtension && !AppendText(program, sizeof program, ".EXE"))
        return 0;
    char line[SQ_PATH_SIZE];
    // The command line joins the whole CmdLine, arguments and all; the application name joins only
    // the token.
    if (JoinPath(line, stagingDir, cmdLine) == 0 || !AppendText(line, sizeof line, " ") ||
        !AppendText(line, sizeof line, argument) ||
        JoinPath(applicationName, stagingDir, program) == 0) {
        applicationName[0] = 0;
        return 0;
    }
    // commandLine is written only after every step fitted, so on failure both outputs stay empty.
    CopyText(commandLine, SQ_PATH_SIZE, line);
    return 1;
}
