// SPDX-License-Identifier: MIT
// lsz media: a complete setup medium from a directory of product files, with no Windows
// tools and no outside packer: SETUP.EXE, a list file written so that the bootstrap's reader
// takes every value whole, one archive of the product, UNSQUISH.DLL and MFC30.DL_ packed by
// our own LZ packer. The same input gives the same bytes, whatever -j says. The product's
// files stream into the archive, so memory does not grow with the product's size.
#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <dirent.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>
#ifdef _WIN32
#include <windows.h>
#endif

#include "dest/beside.h"
#include "lsz/exit_codes.h"
#include "lsz/image/image_writer.h"
#include "writer/archive_writer.h"
#include "writer/pack_ahead.h"
#include "lsz/cmd/pack_lz.h"
#include "lsz/cmd/media.h"
#include "names/names.h"
#include "lsz/diagnostics.h"
#include "lsz/dest/stage_dir.h"
#include "archive/outcome.h"
#include "base/text.h"

namespace {

const char kArchiveName[] = "SETUP.LSZ";
const char kListName[] = "SETUP.LST";
const char kSetupName[] = "SETUP.EXE";
const char kLibraryName[] = "UNSQUISH.DLL";
const char kMfcName[] = "MFC30.DLL";
const char kMfcPacked[] = "MFC30.DL_";
// Where `cmake --install` puts the deliverables, relative to the directory of lsz itself.
const char kInstalledDeliverables[] = "../share/lsz/deliverables";

struct ProductFile {
    std::string name;
    std::string path;
};

int Fail(const std::string& what) {
    return UsageError("media: " + what);
}

std::string UpperAscii(std::string s) {
    for (char& c : s)
        c = static_cast<char>(::UpperAscii(c));
    return s;
}

// A file itself, not a directory, a link or a device: the archive holds nothing else.
bool IsPlainFile(const std::string& path) {
#ifdef _WIN32
    DWORD attributes = GetFileAttributesA(path.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES &&
           !(attributes &
             (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DEVICE));
#else
    struct stat st;
    return lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
#endif
}

// The product's files, sorted by name so the archive is the same whatever order the file
// system lists them in. Only plain names of member size: the archive holds nothing else.
// Their bytes are read only as they are packed. A folder that cannot be read is an input
// error (3), told as lsz stage tells it; a product the medium cannot carry is a usage
// error (2).
bool ListProduct(const std::string& dir, std::vector<ProductFile>* files, std::string* why,
                 int* code) {
    *code = LSZ_EXIT_USAGE;
    DIR* d = opendir(dir.c_str());
    if (d == nullptr) {
        *why = std::strerror(errno);
        *code = LSZ_EXIT_IO;
        ComplainArchive(dir, *why);
        return false;
    }
    std::vector<std::string> names;
    while (struct dirent* e = readdir(d)) {
        std::string name = e->d_name;
        if (name != "." && name != "..")
            names.push_back(name);
    }
    closedir(d);
    std::sort(names.begin(), names.end(), [](const std::string& a, const std::string& b) {
        std::string ua = UpperAscii(a), ub = UpperAscii(b);
        return ua != ub ? ua < ub : a < b;
    });
    for (const std::string& name : names) {
        std::string path = dir + "/" + name;
        if (!IsPlainFile(path)) {
            *why = path + ": not a plain file (the archive holds files of one directory only)";
            return false;
        }
        if (!IsWritableMemberName(name) || !IsPlainFileName(name)) {
            *why = path + ": '" + name +
                   "' cannot be a member name (1 to 18 characters, no path, no device name)";
            return false;
        }
        files->push_back({name, path});
    }
    if (files->empty()) {
        *why = dir + ": no files to put on the medium";
        return false;
    }
    return true;
}

// A value goes into the list file as "Key = value": the reader cuts a value at "=" and at the
// end of its line, and drops it when empty, so such values cannot be written.
bool CheckListValue(const char* key, const std::string& value, std::string* why) {
    if (value.empty() || value.size() > 200 ||
        value.find_first_of("=\r\n\x1A") != std::string::npos || value[0] == ' ' ||
        value[0] == '\t') {
        *why = std::string("--") + key +
               ": the list file cannot carry this value (1 to 200 characters, no '=', no line "
               "break, no leading blank)";
        return false;
    }
    return true;
}

const ProductFile* FindMember(const std::vector<ProductFile>& files, const std::string& name) {
    for (const ProductFile& f : files) {
        if (SameTextNoCase(f.name.c_str(), name.c_str()))
            return &f;
    }
    return nullptr;
}

// The second stage: --cmdline, else RUNINST.EXE (the bootstrap's default) when the product
// has it, else the product's one program.
bool ChooseCmdLine(const MediaOptions& o, const std::vector<ProductFile>& files, std::string* cmd,
                   std::string* why) {
    if (!o.cmdLine.empty()) {
        *cmd = o.cmdLine;
    } else if (FindMember(files, "RUNINST.EXE") != nullptr) {
        *cmd = "RUNINST.EXE";
    } else {
        std::vector<std::string> programs;
        for (const ProductFile& f : files) {
            std::string u = UpperAscii(f.name);
            if (u.size() > 4 && u.compare(u.size() - 4, 4, ".EXE") == 0)
                programs.push_back(f.name);
        }
        if (programs.size() != 1) {
            *why = "name the second-stage program with --cmdline (the product has " +
                   std::to_string(programs.size()) + " .EXE files and no RUNINST.EXE)";
            return false;
        }
        *cmd = programs[0];
    }
    std::string program = cmd->substr(0, cmd->find(' '));
    if (FindMember(files, program) == nullptr) {
        *why = "--cmdline: " + program + " is not among the product's files";
        return false;
    }
    return true;
}

bool ReadAll(const std::string& path, std::vector<uint8_t>* data, std::string* why) {
    time_t mtime;
    return ReadInputFile(path, data, &mtime, why);
}

// SOURCE_DATE_EPOCH, when set, stands for every time the medium records.
bool SourceDateEpoch(time_t* t) {
    const char* v = std::getenv("SOURCE_DATE_EPOCH");
    if (v == nullptr || *v == 0)
        return false;
    char* end = nullptr;
    long long n = std::strtoll(v, &end, 10);
    if (*end != 0 || n < 0)
        return false;
    *t = static_cast<time_t>(n);
    return true;
}

// Sets a file's modification time through the descriptor it is being written by, once all
// its bytes are out, so that it keeps the time when renamed into place.
bool StampTime(FILE* f, time_t t) {
    if (std::fflush(f) != 0)
        return false;
#ifdef _WIN32
    uint64_t ticks = (static_cast<uint64_t>(t) + 11644473600ull) * 10000000ull;
    FILETIME ft;
    ft.dwLowDateTime = static_cast<DWORD>(ticks);
    ft.dwHighDateTime = static_cast<DWORD>(ticks >> 32);
    HANDLE h = reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(f)));
    return SetFileTime(h, nullptr, nullptr, &ft) != 0;
#else
    struct timespec times[2];
    times[0].tv_sec = 0;
    times[0].tv_nsec = UTIME_OMIT;
    times[1].tv_sec = t;
    times[1].tv_nsec = 0;
    return futimens(fileno(f), times) == 0;
#endif
}

