// SPDX-License-Identifier: MIT
#include "lsz/cmd/commands.h"
#include "lsz/exit_codes.h"
#include "lsz/lzfile.h"

#include "writer/archive_writer.h"
#include "dest/beside.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>
#include <utime.h>
#ifdef _WIN32
#include <windows.h>
#endif

#include "archive/crc32.h"
#include "stream/read_system.h"
#include "lsz/diagnostics.h"
#include "dest/output_dir.h"
#include "names/names.h"
#include "archive/outcome.h"

namespace {

// A file of an SqSystem as the LZ expander's source, counting the packed bytes read.
struct Source {
    // read sums only the bytes actually delivered and becomes the content's packedSize.
    SqSystem* sys;
    SqFile* file;
    uint64_t read;
};

// Zero and negative returns pass through uncounted.
int32_t ReadSource(void* user, void* buffer, uint32_t size) {
    auto* s = static_cast<Source*>(user);
    int32_t n = s->sys->read(s->sys, s->file, buffer, size);
    if (n > 0)
        s->read += static_cast<uint64_t>(n);
    return n;
}

// Serves as the sink for both expanding and packing, and returns 1 for every piece.
int AppendToVector(void* user, const void* buffer, uint32_t size) {
    auto* v = static_cast<std::vector<uint8_t>*>(user);
    const auto* p = static_cast<const uint8_t*>(buffer);
    v->insert(v->end(), p, p + size);
    return 1;
}

} // namespace

// Reads at most LZ_MAGIC_SIZE bytes and hands LzParseHeader what was read, which may be fewer. A
// file that cannot be opened counts as not packed.
bool IsLzPackedFile(const std::string& path) {
    FILE* f = std::fopen(path.c_str(), "rb");
    if (f == nullptr)
        return false;
    uint8_t head[LZ_MAGIC_SIZE];
    size_t n = std::fread(head, 1, sizeof head, f);
    std::fclose(f);
    LzHeader header;
    LzParseHeader(head, static_cast<uint32_t>(n), &header);
    return header.packed != 0;
}

LzFileContent ExpandLzFileFrom(SqSystem* sys, const std::string& path) {
    LzFileContent c;
    SqFile* f = sys->openRead(sys, path.c_str());
    // A failed open is reported as ENOENT whatever the cause. ExpandLzFile puts in the real error
    // when the POSIX table recorded one.
    if (f == nullptr) {
        c.readError = ENOENT;
        c.outcome = LZ_READ_FAILED;
        return c;
    }
    Source s{sys, f, 0};
    LzSource source{ReadSource, &s};
    LzSink sink{AppendToVector, &c.data};
    LzExpandResult result;
    // LzExpand pulls through ReadSource and pushes into c.data. Outcome, header and packed count
    // are kept even on failure, so a broken file keeps what came out.
    c.outcome = LzExpand(&source, &sink, &result);
    c.header = result.header;
    c.packedSize = s.read;
    // A mid-stream read failure carries no errno through the read table, so EIO stands for it.
    if (c.outcome == LZ_READ_FAILED)
        c.readError = EIO;
    sys->close(sys, f);
    return c;
}

LzFileContent ExpandLzFile(const std::string& path) {
    ReadSystem files;
    InitReadSystem(&files);
    LzFileContent c = ExpandLzFileFrom(&files.posix.sys, path);
    // The POSIX table knows why an open failed.
    if (c.outcome == LZ_READ_FAILED && c.packedSize == 0 && files.posix.lastError != 0)
        c.readError = files.posix.lastError;
    return c;
}

LzOutcome PackLzBytes(const std::vector<uint8_t>& data, uint8_t lastChar,
                      std::vector<uint8_t>* out) {
    // Checked before the size is narrowed to uint32_t for LzPack.
    if (data.size() > LZ_MAX_PACK_SIZE)
        return LZ_TOO_BIG;
    // The packer's work area lives on the heap for this call only.
    auto work = std::make_unique<LzPackWork>();
    LzSink sink{AppendToVector, out};
    return LzPack(data.data(), static_cast<uint32_t>(data.size()), lastChar, work.get(), &sink);
}

