// SPDX-License-Identifier: MIT
// lsz create: packs files into a new archive that replaces ARCHIVE only once it is complete,
// so a failed run leaves the old archive as it was.
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <sys/stat.h>
#include <vector>

#ifdef _WIN32
#include <io.h>
#include <windows.h>
#define close _close
#else
#include <unistd.h>
#endif

#include "lsz/cmd/commands.h"
#include "dest/beside.h"
#include "lsz/exit_codes.h"
#include "lsz/cmd/pack_lz.h"
#include "lsz/diagnostics.h"
#include "lsz/progress.h"
#include "writer/pack_ahead.h"

namespace {

#ifdef _WIN32
// The C run-time's stat gives no file identity on Windows; full paths, compared without
// regard to case as the file system does, catch the archive named as its own input.
bool SameFile(const std::string& a, const std::string& b) {
    char x[MAX_PATH], y[MAX_PATH];
    return _fullpath(x, a.c_str(), sizeof x) != nullptr &&
           _fullpath(y, b.c_str(), sizeof y) != nullptr && _stricmp(x, y) == 0;
}

bool IsBeingWritten(const ArchiveWriter*, const std::string&) {
    return false; // the archive is written under a fresh temporary name no input can have
}
#else
bool SameFile(const std::string& a, const std::string& b) {
    struct stat x, y;
    return stat(a.c_str(), &x) == 0 && stat(b.c_str(), &y) == 0 && x.st_dev == y.st_dev &&
           x.st_ino == y.st_ino;
}

bool IsBeingWritten(const ArchiveWriter* w, const std::string& file) {
    return IsArchiveBeingWritten(w, file);
}
#endif

struct CreateRun {
    const LszOptions& o;
    std::string path; // the archive
    ArchiveWriter w;
    uint64_t bytesIn = 0;
    MemberOptions member;              // o.member, with the pool
    std::unique_ptr<ImplodePool> pool; // -j N: the encoding threads
    std::vector<PackInput> inputs;     // by file: its member name's bytes and its path
    std::vector<std::string> refusals; // by file: why it cannot be a member
    size_t packed = 0;                 // members written
    std::unique_ptr<PackAhead> ahead;  // packs small files ahead on the pool

    explicit CreateRun(const LszOptions& options) : o(options), member(options.member) {
        int threads = ImplodeThreadsAvailable() && o.jobs > 1 ? o.jobs : 0;
        pool = std::make_unique<ImplodePool>(threads);
        member.pool = pool.get();
        inputs.resize(o.files.size());
        refusals.resize(o.files.size());
        for (size_t i = 0; i < o.files.size(); ++i) {
            inputs[i].path = o.files[i];
            refusals[i] = MemberNameFor(o.files[i], &inputs[i].name);
            if (!refusals[i].empty()) {
                inputs[i].name.clear(); // never packed, so never read ahead
            }
        }
        ahead = std::make_unique<PackAhead>(inputs, member, o.time == TIMES_UTC);
    }

    // The member name's bytes for a file: its base name, from the user's text (UTF-8 here,
    // the system's code page on Windows) into the archive's code page, so that list and
    // extract give back the name that was packed. Returns why it cannot be one, or "".
    std::string MemberNameFor(const std::string& file, std::string* raw) const {
        NameStyle asGiven;
        asGiven.raw = true;
        std::string text, why;
        if (!FileNameOf(BaseName(file), asGiven, &text, &why) ||
            !NameInCodePage(text, o.names.codePage, raw, &why)) {
            return why;
        }
        if (raw->size() >= SQ_NAME_FIELD_SIZE) {
            return "the name is over 18 bytes";
        }
        char field[SQ_NAME_FIELD_SIZE] = {};
        std::memcpy(field, raw->data(), raw->size());
        const char* refused = RefusedNameReason(field);
        return refused != nullptr ? refused : "";
    }

