// SPDX-License-Identifier: MIT
// lsz stage: a medium's list file read by the bootstrap's own reader, and every file it names
// expanded the way the bootstrap would, into a directory that stands in for the staging
// directory. Unlike the bootstrap, a fault is reported with its list-file line and the next
// entry is still handled, so one run shows everything that is wrong with a medium.
#include <cerrno>
#include <cstdio>
#include <cstdint>
#include <cstring>
#include <ctime>
#include <dirent.h>
#include <memory>
#include <string>
#include <sys/stat.h>
#include <vector>

#include "archive/crc32.h"
#include "lsz/diagnostics.h"
#include "lsz/exit_codes.h"
#include "lsz/image/collection.h"
#include "lsz/image/isolated.h"
#include "lsz/image/medium_files.h"
#include "lsz/image/medium_image.h"
#include "lsz/image/stage_report.h"
#include "setup/decisions.h"
#include "setup/listfile.h"
#include "stream/member_stream.h"
#include "lsz/cmd/media.h"
#include "names/names.h"
#include "pe/pe_version.h"
#include "stream/read_system.h"
#include "lsz/dest/stage_dir.h"
#include "archive/outcome.h"
#include "base/text.h"
#include "dest/times.h"
#include "archive/walker.h"

namespace {

// The [MFCDLL] pass, after the list reader's settings and files passes.
enum { LIBRARIES_PASS = 2 };

const char kMfcPacked[] = "MFC30.DL_";
const char kMfcName[] = "mfc30.dll";
const char kLibraryName[] = "UNSQUISH.DLL";
const char kSystemDir[] = "SYSTEM";
// What ends the directory part of a path the user gives, and what the command line the
// bootstrap would run joins its parts with.
#ifdef _WIN32
const char kSeparators[] = "/\\";
const char kJoin = '\\';
#else
const char kSeparators[] = "/";
const char kJoin = '/';
#endif

bool SameNoCase(const std::string& a, const std::string& b) {
    return SameTextNoCase(a.c_str(), b.c_str()) != 0;
}

// The entry of dir named name without regard to ASCII case, as the systems the media were
// made for find it; the exact name wins. Empty when there is none.
std::string FindNoCase(const std::string& dir, const std::string& name) {
    struct stat st;
    if (stat((dir + "/" + name).c_str(), &st) == 0)
        return name;
    std::string found;
    DIR* d = opendir(dir.c_str());
    if (d == nullptr)
        return found;
    while (struct dirent* e = readdir(d)) {
        if (SameNoCase(e->d_name, name) && (found.empty() || found > e->d_name))
            found = e->d_name;
    }
    closedir(d);
    return found;
}

// A name from the list file, relative to the medium with backslashes between its parts, as
// the bootstrap joins it to its own directory. Empty when it is not on the medium, or names a
// part that climbs out of it.
std::string FindOnMedium(const std::string& medium, const std::string& name) {
    std::string path = medium;
    size_t start = 0;
    while (start <= name.size()) {
        size_t end = name.find_first_of("\\/", start);
        std::string part = name.substr(start, end == std::string::npos ? end : end - start);
        if (part.empty() || part == "." || part == "..")
            return "";
        std::string found = FindNoCase(path, part);
        if (found.empty())
            return "";
        path += "/" + found;
        if (end == std::string::npos)
            break;
        start = end + 1;
    }
    struct stat st;
    return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) ? path : "";
}

bool ReadFileBytes(const std::string& path, std::vector<uint8_t>* data) {
    FILE* f = std::fopen(path.c_str(), "rb");
    if (f == nullptr)
        return false;
    data->clear();
    uint8_t buffer[65536];
    size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, f)) > 0)
        data->insert(data->end(), buffer, buffer + n);
    bool ok = !std::ferror(f);
    std::fclose(f);
    return ok;
}

int32_t ReadFromFile(void* source, void* buffer, uint32_t size) {
    size_t n = std::fread(buffer, 1, size, static_cast<FILE*>(source));
    return n == 0 && std::ferror(static_cast<FILE*>(source)) ? -1 : static_cast<int32_t>(n);
}

std::string VersionText(uint32_t ms) {
    return std::to_string(ms >> 16) + "." + std::to_string(ms & 0xFFFF);
}

