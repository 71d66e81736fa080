// A persistent pool of worker threads running index-parallel loops. Each index
// is handed to exactly one thread; the caller works too and returns when every
// index is done, without waiting for workers that found nothing to do. Results
// must not depend on which thread ran an index.
//
// Every thread owns one contiguous block of a loop's indices and runs it from
// the front; a thread whose block is done takes indices from the back of the
// others' blocks. A loop of the same size as the one before it thus gives each
// thread mostly the indices it ran then, whose data its cache still holds.
#pragma once
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <thread>
#include <vector>

class SoftThreadPool {
public:
    using Task = void (*)(void* context, size_t index, int worker);

    // What the caller does once a loop is done: start another at once, for which the
    // idle workers stay awake a little, or other work first, for which they sleep at once.
    enum class Next { Loop, Other };

    // The process-wide pool the software device uses.
    static SoftThreadPool& Instance();

    ~SoftThreadPool();

    // Threads taking part in a loop, the caller included (at least 1); starts the
    // workers asked for when they are not running yet.
    int ThreadCount();
    // 0 means one per core the process may run on (UsableCores), at most MAX_THREADS;
    // waits for a running loop to finish.
    // The workers start when they are first needed; a system that refuses some
    // runs the loops with those it gave (down to the caller alone), with one
    // diagnostic line.
    void SetThreadCount(int threads);

    static constexpr int MAX_THREADS = 1024;

    // The CPUs the calling thread may run on (its affinity mask, as taskset or a
    // container sets it), else the cores the system has; 1 to MAX_THREADS.
    static int UsableCores();

    // Runs task(context, i, worker) for every i in [0, count); worker is in [0, ThreadCount()).
    // A loop of 2^32 indices or more runs on the calling thread alone.
    void ParallelFor(size_t count, Task task, void* context, Next next = Next::Other);

private:
    SoftThreadPool() = default;
    // Starts the workers asked for, as many as the system gives; under callerMutex_.
    void StartWorkers();
    void StopWorkers();
    // seen: the generation when the worker was started
    void WorkerMain(int worker, uint32_t seen);
    // Runs indices of the current loop, its own block's first, while any are left.
    void RunIndices(int worker);
    // Takes the next index of a block's range from its front (its owner) or its back
    // (another thread); false when none is left.
    static bool Take(std::atomic<uint64_t>& range, bool front, uint32_t* index);

    int wanted_ = 0;        // threads asked for; 0: not decided yet (one per core)
    int threadCount_ = 1;   // threads running loops, once started
    bool started_ = false;  // the workers for wanted_ were started (all, or those the system gave)
    std::vector<std::thread> workers_;

    // One thread's block of the loop being run: front << 32 | end, the indices
    // [front, end) not taken yet. Set by the caller only when every index of the
    // loop before is done, so that any successful take is one of the current loop.
    struct alignas(64) Block {
        std::atomic<uint64_t> range{0};
    };
    std::vector<Block> blocks_;  // threadCount_ of them, made before the workers start

    // The loop being run: written by the caller before it publishes the blocks,
    // read by a thread after it took an index.
    Task task_ = nullptr;
    void* context_ = nullptr;
    alignas(64) std::atomic<uint32_t> done_{0};  // indices of the loop finished
    // Counts published loops; workers wait for it to change.
    alignas(64) std::atomic<uint32_t> generation_{0};
    std::atomic<bool> spin_{false};  // Next::Loop for the loop last published
    std::atomic<int> sleepers_{0};   // workers waiting on generation_
    std::atomic<bool> stopping_{false};

    std::mutex callerMutex_;  // one loop at a time, whichever thread asks
};
