// SPDX-License-Identifier: MIT
#include "implode/implode_chunks.h"

#include <algorithm>
#include <atomic>

#if defined(_GLIBCXX_HAS_GTHREADS) || !defined(__MINGW32__)
#define IMPLODE_HAVE_THREADS 1
#include <condition_variable>
#include <mutex>
#include <thread>
#endif

namespace {

// A task's state_.
constexpr int kQueued = 0;
constexpr int kRunning = 1;
constexpr int kDone = 2;

// Sink for ImplodeChunked: appends each piece to the std::vector<uint8_t> passed as param and
// always returns true, so it never stops the encoder.
bool AppendBytes(const uint8_t* bytes, size_t size, void* param) {
    auto* v = static_cast<std::vector<uint8_t>*>(param);
    v->insert(v->end(), bytes, bytes + size);
    return true;
}

} // namespace

// Appends a run that starts at the first free bit. Example: with 3 pending bits and a run of 13
// bits, whole=1 and rest=5; the loop emits one byte and keeps the run's top 3 bits pending; the 5
// rest bits bring pending to 8, so a second byte is emitted and nothing stays pending.
void ImplodeBitJoiner::Append(const ImplodeBits& bits) {
    size_t whole = static_cast<size_t>(bits.bitCount / 8);
    int rest = static_cast<int>(bits.bitCount % 8);
    // When no bits are pending the stream is byte aligned, so whole bytes are copied as they are.
    if (pendingBits_ == 0) {
        bytes_.insert(bytes_.end(), bits.bytes.begin(), bits.bytes.begin() + whole);
    } else {
        for (size_t i = 0; i < whole; ++i) {
            pending_ |= static_cast<uint32_t>(bits.bytes[i]) << pendingBits_;
            bytes_.push_back(static_cast<uint8_t>(pending_));
            pending_ >>= 8;
        }
    }
    if (rest != 0) {
        // The mask drops bits past the run's end, which the run's last byte may have set. Both
        // shifts stay under 15 bits, so they fit in pending_.
        pending_ |= (bits.bytes[whole] & ((1u << rest) - 1)) << pendingBits_;
        pendingBits_ += rest;
        // pendingBits_ was below 8 and rest is below 8, so at most one byte can complete here.
        if (pendingBits_ >= 8) {
            bytes_.push_back(static_cast<uint8_t>(pending_));
            pending_ >>= 8;
            pendingBits_ -= 8;
        }
    }
}

// The bits of pending_ above pendingBits_ are already zero, so the last byte comes out padded with
// zero bits.
void ImplodeBitJoiner::Pad() {
    if (pendingBits_ > 0) {
        bytes_.push_back(static_cast<uint8_t>(pending_));
        pending_ = 0;
        pendingBits_ = 0;
    }
}

bool ImplodeThreadsAvailable() {
#ifdef IMPLODE_HAVE_THREADS
    return true;
#else
    return false;
#endif
}

int ImplodeCores() {
#ifdef IMPLODE_HAVE_THREADS
    unsigned cores = std::thread::hardware_concurrency();
    // hardware_concurrency returns 0 when the count is unknown; that case gives 1, and larger
    // counts are capped at 1024.
    return cores == 0 ? 1 : static_cast<int>(std::min(cores, 1024u));
#else
    return 1;
#endif
}

#ifdef IMPLODE_HAVE_THREADS

struct ImplodePool::State {
    std::mutex mutex;
    std::condition_variable queued;
    std::condition_variable finished;
    std::deque<std::shared_ptr<ImplodeTask>> queue;
    std::vector<std::thread> threads;
    bool stopping = false;
};

// Below 2 threads no worker starts, so Threads() is 0, Submit does nothing and Wait runs each task
// on the caller.
ImplodePool::ImplodePool(int threads) : state_(new State) {
    if (threads < 2) {
        return;
    }
    State& s = *state_;
    for (int k = 0; k < threads; ++k) {
        // Workers capture State by reference. The destructor joins them before the unique_ptr
        // frees it.
        s.threads.emplace_back([&s] {
            std::unique_lock<std::mutex> lock(s.mutex);
            for (;;) {
                // stopping is checked before the queue, so tasks still queued at shutdown are
                // never started. The lock is held everywhere except during Run.
                s.queued.wait(lock, [&s] { return s.stopping || !s.queue.empty(); });
                if (s.stopping) {
                    return;
                }
                std::shared_ptr<ImplodeTask> task = std::move(s.queue.front());
                s.queue.pop_front();
                task->state_ = kRunning;
                lock.unlock();
                task->Run();
                lock.lock();
                // notify_all, because several callers may be waiting in Wait, each for a different
                // task, and each checks its own state_.
                task->state_ = kDone;
                s.finished.notify_all();
            }
        });
    }
}

