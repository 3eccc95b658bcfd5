// SPDX-License-Identifier: MIT
// sq_bench: decoding speed of explode against zlib's inflate and libdeflate on the same files,
// in one process, and the compressed sizes of implode's levels next to theirs.
//
//   sq_bench [--min-time SECONDS] [--literal auto|ascii|binary] [--dict 4|5|6] FILE...
//
// Sizes are given for every implode level; the stream that explode decodes is the level-3
// one, with the literal mode and window chosen by the options (default: auto, 4096 bytes),
// so that each decoding path can be measured.
// The decoders take turns over their streams until each has run for at least the minimum time
// (and at least three times); the fastest run gives the figure, in MB/s of decoded bytes.
// zlib and libdeflate both decode a raw DEFLATE stream of level 6 (each from its own
// compressor). libdeflate also decodes zlib's level-6 stream made with implode's window (4 KB
// by default instead of DEFLATE's 32 KB): a smaller window gives shorter matches and more
// tokens per byte, which costs every LZ77 decoder time, so that column compares the decoders
// on streams of one kind.
// A second table times each decoder on a small member, the first 1,500 bytes of each file, in
// calls of one stream each: setup media hold many files of a few kilobytes, where what a
// decoder does once per stream (building tables, clearing its window) weighs as much as the
// decoding itself.
// Every decoder is checked against the original bytes before anything is timed.
#include <libdeflate.h>
#include <time.h>
#include <zlib.h>

#include <cstdio>
#include <cstdlib>
#include <algorithm>
#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "implode/explode_buffer.h"
#include "implode/implode.h"

namespace {

using Bytes = std::vector<uint8_t>;

enum BenchExit { kBenchOk = 0, kBenchUsage = 2, kBenchInputError = 3, kBenchMismatch = 4 };

struct BenchOptions {
    double minSeconds = 1.0;
    int literalMode = IMPLODE_LITERAL_AUTO;
    int dictBits = IMPLODE_MAX_DICT_BITS;
    bool help = false;
    std::vector<std::string> files;
};

struct FileResult {
    std::string name;
    size_t size = 0;
    int literalMode = 0;
    size_t implodeSize[3] = {0, 0, 0};
    size_t zlibSize = 0;
    size_t deflateSize = 0;    // libdeflate's raw DEFLATE stream
    size_t sameWindowSize = 0; // zlib's raw DEFLATE stream with implode's window
    double explodeMBs = 0;
    double inflateMBs = 0;
    double libdeflateMBs = 0;
    double sameWindowMBs = 0; // libdeflate on the stream with implode's window
};

void PrintUsage(FILE* to) {
    std::fprintf(to, "usage: sq_bench [--min-time SECONDS] [--literal auto|ascii|binary] "
                     "[--dict 4|5|6] FILE...\n"
                     "Compares explode with zlib inflate and libdeflate (level 6) on each FILE.\n");
}

bool ParseArgs(int argc, char** argv, BenchOptions* o) {
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        if (a == "--min-time" && i + 1 < argc) {
            o->minSeconds = std::atof(argv[++i]);
            if (o->minSeconds <= 0) {
                return false;
            }
        } else if (a == "--literal" && i + 1 < argc) {
            std::string v = argv[++i];
            o->literalMode = v == "ascii"    ? IMPLODE_LITERAL_ASCII
                             : v == "binary" ? IMPLODE_LITERAL_BINARY
                             : v == "auto"   ? IMPLODE_LITERAL_AUTO
                                             : -2;
            if (o->literalMode == -2) {
                return false;
            }
        } else if (a == "--dict" && i + 1 < argc) {
            o->dictBits = std::atoi(argv[++i]);
            if (o->dictBits < IMPLODE_MIN_DICT_BITS || o->dictBits > IMPLODE_MAX_DICT_BITS) {
                return false;
            }
        } else if (a == "-h" || a == "--help") {
            o->help = true;
            return true;
        } else {
            o->files.push_back(a);
        }
    }
    return !o->files.empty();
}