std::string LzMemberName(const std::string& path, const LzFileContent& content,
                         const std::string& nameOverride) {
    if (!nameOverride.empty())
        return nameOverride;
    std::string base = BaseName(path);
    // LzUnpackedName is given the buffer's size: the base's length plus the terminator.
    std::vector<char> out(base.size() + 1);
    LzUnpackedName(base.c_str(), content.header.lastChar, out.data(), static_cast<int>(out.size()));
    std::string name = out.data();
    // The header keeps the last character as the packer saw it, often in capitals; on a
    // medium copied in lower case that would give "mfc30.dlL". It takes the case of the
    // rest of the name when all its letters agree.
    const size_t at = base.rfind('_');
    // Applies only when the unpacked name differs from the base at the underscore and nowhere
    // else. Example: base "mfc30.dl_" with 'L' gives "mfc30.dlL". Every other letter is lower
    // case, so it becomes "mfc30.dll". A mixed-case base such as "Mfc30.dl_" keeps the header's
    // character.
    if (at != std::string::npos && at < name.size() &&
        name == base.substr(0, at) + name[at] + base.substr(at + 1)) {
        bool lower = false, upper = false;
        for (size_t i = 0; i < base.size(); ++i) {
            if (i != at) {
                lower = lower || (base[i] >= 'a' && base[i] <= 'z');
                upper = upper || (base[i] >= 'A' && base[i] <= 'Z');
            }
        }
        char& c = name[at];
        if (lower && !upper && c >= 'A' && c <= 'Z')
            c = static_cast<char>(c + 32);
        else if (upper && !lower && c >= 'a' && c <= 'z')
            c = static_cast<char>(c - 32);
    }
    return name;
}

int PackLzFileCommand(const std::string& packedPath, const std::string& file, bool quiet) {
    std::vector<uint8_t> data;
    time_t mtime = 0;
    std::string why;
    if (!ReadInputFile(file, &data, &mtime, &why)) {
        std::fprintf(stderr, "lsz: %s\n", Printable(why).c_str());
        return LSZ_EXIT_IO;
    }
    std::string base = BaseName(file);
    // The last character of the input's name goes into the header. An empty name gives 0.
    uint8_t lastChar = base.empty() ? 0 : static_cast<uint8_t>(base.back());
    std::vector<uint8_t> packed;
    LzOutcome o = PackLzBytes(data, lastChar, &packed);
    if (o != LZ_OK) {
        ComplainArchive(file, LzOutcomeText(o));
        return LSZ_EXIT_IO;
    }
    // Written beside its final name and renamed over it once complete, so a failure leaves
    // an older file of that name as it was.
    std::string temp;
    if (!MakeTempBeside(packedPath, &temp)) {
        ComplainArchive(packedPath, std::strerror(errno));
        return LSZ_EXIT_IO;
    }
    // saved holds the first errno. A short fwrite that left errno at 0 counts as ENOSPC.
    int saved = 0;
    FILE* out = std::fopen(temp.c_str(), "wb");
    if (out == nullptr || std::fwrite(packed.data(), 1, packed.size(), out) != packed.size())
        saved = errno != 0 ? errno : ENOSPC;
    if (out != nullptr && std::fclose(out) != 0 && saved == 0)
        saved = errno;
    // The input's modification time is set on the temp before the rename, so the final name
    // appears with that time.
    struct utimbuf times = {mtime, mtime};
    utime(temp.c_str(), &times);
    if (saved == 0 && !MoveOver(temp, packedPath))
        saved = errno;
    // On any failure the temp is removed, and whatever file was at packedPath stays.
    if (saved != 0) {
        std::remove(temp.c_str());
        ComplainArchive(packedPath, std::strerror(saved));
        return LSZ_EXIT_IO;
    }
    if (!quiet) {
        std::printf("%s -> %s: %zu -> %zu bytes\n", Printable(file).c_str(),
                    Printable(packedPath).c_str(), data.size(), packed.size());
    }
    return LSZ_EXIT_OK;
}

LzListing DescribeLzFile(const std::string& path, const std::string& nameOverride) {
    LzListing l;
    l.content = ExpandLzFile(path);
    l.name = LzMemberName(path, l.content, nameOverride);
    // Standard CRC-32, inverted before and after, of the expanded bytes. It is computed for broken
    // output too.
    l.crc = ~UpdateCrc32(l.content.data.data(), static_cast<uint32_t>(l.content.data.size()),
                         0xFFFFFFFFu);
    struct stat st;
    // The packed file's own time, or 0 when stat fails.
    l.mtime = stat(path.c_str(), &st) == 0 ? st.st_mtime : 0;
    // One complaint at most. A read error is reported against the file, while a bad outcome is
    // reported against the member by its name.
    if (l.content.readError != 0)
        ComplainArchive(path, SystemErrorText(l.content.readError));
    else if (l.content.outcome != LZ_OK)
        Complain(path, l.name, LzOutcomeText(l.content.outcome));
    return l;
}