// Clearing the queue drops only the pool's references. Tasks already running finish before join
// returns.
ImplodePool::~ImplodePool() {
    {
        std::lock_guard<std::mutex> lock(state_->mutex);
        state_->stopping = true;
        state_->queue.clear();
    }
    state_->queued.notify_all();
    for (std::thread& t : state_->threads) {
        t.join();
    }
}

int ImplodePool::Threads() const {
    return static_cast<int>(state_->threads.size());
}

// With no workers the task stays kQueued, and Wait runs it.
void ImplodePool::Submit(const std::shared_ptr<ImplodeTask>& task) {
    if (state_->threads.empty()) {
        return; // runs in Wait
    }
    {
        std::lock_guard<std::mutex> lock(state_->mutex);
        state_->queue.push_back(task);
    }
    state_->queued.notify_one();
}

void ImplodePool::Wait(const std::shared_ptr<ImplodeTask>& task) {
    State& s = *state_;
    std::unique_lock<std::mutex> lock(s.mutex);
    // A task nobody has taken is removed from the queue, so no worker can start it as well. It may
    // be absent from the queue when there are no workers.
    if (task->state_ == kQueued) {
        // Not taken yet: this thread would only wait, so it does the work itself.
        auto it = std::find(s.queue.begin(), s.queue.end(), task);
        if (it != s.queue.end()) {
            s.queue.erase(it);
        }
        task->state_ = kRunning;
        lock.unlock();
        task->Run();
        lock.lock();
        task->state_ = kDone;
        return;
    }
    s.finished.wait(lock, [&task] { return task->state_ == kDone; });
}

#else

struct ImplodePool::State {};

ImplodePool::ImplodePool(int) {}

ImplodePool::~ImplodePool() = default;

int ImplodePool::Threads() const {
    return 0;
}

void ImplodePool::Submit(const std::shared_ptr<ImplodeTask>&) {}

// In a build without threads, the first Wait runs the task. A later Wait sees kDone and returns.
void ImplodePool::Wait(const std::shared_ptr<ImplodeTask>& task) {
    if (task->state_ == kQueued) {
        task->state_ = kRunning;
        task->Run();
        task->state_ = kDone;
    }
}

#endif

// One chunk: its input with the history before it, and, once run, its bits.
struct ImplodeChunkedEncoder::Job : ImplodeTask {
    ImplodeOptions options;
    std::vector<uint8_t> input; // history, then the chunk
    size_t historySize = 0;
    bool first = false;
    bool last = false;
    // Set by the encoder's destructor. A job that is cancelled before it runs skips the encoding,
    // so ok stays false.
    std::atomic<bool> cancelled{false};
    ImplodeBits bits;
    bool ok = false;

    void Run() override {
        if (!cancelled.load(std::memory_order_relaxed)) {
            ok = ImplodeChunk(options, input.data(), historySize, input.data() + historySize,
                              input.size() - historySize, first, last, &bits);
        }
        // The input is not needed once encoded; only the bits wait to be joined.
        std::vector<uint8_t>().swap(input);
    }
};

// Example: a pool of 3 workers allows 6 jobs in flight. With no pool, or a pool of 0 workers, 1
// job is held, and it is joined when the next is submitted. AUTO is refused because each chunk
// would pick its own mode.
ImplodeChunkedEncoder::ImplodeChunkedEncoder(const ImplodeOptions& options, size_t chunkSize,
                                             ImplodePool* pool, ImplodeSink sink, void* param)
    : options_(options), chunkSize_(chunkSize), pool_(pool), sink_(sink), param_(param),
      valid_(ImplodeOptionsValid(options) && options.literalMode != IMPLODE_LITERAL_AUTO &&
             chunkSize > 0),
      // Two chunks per thread keep every thread busy while the oldest is joined and written.
      maxInFlight_(pool != nullptr && pool->Threads() > 0 ? 2 * pool->Threads() : 1) {}

ImplodeChunkedEncoder::~ImplodeChunkedEncoder() {
    // Chunks still queued after a failure are not worth encoding.
    for (const std::shared_ptr<Job>& job : inFlight_) {
        job->cancelled = true;
    }
}