struct StageRun {
    const StageOptions* o;
    std::string medium;   // the medium's directory
    std::string listName; // as shown in messages
    LineReader* reader = nullptr;
    StageDir dir;
    StageDir system;
    int files = 0;
    int faults = 0;
    bool bootstrapStopped = false; // the bootstrap's pass would have ended at a fault
    // The library an [MFCDLL] entry installs: its name, and once staged, the name it was
    // staged as (the platform ignores case) and its bytes, for the version comparison.
    std::string wanted;
    std::string wantedStagedAs;
    std::vector<uint8_t> wantedData;
    uint64_t bytes = 0;
    // An image medium: its files are found and read through it, and messages name it.
    std::unique_ptr<MediumImage> image;
    StageReport* report = nullptr;
};

// UNSQUISH.DLL is read whole to be copied; a file that large on an image is no such library
// and is refused rather than read into memory.
constexpr uint64_t kWholeFileLimit = 64u << 20;

// Where the next reported members and faults belong.
void ReportFile(StageRun* run, const std::string& source, const std::string& target,
                const char* section) {
    if (run->report == nullptr)
        return;
    StageReportFile f;
    f.source = source;
    f.target = target;
    f.section = section;
    f.line = run->reader != nullptr ? run->reader->lineNumber : 0;
    run->report->files.push_back(f);
}

// A member as the bytes go by: its size and CRC-32, nothing kept.
struct Tally {
    uint64_t size = 0;
    uint32_t crc = 0xFFFFFFFFu;
};

int TallyBytes(void* param, const void* data, uint32_t size) {
    auto* t = static_cast<Tally*>(param);
    t->size += size;
    t->crc = UpdateCrc32(static_cast<const uint8_t*>(data), size, t->crc);
    return 1;
}

void ReportMember(StageRun* run, const std::string& name, const Tally* tally,
                  const std::string& cause) {
    if (run->report == nullptr || run->report->files.empty())
        return;
    StageReportMember m;
    m.name = name;
    m.ok = tally != nullptr;
    m.cause = cause;
    if (tally != nullptr) {
        m.size = tally->size;
        m.crc = ~tally->crc;
    }
    run->report->files.back().members.push_back(m);
}

// FindOnMedium, on a directory or an image.
std::string FindFile(StageRun* run, const std::string& name) {
    return run->image != nullptr ? run->image->Find(name) : FindOnMedium(run->medium, name);
}

void Fault(StageRun* run, const std::string& what) {
    ++run->faults;
    std::string where = run->listName;
    if (run->reader != nullptr)
        where += ":" + std::to_string(run->reader->lineNumber);
    if (run->image != nullptr) {
        // "medium.iso: SETUP/DATA.LSZ: cause (SETUP.LST:7)": the image and the path in it.
        const std::string& folder = run->image->Folder();
        std::string line = run->image->ImagePath() + ": " + (folder.empty() ? "" : folder + "/") +
                           what + " (" + where + ")";
        where.clear();
        if (run->report != nullptr) {
            run->report->messages.push_back(ErrorLine(line));
            if (!run->report->files.empty())
                run->report->files.back().faults.push_back(what);
            return;
        }
        SayError(line);
        return;
    }
    if (run->report != nullptr) {
        run->report->messages.push_back(ErrorLine(where + ": " + what));
        if (!run->report->files.empty())
            run->report->files.back().faults.push_back(what);
        return;
    }
    ComplainArchive(where, what);
}

void Staged(StageRun* run, const std::string& shown, const std::string& from, size_t size,
            const std::string& note = "") {
    ++run->files;
    run->bytes += size;
    if (!run->o->quiet) {
        std::printf("  %-20s %10zu  from %s%s\n", Printable(shown).c_str(), size,
                    Printable(from).c_str(), note.c_str());
    }
}

// Puts one file into a directory of the run, or in a test only counts it.
bool Put(StageRun* run, StageDir* into, const std::string& name, const std::vector<uint8_t>& data,
         const time_t* mtime) {
    if (!IsPlainFileName(name)) {
        Fault(run, "'" + name + "' cannot be a file name in the staging directory");
        return false;
    }
    std::string err;
    if (!run->o->test && !into->Write(name, data, mtime, &err)) {
        Fault(run, err);
        return false;
    }
    if (run->report != nullptr) {
        Tally t;
        TallyBytes(&t, data.data(), static_cast<uint32_t>(data.size()));
        ReportMember(run, name, &t, "");
    }
    if (into == &run->dir && !run->wanted.empty() && SameNoCase(name, run->wanted)) {
        run->wantedStagedAs = name;
        run->wantedData = data;
    }
    return true;
}

