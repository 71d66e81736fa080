#include "raster/SoftThreadPool.h"

#if defined(__linux__)
#include <sched.h>
#endif

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <new>
#include <system_error>

#include "base/Diagnostics.h"
#include "raster/AllocationPoints.h"

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define SOFT_PAUSE() _mm_pause()
#else
#define SOFT_PAUSE() ((void)0)
#endif

namespace {

// How long an idle worker polls for a loop announced to follow at once (the
// device's back end after its front end) before it sleeps.
constexpr auto SPIN_TIME = std::chrono::microseconds(20);
// Pause rounds between looks at the clock while polling.
constexpr int PAUSES_PER_LOOK = 32;
// Pause rounds the caller polls for the last indices of its loop before it yields.
constexpr int WAIT_ROUNDS = 2000;

constexpr uint64_t RangeOf(uint64_t front, uint64_t end) { return front << 32 | end; }

}  // namespace

int SoftThreadPool::UsableCores()
{
#if defined(__linux__)
    // the mask may name more CPUs than a cpu_set_t holds: grow until it fits
    for (int cpus = CPU_SETSIZE; cpus <= (1 << 16); cpus *= 2) {
        cpu_set_t* set = CPU_ALLOC(static_cast<size_t>(cpus));
        if (!set) break;
        const size_t size = CPU_ALLOC_SIZE(static_cast<size_t>(cpus));
        const bool read = sched_getaffinity(0, size, set) == 0;
        const int count = read ? CPU_COUNT_S(size, set) : 0;
        CPU_FREE(set);
        if (read) return std::clamp(count, 1, MAX_THREADS);
        if (errno != EINVAL) break;
    }
#endif
    return std::clamp(static_cast<int>(std::thread::hardware_concurrency()), 1, MAX_THREADS);
}

SoftThreadPool& SoftThreadPool::Instance()
{
    static SoftThreadPool pool;
    return pool;
}

SoftThreadPool::~SoftThreadPool() { StopWorkers(); }

void SoftThreadPool::StopWorkers()
{
    stopping_.store(true);
    generation_.fetch_add(1);
    generation_.notify_all();
    for (std::thread& worker : workers_) worker.join();
    workers_.clear();
    stopping_.store(false);
    threadCount_ = 1;
    started_ = false;
}

void SoftThreadPool::StartWorkers()
{
    if (started_) return;
    started_ = true;
    if (wanted_ <= 0) wanted_ = UsableCores();
    int started = 0;
    try {
        if (blocks_.size() < static_cast<size_t>(wanted_)) blocks_ = std::vector<Block>(static_cast<size_t>(wanted_));
        workers_.reserve(static_cast<size_t>(wanted_ - 1));
        const uint32_t generation = generation_.load();
        for (int w = 1; w < wanted_; ++w) {
            CheckDeviceAllocation();
            workers_.emplace_back(&SoftThreadPool::WorkerMain, this, w, generation);
            ++started;
        }
    } catch (const std::system_error&) {
    } catch (const std::bad_alloc&) {
    }
    threadCount_ = started + 1;
    if (threadCount_ < wanted_) {
        GlobalDiagnostics().Report("threads refused",
                                   Format("the system gave %d of the %d drawing threads asked for; drawing with %d",
                                          threadCount_, wanted_, threadCount_));
    }
}

int SoftThreadPool::ThreadCount()
{
    std::lock_guard<std::mutex> caller(callerMutex_);
    StartWorkers();
    return threadCount_;
}

void SoftThreadPool::SetThreadCount(int threads)
{
    std::lock_guard<std::mutex> caller(callerMutex_);
    if (threads <= 0) threads = UsableCores();
    threads = std::clamp(threads, 1, MAX_THREADS);
    if (threads == wanted_) return;
    StopWorkers();
    wanted_ = threads;
}

bool SoftThreadPool::Take(std::atomic<uint64_t>& range, bool front, uint32_t* index)
{
    uint64_t r = range.load(std::memory_order_acquire);
    for (;;) {
        const uint32_t first = static_cast<uint32_t>(r >> 32), end = static_cast<uint32_t>(r);
        if (first >= end) return false;
        const uint64_t rest = front ? RangeOf(first + 1, end) : RangeOf(first, end - 1);
        if (range.compare_exchange_weak(r, rest, std::memory_order_acq_rel, std::memory_order_acquire)) {
            *index = front ? first : end - 1;
            return true;
        }
    }
}

void SoftThreadPool::RunIndices(int worker)
{
    // the loop's task is read after an index of it was taken: it cannot change
    // before that index is done
    const int threads = threadCount_;
    uint32_t index = 0;
    while (Take(blocks_[static_cast<size_t>(worker)].range, true, &index)) {
        task_(context_, index, worker);
        done_.fetch_add(1, std::memory_order_release);
    }
    for (int k = 1; k < threads; ++k) {
        std::atomic<uint64_t>& other = blocks_[static_cast<size_t>((worker + k) % threads)].range;
        while (Take(other, false, &index)) {
            task_(context_, index, worker);
            done_.fetch_add(1, std::memory_order_release);
        }
    }
}

void SoftThreadPool::ParallelFor(size_t count, Task task, void* context, Next next)
{
    if (count == 0) return;
    std::unique_lock<std::mutex> caller(callerMutex_);
    StartWorkers();
    if (threadCount_ == 1 || count == 1 || count >= UINT32_MAX) {
        caller.unlock();
        for (size_t i = 0; i < count; ++i) task(context, i, 0);
        return;
    }
    // every index of the previous loop is done, so no thread takes from the blocks
    // while they are set, and a take after a block is set is of this loop
    task_ = task;
    context_ = context;
    done_.store(0, std::memory_order_relaxed);
    spin_.store(next == Next::Loop, std::memory_order_relaxed);
    const uint64_t threads = static_cast<uint64_t>(threadCount_);
    for (uint64_t w = 0; w < threads; ++w)
        blocks_[w].range.store(RangeOf(count * w / threads, count * (w + 1) / threads), std::memory_order_release);
    generation_.fetch_add(1, std::memory_order_seq_cst);
    // a worker counts itself a sleeper before it looks at the generation a last time
    if (sleepers_.load(std::memory_order_seq_cst) > 0) generation_.notify_all();
    RunIndices(0);
    // wait for indices still running on workers
    for (int spin = 0; done_.load(std::memory_order_acquire) != count; ++spin) {
        if (spin < WAIT_ROUNDS)
            SOFT_PAUSE();
        else
            std::this_thread::yield();
    }
}

void SoftThreadPool::WorkerMain(int worker, uint32_t seen)
{
    for (;;) {
        // poll for a loop that was announced to follow, then sleep until one is published
        if (spin_.load(std::memory_order_relaxed)) {
            const auto deadline = std::chrono::steady_clock::now() + SPIN_TIME;
            while (generation_.load(std::memory_order_acquire) == seen && std::chrono::steady_clock::now() < deadline)
                for (int i = 0; i < PAUSES_PER_LOOK; ++i) SOFT_PAUSE();
        }
        if (generation_.load(std::memory_order_acquire) == seen) {
            sleepers_.fetch_add(1, std::memory_order_seq_cst);
            while (generation_.load(std::memory_order_seq_cst) == seen) generation_.wait(seen);
            sleepers_.fetch_sub(1, std::memory_order_relaxed);
        }
        if (stopping_.load()) return;
        seen = generation_.load(std::memory_order_acquire);
        RunIndices(worker);
    }
}
