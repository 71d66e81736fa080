#include "raster/SoftThreadPool.h"

#include <algorithm>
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

// How long an idle worker polls for the next loop before it sleeps; the loops of
// a frame follow each other within microseconds.
constexpr int SPIN_ROUNDS = 2000;
// The index of a generation that has no loop: past any count.
constexpr uint64_t CLOSED_INDEX = 0xFFFFFFFFu;

uint32_t GenerationOf(uint64_t ticket) { return static_cast<uint32_t>(ticket >> 32); }

}  // namespace

SoftThreadPool& SoftThreadPool::Instance()
{
    static SoftThreadPool pool;
    return pool;
}

SoftThreadPool::~SoftThreadPool() { StopWorkers(); }

void SoftThreadPool::StopWorkers()
{
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stopping_.store(true);
    }
    wake_.notify_all();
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
    if (wanted_ <= 0) wanted_ = std::clamp(static_cast<int>(std::thread::hardware_concurrency()), 1, MAX_THREADS);
    int started = 0;
    try {
        workers_.reserve(static_cast<size_t>(wanted_ - 1));
        for (int w = 1; w < wanted_; ++w) {
            CheckDeviceAllocation();
            workers_.emplace_back(&SoftThreadPool::WorkerMain, this, w);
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
    if (threads <= 0) threads = static_cast<int>(std::thread::hardware_concurrency());
    threads = std::clamp(threads, 1, MAX_THREADS);
    if (threads == wanted_) return;
    StopWorkers();
    wanted_ = threads;
}

void SoftThreadPool::RunIndices(uint32_t generation, int worker)
{
    uint64_t ticket = ticket_.load(std::memory_order_acquire);
    for (;;) {
        if (GenerationOf(ticket) != generation) return;
        const uint32_t index = static_cast<uint32_t>(ticket);
        // a new count is read only after the closing of the generation it follows
        if (index >= count_.load(std::memory_order_acquire)) return;
        if (!ticket_.compare_exchange_weak(ticket, ticket + 1, std::memory_order_acq_rel, std::memory_order_acquire))
            continue;
        task_(context_, index, worker);
        done_.fetch_add(1, std::memory_order_release);
        ticket = ticket_.load(std::memory_order_acquire);
    }
}

void SoftThreadPool::ParallelFor(size_t count, Task task, void* context)
{
    if (count == 0) return;
    std::unique_lock<std::mutex> caller(callerMutex_);
    StartWorkers();
    if (threadCount_ == 1 || count == 1) {
        caller.unlock();
        for (size_t i = 0; i < count; ++i) task(context, i, 0);
        return;
    }
    // A worker may still hold a ticket of the previous loop that it has not yet
    // compared with the count. A closed generation first makes such a ticket stale
    // (its exchange fails), so it can never take an index of the loop set up below.
    const uint32_t closed = GenerationOf(ticket_.load(std::memory_order_relaxed)) + 1;
    ticket_.store(static_cast<uint64_t>(closed) << 32 | CLOSED_INDEX, std::memory_order_seq_cst);
    // every index of the previous loop is done, so no worker runs them
    task_ = task;
    context_ = context;
    count_.store(static_cast<uint32_t>(count), std::memory_order_release);
    done_.store(0, std::memory_order_relaxed);
    const uint32_t generation = closed + 1;
    ticket_.store(static_cast<uint64_t>(generation) << 32, std::memory_order_release);
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (sleepers_ > 0) wake_.notify_all();
    }
    RunIndices(generation, 0);
    // wait for indices still running on workers
    for (int spin = 0; done_.load(std::memory_order_acquire) != count; ++spin) {
        if (spin < SPIN_ROUNDS)
            SOFT_PAUSE();
        else
            std::this_thread::yield();
    }
}

void SoftThreadPool::WorkerMain(int worker)
{
    uint32_t seen = GenerationOf(ticket_.load(std::memory_order_acquire));
    for (;;) {
        uint32_t current = GenerationOf(ticket_.load(std::memory_order_acquire));
        // poll briefly, then sleep until a new loop is published
        for (int spin = 0; spin < SPIN_ROUNDS && current == seen && !stopping_.load(); ++spin) {
            SOFT_PAUSE();
            current = GenerationOf(ticket_.load(std::memory_order_acquire));
        }
        if (current == seen) {
            std::unique_lock<std::mutex> lock(mutex_);
            ++sleepers_;
            wake_.wait(lock,
                       [&] { return stopping_ || GenerationOf(ticket_.load(std::memory_order_acquire)) != seen; });
            --sleepers_;
            if (stopping_) return;
            current = GenerationOf(ticket_.load(std::memory_order_acquire));
        }
        if (stopping_.load()) return;
        seen = current;
        RunIndices(current, worker);
    }
}