// A member's bytes kept whole, or only counted and summed (a check keeps no member's bytes:
// a member may be larger than memory should hold).
class StageSink : public MemberSink {
  public:
    StageSink(std::vector<uint8_t>* keep) : keep_(keep) {}
    bool Take(const uint8_t* data, size_t size) override {
        if (keep_ != nullptr)
            keep_->insert(keep_->end(), data, data + size);
        else
            TallyBytes(&tally_, data, static_cast<uint32_t>(size));
        return true;
    }
    const Tally& tally() const { return tally_; }

  private:
    std::vector<uint8_t>* keep_;
    Tally tally_;
};

// Opens a file of the medium as a member stream: on the image, or on disk.
SqOutcome OpenStream(StageRun* run, const std::string& path, MemberStream* stream) {
    return run->image != nullptr ? stream->Open(run->image->System(), path) : stream->Open(path);
}

// The cause of a failure to read, with what the image's reader said.
std::string WithImageError(StageRun* run, SqOutcome o, std::string cause) {
    if (run->image != nullptr && o == SQ_OUTCOME_CANNOT_OPEN)
        return run->image->LastError();
    if (run->image != nullptr && o == SQ_OUTCOME_READ_FAILED)
        cause += " (" + run->image->LastError() + ")";
    return cause;
}

// An archive entry: every member into the staging directory under its own name, as
// SQExtractFile does. Returns 1 when the archive was walked to its end with no fault.
int StageArchive(StageRun* run, const std::string& sourceName) {
    std::string path = FindFile(run, sourceName);
    if (path.empty()) {
        Fault(run, sourceName + ": not on the medium");
        return 0;
    }
    MemberStream stream;
    SqOutcome begun = OpenStream(run, path, &stream);
    if (begun == SQ_OUTCOME_OK && stream.IsLzFile())
        begun = SQ_OUTCOME_NOT_ARCHIVE; // the library walks archives only
    if (begun != SQ_OUTCOME_OK) {
        Fault(run, sourceName + ": " + WithImageError(run, begun, SqOutcomeCause(begun)));
        return 0;
    }
    int faultsBefore = run->faults;
    std::vector<uint8_t> data;
    StreamMember m;
    SqOutcome verdict;
    while (stream.Next(&m, &verdict)) {
        // The stored bytes as the library takes them, control characters and all.
        const char* end = static_cast<const char*>(
            std::memchr(m.header.memberName, 0, sizeof m.header.memberName));
        std::string name = end != nullptr
                               ? std::string(static_cast<const char*>(m.header.memberName), end)
                               : "(name without an end)";
        if (verdict != SQ_OUTCOME_OK) {
            ReportMember(run, name, nullptr, SqOutcomeCause(verdict));
            Fault(run, sourceName + ": " + name + ": " + SqOutcomeCause(verdict));
            continue;
        }
        data.clear();
        // A check keeps only the bytes of the library an [MFCDLL] entry installs, whose
        // version is read.
        bool keep = !run->o->test || (!run->wanted.empty() && SameNoCase(name, run->wanted));
        StageSink sink(keep ? &data : nullptr);
        MemberResult r = stream.Decode(&sink);
        if (r.outcome != SQ_OUTCOME_OK) {
            std::string cause = WithImageError(run, r.outcome, MemberCause(r));
            ReportMember(run, name, nullptr, cause);
            Fault(run, sourceName + ": " + name + ": " + cause);
            continue;
        }
        // The stored clock reading as local time, as lsz x reads it; a reading that names no
        // day leaves the time of writing.
        time_t mtime;
        bool dated = PosixFromDos(m.header.dosDate, m.header.dosTime, TIMES_LOCAL, &mtime);
        if (!keep) {
            if (!IsPlainFileName(name)) {
                Fault(run, "'" + name + "' cannot be a file name in the staging directory");
                continue;
            }
            ReportMember(run, name, &sink.tally(), "");
            Staged(run, name, sourceName, static_cast<size_t>(sink.tally().size));
            continue;
        }
        if (Put(run, &run->dir, name, data, dated ? &mtime : nullptr))
            Staged(run, name, sourceName, data.size());
    }
    if (stream.End() != SQ_OUTCOME_OK)
        Fault(run,
              sourceName + ": " + WithImageError(run, stream.End(), SqOutcomeCause(stream.End())));
    return run->faults == faultsBefore;
}

