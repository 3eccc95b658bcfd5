#include "lzfile.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>

#include "crc32.h"
#include "stage_output.h"

namespace {

// lsz's exit codes, as the other commands give them.
enum { EXIT_DONE = 0, EXIT_FAILED_CHECK = 1, EXIT_IO = 3 };

struct FileSource {
    FILE* file;
    uint64_t read;
};

int32_t ReadFromFile(void* user, void* buffer, uint32_t size) {
    auto* s = static_cast<FileSource*>(user);
    size_t n = std::fread(buffer, 1, size, s->file);
    if (n == 0 && std::ferror(s->file))
        return -1;
    s->read += n;
    return static_cast<int32_t>(n);
}

int AppendToVector(void* user, const void* buffer, uint32_t size) {
    auto* v = static_cast<std::vector<uint8_t>*>(user);
    const auto* p = static_cast<const uint8_t*>(buffer);
    v->insert(v->end(), p, p + size);
    return 1;
}

std::string BaseNameOf(const std::string& path) {
    size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string DirNameOf(const std::string& path) {
    size_t slash = path.find_last_of('/');
    if (slash == std::string::npos)
        return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

bool ReadWholeFile(const std::string& path, std::vector<uint8_t>* data, time_t* mtime, int* error) {
    FILE* f = std::fopen(path.c_str(), "rb");
    if (f == nullptr) {
        *error = errno;
        return false;
    }
    struct stat st;
    if (fstat(fileno(f), &st) != 0 || !S_ISREG(st.st_mode)) {
        *error = S_ISDIR(st.st_mode) ? EISDIR : EINVAL;
        std::fclose(f);
        return false;
    }
    *mtime = st.st_mtime;
    data->resize(static_cast<size_t>(st.st_size));
    size_t n = std::fread(data->data(), 1, data->size(), f);
    bool ok = n == data->size() && !std::ferror(f);
    *error = ok ? 0 : EIO;
    std::fclose(f);
    return ok;
}

int ExitFor(const LzFileContent& c) {
    if (c.readError != 0 || c.outcome == LZ_READ_FAILED)
        return EXIT_IO;
    return c.outcome == LZ_OK ? EXIT_DONE : EXIT_FAILED_CHECK;
}

void ReportProblem(const std::string& path, const LzFileContent& c) {
    if (c.readError != 0)
        std::fprintf(stderr, "lsz: %s: %s\n", path.c_str(), std::strerror(c.readError));
    else if (c.outcome != LZ_OK)
        std::fprintf(stderr, "lsz: %s: %s\n", path.c_str(), LzOutcomeText(c.outcome));
}

} // namespace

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

LzFileContent ExpandLzFile(const std::string& path) {
    LzFileContent c;
    FILE* f = std::fopen(path.c_str(), "rb");
    if (f == nullptr) {
        c.readError = errno;
        c.outcome = LZ_READ_FAILED;
        return c;
    }
    FileSource fs{f, 0};
    LzSource source{ReadFromFile, &fs};
    LzSink sink{AppendToVector, &c.data};
    LzExpandResult result;
    c.outcome = LzExpand(&source, &sink, &result);
    c.header = result.header;
    c.packedSize = fs.read;
    if (c.outcome == LZ_READ_FAILED)
        c.readError = EIO;
    std::fclose(f);
    return c;
}

LzOutcome PackLzBytes(const std::vector<uint8_t>& data, uint8_t lastChar,
                      std::vector<uint8_t>* out) {
    if (data.size() > LZ_MAX_PACK_SIZE)
        return LZ_TOO_BIG;
    auto work = std::make_unique<LzPackWork>();
    LzSink sink{AppendToVector, out};
    return LzPack(data.data(), static_cast<uint32_t>(data.size()), lastChar, work.get(), &sink);
}

std::string LzMemberName(const std::string& path, const LzFileContent& content,
                         const std::string& nameOverride) {
    if (!nameOverride.empty())
        return nameOverride;
    std::string base = BaseNameOf(path);
    std::vector<char> out(base.size() + 1);
    LzUnpackedName(base.c_str(), content.header.lastChar, out.data(), static_cast<int>(out.size()));
    return out.data();
}

int PackLzFileCommand(const std::string& packedPath, const std::string& file, bool quiet) {
    std::vector<uint8_t> data;
    time_t mtime = 0;
    int error = 0;
    if (!ReadWholeFile(file, &data, &mtime, &error)) {
        std::fprintf(stderr, "lsz: %s: %s\n", file.c_str(), std::strerror(error));
        return EXIT_IO;
    }
    std::string base = BaseNameOf(file);
    uint8_t lastChar = base.empty() ? 0 : static_cast<uint8_t>(base.back());
    std::vector<uint8_t> packed;
    LzOutcome o = PackLzBytes(data, lastChar, &packed);
    if (o != LZ_OK) {
        std::fprintf(stderr, "lsz: %s: %s\n", file.c_str(), LzOutcomeText(o));
        return EXIT_IO;
    }
    // Written beside its final name and renamed over it once complete, so a failure leaves
    // an older file of that name as it was.
    std::string temp = DirNameOf(packedPath) + "/.lsz-XXXXXX";
    int fd = mkstemp(&temp[0]);
    if (fd < 0) {
        std::fprintf(stderr, "lsz: %s: %s\n", packedPath.c_str(), std::strerror(errno));
        return EXIT_IO;
    }
    size_t done = 0;
    while (done < packed.size()) {
        ssize_t n = write(fd, packed.data() + done, packed.size() - done);
        if (n <= 0) {
            if (n < 0 && errno == EINTR)
                continue;
            break;
        }
        done += static_cast<size_t>(n);
    }
    int saved = done == packed.size() ? 0 : errno != 0 ? errno : ENOSPC;
    fchmod(
        fd, 0644 & ~[] {
            mode_t m = umask(0);
            umask(m);
            return m;
        }());
    struct timespec times[2] = {{mtime, 0}, {mtime, 0}};
    futimens(fd, times);
    if (close(fd) != 0 && saved == 0)
        saved = errno;
    if (saved == 0 && std::rename(temp.c_str(), packedPath.c_str()) != 0)
        saved = errno;
    if (saved != 0) {
        unlink(temp.c_str());
        std::fprintf(stderr, "lsz: %s: %s\n", packedPath.c_str(), std::strerror(saved));
        return EXIT_IO;
    }
    if (!quiet) {
        std::printf("%s -> %s: %zu -> %zu bytes\n", Printable(file).c_str(),
                    Printable(packedPath).c_str(), data.size(), packed.size());
    }
    return EXIT_DONE;
}

int ListLzFileCommand(const std::string& path, const std::string& nameOverride, bool bare) {
    LzFileContent c = ExpandLzFile(path);
    std::string name = Printable(LzMemberName(path, c, nameOverride));
    if (c.readError != 0) {
        ReportProblem(path, c);
        return EXIT_IO;
    }
    if (bare) {
        std::printf("%s\n", name.c_str());
    } else {
        std::printf("%-18s %-8s %10s %10s %-8s %s\n", "Name", "Method", "Stored", "Size", "CRC-32",
                    "Packed file");
        std::string crc = "?";
        if (c.outcome == LZ_OK) {
            char text[16];
            std::snprintf(
                text, sizeof text, "%08X",
                ~UpdateCrc32(c.data.data(), static_cast<uint32_t>(c.data.size()), 0xFFFFFFFFu));
            crc = text;
        }
        std::printf("%-18s %-8s %10llu %10u %-8s %s\n", name.c_str(), "lz",
                    static_cast<unsigned long long>(c.packedSize), c.header.size, crc.c_str(),
                    Printable(path).c_str());
    }
    ReportProblem(path, c);
    return ExitFor(c);
}

int TestLzFileCommand(const std::string& path, const std::string& nameOverride, bool quiet) {
    LzFileContent c = ExpandLzFile(path);
    std::string name = Printable(LzMemberName(path, c, nameOverride));
    if (c.readError != 0) {
        ReportProblem(path, c);
        return EXIT_IO;
    }
    if (c.outcome != LZ_OK)
        std::printf("FAIL  %s: %s\n", name.c_str(), LzOutcomeText(c.outcome));
    else if (!quiet)
        std::printf("OK    %s (%zu bytes)\n", name.c_str(), c.data.size());
    return ExitFor(c);
}

int ExtractLzFileCommand(const std::string& path, const std::string& nameOverride,
                         const std::string& destDir, bool toStdout, bool keepBroken, bool quiet) {
    LzFileContent c = ExpandLzFile(path);
    std::string name = LzMemberName(path, c, nameOverride);
    if (c.readError != 0) {
        ReportProblem(path, c);
        return EXIT_IO;
    }
    if (toStdout) {
        if (c.outcome == LZ_OK || keepBroken)
            std::fwrite(c.data.data(), 1, c.data.size(), stdout);
        ReportProblem(path, c);
        return std::fflush(stdout) == 0 ? ExitFor(c) : EXIT_IO;
    }
    if (c.outcome != LZ_OK && !keepBroken) {
        std::fprintf(stderr, "lsz: %s: %s: %s; nothing written\n", Printable(path).c_str(),
                     Printable(name).c_str(), LzOutcomeText(c.outcome));
        return ExitFor(c);
    }
    StageDir dir;
    std::string err;
    struct stat st;
    time_t mtime = stat(path.c_str(), &st) == 0 ? st.st_mtime : 0;
    if (!dir.Open(destDir, &err) || !dir.Write(name, c.data, &mtime, &err)) {
        std::fprintf(stderr, "lsz: %s\n", Printable(err).c_str());
        return IsPlainFileName(name) ? EXIT_IO : EXIT_FAILED_CHECK;
    }
    ReportProblem(path, c);
    if (!quiet)
        std::printf("%s -> %s\n", Printable(path).c_str(),
                    Printable(dir.path() + "/" + name).c_str());
    return ExitFor(c);
}
