// SPDX-License-Identifier: MIT
// Fuzz target for the setup list file reader: any bytes, read in chunks of any size, through
// the three passes (settings, files, [MFCDLL]). Every pass must end, every name handed on
// must be a terminated token that the entry rules allow, the settings must stay terminated
// texts, the files pass must leave the settings as the settings pass did, and the chunk
// size of the reads must change nothing.
//
// Input layout:
//   byte 0     chunk size of the reads, 1 to 256 (byte + 1)
//   the rest   the list file
#include <cstring>
#include <string>
#include <vector>

#include "fuzz_check.h"
#include "setup/listfile.h"

namespace {

// Where the passes put the settings, as SETUP.EXE puts them into its state record.
SetupSettings Current;

struct Source {
    const uint8_t* data;
    size_t size;
    size_t pos;
    int chunk;
};

int32_t ReadChunk(void* source, void* buffer, uint32_t size) {
    Source* s = static_cast<Source*>(source);
    FUZZ_CHECK(size > 0);
    int n = (int)size < s->chunk ? (int)size : s->chunk;
    size_t left = s->size - s->pos;
    if ((size_t)n > left)
        n = (int)left;
    std::memcpy(buffer, s->data + s->pos, (size_t)n);
    s->pos += (size_t)n;
    return n;
}

struct Entry {
    std::string source;
    std::string target;
    bool operator==(const Entry& o) const { return source == o.source && target == o.target; }
};

// An entry named STOP fails, so that the early end of a pass is reached too.
int RecordEntry(void* context, const char* sourceName, const char* targetName) {
    size_t sourceLength = strnlen(sourceName, LIST_LINE_SIZE);
    size_t targetLength = strnlen(targetName, LIST_LINE_SIZE);
    FUZZ_CHECK(sourceLength < LIST_LINE_SIZE && targetLength < LIST_LINE_SIZE);
    for (size_t i = 0; i < sourceLength; ++i) {
        char c = sourceName[i];
        FUZZ_CHECK(!(c >= 'a' && c <= 'z')); // handed on upper-cased
        FUZZ_CHECK(c != ' ' && c != '=' && c != '\t' && c != '\n' && c != 0x1A);
    }
    for (size_t i = 0; i < targetLength; ++i)
        FUZZ_CHECK(targetName[i] != ' ' && targetName[i] != '\n' && targetName[i] != 0x1A);
    static_cast<std::vector<Entry>*>(context)->push_back({sourceName, targetName});
    return std::strcmp(sourceName, "STOP") != 0;
}

struct Outcome {
    int settings, files, libraries;
    std::vector<Entry> fileEntries, libraryEntries;
    SetupSettings afterSettings, afterFiles;
};

void CheckTerminated(const char* text) {
    FUZZ_CHECK(std::memchr(text, 0, LIST_LINE_SIZE) != nullptr);
}

int Pass(const uint8_t* data, size_t size, int chunk, int pass, std::vector<Entry>* entries) {
    Source source = {data, size, 0, chunk};
    LineReader reader;
    StartLineReader(&reader, ReadChunk, &source);
    // The settings go where SETUP.EXE puts them.
    const ListSettings settings = {Current.wndTitle, Current.wndMess, Current.tmpDirName,
                                   &Current.tmpDirSize, Current.cmdLine};
    int result = pass == 2 ? WalkSystemLibraryList(&reader, RecordEntry, entries)
                           : WalkSetupList(&reader, pass, &settings, RecordEntry, entries);
    FUZZ_CHECK(result == 0 || result == 1);
    return result;
}

Outcome ReadAllPasses(const uint8_t* data, size_t size, int chunk) {
    Outcome o;
    std::memset(&Current, 0, sizeof Current);
    std::vector<Entry> none;
    o.settings = Pass(data, size, chunk, SETTINGS_PASS, &none);
    FUZZ_CHECK(none.empty() && o.settings == 1); // the settings pass hands nothing on
    o.afterSettings = Current;
    o.files = Pass(data, size, chunk, FILES_PASS, &o.fileEntries);
    o.afterFiles = Current;
    o.libraries = Pass(data, size, chunk, 2, &o.libraryEntries);
    for (const char* text :
         {Current.wndTitle, Current.wndMess, Current.tmpDirName, Current.cmdLine})
        CheckTerminated(text);
    return o;
}

bool SameSettings(const SetupSettings& a, const SetupSettings& b) {
    return std::strcmp(a.wndTitle, b.wndTitle) == 0 && std::strcmp(a.wndMess, b.wndMess) == 0 &&
           std::strcmp(a.tmpDirName, b.tmpDirName) == 0 && std::strcmp(a.cmdLine, b.cmdLine) == 0 &&
           a.tmpDirSize == b.tmpDirSize;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1)
        return 0;
    int chunk = data[0] + 1;
    Outcome pieces = ReadAllPasses(data + 1, size - 1, chunk);
    // Applying the same lines a second time changes no setting.
    FUZZ_CHECK(SameSettings(pieces.afterSettings, pieces.afterFiles));
    Outcome whole = ReadAllPasses(data + 1, size - 1, 512);
    FUZZ_CHECK(pieces.files == whole.files && pieces.libraries == whole.libraries);
    FUZZ_CHECK(pieces.fileEntries == whole.fileEntries);
    FUZZ_CHECK(pieces.libraryEntries == whole.libraryEntries);
    FUZZ_CHECK(SameSettings(pieces.afterFiles, whole.afterFiles));
    return 0;
}
