// The device's worker pool: every index of a loop runs exactly once, on the loop
// it belongs to, however loops of different sizes follow each other.
#include <gtest/gtest.h>

#include <atomic>
#include <vector>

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

}  // namespace
