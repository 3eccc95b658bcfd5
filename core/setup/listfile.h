// SPDX-License-Identifier: MIT
// The setup list file: line reading with text-mode rules, tokens, [Params] settings and the
// walk of the [Files] and [MFCDLL] sections. Free of platform calls: the bytes come from a
// read procedure and each file entry goes to a procedure that the caller supplies.
#ifndef CORE_SETUP_LISTFILE_H
#define CORE_SETUP_LISTFILE_H

#include <stdint.h>

#include "base/io.h"

enum { LIST_LINE_SIZE = 256 };

struct LineReader {
    SqReadFn read;
    void* source;
    char buffer[512];
    int position;
    int length;
    int ended; // no more bytes: end of the data, a read error or a Ctrl-Z
    // Line of the file (from 1) that the line last read began on, and the line feeds read so
    // far: a tool can name the line of an entry it reports. The bootstrap does not look.
    int lineNumber;
    int lineFeeds;
};

void StartLineReader(LineReader* reader, SqReadFn read, void* source);

// Reads the next line into line (256 bytes): a carriage return before a line feed is
// dropped, a Ctrl-Z ends the file, and a line longer than 255 characters comes in pieces
// of 255. One trailing line feed is removed. Returns 1 for a line to handle, 0 when the end
// of the file was reached during the read (what was read then is not handled).
int ReadListLine(LineReader* reader, char* line);

// Cuts the next token from a line in place: skips delimiters, then ends the token at the
// next delimiter, which is consumed. Once the end of the line is reached there are no more
// tokens.
struct TokenCursor {
    char* next;
    int done;
};
void StartTokens(TokenCursor* cursor, char* line);
char* NextToken(TokenCursor* cursor, const char* delimiters);

// Source name and target name of a file entry (256 bytes each; empty when missing).
void SplitFileEntry(const char* line, char* sourceName, char* targetName);

// Decimal number reading: white space, an optional sign, digits. A value beyond the signed
// 32-bit range is held at its limit.
int32_t ReadDecimal(const char* text);

// Kilobytes to bytes, held at the signed 32-bit limits.
int32_t KilobytesToBytes(int32_t kilobytes);

// Where the [Params] settings of a list file go: the caller's own fields, each text field
// LIST_LINE_SIZE bytes. The bootstrap points them at its SetupContext, lsz at a record of its
// own, so both read list files with this same code.
struct ListSettings {
    char* wndTitle;
    char* wndMess;
    char* tmpDirName;
    int32_t* tmpDirSize; // bytes
    char* cmdLine;
};

// A record for every [Params] setting, for a reader that keeps them apart from any state of
// its own (the tools, the tests); settings points into it. SETUP.EXE points ListSettings at
// its state record instead.
struct SetupSettings {
    char wndTitle[LIST_LINE_SIZE];
    char wndMess[LIST_LINE_SIZE];
    char tmpDirName[LIST_LINE_SIZE];
    int32_t tmpDirSize; // bytes
    char cmdLine[LIST_LINE_SIZE];
};

// Applies one [Params] line (without its line feed) to the settings.
void ApplyParamLine(const ListSettings* settings, const char* line);

// Called for each file entry with the caller's context, the upper-cased source name and the
// target name as written; returns 0 to stop the walk.
typedef int (*ListEntryProc)(void* context, const char* sourceName, const char* targetName);

enum { SETTINGS_PASS = 0, FILES_PASS = 1 };

// One pass of ReadSetupList over an opened list file. The settings pass applies the
// [Params] lines to settings and stops at "[Files]"; the files pass applies them again and
// hands every entry after "[Files]" to expand. Both stop at "[MFCDLL]". Returns 1 when the
// pass reached its stopping header or the end, 0 when expand failed.
int WalkSetupList(LineReader* reader, int pass, const ListSettings* settings, ListEntryProc expand,
                  void* context);

// The [MFCDLL] pass: every non-empty, non-header line after the "[MFCDLL]" header is an
// entry, up to the end of the file. Returns 1 at the end, 0 when install failed.
int WalkSystemLibraryList(LineReader* reader, ListEntryProc install, void* context);

#endif
