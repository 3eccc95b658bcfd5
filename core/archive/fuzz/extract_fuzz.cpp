// SPDX-License-Identifier: MIT
// Fuzz target for archive extraction through the in-memory platform layer: whatever the
// archive holds, and whichever read, write, seek or allocation fails, the call must end with
// every file it opened closed, every block it allocated freed, nothing created outside the
// destination, and a message before every result of 0.
//
// Input layout:
//   byte 0     which operation fails: 0 none, 1 read, 2 write, 3 seek, 4 allocation
//   byte 1     the 0-based call of that operation that fails
//   the rest   the file named SETUP.LSZ in the source directory
#include <cstring>
#include <string>

#include "archive/archive.h"
#include "archive/extract.h"
#include "fuzz_check.h"
#include "memory_system.h"

namespace {

const char kSourceDir[] = "A:\\";
const char kSourcePath[] = "A:\\SETUP.LSZ";
const char kDestDir[] = "C:\\STAGE";
const char kAltName[] = "PLAIN.TXT";

void InjectFault(MemorySystem& m, uint8_t kind, uint8_t at) {
    Fault* faults[] = {nullptr, &m.faults.read, &m.faults.write, &m.faults.seek, &m.faults.alloc};
    Fault* fault = faults[kind % 5];
    if (fault)
        fault->failAt = at;
}

// What extraction reports: failures only, never the end of an archive, which ends a walk as
// any archive ends for the library.
bool IsReportedOutcome(SqOutcome outcome) {
    return outcome > SQ_OUTCOME_OK && outcome < SQ_OUTCOME_COUNT &&
           outcome != SQ_OUTCOME_NOT_ARCHIVE && outcome != SQ_OUTCOME_HEADER_CUT_SHORT &&
           outcome != SQ_OUTCOME_BEYOND_LIMIT;
}

// Every file that is not the source lies directly in the destination, under a name that
// the member-name rule accepts, or is the plain copy.
void CheckWrittenFiles(const MemorySystem& m) {
    const std::string prefix = std::string(kDestDir) + "\\";
    for (const auto& [path, file] : m.files) {
        if (path == kSourcePath)
            continue;
        FUZZ_CHECK(path.compare(0, prefix.size(), prefix) == 0);
        std::string name = path.substr(prefix.size());
        if (name == kAltName)
            continue;
        char field[SQ_NAME_FIELD_SIZE] = {};
        FUZZ_CHECK(name.size() < SQ_NAME_FIELD_SIZE);
        std::memcpy(field, name.data(), name.size());
        FUZZ_CHECK(IsPlainMemberName(field));
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2)
        return 0;
    MemorySystem m;
    m.dirs.insert("A:");
    m.dirs.insert(kDestDir);
    // assign() from a range gives a block of exactly the input's size: no slack to hide an
    // overread.
    m.files[kSourcePath].data.assign(data + 2, data + size);
    InjectFault(m, data[0], data[1]);

    int32_t result = SqExtract(m.table(), kSourceDir, kDestDir, "SETUP", kAltName);

    FUZZ_CHECK(result == 0 || result == 1);
    FUZZ_CHECK(m.openHandles == 0);
    FUZZ_CHECK(m.liveBlocks == 0);
    if (result == 0)
        FUZZ_CHECK(!m.messages.empty());
    for (const Message& message : m.messages)
        FUZZ_CHECK(IsReportedOutcome(message.outcome));
    int allocations = 0;
    for (const std::string& event : m.events)
        allocations += event.compare(0, 5, "alloc") == 0;
    FUZZ_CHECK(allocations <= 1); // one work area per call, never one per member
    CheckWrittenFiles(m);
    // The source is read, never written.
    const std::vector<uint8_t>& source = m.files[kSourcePath].data;
    FUZZ_CHECK(source.size() == size - 2);
    FUZZ_CHECK(source.empty() || std::memcmp(source.data(), data + 2, source.size()) == 0);
    return 0;
}
