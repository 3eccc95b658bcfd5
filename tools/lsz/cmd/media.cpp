// SPDX-License-Identifier: MIT
// lsz media: a complete setup medium from a directory of product files, with no Windows
// tools and no outside packer: SETUP.EXE, a list file written so that the bootstrap's reader
// takes every value whole, one archive of the product, UNSQUISH.DLL and MFC30.DL_ packed by
// our own LZ packer. The same input gives the same bytes.
#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <dirent.h>
#include <memory>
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
    std::vector<uint8_t> data;
    time_t mtime;
};

int Fail(const std::string& what) {
    std::fprintf(stderr, "lsz media: %s\n", what.c_str());
    return LSZ_EXIT_USAGE;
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
// A folder or file that cannot be read is an input error (3), told as lsz stage tells it;
// a product the medium cannot carry is a usage error (2).
bool ReadProduct(const std::string& dir, std::vector<ProductFile>* files, std::string* why,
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
        ProductFile f;
        f.name = name;
        std::string error;
        if (!ReadInputFile(path, &f.data, &f.mtime, &error)) {
            *why = error;
            *code = LSZ_EXIT_IO;
            std::fprintf(stderr, "lsz: %s\n", Printable(error).c_str());
            return false;
        }
        files->push_back(std::move(f));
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

// The system's directory for temporary files, ending with a separator.
std::string TempDirectory() {
#ifdef _WIN32
    char path[MAX_PATH + 1];
    DWORD n = GetTempPathA(sizeof path, path);
    return n == 0 || n > MAX_PATH ? std::string(".\\") : std::string(path, n);
#else
    return "/tmp/";
#endif
}

// One product file encoded on a pool thread ahead of its turn.
struct EncodeAhead : ImplodeTask {
    const ProductFile* file = nullptr;
    DosDateTime when = {};
    MemberOptions options;
    EncodedMember member;
    std::string error;
    bool ok = false;

    void Run() override {
        ok = EncodeMember(file->name, file->data, when, options, &member, &error);
    }
};

bool BuildArchive(const std::vector<ProductFile>& files, const time_t* epoch, int jobs,
                  std::vector<uint8_t>* out, std::string* why) {
    // The archive writer works on a file; it is written in the system's temporary directory
    // and read back, so the medium only ever gets complete files.
    std::string pattern = TempDirectory() + "lsz-media-XXXXXX";
    std::vector<char> temp(pattern.begin(), pattern.end());
    temp.push_back(0);
    int fd = mkstemp(temp.data());
    if (fd < 0) {
        *why = std::string("temporary file: ") + std::strerror(errno);
        return false;
    }
    close(fd);
    ArchiveWriter w;
    bool ok = OpenArchive(&w, temp.data());
    ImplodePool pool(ImplodeThreadsAvailable() && jobs > 1 ? jobs : 0);
    MemberOptions options;
    options.implode.level = IMPLODE_LEVEL_BEST;
    options.pool = &pool;
    // Files of up to four chunks are encoded whole, each on one pool thread, a few a thread
    // ahead of the one being written; a larger file is encoded here, its chunks on the pool.
    const size_t limit = static_cast<size_t>(std::max(1, 4 * pool.Threads()));
    std::vector<std::shared_ptr<EncodeAhead>> ahead(files.size());
    size_t aheadTo = 0;
    for (size_t i = 0; ok && i < files.size(); ++i) {
        for (; aheadTo < files.size() && aheadTo < i + limit; ++aheadTo) {
            const ProductFile& f = files[aheadTo];
            if (f.data.size() > 4 * options.chunkSize)
                continue;
            auto task = std::make_shared<EncodeAhead>();
            task->file = &f;
            // With SOURCE_DATE_EPOCH the time is broken down as UTC, so every machine writes
            // the same bytes; otherwise the file's own time, as local time like every DOS time.
            task->when = epoch ? DosTimeFromPosix(*epoch, true) : DosTimeFromPosix(f.mtime, false);
            task->options = options;
            task->options.pool = nullptr;
            pool.Submit(task);
            ahead[aheadTo] = std::move(task);
        }
        const ProductFile& f = files[i];
        std::shared_ptr<EncodeAhead> task = std::move(ahead[i]);
        EncodedMember member;
        if (task) {
            pool.Wait(task);
            ok = task->ok;
            if (!ok)
                w.error = task->error;
            member = std::move(task->member);
        } else {
            DosDateTime when =
                epoch ? DosTimeFromPosix(*epoch, true) : DosTimeFromPosix(f.mtime, false);
            ok = EncodeMember(f.name, f.data, when, options, &member, &w.error);
        }
        ok = ok && AppendMember(&w, member);
    }
    if (ok)
        ok = CloseArchive(&w);
    else
        AbandonArchive(&w);
    if (!ok)
        *why = w.error;
    ok = ok && ReadAll(temp.data(), out, why);
    unlink(temp.data());
    return ok;
}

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

} // namespace

int RunMedia(const MediaOptions& o) {
    std::string why;
    std::vector<ProductFile> files;
    int code = LSZ_EXIT_OK;
    if (!ReadProduct(o.productDir, &files, &why, &code))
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
        std::fprintf(stderr,
                     "lsz media: %s\n(give the Windows build's deliverables with "
                     "--deliverables DIR)\n",
                     why.c_str());
        return LSZ_EXIT_IO;
    }

    time_t epoch;
    bool haveEpoch = SourceDateEpoch(&epoch);
    std::vector<uint8_t> archive, packedMfc;
    if (!BuildArchive(files, haveEpoch ? &epoch : nullptr, o.jobs, &archive, &why)) {
        std::fprintf(stderr, "lsz media: %s\n", why.c_str());
        return LSZ_EXIT_IO;
    }
    LzOutcome packed = PackLzBytes(mfc, 'L', &packedMfc);
    if (packed != LZ_OK)
        return Fail(mfcPath + ": " + LzOutcomeText(packed));

    // The staging drive must hold everything the bootstrap puts there: the product, the
    // library and the unpacked MFC30.DLL; a tenth more and 64 KB for the file system's
    // rounding.
    uint64_t unpacked = library.size() + mfc.size();
    for (const ProductFile& f : files)
        unpacked += f.data.size();
    int64_t kilobytes = static_cast<int64_t>((unpacked + unpacked / 10 + 1023) / 1024 + 64);
    std::string list = ListFileText(title, message, stagingName, kilobytes, cmdLine);

    // An image is written from the medium built as a directory in a scratch folder.
    bool toImage = IsImageOutput(o.output, o.floppy);
    ScratchFolder scratch;
    if (toImage && !scratch.Make(&why))
        return Fail(why);
    StageDir out;
    if (!out.Open(toImage ? scratch.path() : o.output, &why)) {
        std::fprintf(stderr, "lsz media: %s\n", why.c_str());
        return LSZ_EXIT_IO;
    }
    struct Output {
        const char* name;
        const std::vector<uint8_t>* data;
    };
    std::vector<uint8_t> listBytes(list.begin(), list.end());
    const Output outputs[] = {{kSetupName, &setup},
                              {kListName, &listBytes},
                              {kArchiveName, &archive},
                              {kLibraryName, &library},
                              {kMfcPacked, &packedMfc}};
    for (const Output& f : outputs) {
        if (!out.Write(f.name, *f.data, haveEpoch ? &epoch : nullptr, &why)) {
            std::fprintf(stderr, "lsz media: %s\n", why.c_str());
            return LSZ_EXIT_IO;
        }
        if (!o.quiet)
            std::printf("  %-14s %10zu\n", f.name, f.data->size());
    }
    if (toImage) {
        int code = WriteMediumImage(scratch.path(), o.output, o.floppy, "SETUP",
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