// The archive of the product, streamed file by file into a new file beside its place in the
// medium, never whole in memory whatever the product's size. It keeps a fresh name there
// until RunMedia renames it in with the rest of the medium; a run that fails before removes
// it, and an older medium's archive stays as it was.
class NewArchive {
  public:
    NewArchive() = default;
    NewArchive(const NewArchive&) = delete;
    NewArchive& operator=(const NewArchive&) = delete;
    ~NewArchive() {
        if (w_.file != nullptr)
            AbandonArchive(&w_);
        else if (!w_.path.empty())
            std::remove(w_.path.c_str());
    }

    // Packs files into a new archive in dir. False with the cause reported and *code the exit
    // code: 3 when a product file cannot be read or the archive cannot be written.
    bool Build(const std::string& dir, const std::vector<ProductFile>& files, const time_t* epoch,
               int jobs, uint64_t* unpacked, int* code) {
        *code = LSZ_EXIT_IO;
        if (!Create(dir))
            return Complain(w_.error);
        ImplodePool pool(ImplodeThreadsAvailable() && jobs > 1 ? jobs : 0);
        MemberOptions options;
        options.implode.level = IMPLODE_LEVEL_BEST;
        options.pool = &pool;
        // With SOURCE_DATE_EPOCH every member has its time, broken down as UTC so that every
        // machine writes the same bytes; otherwise the file's own, as local time like every
        // DOS time.
        options.fixedTime = epoch != nullptr;
        options.time = epoch != nullptr ? *epoch : 0;
        std::vector<PackInput> inputs;
        for (const ProductFile& f : files)
            inputs.push_back({f.name, f.path});
        // The same scheduling as lsz c: small files packed whole ahead on the pool, larger ones
        // streamed with their chunks on it, a few chunks a thread in memory at most.
        PackAhead packer(inputs, options, epoch != nullptr);
        *unpacked = 0;
        for (size_t i = 0; i < inputs.size(); ++i) {
            AppendedMember added;
            AppendOutcome outcome = packer.Append(&w_, i, &added);
            if (outcome == APPEND_READ_FAILED) {
                SayError(w_.error);
                return false;
            }
            if (outcome != APPEND_OK)
                return Complain(w_.error);
            *unpacked += added.originalSize;
        }
        if ((epoch != nullptr && !StampTime(w_.file, *epoch)) || !CloseArchive(&w_))
            return Complain(w_.error.empty() ? w_.path + ": " + std::strerror(errno) : w_.error);
        return true;
    }

