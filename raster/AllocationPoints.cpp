#include "raster/AllocationPoints.h"

#include <atomic>
#include <new>

namespace {

// Allocation points still allowed to succeed; negative: all of them.
std::atomic<int64_t> g_allowed{-1};

}  // namespace

void FailDeviceAllocationsAfter(int64_t n) { g_allowed.store(n < 0 ? -1 : n); }

bool DeviceAllocationAllowed()
{
    if (g_allowed.load(std::memory_order_relaxed) < 0) return true;
    // each point takes one from the allowance; none left (or a concurrent reset to -1 seen late) fails
    int64_t left = g_allowed.load();
    while (left > 0 && !g_allowed.compare_exchange_weak(left, left - 1)) {}
    return left != 0;
}

void CheckDeviceAllocation()
{
    if (!DeviceAllocationAllowed()) throw std::bad_alloc();
}