// A file as the platform's LZ service gives it: a packed file expanded, any other file as it
// is (*packed says which). False with *why.
bool ReadLzEntry(StageRun* run, const std::string& path, std::vector<uint8_t>* data, bool* packed,
                 std::string* why) {
    MemberStream stream;
    SqOutcome opened = OpenStream(run, path, &stream);
    *packed = opened == SQ_OUTCOME_OK && stream.IsLzFile();
    if (*packed) {
        StreamMember m;
        stream.Next(&m);
        StageSink sink(data);
        MemberResult r = stream.Decode(&sink);
        if (r.outcome != SQ_OUTCOME_OK)
            *why = WithImageError(run, r.outcome, MemberCause(r));
        return r.outcome == SQ_OUTCOME_OK;
    }
    if (opened == SQ_OUTCOME_CANNOT_OPEN || opened == SQ_OUTCOME_READ_FAILED) {
        *why = WithImageError(run, opened,
                              stream.SysError() != 0 ? std::strerror(stream.SysError())
                                                     : SqOutcomeCause(opened));
        return false;
    }
    // Copied whatever its size, as the LZ service copies it (an image is read in a child
    // process whose memory is limited).
    ReadSystem files;
    InitReadSystem(&files);
    return ReadWholeFile(run->image != nullptr ? run->image->System() : &files.posix.sys, path,
                         UINT64_MAX, data, why);
}

// An LZ entry: expanded to its target name, as the platform's LZ service would. A file that
// is not packed is copied as it is, as that service does.
int StageLzEntry(StageRun* run, StageDir* into, const std::string& sourceName,
                 const std::string& targetName, const std::string& shownPrefix) {
    std::string path = FindFile(run, sourceName);
    if (path.empty()) {
        Fault(run, sourceName + ": not on the medium");
        return 0;
    }
    if (targetName.empty()) {
        Fault(run, sourceName + ": no target name (write SOURCE = TARGET)");
        return 0;
    }
    std::vector<uint8_t> data;
    bool packed = false;
    std::string why;
    if (!ReadLzEntry(run, path, &data, &packed, &why)) {
        Fault(run, sourceName + ": " + why);
        return 0;
    }
    if (!Put(run, into, targetName, data, nullptr))
        return 0;
    Staged(run, shownPrefix + targetName, sourceName + (packed ? "" : " (copied)"), data.size());
    return 1;
}

int StageListedFile(StageRun* run, const std::string& sourceName, const std::string& targetName) {
    ReportFile(run, sourceName, targetName, run->wanted.empty() ? "Files" : "MFCDLL");
    // The bootstrap's test: an upper-cased name holding ".LSZ" anywhere is an archive.
    if (ContainsText(sourceName.c_str(), ".LSZ"))
        return StageArchive(run, sourceName);
    return StageLzEntry(run, &run->dir, sourceName, targetName, "");
}

int StageFilesEntry(void* context, const char* sourceName, const char* targetName) {
    auto* run = static_cast<StageRun*>(context);
    if (!StageListedFile(run, sourceName, targetName))
        run->bootstrapStopped = true;
    return 1; // go on, unlike the bootstrap, to report every fault
}

// Whether the bootstrap would copy the staged library over the one in --system.
std::string InstallNote(StageRun* run, const std::string& name, const std::vector<uint8_t>& data) {
    if (run->o->system.empty())
        return "";
    uint32_t newVersion = 0, installedVersion = 0;
    int newHas = ReadFileVersionMS(data, &newVersion);
    std::string installedName = FindNoCase(run->o->system, name);
    std::vector<uint8_t> installed;
    int exists =
        !installedName.empty() && ReadFileBytes(run->o->system + "/" + installedName, &installed);
    int installedHas = exists && ReadFileVersionMS(installed, &installedVersion);
    int replace = DecideReplacement(exists, installedHas, installedVersion, newHas, newVersion);
    std::string mine = newHas ? VersionText(newVersion) : "no version";
    if (!exists)
        return ", would install " + mine + " (none installed)";
    std::string theirs = installedHas ? VersionText(installedVersion) : "no version";
    return (replace ? ", would install " : ", would keep the installed ") +
           (replace ? mine + " over " + theirs : theirs + " against " + mine);
}

