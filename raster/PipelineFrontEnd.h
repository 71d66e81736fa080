// The front end for one range of a draw's triangles: fetch, vertex stage, clip,
// cull and setup, in an order that spends nothing on what is not drawn.
//
// Stage one transforms the positions alone, eight triangles at a time, and drops
// those that cannot show: a non-finite or w = 0 corner, all corners outside one
// plane of the view volume, no pixel centre of the target inside the snapped box,
// zero area or the culled winding. Stage two runs the whole vertex stage (fetch,
// transform, lighting) and setup only for the triangles kept, eight at a time;
// those crossing the view volume are shaded, clipped and set up one by one.
//
// The set-up triangles are those ShadeVertex, ClipCode, ToScreen and
// SetupSnappedTriangle (or ClipTriangle and SetupScreenTriangle) give one by one,
// bit for bit and in triangle order: every kept value is computed by the same
// single-precision operations in the same order.
#pragma once
#include <cstddef>
#include <cstdint>
#include <memory>
#include <new>
#include <utility>
#include <vector>

#include "raster/PipelineExtended.h"
#include "raster/PipelineTypes.h"
#include "raster/RasterTriangle.h"

// A steady clock for the stage timers, in nanoseconds.
uint64_t StageClockNanoseconds();

// Time and triangles of the two stages, added to when FrontEndInput::counters is set.
struct FrontEndCounters {
    uint64_t cullNanoseconds = 0;   // stage one
    uint64_t setupNanoseconds = 0;  // stage two
    uint64_t triangles = 0;         // triangles in
    uint64_t kept = 0;              // triangles stage one kept
};

struct FrontEndInput {
    const VertexStageState* state = nullptr;
    const uint8_t* vertices = nullptr;  // 3 * numTriangles vertices of format 0x152
    size_t stride = 0;                  // bytes from one vertex to the next, at least 36
    uint32_t numTriangles = 0;
    WindingFilter filter = WindingFilter::Any;
    int width = 0, height = 0;             // the target
    bool extras = false;                   // the extended path's planes too (blending or specular)
    FrontEndCounters* counters = nullptr;  // null: no timing
};

// An allocator whose elements are default-initialised: a vector grown with it leaves
// the new records as they are, unwritten, where std::allocator would zero them.
template <class T> struct GrowUnwrittenAllocator : std::allocator<T> {
    template <class U> struct rebind {
        using other = GrowUnwrittenAllocator<U>;
    };
    GrowUnwrittenAllocator() = default;
    template <class U> GrowUnwrittenAllocator(const GrowUnwrittenAllocator<U>&) {}
    template <class U> void construct(U* p) { ::new (static_cast<void*>(p)) U; }
    template <class U, class... Args> void construct(U* p, Args&&... args)
    {
        ::new (static_cast<void*>(p)) U(std::forward<Args>(args)...);
    }
};

// Set-up triangles in triangle order. The storage only grows, so that it is
// reused from one range (and frame) to the next; count records are in use. Every
// record is written by the setup before it is read, so the records beyond count are
// not zeroed when it grows: their pages are not touched until a setup fills them.
struct SetupList {
    std::vector<SetupTriangle, GrowUnwrittenAllocator<SetupTriangle>> triangles;
    std::vector<ExtraPlanes> extras;  // index for index with triangles, when asked for
    size_t count = 0;

    // Room for n more records (and their extras when withExtras). May throw std::bad_alloc.
    void Reserve(size_t n, bool withExtras);
};

// What the front end needs between its stages; kept by each worker and reused.
struct FrontEndScratch {
    std::vector<uint32_t> survivors;  // index << 1, | 1 when the triangle needs clipping
};

// Appends the set-up triangles of in to out (whose count is not reset). Returns the
// number of triangles stage one kept, which scratch->survivors then holds as
// CullTriangles gives them. May throw std::bad_alloc, leaving out with the
// triangles it had and those appended so far.
size_t SetUpTriangles(const FrontEndInput& in, FrontEndScratch* scratch, SetupList* out);

// Stage one alone: the triangles of in that stage two would see, in order, in
// scratch->survivors[0, returned count) as (index << 1) | 1 for those that need
// clipping, index << 1 for the others (extras and counters are not used). May
// throw std::bad_alloc.
size_t CullTriangles(const FrontEndInput& in, FrontEndScratch* scratch);

// The vertex stage for the corners of kept of those survivors, as ShadeVertex gives
// each: out[3 i + k] is corner k of survivor i's triangle. Without withTexture the
// texture coordinates may be left 0.
void ShadeKeptTriangles(const VertexStageState& state, const uint8_t* vertices, size_t stride,
                        const uint32_t* survivors, size_t kept, bool withTexture, ShadedVertex* out);