    // Its name in the medium's directory until it is moved.
    std::string name() const { return BaseName(w_.path); }
    uint32_t size() const { return w_.size; }
    // Renamed into place: nothing to remove any more.
    void Moved() { w_.path.clear(); }

  private:
    // A new file made exclusively (never through a link) and written through the descriptor
    // that made it, so no one can put anything else under its name in between.
    bool Create(const std::string& dir) {
        std::string temp;
        FILE* f = OpenTempIn(dir, &temp);
        if (f == nullptr) {
            w_.error = dir + ": cannot create a file in it: " + std::strerror(errno);
            return false;
        }
        return OpenArchiveFile(&w_, f, temp);
    }

    static bool Complain(const std::string& why) {
        SayError(why);
        return false;
    }

    ArchiveWriter w_;
};

std::string ListFileText(const std::string& title, const std::string& message,
                         const std::string& stagingName, int64_t kilobytes,
                         const std::string& cmdLine) {
    // "Key = value" with one blank on each side of "=": the one form the reader takes whole.
    std::string t = "[Params]\r\n";
    t += "WndTitle = " + title + "\r\n";
    t += "WndMess = " + message + "\r\n";
    t += "TmpDirName = " + stagingName + "\r\n";
    t += "TmpDirSize = " + std::to_string(kilobytes) + "\r\n";
    t += "CmdLine = " + cmdLine + "\r\n";
    t += "\r\n[Files]\r\n";
    t += std::string(kArchiveName) + "\r\n";
    return t;
}

// Writes the medium into dir: the archive first, beside its place under a fresh name, then
// each file renamed into place, so that a failure while the product is read or packed leaves
// an older medium there as it was.
int WriteMedium(const MediaOptions& o, const std::string& dir,
                const std::vector<ProductFile>& files, const std::vector<uint8_t>& setup,
                const std::vector<uint8_t>& library, const std::vector<uint8_t>& mfc,
                const std::vector<uint8_t>& packedMfc, const std::string& title,
                const std::string& message, const std::string& stagingName,
                const std::string& cmdLine) {
    std::string why;
    time_t epoch;
    bool haveEpoch = SourceDateEpoch(&epoch);
    StageDir out;
    if (!out.Open(dir, &why)) {
        SayError(why);
        return LSZ_EXIT_IO;
    }
    NewArchive archive;
    uint64_t productBytes = 0;
    int code = LSZ_EXIT_OK;
    if (!archive.Build(out.path(), files, haveEpoch ? &epoch : nullptr, o.jobs, &productBytes,
                       &code))
        return code;

    // The staging drive must hold everything the bootstrap puts there: the product, the
    // library and the unpacked MFC30.DLL; a tenth more and 64 KB for the file system's
    // rounding.
    uint64_t unpacked = library.size() + mfc.size() + productBytes;
    int64_t kilobytes = static_cast<int64_t>((unpacked + unpacked / 10 + 1023) / 1024 + 64);
    std::string list = ListFileText(title, message, stagingName, kilobytes, cmdLine);
    std::vector<uint8_t> listBytes(list.begin(), list.end());

    struct Output {
        const char* name;
        const std::vector<uint8_t>* data; // null for the archive, already written
    };
    const Output outputs[] = {{kSetupName, &setup},
                              {kListName, &listBytes},
                              {kArchiveName, nullptr},
                              {kLibraryName, &library},
                              {kMfcPacked, &packedMfc}};
    for (const Output& f : outputs) {
        bool ok = f.data != nullptr ? out.Write(f.name, *f.data, haveEpoch ? &epoch : nullptr, &why)
                                    : out.MoveTo(archive.name(), out, f.name, &why);
        if (!ok) {
            SayError(why);
            return LSZ_EXIT_IO;
        }
        if (f.data == nullptr)
            archive.Moved();
        if (!o.quiet)
            std::printf("  %-14s %10zu\n", f.name,
                        f.data != nullptr ? f.data->size() : size_t{archive.size()});
    }
    bool toImage = IsImageOutput(o.output, o.floppy);
    if (toImage) {
        int code = WriteMediumImage(out.path(), o.output, o.floppy, "SETUP",
                                    haveEpoch ? &epoch : nullptr, o.quiet);
        if (code != LSZ_EXIT_OK)
            return code;
    }
    if (!o.quiet) {
        std::printf("%s: %zu product file%s in %s, second stage %s, staging needs %lld KB\n",
                    toImage ? o.output.c_str() : out.path().c_str(), files.size(),
                    files.size() == 1 ? "" : "s", kArchiveName, cmdLine.c_str(),
                    static_cast<long long>(kilobytes));
    }
    return LSZ_EXIT_OK;
}

} // namespace