// Moves a library from the staging directory into SYSTEM/, where the bootstrap installs it.
int InstallStaged(StageRun* run, const std::string& name) {
    std::string note = InstallNote(run, name, run->wantedData);
    std::string err;
    if (!run->o->test && !run->dir.MoveTo(run->wantedStagedAs, run->system, name, &err)) {
        Fault(run, err);
        return 0;
    }
    if (!run->o->quiet && !note.empty())
        std::printf("  %-20s %s\n", (std::string(kSystemDir) + "/" + name).c_str(),
                    note.c_str() + 2);
    return 1;
}

int StageLibraryEntry(void* context, const char* sourceName, const char* targetName) {
    auto* run = static_cast<StageRun*>(context);
    // Staged like a [Files] entry, then installed from there.
    run->wanted = targetName;
    run->wantedStagedAs.clear();
    run->wantedData.clear();
    if (!StageListedFile(run, sourceName, targetName)) {
        run->bootstrapStopped = true;
        return 1;
    }
    if (!IsPlainFileName(targetName)) {
        Fault(run, std::string(sourceName) + ": no library named to install");
        return 1;
    }
    if (run->wantedStagedAs.empty()) {
        Fault(run, std::string(sourceName) + ": " + targetName + " did not come out of it");
        return 1;
    }
    InstallStaged(run, targetName);
    return 1;
}

// MFC30.DL_ into SYSTEM/mfc30.dll and UNSQUISH.DLL into the staging directory, as the
// bootstrap prepares its expansion library before the files pass.
void StageExpansionLibrary(StageRun* run) {
    ReportFile(run, kMfcPacked, kMfcName, "prepare");
    std::string mfc = FindFile(run, kMfcPacked);
    if (mfc.empty()) {
        Fault(run, std::string(kMfcPacked) + ": not on the medium (setup then needs " + kMfcName +
                       " installed already)");
    } else {
        std::vector<uint8_t> data;
        bool packed = false;
        std::string why;
        if (!ReadLzEntry(run, mfc, &data, &packed, &why)) {
            Fault(run, std::string(kMfcPacked) + ": " + why);
        } else if (Put(run, &run->system, kMfcName, data, nullptr)) {
            Staged(run, std::string(kSystemDir) + "/" + kMfcName, kMfcPacked, data.size(),
                   InstallNote(run, kMfcName, data));
        }
    }
    ReportFile(run, kLibraryName, "", "prepare");
    std::string library = FindFile(run, kLibraryName);
    std::vector<uint8_t> data;
    std::string why;
    if (!library.empty() && run->image != nullptr &&
        !ReadWholeFile(run->image->System(), library, kWholeFileLimit, &data, &why)) {
        Fault(run, std::string(kLibraryName) + ": " + why + " (" + run->image->LastError() + ")");
        return;
    }
    if (library.empty() || (run->image == nullptr && !ReadFileBytes(library, &data))) {
        Fault(run, std::string(kLibraryName) + ": not on the medium (setup stops: \"Failed to load "
                                               "UNSQUISH.DLL.\")");
        return;
    }
    if (Put(run, &run->dir, kLibraryName, data, nullptr))
        Staged(run, kLibraryName, std::string(kLibraryName) + " (copied)", data.size());
}

