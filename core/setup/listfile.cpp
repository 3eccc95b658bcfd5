// SPDX-License-Identifier: MIT
#include "setup/listfile.h"

#include "base/text.h"

// Turns the bytes of a setup list file into lines, tokens, settings and entries. A LineReader
// holds a 512-byte window filled by the caller's read procedure; PeekByte refills it, NextChar
// applies the text-mode rules on top, and ReadListLine builds bounded lines from those characters.
// StartLineReader must run first because it zeroes the position, length and end flag. The walks
// read lines through the reader, apply [Params] lines through ApplyParamLine, which cuts tokens in
// a private copy, and hand each file entry split by SplitFileEntry to the caller's procedure,
// stopping when it returns 0.
void StartLineReader(LineReader* reader, SqReadFn read, void* source) {
    ClearBytes(reader, sizeof *reader);
    reader->read = read;
    reader->source = source;
}

static int PeekByte(LineReader* reader) {
    if (reader->position == reader->length) {
        // ended latches: once a read returned nothing or failed, the procedure is not called
        // again.
        if (reader->ended)
            return -1;
        int n = reader->read(reader->source, reader->buffer, sizeof reader->buffer);
        if (n <= 0) {
            reader->ended = 1;
            return -1;
        }
        reader->position = 0;
        reader->length = n;
    }
    // Returned as unsigned so that a byte 0xFF is not taken for the end (-1).
    return static_cast<unsigned char>(reader->buffer[reader->position]);
}

// The next character with the text-mode rules applied; -1 at the end.
static int NextChar(LineReader* reader) {
    int c = PeekByte(reader);
    if (c < 0)
        return -1;
    // A Ctrl-Z empties the window and latches the end, so no byte after it is ever read.
    if (c == 0x1A) {
        reader->ended = 1;
        reader->position = reader->length;
        return -1;
    }
    reader->position++;
    // The peek may refill the window, so a carriage return at the end of one read and a line feed
    // at the start of the next still become one line feed; a lone carriage return stays a
    // character.
    if (c == '\r' && PeekByte(reader) == '\n') {
        reader->position++;
        return '\n';
    }
    return c;
}

int ReadListLine(LineReader* reader, char* line) {
    // Set before reading, so it names the line this piece began on.
    reader->lineNumber = reader->lineFeeds + 1;
    int n = 0;
    // At most 255 characters: a longer line stops here without its line feed and its rest comes
    // with the next call.
    while (n < LIST_LINE_SIZE - 1) {
        int c = NextChar(reader);
        // At the end the partial line is terminated but the result is 0: for "AB\r\nC" the first
        // call gives "AB" and 1, the second reads "C" and returns 0.
        if (c < 0) {
            line[n] = 0;
            return 0;
        }
        line[n++] = static_cast<char>(c);
        if (c == '\n') {
            reader->lineFeeds++;
            break;
        }
    }
    // Only the one line feed that ended the loop is dropped.
    if (n > 0 && line[n - 1] == '\n')
        --n;
    line[n] = 0;
    return 1;
}

void StartTokens(TokenCursor* cursor, char* line) {
    cursor->next = line;
    cursor->done = 0;
}

static int IsDelimiter(char c, const char* delimiters) {
    for (; *delimiters != 0; ++delimiters) {
        if (*delimiters == c)
            return 1;
    }
    return 0;
}

char* NextToken(TokenCursor* cursor, const char* delimiters) {
    if (cursor->done)
        return 0;
    char* p = cursor->next;
    // Leading delimiters are skipped; a rest holding only delimiters ends the tokens.
    while (*p != 0 && IsDelimiter(*p, delimiters))
        ++p;
    if (*p == 0) {
        cursor->done = 1;
        return 0;
    }
    char* token = p;
    while (*p != 0 && !IsDelimiter(*p, delimiters))
        ++p;
    // The delimiter after the token is overwritten with a terminator and stepped over; a token at
    // the end of the line leaves next on the terminator, so the following call sets done.
    if (*p != 0)
        *p++ = 0;
    cursor->next = p;
    return token;
}

void SplitFileEntry(const char* line, char* sourceName, char* targetName) {
    char work[LIST_LINE_SIZE];
    // NextToken writes terminators into the text, so it works on a copy of the const line.
    CopyText(work, sizeof work, line);
    TokenCursor cursor;
    StartTokens(&cursor, work);
    // For "A.DL_ = B.DLL" the source is "A.DL_", the "=" token is skipped and the target is
    // "B.DLL"; tokens after it are ignored.
    const char* source = NextToken(&cursor, " =\t");
    NextToken(&cursor, " ");
    const char* target = NextToken(&cursor, " ");
    CopyText(sourceName, LIST_LINE_SIZE, source ? source : "");
    CopyText(targetName, LIST_LINE_SIZE, target ? target : "");
}

static int IsNumberSpace(char c) {
    // The blank and the control characters from tab through carriage return.
    return c == ' ' || (c >= '\t' && c <= '\r');
}