    // Adds one file; returns an exit code (0 when it is in). A name that cannot be a member
    // is reported and the file left out (1); the others are still packed.
    int AddFile(const std::string& file, size_t index) {
        if (SameFile(file, path) || IsBeingWritten(&w, file)) {
            ComplainArchive(file, "is the archive being written");
            return LSZ_EXIT_USAGE;
        }
        if (!refusals[index].empty()) {
            ComplainArchive(file, "refused, not packed: " + refusals[index]);
            return LSZ_EXIT_MEMBER_FAILED;
        }
        AppendedMember added;
        AppendOutcome outcome = ahead->Append(&w, index, &added);
        if (outcome == APPEND_REFUSED) {
            ComplainArchive(file, w.error);
            return LSZ_EXIT_USAGE;
        }
        if (outcome != APPEND_OK) {
            // The writer's reason already names the file that failed and the system's cause.
            const std::string& named = outcome == APPEND_READ_FAILED ? file : path;
            std::string cause = w.error;
            if (cause.compare(0, named.size() + 2, named + ": ") == 0) {
                cause.erase(0, named.size() + 2);
            }
            ComplainArchive(named, cause);
            return LSZ_EXIT_IO;
        }
        bytesIn += added.originalSize;
        ++packed;
        if (!o.quiet) {
            ClearProgressLine();
            // Padded by characters, not bytes, so that accented names keep the columns.
            std::string shown = Printable(BaseName(file));
            size_t width = 0;
            for (unsigned char c : shown) {
                width += (c & 0xC0) != 0x80;
            }
            shown.append(width < 18 ? 18 - width : 0, ' ');
            std::printf("  %s %-8s %10llu -> %10u\n", shown.c_str(),
                        added.header.method == SQ_METHOD_STORED ? "stored" : "exploded",
                        static_cast<unsigned long long>(added.originalSize),
                        added.header.storedSize);
        }
        return LSZ_EXIT_OK;
    }
};

uint64_t TotalSize(const std::vector<std::string>& files) {
    uint64_t total = 0;
    for (const std::string& f : files) {
        struct stat st;
        if (stat(f.c_str(), &st) == 0) {
            total += static_cast<uint64_t>(st.st_size);
        }
    }
    return total;
}

} // namespace

int RunCreate(const LszOptions& o) {
    if (o.lz)
        return PackLzFileCommand(o.archives[0], o.files[0], o.quiet);
    CreateRun run(o);
    if (!ResolveArchivePath(o.archives[0], &run.path)) {
        ComplainArchive(o.archives[0], "the name is too long");
        return LSZ_EXIT_USAGE;
    }
    // Written through the descriptor that made the file, never reopened by its name.
    std::string temp;
    FILE* file = OpenTempIn(DirName(run.path), &temp);
    if (file == nullptr) {
        ComplainArchive(run.path,
                        std::string("cannot create a file beside it: ") + std::strerror(errno));
        return LSZ_EXIT_IO;
    }
    if (!OpenArchiveFile(&run.w, file, temp)) {
        ComplainArchive(run.path, run.w.error);
        AbandonArchive(&run.w);
        return LSZ_EXIT_IO;
    }
    Progress progress(TotalSize(o.files), o.quiet);
    int refused = LSZ_EXIT_OK;
    for (size_t index = 0; index < o.files.size(); ++index) {
        int rc = run.AddFile(o.files[index], index);
        if (rc == LSZ_EXIT_MEMBER_FAILED) {
            refused = rc;
            rc = LSZ_EXIT_OK;
        }
        // With every name refused there is nothing to write: the old archive stays.
        if (rc == LSZ_EXIT_OK && index + 1 == o.files.size() && run.packed == 0) {
            rc = refused;
        }
        if (rc != LSZ_EXIT_OK) {
            AbandonArchive(&run.w);
            struct stat st;
            Summary(run.path, stat(run.path.c_str(), &st) == 0 ? "not written; it stays as it was"
                                                               : "not written");
            return rc;
        }
        progress.Update(run.bytesIn);
    }
    progress.Clear();
    if (!CloseArchive(&run.w) || !MoveOver(temp, run.path)) {
        ComplainArchive(run.path, run.w.error.empty() ? std::strerror(errno) : run.w.error);
        AbandonArchive(&run.w);
        return LSZ_EXIT_IO;
    }
    if (!o.quiet || refused != LSZ_EXIT_OK) {
        const size_t left = o.files.size() - run.packed;
        Summary(run.path,
                std::to_string(run.packed) + (run.packed == 1 ? " member, " : " members, ") +
                    std::to_string(run.bytesIn) + " bytes in, " + std::to_string(run.w.size) +
                    " bytes written" + (left == 0 ? "" : "; " + std::to_string(left) + " refused"));
    }
    return refused;
}