// Read problems give LSZ_EXIT_IO and LZ_OK gives success. Any other outcome, that is bad packed
// data, gives LSZ_EXIT_MEMBER_FAILED.
int LzExitCode(const LzFileContent& c) {
    if (c.readError != 0 || c.outcome == LZ_READ_FAILED)
        return LSZ_EXIT_IO;
    return c.outcome == LZ_OK ? LSZ_EXIT_OK : LSZ_EXIT_MEMBER_FAILED;
}

int TestLzFile(const std::string& path, const LszOptions& o) {
    LzListing l = DescribeLzFile(path, o.lzName);
    int rc = LzExitCode(l.content);
    if (rc == LSZ_EXIT_OK && !o.quiet)
        std::printf("OK    %s\n", Printable(l.name).c_str());
    // A quiet run prints the count line only when the member failed.
    if (!o.quiet || rc != LSZ_EXIT_OK) {
        std::fprintf(stderr, "%s: 1 member tested, %d failed\n", Printable(path).c_str(),
                     rc == LSZ_EXIT_OK ? 0 : 1);
    }
    return rc;
}

int ExtractLzFile(const std::string& path, const LszOptions& o, ExistingFiles* existing) {
    LzListing l = DescribeLzFile(path, o.lzName);
    if (l.content.readError != 0)
        return LSZ_EXIT_IO;
    // The one member goes the way an archive's members go: selected by the same patterns,
    // named with -L as they are, kept or replaced by the same rules, counted in the same line.
    std::string name = o.names.lower ? LowerUtf8(l.name) : l.name;
    std::vector<bool> matched(o.members.size(), false);
    for (size_t i = 0; i < o.members.size(); ++i)
        matched[i] = MatchesPattern(o.members[i], l.name);
    const bool selected =
        o.members.empty() || std::find(matched.begin(), matched.end(), true) != matched.end();
    ExtractTally tally;
    tally.Note(ReportUnmatched(path, o.members, matched));
    const bool broken = l.content.outcome != LZ_OK;
    if (!selected) {
        // nothing to do; the pattern has been reported
    } else if (broken && !o.keepBroken) {
        ++tally.failed; // reported by DescribeLzFile
        tally.Note(LzExitCode(l.content));
    } else if (o.toStdout) {
        bool written = std::fwrite(l.content.data.data(), 1, l.content.data.size(), stdout) ==
                           l.content.data.size() &&
                       std::fflush(stdout) == 0;
        if (!written) {
            Complain(path, name, "cannot write to standard output");
            return LSZ_EXIT_IO;
        }
        // A broken member sent with --keep-broken still counts as failed and sets its exit code.
        ++(broken ? tally.failed : tally.extracted);
        tally.Note(LzExitCode(l.content));
    } else if (!IsPlainFileName(name)) {
        tally.Fail(path, name, "refused: not a name a file can have here", LSZ_EXIT_MEMBER_FAILED);
    } else {
        // Into the destination as archive members go: a new file renamed into place, never
        // written through a link.
        OutputDir dir;
        int err = 0;
        if (!dir.Open(o.destDir, &err)) {
            ComplainArchive(o.destDir, "cannot open the destination: " + SystemErrorText(err));
            return LSZ_EXIT_IO;
        }
        OutputDir::Entry entry = dir.Probe(name);
        if (entry == OutputDir::ENTRY_DIRECTORY) {
            tally.Fail(path, name, "a directory of that name is in the way", LSZ_EXIT_IO);
        } else if (entry != OutputDir::ENTRY_NONE && !MayReplaceExisting(existing, name)) {
            ++tally.kept;
            if (!o.quiet)
                std::printf("  kept: %s\n", Printable(name).c_str());
        } else {
            OutputFile file;
            // TIMES_NONE passes no time, so Commit is given nullptr rather than the packed file's
            // time.
            const time_t* mtime = o.time == TIMES_NONE ? nullptr : &l.mtime;
            if (!dir.CreateTemp(&file, &err) ||
                !file.Take(l.content.data.data(), l.content.data.size()) ||
                !dir.Commit(&file, name, mtime, &err)) {
                // err from the OutputDir calls comes first; otherwise the file's own error from
                // Take is used. Discard drops the temp, so no partial file takes the name.
                if (err == 0)
                    err = file.SysError();
                dir.Discard(&file);
                tally.Fail(path, name, "cannot write the file: " + SystemErrorText(err),
                           LSZ_EXIT_IO);
            } else if (broken) {
                tally.Fail(path, name, "kept as it came out (--keep-broken)",
                           LzExitCode(l.content));
            } else {
                ++tally.extracted;
                if (!o.quiet)
                    std::printf("  extracted: %s\n", Printable(name).c_str());
            }
        }
    }
    return tally.Finish(path, o.quiet);
}