// Nothing reaches the sink when there are no bytes or after a failure. output_ still counts the
// bytes of the call the sink refuses.
bool ImplodeChunkedEncoder::Hand(std::vector<uint8_t>* bytes) {
    if (bytes->empty() || failed_) {
        return !failed_;
    }
    if (sink_ != nullptr && !sink_(bytes->data(), bytes->size(), param_)) {
        failed_ = true;
    }
    output_ += bytes->size();
    bytes->clear();
    return !failed_;
}

// History and chunk are copied into one buffer, so the chunk's matches reach contiguously into the
// history. Only the job made while first_ is set writes the header.
void ImplodeChunkedEncoder::Submit(bool last) {
    auto job = std::make_shared<Job>();
    job->options = options_;
    job->first = first_;
    job->last = last;
    job->historySize = history_.size();
    job->input.reserve(history_.size() + chunk_.size());
    job->input.insert(job->input.end(), history_.begin(), history_.end());
    job->input.insert(job->input.end(), chunk_.begin(), chunk_.end());
    first_ = false;
    // The next chunk's history: the last window's worth of input before it.
    size_t window = size_t{64} << options_.dictBits;
    size_t keep = std::min(window, job->input.size());
    history_.assign(job->input.end() - static_cast<long>(keep), job->input.end());
    chunk_.clear();
    if (pool_ != nullptr) {
        pool_->Submit(job);
    } else {
        // The job runs inline, so it is already done when TakeOldest comes to it; that is why
        // TakeOldest only calls Wait when there is a pool.
        job->Run();
    }
    inFlight_.push_back(std::move(job));
    while (!failed_ && inFlight_.size() > maxInFlight_) {
        TakeOldest();
    }
}

bool ImplodeChunkedEncoder::TakeOldest() {
    // Always the oldest job, so the runs are joined in input order whatever order the workers
    // finish in.
    std::shared_ptr<Job> job = std::move(inFlight_.front());
    inFlight_.pop_front();
    if (pool_ != nullptr) {
        pool_->Wait(job);
    }
    if (!job->ok) {
        failed_ = true;
        return false;
    }
    joiner_.Append(job->bits);
    return Hand(&joiner_.Bytes());
}

bool ImplodeChunkedEncoder::Write(const uint8_t* data, size_t size) {
    if (!valid_ || failed_ || ended_) {
        return false;
    }
    // The check is written as a subtraction so it cannot overflow; input_ never exceeds
    // IMPLODE_MAX_INPUT.
    if (size > IMPLODE_MAX_INPUT - input_) {
        failed_ = true;
        return false;
    }
    while (size > 0 && !failed_) {
        // A full chunk waits for the next byte: only then is it known not to be the last.
        if (chunk_.size() == chunkSize_) {
            Submit(false);
            continue;
        }
        if (chunk_.capacity() < chunkSize_) {
            chunk_.reserve(chunkSize_);
        }
        size_t n = std::min(size, chunkSize_ - chunk_.size());
        chunk_.insert(chunk_.end(), data, data + n);
        input_ += n;
        data += n;
        size -= n;
    }
    return !failed_;
}

// Write never submits a full chunk, so Finish submits the final chunk with last set. Empty input
// gives one job that is both first and last: the header and the end marker.
bool ImplodeChunkedEncoder::Finish() {
    if (!valid_ || failed_ || ended_) {
        return false;
    }
    ended_ = true;
    Submit(true);
    while (!failed_ && !inFlight_.empty()) {
        TakeOldest();
    }
    if (failed_) {
        return false;
    }
    joiner_.Pad();
    return Hand(&joiner_.Bytes());
}

bool ImplodeChunked(const uint8_t* data, size_t size, const ImplodeOptions& options,
                    size_t chunkSize, ImplodePool* pool, std::vector<uint8_t>* out) {
    // AUTO is resolved from the whole data here, because the encoder refuses it.
    ImplodeOptions resolved;
    if (!ResolveImplodeOptions(options, data, size, &resolved)) {
        return false;
    }
    std::vector<uint8_t> stream;
    ImplodeChunkedEncoder e(resolved, chunkSize, pool, AppendBytes, &stream);
    if (!e.Write(data, size) || !e.Finish()) {
        return false;
    }
    // out changes only on success.
    out->swap(stream);
    return true;
}
