// SPDX-License-Identifier: MIT
// Chunked implode: a large input is cut into chunks of a fixed size that are encoded at once on
// several threads and joined bit by bit into one ordinary explode stream, which the unchanged
// decoder reads. Each chunk's encoder starts with the window's worth of input before the
// chunk already in its window and match tables, so its matches reach back across the cut as
// they would in one unbroken stream; only matches that would run on across the cut are lost.
// The chunk size is fixed, never taken from the number of threads, so the stream is the same
// whatever that number; an input of one chunk or less gives exactly the bytes of Implode().
#ifndef TOOLS_IMPLODE_IMPLODE_CHUNKS_H
#define TOOLS_IMPLODE_IMPLODE_CHUNKS_H

#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <vector>

#include "implode/implode.h"

// The chunk size of archives: large enough that the matches lost at the cuts cost little
// (under 0.1% at the default level), small enough that a few chunks per thread stay in memory.
constexpr size_t IMPLODE_CHUNK_SIZE = size_t{1} << 20;

// A run of bits, least significant bit of bytes[0] first; the last byte may be partly used.
struct ImplodeBits {
    std::vector<uint8_t> bytes;
    uint64_t bitCount = 0;
};

// Encodes one chunk: the header only when it is the stream's first, the end-of-stream marker
// only when it is the last, and the bits of its tokens, not padded to a byte. history holds
// the input just before the chunk (at most the window, 64 << dictBits bytes), which matches
// may reach into. The literal mode must be resolved. False on invalid options or sizes.
bool ImplodeChunk(const ImplodeOptions& options, const uint8_t* history, size_t historySize,
                  const uint8_t* data, size_t size, bool first, bool last, ImplodeBits* out);

// Joins chunks' bits into bytes: each run starts at the bit after the previous run's last.
class ImplodeBitJoiner {
  public:
    void Append(const ImplodeBits& bits);
    // Pads the last byte with zero bits, as the end of a stream is.
    void Pad();
    // Whole bytes joined so far and not yet taken.
    std::vector<uint8_t>& Bytes() { return bytes_; }

  private:
    std::vector<uint8_t> bytes_;
    uint32_t pending_ = 0; // bits past the last whole byte, in the low pendingBits_ bits
    int pendingBits_ = 0;
};

// Work that runs on a pool thread.
class ImplodeTask {
  public:
    virtual ~ImplodeTask() = default;
    virtual void Run() = 0;

  private:
    friend class ImplodePool;
    int state_ = 0; // queued, running, done: guarded by the pool's lock
};

// Threads that run tasks in the order they were submitted. With no threads (one job, or a
// build without thread support) a task runs on the thread that waits for it, so a run with
// one job does the same work in the same order on one core.
class ImplodePool {
  public:
    // threads: worker threads to start; 0 or 1 runs every task in Wait on the caller.
    explicit ImplodePool(int threads);
    ~ImplodePool(); // waits for the tasks that are running; drops those not started
    ImplodePool(const ImplodePool&) = delete;
    ImplodePool& operator=(const ImplodePool&) = delete;

    // Workers (0 when tasks run in Wait).
    int Threads() const;
    void Submit(const std::shared_ptr<ImplodeTask>& task);
    // Returns once the task has run (running it here when no thread has taken it yet).
    void Wait(const std::shared_ptr<ImplodeTask>& task);

  private:
    struct State;
    std::unique_ptr<State> state_;
};

// Whether this build can run threads (MinGW's win32 thread model has no std::thread).
bool ImplodeThreadsAvailable();
// One thread per core: the number of cores, 1 where it is unknown or threads are missing.
int ImplodeCores();

// The streaming encoder, chunked: takes the input in pieces of any size, cuts it into chunks
// of chunkSize bytes, has them encoded on the pool (or here, when pool is null) and hands the
// joined stream to the sink in order. At most a few chunks per pool thread are held at once,
// whatever the input's size.
class ImplodeChunkedEncoder {
  public:
    // options must be valid with the literal mode resolved; Valid() says whether they were.
    ImplodeChunkedEncoder(const ImplodeOptions& options, size_t chunkSize, ImplodePool* pool,
                          ImplodeSink sink, void* param);
    ~ImplodeChunkedEncoder();
    ImplodeChunkedEncoder(const ImplodeChunkedEncoder&) = delete;
    ImplodeChunkedEncoder& operator=(const ImplodeChunkedEncoder&) = delete;

    bool Valid() const { return valid_; }
    // As ImplodeEncoderWrite and ImplodeEncoderFinish: false once the sink stopped the
    // encoder, a chunk failed or the input grew past IMPLODE_MAX_INPUT.
    bool Write(const uint8_t* data, size_t size);
    bool Finish();
    uint64_t Input() const { return input_; }
    uint64_t Output() const { return output_; }

  private:
    struct Job;
    void Submit(bool last);
    bool TakeOldest();
    bool Hand(std::vector<uint8_t>* bytes);

    ImplodeOptions options_;
    size_t chunkSize_;
    ImplodePool* pool_;
    ImplodeSink sink_;
    void* param_;
    bool valid_;
    bool failed_ = false;
    bool ended_ = false;
    bool first_ = true;
    size_t maxInFlight_;
    std::vector<uint8_t> chunk_;   // the chunk being filled
    std::vector<uint8_t> history_; // the input just before it
    std::deque<std::shared_ptr<Job>> inFlight_;
    ImplodeBitJoiner joiner_;
    uint64_t input_ = 0;
    uint64_t output_ = 0;
};

// Compresses data held whole as ImplodeChunkedEncoder does (the literal mode AUTO is chosen
// from the whole data, as Implode() does). False (out untouched) where Implode() fails.
bool ImplodeChunked(const uint8_t* data, size_t size, const ImplodeOptions& options,
                    size_t chunkSize, ImplodePool* pool, std::vector<uint8_t>* out);

#endif
