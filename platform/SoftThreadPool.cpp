/*
 * Runs index loops on long-lived workers plus the calling thread. The caller publishes the loop's
 * fields and a new generation number under the mutex; each worker compares that number with the
 * last one it saw, joins in, then reports back. All threads draw indices from one shared atomic
 * counter, so fast threads simply take more. Shutdown uses the same generation signal with a stop
 * flag set.
 */
#include "platform/SoftThreadPool.h"

#include <algorithm>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define SOFT_PAUSE() _mm_pause()
#else
#define SOFT_PAUSE() ((void)0)
#endif

namespace {

// How long an idle worker polls for the next loop before it sleeps; loops of a
// frame follow each other within microseconds.
constexpr int SPIN_ROUNDS = 2000;

}  // namespace

SoftThreadPool& SoftThreadPool::Instance()
{
    static SoftThreadPool pool;
    static bool started = [] {
        pool.SetThreadCount(0);
        return true;
    }();
    (void)started;
    return pool;
}

SoftThreadPool::~SoftThreadPool()
{
    StopWorkers();
}

void SoftThreadPool::StopWorkers()
{
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stopping_ = true;
        ++generation_;
        publishedGeneration_.store(generation_, std::memory_order_release);
    }
    wake_.notify_all();
    for (std::thread& worker : workers_) worker.join();
    workers_.clear();
    // Every worker has been joined, so no thread reads the flag now; left set, it would make newly
    // started workers return at their first wake-up.
    stopping_ = false;
}

void SoftThreadPool::SetThreadCount(int threads)
{
    // hardware_concurrency may return 0 when the count is unknown, hence the floor of 1.
    if (threads <= 0) threads = static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
    threads = std::min(threads, 256);
    if (threads == threadCount_ && static_cast<int>(workers_.size()) == threads - 1) return;
    StopWorkers();
    threadCount_ = threads;
    workers_.reserve(static_cast<size_t>(threads - 1));
    // workers start from the current generation, so a loop published before one
    // of them first runs is still seen by it
    const uint64_t start = generation_;
    for (int w = 1; w < threads; ++w) workers_.emplace_back(&SoftThreadPool::WorkerMain, this, w, start);
}

void SoftThreadPool::RunIndices(int worker)
{
    for (;;) {
        // Each thread draws one index too many before it stops: 5 indices on 4 threads leave the
        // counter at 9.
        const size_t i = next_.fetch_add(1, std::memory_order_relaxed);
        if (i >= count_) return;
        task_(context_, i, worker);
    }
}

void SoftThreadPool::ParallelFor(size_t count, Task task, void* context)
{
    if (count == 0) return;
    if (threadCount_ == 1 || count == 1) {
        for (size_t i = 0; i < count; ++i) task(context, i, 0);
        return;
    }
    {
        std::lock_guard<std::mutex> lock(mutex_);
        task_ = task;
        context_ = context;
        count_ = count;
        next_.store(0, std::memory_order_relaxed);
        // Each worker has to check in, even one that finds no index left, since it still reads the
        // loop's fields; the next loop may overwrite them only once this is back at 0.
        busyWorkers_ = static_cast<int>(workers_.size());
        ++generation_;
        publishedGeneration_.store(generation_, std::memory_order_release);
    }
    wake_.notify_all();
    RunIndices(0);
    std::unique_lock<std::mutex> lock(mutex_);
    finished_.wait(lock, [this] { return busyWorkers_ == 0; });
}

void SoftThreadPool::WorkerMain(int worker, uint64_t seen)
{
    for (;;) {
        // Poll briefly, then sleep until the next loop is published.
        for (int spin = 0; spin < SPIN_ROUNDS; ++spin) {
            if (publishedGeneration_.load(std::memory_order_acquire) != seen) break;
            SOFT_PAUSE();
        }
        {
            std::unique_lock<std::mutex> lock(mutex_);
            wake_.wait(lock, [&] { return generation_ != seen; });
            seen = generation_;
            if (stopping_) return;
        }
        RunIndices(worker);
        {
            std::lock_guard<std::mutex> lock(mutex_);
            --busyWorkers_;
            if (busyWorkers_ == 0) finished_.notify_one();
        }
    }
}
