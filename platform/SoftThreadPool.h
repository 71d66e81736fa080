// A persistent pool of worker threads running index-parallel loops. Each index
// is handed to exactly one thread; the caller works too and returns when every
// index is done. Results must not depend on which thread ran an index.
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

    // Threads taking part in a loop, the caller included (at least 1).
    int ThreadCount() const { return threadCount_; }
    // 0 means one per core. Must not be called while a loop runs.
    void SetThreadCount(int threads);

    // Runs task(context, i, worker) for every i in [0, count); worker is in [0, ThreadCount()).
    void ParallelFor(size_t count, Task task, void* context);

private:
    SoftThreadPool() = default;
    void StopWorkers();
    void WorkerMain(int worker, uint64_t seen);
    void RunIndices(int worker);

    int threadCount_ = 1;
    std::vector<std::thread> workers_;

    std::mutex mutex_;
    std::condition_variable wake_;
    std::condition_variable finished_;
    uint64_t generation_ = 0;  // bumped per loop, under mutex_
    bool stopping_ = false;
    int busyWorkers_ = 0;      // workers still inside the current loop, under mutex_

    Task task_ = nullptr;
    void* context_ = nullptr;
    size_t count_ = 0;
    std::atomic<size_t> next_{0};
    std::atomic<uint64_t> publishedGeneration_{0};
};