int RunMedia(const MediaOptions& o) {
    std::string why;
    std::vector<ProductFile> files;
    int code = LSZ_EXIT_OK;
    if (!ListProduct(o.productDir, &files, &why, &code))
        return code == LSZ_EXIT_IO ? code : Fail(why);
    std::string cmdLine;
    if (!ChooseCmdLine(o, files, &cmdLine, &why))
        return Fail(why);
    std::string title = o.title.empty() ? "Setup" : o.title;
    std::string message = o.message.empty() ? "Copying setup files..." : o.message;
    std::string stagingName = o.stagingName.empty() ? "~LSZTMP" : o.stagingName;
    if (!CheckListValue("title", title, &why) || !CheckListValue("message", message, &why) ||
        !CheckListValue("cmdline", cmdLine, &why) ||
        !CheckListValue("staging-name", stagingName, &why))
        return Fail(why);
    if (!IsPlainFileName(stagingName) || stagingName.find(' ') != std::string::npos)
        return Fail("--staging-name: '" + stagingName + "' cannot be a directory name");

    std::string deliverables =
        o.deliverables.empty() ? SelfDirectory() + "/" + kInstalledDeliverables : o.deliverables;
    std::vector<uint8_t> setup, library, mfc;
    std::string mfcPath = o.mfc30.empty() ? deliverables + "/" + kMfcName : o.mfc30;
    if (!ReadAll(deliverables + "/" + kSetupName, &setup, &why) ||
        !ReadAll(deliverables + "/" + kLibraryName, &library, &why) ||
        !ReadAll(mfcPath, &mfc, &why)) {
        SayError(why + " (give the Windows build's deliverables with --deliverables DIR)");
        return LSZ_EXIT_IO;
    }

    std::vector<uint8_t> packedMfc;
    LzOutcome packed = PackLzBytes(mfc, 'L', &packedMfc);
    if (packed != LZ_OK)
        return Fail(mfcPath + ": " + LzOutcomeText(packed));

    // An image is written from the medium built as a directory in a scratch folder.
    bool toImage = IsImageOutput(o.output, o.floppy);
    ScratchFolder scratch;
    if (toImage && !scratch.Make(&why))
        return Fail(why);
    const std::string dir = toImage ? scratch.path() : o.output;
    // A medium's directory made by this run goes again when the run fails before writing
    // anything into it.
    struct stat st;
    bool made = !toImage && !dir.empty() && stat(dir.c_str(), &st) != 0 && errno == ENOENT;
    int result = WriteMedium(o, dir, files, setup, library, mfc, packedMfc, title, message,
                             stagingName, cmdLine);
    if (result != LSZ_EXIT_OK && made)
        rmdir(dir.c_str()); // only when empty: nothing of the user's is ever removed
    return result;
}
