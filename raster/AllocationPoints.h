// The software device's allocation points (the buffers it grows, its vertex
// buffers and textures, its worker threads) ask here before they take memory, so
// that a test can make them fail on demand as a system out of memory would.
#pragma once
#include <cstdint>

// After n more allocation points succeed, every one fails until this is called
// again; a negative n lets every one succeed (the default).
void FailDeviceAllocationsAfter(int64_t n);

// False when this allocation point is to fail; one relaxed load when no failure is set.
bool DeviceAllocationAllowed();

// Throws std::bad_alloc when this allocation point is to fail.
void CheckDeviceAllocation();