// Runs one pass of the list file; false when it cannot be opened.
bool RunPass(StageRun* run, const std::string& listPath, int pass, const ListSettings* settings) {
    SystemFileSource source{nullptr, nullptr};
    FILE* f = nullptr;
    LineReader reader;
    if (run->image != nullptr) {
        source.sys = run->image->System();
        source.file = source.sys->openRead(source.sys, listPath.c_str());
        if (source.file == nullptr)
            return false;
        StartLineReader(&reader, ReadLinesFrom, &source);
    } else {
        f = std::fopen(listPath.c_str(), "rb");
        if (f == nullptr)
            return false;
        StartLineReader(&reader, ReadFromFile, f);
    }
    run->reader = &reader;
    if (pass == LIBRARIES_PASS)
        WalkSystemLibraryList(&reader, StageLibraryEntry, run);
    else
        WalkSetupList(&reader, pass, settings, StageFilesEntry, run);
    run->reader = nullptr;
    if (f != nullptr)
        std::fclose(f);
    else
        source.sys->close(source.sys, source.file);
    return true;
}

// The medium's directory and its setup program's base name, from a directory or a program.
bool LocateMedium(const std::string& given, std::string* medium, std::string* setupBase) {
    struct stat st;
    if (stat(given.c_str(), &st) != 0)
        return false;
    if (S_ISDIR(st.st_mode)) {
        *medium = given;
        *setupBase = "SETUP";
        return true;
    }
    size_t slash = given.find_last_of(kSeparators);
    *medium = slash == std::string::npos ? "." : given.substr(0, slash == 0 ? 1 : slash);
    std::string program = slash == std::string::npos ? given : given.substr(slash + 1);
    size_t dot = program.find_last_of('.');
    *setupBase = dot == std::string::npos ? program : program.substr(0, dot);
    return true;
}

// A directory as the start of a path in the command line: shown safely, with a separator
// after it (the separator itself shown as it is).
std::string ShownDir(const std::string& path) {
    std::string shown = Printable(path);
    if (path.empty() || std::strchr(kSeparators, path.back()) == nullptr)
        shown += kJoin;
    return shown;
}

void PrintSettings(const StageRun& run, const std::string& listPath, const SetupSettings& s) {
    if (run.o->quiet)
        return;
    std::printf("Medium:        %s\n", Printable(run.medium).c_str());
    std::printf("List file:     %s\n", Printable(listPath).c_str());
    std::printf("Title:         %s\n", Printable(s.wndTitle).c_str());
    std::printf("Message:       %s\n", Printable(s.wndMess).c_str());
    std::printf("Staging name:  %s (the drive needs more than %ld bytes free)\n",
                Printable(s.tmpDirName).c_str(), static_cast<long>(s.tmpDirSize));
    std::printf("Second stage:  %s\n", Printable(s.cmdLine).c_str());
    std::printf("%s:\n", run.o->test ? "Checking" : "Staging");
}

// A failure that ends the run before any file was checked.
int StageFails(StageRun* run, const std::string& line) {
    if (run->report != nullptr) {
        run->report->messages.push_back(ErrorLine(line));
        run->report->exitCode = LSZ_EXIT_IO;
    } else {
        SayError(line);
    }
    return LSZ_EXIT_IO;
}

// Opens the image o names; false (reported) when it cannot be used.
bool OpenImageMedium(StageRun* run, std::string* setupBase, std::string* listPath) {
    const StageOptions& o = *run->o;
    std::string err;
    run->image = OpenMediumImage(o.medium, ImageOpenOptions{o.partition, o.path}, &err);
    if (run->image == nullptr) {
        StageFails(run, o.medium + ": " + err);
        return false;
    }
    const std::string& folder = run->image->Folder();
    run->medium = o.medium + ":/" + folder;
    *setupBase = run->image->SetupBase();
    std::string listName = o.list.empty() ? *setupBase + ".LST" : o.list;
    *listPath = run->image->Find(listName);
    if (listPath->empty()) {
        StageFails(run, o.medium + ": " + (folder.empty() ? "" : folder + "/") + listName +
                            ": not in the image" +
                            (o.path.empty() && o.list.empty() ? " (no folder holds a setup "
                                                                "program and its list file)"
                                                              : ""));
        return false;
    }
    if (!o.quiet)
        std::printf("Image:         %s (%s), medium in %s\n", Printable(o.medium).c_str(),
                    run->image->Kind().c_str(),
                    folder.empty() ? "its root" : Printable(folder + "/").c_str());
    return true;
}

} // namespace