bool ReadFile(const std::string& path, Bytes* out) {
    std::ifstream f(path, std::ios::binary);
    if (!f) {
        return false;
    }
    out->assign(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
    return true;
}

[[noreturn]] void Mismatch(const std::string& file, const char* decoder) {
    std::fprintf(stderr, "sq_bench: %s: %s did not reproduce the input; no timing taken\n",
                 file.c_str(), decoder);
    std::exit(kBenchMismatch);
}

// CPU time of this thread: on a shared machine, time spent waiting for a core is not
// counted against a decoder.
double ThreadSeconds() {
    timespec t;
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

double Seconds(const std::function<void()>& decode) {
    double t0 = ThreadSeconds();
    decode();
    return ThreadSeconds() - t0;
}

// Runs the decoders in turn, one run each per round, until every one has run for at least
// minSeconds (and three times); returns each one's best throughput in MB/s of size decoded
// bytes. Taking turns lets a busy machine slow them all alike, and the best run of each is
// the one least disturbed.
std::vector<double> BestThroughputs(size_t size, double minSeconds,
                                    const std::vector<std::function<void()>>& decoders) {
    std::vector<double> best(decoders.size(), 1e30);
    std::vector<double> total(decoders.size(), 0);
    for (int round = 0;; ++round) {
        bool done = round >= 3;
        for (size_t i = 0; i < decoders.size(); ++i) {
            double s = Seconds(decoders[i]);
            total[i] += s;
            best[i] = std::min(best[i], s);
            done = done && total[i] >= minSeconds;
        }
        if (done) {
            break;
        }
    }
    for (double& b : best) {
        b = static_cast<double>(size) / 1e6 / b;
    }
    return best;
}

// zlib on raw DEFLATE streams (no zlib header or Adler-32), as libdeflate is timed, so that
// both decode the same kind of stream and neither computes a checksum.
Bytes ZlibCompress(const Bytes& data, int windowBits) {
    z_stream z{};
    if (deflateInit2(&z, 6, Z_DEFLATED, -windowBits, 8, Z_DEFAULT_STRATEGY) != Z_OK) {
        std::fprintf(stderr, "sq_bench: zlib deflateInit2 failed\n");
        std::exit(kBenchInputError);
    }
    Bytes out(deflateBound(&z, static_cast<uLong>(data.size())));
    z.next_in = const_cast<Bytef*>(data.data());
    z.avail_in = static_cast<uInt>(data.size());
    z.next_out = out.data();
    z.avail_out = static_cast<uInt>(out.size());
    int status = deflate(&z, Z_FINISH);
    out.resize(z.total_out);
    deflateEnd(&z);
    if (status != Z_STREAM_END) {
        std::fprintf(stderr, "sq_bench: zlib deflate failed\n");
        std::exit(kBenchInputError);
    }
    return out;
}

bool ZlibDecompress(const Bytes& stream, Bytes* out) {
    z_stream z{};
    if (inflateInit2(&z, -15) != Z_OK) {
        return false;
    }
    z.next_in = const_cast<Bytef*>(stream.data());
    z.avail_in = static_cast<uInt>(stream.size());
    z.next_out = out->data();
    z.avail_out = static_cast<uInt>(out->size());
    int status = inflate(&z, Z_FINISH);
    bool whole = status == Z_STREAM_END && z.total_out == out->size();
    inflateEnd(&z);
    return whole;
}

// libdeflate's own compressor at level 6 and its decompressor, on a raw DEFLATE stream.
struct Libdeflate {
    libdeflate_compressor* compressor = libdeflate_alloc_compressor(6);
    libdeflate_decompressor* decompressor = libdeflate_alloc_decompressor();
    ~Libdeflate() {
        libdeflate_free_compressor(compressor);
        libdeflate_free_decompressor(decompressor);
    }

    Bytes Compress(const Bytes& data) const {
        Bytes out(libdeflate_deflate_compress_bound(compressor, data.size()));
        size_t size = libdeflate_deflate_compress(compressor, data.data(), data.size(), out.data(),
                                                  out.size());
        if (size == 0) {
            std::fprintf(stderr, "sq_bench: libdeflate compression failed\n");
            std::exit(kBenchInputError);
        }
        out.resize(size);
        return out;
    }

    bool Decompress(const Bytes& stream, Bytes* out) const {
        size_t size = 0;
        return libdeflate_deflate_decompress(decompressor, stream.data(), stream.size(),
                                             out->data(), out->size(),
                                             &size) == LIBDEFLATE_SUCCESS &&
               size == out->size();
    }
};

// One input's streams for explode, inflate and libdeflate, and the buffers each decodes into.
struct Decoders {
    Bytes implode; // level 3
    Bytes zlib;    // level 6, 32 KB window
    Bytes deflate; // libdeflate's level 6
    Libdeflate libdeflate;
    std::unique_ptr<ExplodeWorkArea> work = std::make_unique<ExplodeWorkArea>();
    Bytes out;
    Bytes zout;
    Bytes dout;

    ExplodeResult Explode() {
        return ExplodeBuffer(implode.data(), implode.size(), ExplodePieces(), work.get(), &out)
            .result;
    }
    bool Inflate() { return ZlibDecompress(zlib, &zout); }
    bool Deflate() { return libdeflate.Decompress(deflate, &dout); }
};

// Makes zlib's and libdeflate's streams of data beside the implode stream given, and checks
// that every decoder gives data back; `what` tells the case apart in the message.
void PrepareDecoders(const std::string& name, const std::string& what, const Bytes& data,
                     Bytes implodeStream, Decoders* d) {
    d->implode = std::move(implodeStream);
    d->zlib = ZlibCompress(data, 15);
    d->deflate = d->libdeflate.Compress(data);
    d->out.reserve(data.size() + EXPLODE_HISTORY_SIZE);
    d->zout.resize(data.size());
    d->dout.resize(data.size());
    if (d->Explode() != EXPLODE_OK || d->out != data) {
        Mismatch(name, ("explode" + what).c_str());
    }
    if (!d->Inflate() || d->zout != data) {
        Mismatch(name, ("inflate" + what).c_str());
    }
    if (!d->Deflate() || d->dout != data) {
        Mismatch(name, ("libdeflate" + what).c_str());
    }
}

// The implode options for data at a level: the literal mode and window chosen on the command
// line, the literal mode by the data's bytes when it is left to them.
ImplodeOptions OptionsFor(const Bytes& data, int level, const BenchOptions& options) {
    ImplodeOptions o;
    o.level = level;
    o.literalMode = options.literalMode == IMPLODE_LITERAL_AUTO
                        ? ChooseLiteralMode(data.data(), data.size())
                        : options.literalMode;
    o.dictBits = options.dictBits;
    return o;
}

FileResult MeasureFile(const std::string& name, const Bytes& data, const BenchOptions& options) {
    const double minSeconds = options.minSeconds;
    FileResult r;
    r.name = name;
    r.size = data.size();
    ImplodeOptions o = OptionsFor(data, IMPLODE_LEVEL_FAST, options);
    r.literalMode = o.literalMode;
    Bytes streams[3];
    for (int level = IMPLODE_LEVEL_FAST; level <= IMPLODE_LEVEL_BEST; ++level) {
        o.level = level;
        Implode(data.data(), data.size(), o, &streams[level - 1]);
        r.implodeSize[level - 1] = streams[level - 1].size();
    }
    Decoders d;
    PrepareDecoders(name, "", data, streams[IMPLODE_LEVEL_BEST - 1], &d);
    r.zlibSize = d.zlib.size();
    r.deflateSize = d.deflate.size();
    // implode's window is 64 << dictBits bytes; zlib's is 1 << windowBits.
    Bytes sameWindow = ZlibCompress(data, 6 + options.dictBits);
    r.sameWindowSize = sameWindow.size();
    if (!d.libdeflate.Decompress(sameWindow, &d.dout) || d.dout != data) {
        Mismatch(name, "libdeflate (implode's window)");
    }
    std::vector<double> mbs =
        BestThroughputs(data.size(), minSeconds,
                        {[&] { d.Explode(); }, [&] { d.Inflate(); }, [&] { d.Deflate(); },
                         [&] { d.libdeflate.Decompress(sameWindow, &d.dout); }});
    r.explodeMBs = mbs[0];
    r.inflateMBs = mbs[1];
    r.libdeflateMBs = mbs[2];
    r.sameWindowMBs = mbs[3];
    return r;
}

// Bytes of the small member, and the calls per timed run, so that a run is long enough for the
// clock.
constexpr size_t kSmallMember = 1500;
constexpr int kSmallCalls = 1000;

struct SmallResult {
    std::string name;
    size_t size = 0;
    size_t implodeSize = 0;
    double explodeMicros = 0;
    double inflateMicros = 0;
    double libdeflateMicros = 0;
};

std::function<void()> Repeated(std::function<void()> call) {
    return [call] {
        for (int i = 0; i < kSmallCalls; ++i) {
            call();
        }
    };
}

// Each call decodes a whole stream: explode into a cleared vector with the work area it keeps,
// inflate from its initialisation to its end, libdeflate with the decompressor it keeps.
SmallResult MeasureSmallMember(const std::string& name, const Bytes& file,
                               const BenchOptions& options) {
    Bytes data(file.begin(),
               file.begin() + static_cast<std::ptrdiff_t>(std::min(file.size(), kSmallMember)));
    SmallResult r;
    r.name = name;
    r.size = data.size();
    Bytes stream;
    Implode(data.data(), data.size(), OptionsFor(data, IMPLODE_LEVEL_BEST, options), &stream);
    r.implodeSize = stream.size();
    Decoders d;
    PrepareDecoders(name, " (small member)", data, std::move(stream), &d);
    std::vector<double> mbs =
        BestThroughputs(data.size() * kSmallCalls, options.minSeconds,
                        {Repeated([&] { d.Explode(); }), Repeated([&] { d.Inflate(); }),
                         Repeated([&] { d.Deflate(); })});
    // Bytes over MB/s is microseconds.
    r.explodeMicros = static_cast<double>(data.size()) / mbs[0];
    r.inflateMicros = static_cast<double>(data.size()) / mbs[1];
    r.libdeflateMicros = static_cast<double>(data.size()) / mbs[2];
    return r;
}

std::string BaseName(const std::string& path) {
    size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Columns marked "win" are for zlib's level-6 stream made with implode's window.
void PrintHeader() {
    std::printf("%-20s %10s %5s %10s %10s %10s %10s %10s %10s | %8s %8s %8s %8s %7s %7s %7s\n",
                "file", "bytes", "lit", "implode-1", "implode-2", "implode-3", "zlib-6",
                "ldeflate-6", "zlib-6 win", "explode", "inflate", "libdefl", "ldf win", "exp/inf",
                "exp/ldf", "exp/ldw");
    std::printf("%-20s %10s %5s %10s %10s %10s %10s %10s %10s | %8s %8s %8s %8s %7s %7s %7s\n", "",
                "", "", "bytes", "bytes", "bytes", "bytes", "bytes", "bytes", "MB/s", "MB/s",
                "MB/s", "MB/s", "speed", "speed", "speed");
}

void PrintRow(const FileResult& r) {
    std::printf("%-20.20s %10zu %5s %10zu %10zu %10zu %10zu %10zu %10zu | %8.1f %8.1f %8.1f %8.1f "
                "%7.2f %7.2f %7.2f\n",
                BaseName(r.name).c_str(), r.size, r.literalMode ? "ascii" : "bin", r.implodeSize[0],
                r.implodeSize[1], r.implodeSize[2], r.zlibSize, r.deflateSize, r.sameWindowSize,
                r.explodeMBs, r.inflateMBs, r.libdeflateMBs, r.sameWindowMBs,
                r.explodeMBs / r.inflateMBs, r.explodeMBs / r.libdeflateMBs,
                r.explodeMBs / r.sameWindowMBs);
}

void PrintSmallHeader() {
    std::printf("\n%-20s %10s %10s | %8s %8s %8s\n", "small member", "bytes", "implode-3",
                "explode", "inflate", "libdefl");
    std::printf("%-20s %10s %10s | %8s %8s %8s\n", "", "", "bytes", "us/call", "us/call",
                "us/call");
}

void PrintSmallRow(const SmallResult& r) {
    std::printf("%-20.20s %10zu %10zu | %8.2f %8.2f %8.2f\n", BaseName(r.name).c_str(), r.size,
                r.implodeSize, r.explodeMicros, r.inflateMicros, r.libdeflateMicros);
}

} // namespace

int main(int argc, char** argv) {
    BenchOptions options;
    bool parsed = ParseArgs(argc, argv, &options);
    if (parsed && options.help) {
        PrintUsage(stdout);
        return kBenchOk;
    }
    if (!parsed) {
        PrintUsage(stderr);
        return kBenchUsage;
    }
    std::vector<Bytes> files(options.files.size());
    for (size_t i = 0; i < files.size(); ++i) {
        if (!ReadFile(options.files[i], &files[i])) {
            std::fprintf(stderr, "sq_bench: cannot read %s\n", options.files[i].c_str());
            return kBenchInputError;
        }
    }
    PrintHeader();
    for (size_t i = 0; i < files.size(); ++i) {
        PrintRow(MeasureFile(options.files[i], files[i], options));
        std::fflush(stdout);
    }
    PrintSmallHeader();
    for (size_t i = 0; i < files.size(); ++i) {
        PrintSmallRow(MeasureSmallMember(options.files[i], files[i], options));
        std::fflush(stdout);
    }
    std::printf("implode sizes use the literal mode shown and a %u-byte window. explode decodes "
                "the implode-3\nstream in 2048-byte reads and 4096-byte writes; inflate and "
                "libdeflate decode their own\nlevel-6 streams (32 KB window) in one call each; "
                "\"win\" is zlib's level-6 stream with\nthe implode window, decoded by "
                "libdeflate. The decoders take turns; each figure is the\nbest of >= 3 runs and "
                "at least %.2f s of thread CPU time.\nA small member is the first %zu bytes of "
                "the file, decoded by each decoder in one call per\nstream.\n",
                64u << options.dictBits, options.minSeconds, kSmallMember);
    return kBenchOk;
}