int32_t ReadDecimal(const char* text) {
    while (IsNumberSpace(*text))
        ++text;
    int negative = 0;
    if (*text == '+' || *text == '-')
        negative = *text++ == '-';
    // Accumulate the magnitude and stop growing once it is past what either sign can hold.
    const uint32_t limit = negative ? 0x80000000u : 0x7FFFFFFFu;
    uint32_t value = 0;
    for (; *text >= '0' && *text <= '9'; ++text) {
        uint32_t digit = static_cast<uint32_t>(*text - '0');
        // value > (limit - digit) / 10 is true just when value * 10 + digit would pass limit, so
        // the value saturates: "99999999999" gives 0x7FFFFFFF and "-2147483648" reaches
        // 0x80000000. Text with no digits gives 0.
        value = (value > (limit - digit) / 10) ? limit : value * 10 + digit;
    }
    // The negation is done in unsigned arithmetic, so 0x80000000 becomes the smallest int32
    // without a signed overflow.
    return negative ? static_cast<int32_t>(0u - value) : static_cast<int32_t>(value);
}

int32_t KilobytesToBytes(int32_t kilobytes) {
    // 0x7FFFFFFF / 1024 is 2097151, so 2097152 KB and more saturate; -2097152 KB is exactly the
    // smallest value and still multiplies.
    if (kilobytes > 0x7FFFFFFF / 1024)
        return 0x7FFFFFFF;
    if (kilobytes < -0x7FFFFFFF / 1024 - 1)
        return -0x7FFFFFFF - 1;
    return kilobytes * 1024;
}

void ApplyParamLine(const ListSettings* settings, const char* line) {
    while (*line == ' ' || *line == '\t')
        ++line;
    char work[LIST_LINE_SIZE];
    CopyText(work, sizeof work, line);
    TokenCursor cursor;
    StartTokens(&cursor, work);
    // The key ends at a blank or '='; an unknown key changes nothing.
    const char* key = NextToken(&cursor, " =");
    if (key == 0)
        return;
    char* field = 0;
    // Tested before the chain so that TmpDirSize gets past the final else without a text field.
    int isSize = SameTextNoCase(key, "TmpDirSize");
    if (SameTextNoCase(key, "WndTitle"))
        field = settings->wndTitle;
    else if (SameTextNoCase(key, "WndMess"))
        field = settings->wndMess;
    else if (SameTextNoCase(key, "TmpDirName"))
        field = settings->tmpDirName;
    else if (SameTextNoCase(key, "CmdLine"))
        field = settings->cmdLine;
    else if (!isSize)
        return;
    // For "WndTitle = My Setup" this skips the "=" token, and the value runs to the next '=',
    // blanks included, giving "My Setup".
    NextToken(&cursor, " ");
    const char* value = NextToken(&cursor, "=");
    if (isSize) {
        // Without a value the requirement keeps what it held.
        if (value != 0)
            *settings->tmpDirSize = KilobytesToBytes(ReadDecimal(value));
        return;
    }
    // A line without a value keeps the field's old text.
    if (value != 0)
        CopyText(field, LIST_LINE_SIZE, value);
    // An empty command falls back to RUNINST.EXE.
    if (field == settings->cmdLine && field[0] == 0)
        CopyText(field, LIST_LINE_SIZE, "RUNINST.EXE");
}

// One entry of a file section: the source name is upper-cased, the target name kept as
// written; the entry's handler decides whether the walk goes on.
static int HandleFileEntry(const char* line, ListEntryProc handle, void* context) {
    char sourceName[LIST_LINE_SIZE];
    char targetName[LIST_LINE_SIZE];
    SplitFileEntry(line, sourceName, targetName);
    UpperCaseText(sourceName);
    return handle(context, sourceName, targetName);
}

int WalkSetupList(LineReader* reader, int pass, const ListSettings* settings, ListEntryProc expand,
                  void* context) {
    int filesBegun = 0;
    char line[LIST_LINE_SIZE];
    while (ReadListLine(reader, line)) {
        if (line[0] == 0)
            continue;
        // The settings pass ends at [Files], so entries are never read as settings; the files pass
        // notes where the entries begin and goes on.
        if (SameTextNoCase(line, "[Files]")) {
            if (pass == SETTINGS_PASS)
                return 1;
            filesBegun = 1;
        } else if (SameTextNoCase(line, "[Params]")) {
            continue;
        } else if (SameTextNoCase(line, "[MFCDLL]")) {
            return 1;
        } else if (pass == FILES_PASS && filesBegun) {
            if (!HandleFileEntry(line, expand, context))
                return 0;
        } else {
            ApplyParamLine(settings, line);
        }
    }
    return 1;
}

int WalkSystemLibraryList(LineReader* reader, ListEntryProc install, void* context) {
    int sectionBegun = 0;
    char line[LIST_LINE_SIZE];
    while (ReadListLine(reader, line)) {
        // [Files] and [Params] headers are skipped wherever they stand, even after [MFCDLL], so
        // they never become entries.
        if (line[0] == 0 || SameTextNoCase(line, "[Files]") || SameTextNoCase(line, "[Params]"))
            continue;
        if (SameTextNoCase(line, "[MFCDLL]")) {
            // A second [MFCDLL] header changes nothing.
            sectionBegun = 1;
        } else if (sectionBegun) {
            if (!HandleFileEntry(line, install, context))
                return 0;
        }
    }
    return 1;
}