int RunStage(const StageOptions& o) {
    if (o.json || !o.more.empty())
        return RunStageCollection(o);
    StageRun run;
    run.o = &o;
    run.report = o.report;
    std::string setupBase;
    std::string listPath = o.list;
    bool image = LooksLikeImage(o.medium);
    if (!image && (!o.path.empty() || o.partition != 0)) {
        return UsageError(o.medium + ": --path and --partition are for disk images");
    }
    if (image && !o.inProcess)
        return RunStageIsolated(o);
    if (image) {
        if (!OpenImageMedium(&run, &setupBase, &listPath))
            return LSZ_EXIT_IO;
    } else if (!LocateMedium(o.medium, &run.medium, &setupBase)) {
        return StageFails(&run, o.medium + ": " + std::strerror(errno));
    }
    if (listPath.empty()) {
        std::string found = FindNoCase(run.medium, setupBase + ".LST");
        listPath = run.medium + "/" + (found.empty() ? setupBase + ".LST" : found);
    }
    size_t slash = listPath.find_last_of(kSeparators);
    run.listName = slash == std::string::npos ? listPath : listPath.substr(slash + 1);

    SetupSettings s = {};
    const ListSettings view = {s.wndTitle, s.wndMess, s.tmpDirName, &s.tmpDirSize, s.cmdLine};
    if (!RunPass(&run, listPath, SETTINGS_PASS, &view)) {
        if (image)
            return StageFails(&run, o.medium + ": " + listPath + ": " + run.image->LastError());
        return StageFails(&run, listPath + ": " + std::strerror(errno));
    }
    if (run.report != nullptr) {
        StageReport& r = *run.report;
        r.kind = image ? run.image->Kind() : "directory";
        r.folder = image ? run.image->Folder() : "";
        r.listFile = listPath;
        r.title = s.wndTitle;
        r.message = s.wndMess;
        r.stagingName = s.tmpDirName;
        r.stagingSize = s.tmpDirSize;
        r.cmdLine = s.cmdLine;
        r.haveSettings = true;
    }
    std::string err;
    if (!o.test &&
        (!run.dir.Open(o.dest, &err) || !run.system.OpenSub(run.dir, kSystemDir, &err))) {
        SayError(err);
        return LSZ_EXIT_IO;
    }
    PrintSettings(run, listPath, s);

    StageExpansionLibrary(&run);
    RunPass(&run, listPath, FILES_PASS, &view);
    bool filesStopped = run.bootstrapStopped;
    run.bootstrapStopped = false;
    RunPass(&run, listPath, LIBRARIES_PASS, &view);

    if (run.report != nullptr && s.cmdLine[0] != 0) {
        run.report->command = ShownDir(o.test ? "STAGING" : run.dir.path()) + Printable(s.cmdLine) +
                              " /S " + ShownDir(run.medium);
    }
    if (!o.quiet) {
        std::string staging = o.test ? "STAGING" : run.dir.path();
        // The bootstrap joins the staging directory and CmdLine and adds /S and its own
        // directory; an empty CmdLine starts nothing.
        if (s.cmdLine[0] == 0)
            std::printf("Second-stage command: none (no CmdLine: setup starts nothing)\n");
        else
            std::printf("Second-stage command: %s%s /S %s\n", ShownDir(staging).c_str(),
                        Printable(s.cmdLine).c_str(), ShownDir(run.medium).c_str());
        if (filesStopped)
            std::printf("Note: SETUP.EXE stops its files pass at the first fault and shows "
                        "\"Error, big\".\n");
        if (run.bootstrapStopped)
            std::printf("Note: SETUP.EXE stops its [MFCDLL] pass at the first fault and shows "
                        "\"Failed to copy MFC DLLs\".\n");
    }
    if (run.report != nullptr) {
        run.report->staged = run.files;
        run.report->faults = run.faults;
        run.report->bytes = run.bytes;
        run.report->exitCode = run.faults == 0 ? LSZ_EXIT_OK : LSZ_EXIT_MEMBER_FAILED;
        return run.report->exitCode;
    }
    std::printf("%d file%s %s, %llu bytes, %d fault%s\n", run.files, run.files == 1 ? "" : "s",
                o.test ? "checked" : ("staged into " + Printable(run.dir.path())).c_str(),
                static_cast<unsigned long long>(run.bytes), run.faults, run.faults == 1 ? "" : "s");
    return run.faults == 0 ? LSZ_EXIT_OK : LSZ_EXIT_MEMBER_FAILED;
}
