// The device's worker pool: every index of a loop runs exactly once, on the loop
// it belongs to, however loops of different sizes follow each other.
#include <gtest/gtest.h>

#if defined(__linux__)
#include <sched.h>
#endif

#include <algorithm>
#include <atomic>
#include <vector>

#include "base/Diagnostics.h"
#include "raster/AllocationPoints.h"
#include "raster/SoftThreadPool.h"

namespace {

struct Loop {
    size_t count = 0;
    std::vector<std::atomic<int>>* runs = nullptr;
    std::atomic<int> outOfRange{0};
};

void CountRun(void* context, size_t index, int)
{
    Loop& loop = *static_cast<Loop*>(context);
    if (index >= loop.count) {
        loop.outOfRange.fetch_add(1);
        return;
    }
    (*loop.runs)[index].fetch_add(1);
}

TEST(DevicePool, EachIndexRunsOnceWhenShortAndLongLoopsAlternate)
{
    SoftThreadPool& pool = SoftThreadPool::Instance();
    for (int threads : {4, 0}) {
        SCOPED_TRACE(threads);
        pool.SetThreadCount(threads);
        // a short loop right after a long one and the other way round, as the
        // device's front end (few jobs) and back end (many tiles) do every frame
        const size_t counts[] = {2, 342, 1, 3, 64, 2, 500};
        std::vector<std::atomic<int>> runs(512);
        int wrong = 0;
        for (int round = 0; round < 3000 && wrong == 0; ++round) {
            for (size_t count : counts) {
                for (std::atomic<int>& run : runs) run.store(0);
                Loop loop;
                loop.count = count;
                loop.runs = &runs;
                pool.ParallelFor(count, CountRun, &loop);
                wrong += loop.outOfRange.load();
                for (size_t i = 0; i < runs.size(); ++i) wrong += runs[i].load() != (i < count ? 1 : 0);
            }
        }
        EXPECT_EQ(wrong, 0);
    }
    pool.SetThreadCount(0);
}

// Blocks taken from the back by the other threads: one thread held up on its first
// index (the caller's, or a worker's block), loops smaller than the thread count,
// and either announcement of what follows; every index runs once, on a thread the
// pool names.
TEST(DevicePool, EachIndexRunsOnceWhenOneThreadIsHeldUp)
{
    struct Case {
        int threads;
        size_t count;
        size_t slowIndex;  // the index that takes a while
        SoftThreadPool::Next next;
    };
    const Case cases[] = {
        {2, 64, 0, SoftThreadPool::Next::Other},  // the caller's block
        {2, 64, 32, SoftThreadPool::Next::Loop},  // the worker's block
        {3, 2, 1, SoftThreadPool::Next::Other},   // fewer indices than threads
        {5, 7, 6, SoftThreadPool::Next::Loop},
        {0, 342, 171, SoftThreadPool::Next::Loop},  // one per core, a back end's tiles
    };
    struct Held {
        size_t count = 0, slowIndex = 0;
        int threads = 0;
        std::vector<std::atomic<int>>* runs = nullptr;
        std::atomic<int> wrongWorker{0};
    };
    SoftThreadPool& pool = SoftThreadPool::Instance();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.threads);
        SCOPED_TRACE(c.count);
        pool.SetThreadCount(c.threads);
        std::vector<std::atomic<int>> runs(c.count);
        Held held;
        held.count = c.count;
        held.slowIndex = c.slowIndex;
        held.threads = pool.ThreadCount();
        held.runs = &runs;
        int wrong = 0;
        for (int round = 0; round < 200 && wrong == 0; ++round) {
            for (std::atomic<int>& run : runs) run.store(0);
            pool.ParallelFor(
                c.count,
                [](void* context, size_t index, int worker) {
                    Held& h = *static_cast<Held*>(context);
                    if (worker < 0 || worker >= h.threads) h.wrongWorker.fetch_add(1);
                    if (index == h.slowIndex)
                        for (int i = 0; i < 2000; ++i) (*h.runs)[index].fetch_add(0);
                    (*h.runs)[index].fetch_add(1);
                },
                &held, c.next);
            for (const std::atomic<int>& run : runs) wrong += run.load() != 1;
        }
        EXPECT_EQ(wrong, 0);
        EXPECT_EQ(held.wrongWorker.load(), 0);
    }
    pool.SetThreadCount(0);
}

// The pool starts exactly the threads asked for; a system that refuses some (here
// through the allocation points, which a thread start is) leaves the loops to the
// threads it gave, down to the caller alone, with one line; every index still runs once.
TEST(DevicePool, StartsTheThreadsAskedForOrRunsWithThoseItGot)
{
    SoftThreadPool& pool = SoftThreadPool::Instance();
    struct Case {
        int asked;
        int64_t threadsGiven;  // worker starts that succeed; -1: all
        int expected;
        const char* line;
    };
    const Case cases[] = {
        {5, -1, 5, nullptr},
        {1, -1, 1, nullptr},
        {6, 2, 3, "the system gave 3 of the 6 drawing threads asked for; drawing with 3"},
        {4, 0, 1, "the system gave 1 of the 4 drawing threads asked for; drawing with 1"},
        {3, -1, 3, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.asked);
        GlobalDiagnostics().Clear();
        pool.SetThreadCount(c.asked);
        FailDeviceAllocationsAfter(c.threadsGiven);
        EXPECT_EQ(pool.ThreadCount(), c.expected);
        FailDeviceAllocationsAfter(-1);
        EXPECT_EQ(GlobalDiagnostics().Lines(), c.line ? std::vector<std::string>{c.line} : std::vector<std::string>{});
        std::vector<std::atomic<int>> runs(1000);
        Loop loop;
        loop.count = runs.size();
        loop.runs = &runs;
        pool.ParallelFor(runs.size(), CountRun, &loop);
        int wrong = loop.outOfRange.load();
        for (const std::atomic<int>& run : runs) wrong += run.load() != 1;
        EXPECT_EQ(wrong, 0);
    }
    GlobalDiagnostics().Clear();
    pool.SetThreadCount(0);
}

#if defined(__linux__)
// One thread per CPU the process may run on, not per CPU the machine has (taskset,
// a container's cpuset); a count asked for still wins.
TEST(DevicePool, StartsOneThreadPerCpuOfTheAffinityMask)
{
    cpu_set_t all;
    ASSERT_EQ(sched_getaffinity(0, sizeof all, &all), 0);
    if (CPU_COUNT(&all) < 3) GTEST_SKIP() << "needs three CPUs";
    cpu_set_t two;
    CPU_ZERO(&two);
    for (int cpu = 0, taken = 0; cpu < CPU_SETSIZE && taken < 2; ++cpu)
        if (CPU_ISSET(cpu, &all)) CPU_SET(cpu, &two), ++taken;
    ASSERT_EQ(sched_setaffinity(0, sizeof two, &two), 0);
    SoftThreadPool& pool = SoftThreadPool::Instance();
    EXPECT_EQ(SoftThreadPool::UsableCores(), 2);
    pool.SetThreadCount(0);
    EXPECT_EQ(pool.ThreadCount(), 2);
    pool.SetThreadCount(3);
    EXPECT_EQ(pool.ThreadCount(), 3);
    pool.SetThreadCount(0);
    EXPECT_EQ(pool.ThreadCount(), 2);
    ASSERT_EQ(sched_setaffinity(0, sizeof all, &all), 0);
    pool.SetThreadCount(0);
    EXPECT_EQ(pool.ThreadCount(), std::min(CPU_COUNT(&all), SoftThreadPool::MAX_THREADS));
}
#endif

}  // namespace
