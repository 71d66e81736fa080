// What the software device's source files share: growing its lists as allocation
// points, and the report of a frame's work dropped for want of memory.
#pragma once
#include <cstddef>
#include <vector>

#include "base/Diagnostics.h"
#include "d3d8/D3D8.h"
#include "raster/AllocationPoints.h"
#include "raster/RasterTriangle.h"

namespace softdevice {

// A growing vector as an allocation point of the device: it asks before it grows.
template <class T> void Append(std::vector<T>& list, const T& value)
{
    if (list.size() == list.capacity()) CheckDeviceAllocation();
    list.push_back(value);
}

template <class T> void GrowTo(std::vector<T>& list, size_t size)
{
    if (size <= list.size()) return;
    if (size > list.capacity()) CheckDeviceAllocation();
    list.resize(size);
}

// Which screen windings survive a draw's culling (screen area > 0 is clockwise).
inline WindingFilter CulledWinding(D3DCULL cull)
{
    return cull == D3DCULL_NONE ? WindingFilter::Any
           : cull == D3DCULL_CW ? WindingFilter::CounterClockwiseOnly
                                : WindingFilter::ClockwiseOnly;
}

inline void ReportLostWork()
{
    GlobalDiagnostics().Report("device out of memory",
                               "the software device ran out of memory; the drawing of a frame was dropped");
}

}  // namespace softdevice
