// A persistent pool of worker threads running index-parallel loops. Each index
// is handed to exactly one thread; the caller works too and returns when every
// index is done, without waiting for workers that found nothing to do. Results
// must not depend on which thread ran an index.
#pragma once
#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <thread>
#include <vector>

class SoftThreadPool {
public:
    using Task = void (*)(void* context, size_t index, int worker);

    // The process-wide pool the software device uses.
    static SoftThreadPool& Instance();

    ~SoftThreadPool();

    // Threads taking part in a loop, the caller included (at least 1); starts the
    // workers asked for when they are not running yet.
    int ThreadCount();
    // 0 means one per core, at most MAX_THREADS; waits for a running loop to finish.
    // The workers start when they are first needed; a system that refuses some
    // runs the loops with those it gave (down to the caller alone), with one
    // diagnostic line.
    void SetThreadCount(int threads);

    static constexpr int MAX_THREADS = 1024;

    // Runs task(context, i, worker) for every i in [0, count); worker is in [0, ThreadCount()).
    void ParallelFor(size_t count, Task task, void* context);

private:
    SoftThreadPool() = default;
    // Starts the workers asked for, as many as the system gives; under callerMutex_.
    void StartWorkers();
    void StopWorkers();
    void WorkerMain(int worker);
    // Takes and runs indices of loop generation while there are any; false once there are none.
    void RunIndices(uint32_t generation, int worker);

    int wanted_ = 0;        // threads asked for; 0: not decided yet (one per core)
    int threadCount_ = 1;   // threads running loops, once started
    bool started_ = false;  // the workers for wanted_ were started (all, or those the system gave)
    std::vector<std::thread> workers_;

    // The loop being run: written by the caller before it publishes the ticket.
    Task task_ = nullptr;
    void* context_ = nullptr;
    std::atomic<uint32_t> count_{0};
    // generation << 32 | next index; a worker only takes indices of the generation it read
    std::atomic<uint64_t> ticket_{0};
    std::atomic<uint32_t> done_{0};

    std::mutex callerMutex_;  // one loop at a time, whichever thread asks
    std::mutex mutex_;
    std::condition_variable wake_;
    int sleepers_ = 0;  // under mutex_
    std::atomic<bool> stopping_{false};
};
