// The software device's line draws: the front end of a line list or of wireframe
// triangles, and the binning of their fragments into tiles.
#include "d3d8/SoftDevice.h"

#include <cstring>

#include "d3d8/SoftDeviceShared.h"
#include "raster/AllocationPoints.h"

using softdevice::GrowTo;

namespace {

// Compares bits, not values: 0.0 and -0.0 count as different. ShareCulls then simply finds no
// match, and the wireframe draw goes without the kept results.
bool SameMatrix(const Matrix4& a, const Matrix4& b) { return std::memcmp(&a, &b, sizeof(Matrix4)) == 0; }

std::atomic<bool> g_shareFirstStages{true};

}  // namespace

void SoftDevice::ShareFirstStages(bool share) { g_shareFirstStages = share; }

// Setting keptUsed_ to zero lets the next scene's offsets start at the front of kept_ again. The
// wireframe flag moves to wireframeLastScene_, so one scene with wireframe keeps the sharing on
// through the next.
void SoftDevice::ForgetCulls()
{
    keptCulls_.clear();
    keptIndex_.clear();
    keptUsed_ = 0;
    wireframeLastScene_ = wireframeInScene_;
    wireframeInScene_ = false;
}

void SoftDevice::ShareCulls()
{
    sharedCulls_.clear();
    // Returning with sharedCulls_ empty is how the sharing is turned off: EndSharedCulls and
    // SetUpLineDraw both test for that.
    if ((!wireframeInScene_ && !wireframeLastScene_) || !g_shareFirstStages.load(std::memory_order_relaxed)) return;
    ++flushes_;
    GrowTo(sharedCulls_, commands_.size());
    // The old counters are dropped, not copied: they matter only within one flush, and
    // EndSharedCulls has to turn them into done flags before this runs again.
    if (keptDoneSize_ < commands_.size()) {
        CheckDeviceAllocation();
        keptDone_ = std::make_unique<std::atomic<uint32_t>[]>(commands_.size());
        keptDoneSize_ = commands_.size();
    }
    // Commands are walked in draw order, so a wireframe draw can only find a solid draw that came
    // before it, in this flush or an earlier one of the scene.
    for (uint32_t c = 0; c < commands_.size(); ++c) {
        const DrawCommand& command = commands_[c];
        const auto key =
            std::make_tuple(command.buffer, command.buffer->Contents(), command.firstByte, command.numTriangles);
        const ShadeBlock& block = shadeBlocks_[command.shade];
        if (command.primitive == Primitive::Triangles) {
            // its first stage kept, in place of what the scene kept for the same triangles before
            if (keptCulls_.size() == keptCulls_.capacity()) CheckDeviceAllocation();
            keptCulls_.push_back(KeptCull{command.world, block.view, block.vertex.projection, command.cull,
                                          command.stride, keptUsed_, c, flushes_});
            // One byte per triangle: solid draws of 100 and 40 triangles get offsets 0 and 100,
            // and keptUsed_ ends at 140.
            keptUsed_ += command.numTriangles;
            keptIndex_[key] = static_cast<uint32_t>(keptCulls_.size() - 1);
            sharedCulls_[c].keeps = static_cast<uint32_t>(keptCulls_.size() - 1);
            keptDone_[c].store(0, std::memory_order_relaxed);
            continue;
        }
        if (command.primitive != Primitive::Wireframe) continue;
        const auto found = keptIndex_.find(key);
        if (found == keptIndex_.end()) continue;
        const KeptCull& solid = keptCulls_[found->second];
        if (solid.stride == command.stride && solid.cull == command.cull && SameMatrix(solid.world, command.world) &&
            SameMatrix(solid.view, block.view) && SameMatrix(solid.projection, block.vertex.projection))
            sharedCulls_[c].takes = found->second;
    }
    // Grown once, after all offsets are given out, because KeepCull and SetUpLineDraw hold raw
    // pointers into it.
    GrowTo(kept_, keptUsed_);
}

// Must run while commands_ still holds the draws of this flush. A draw whose counter fell short of
// its triangle count stays not done, and later flushes won't take from it.
void SoftDevice::EndSharedCulls()
{
    if (sharedCulls_.empty()) return;
    for (uint32_t c = 0; c < commands_.size(); ++c) {
        const uint32_t keeps = sharedCulls_[c].keeps;
        if (keeps != NONE)
            keptCulls_[keeps].done = keptDone_[c].load(std::memory_order_relaxed) == commands_[c].numTriangles;
    }
}

// Each survivor is a triangle index relative to first, shifted left by one, with a flag in the low
// bit. The kept byte is 0 for a dropped triangle, else 1 plus that flag: survivor 11 is triangle 5
// with flag 1, so byte 5 becomes 2.
void SoftDevice::KeepCull(uint32_t c, uint32_t first, uint32_t count, const uint32_t* survivors, size_t n)
{
    uint8_t* flags = kept_.data() + keptCulls_[sharedCulls_[c].keeps].offset + first;
    std::memset(flags, 0, count);
    for (size_t i = 0; i < n; ++i) flags[survivors[i] >> 1] = static_cast<uint8_t>(1 + (survivors[i] & 1));
    // Counts triangles looked at, not survivors, so a range that is dropped whole still completes
    // the draw. The release comes after the bytes are written and pairs with the acquire in
    // SetUpLineDraw.
    keptDone_[c].fetch_add(count, std::memory_order_release);
}

void SoftDevice::SetUpLineDraw(uint32_t c, uint32_t first, uint32_t count, const VertexStageState& state,
                               JobOutput& out, int worker)
{
    const DrawCommand& command = commands_[c];
    const bool triangles = command.primitive == Primitive::Wireframe;
    const RasterTarget target = Target();
    LineInput in;
    in.state = &state;
    in.fragment = &command.fragment;
    in.target = &target;
    in.vertices =
        command.buffer->Data() + command.firstByte + static_cast<size_t>(first) * (triangles ? 3 : 2) * command.stride;
    in.stride = command.stride;
    in.count = count;
    in.triangles = triangles;
    in.filter = softdevice::CulledWinding(command.cull);  // the faces' culling
    in.depthBias = command.depthBias;
    in.draw = static_cast<uint16_t>(c);
    // the first stage of the solid draw these edges are drawn over, when it is done
    const uint32_t takes = triangles && !sharedCulls_.empty() ? sharedCulls_[c].takes : NONE;
    const KeptCull* solid = takes != NONE ? &keptCulls_[takes] : nullptr;
    // The flush is compared first because solid->command indexes commands_ and keptDone_ only
    // within the flush that recorded it.
    if (solid != nullptr && !solid->done &&
        (solid->flush != flushes_ ||
         keptDone_[solid->command].load(std::memory_order_acquire) != commands_[solid->command].numTriangles))
        solid = nullptr;  // drawn in this flush and not done yet, or in one that failed
    if (solid != nullptr) {
        const uint8_t* flags = kept_.data() + solid->offset + first;
        std::vector<uint32_t>& survivors = scratch_[static_cast<size_t>(worker)].sharedSurvivors;
        GrowTo(survivors, count);
        size_t n = 0;
        for (uint32_t i = 0; i < count;) {
            // Starts nonzero so that a tail of fewer than eight flags is taken one by one, without
            // reading past the range.
            uint64_t eight = 1;
            if (count - i >= 8) std::memcpy(&eight, flags + i, 8);
            if (eight == 0) {  // most triangles are dropped: eight at a time
                i += 8;
                continue;
            }
            // Undoes KeepCull's encoding: byte 2 at triangle 5 gives 11 again.
            if (flags[i] != 0) survivors[n++] = (i << 1) | (flags[i] - 1u);
            ++i;
        }
        in.survivors = survivors.data();
        in.kept = n;
    }
    // The output may already hold fragments of earlier calls; only those added from here on are
    // binned.
    const size_t firstFragment = out.fragments.size();
    SetUpLines(in, &scratch_[static_cast<size_t>(worker)].lines, &out.fragments);
    // each run of fragments in one tile into the tile's bin, in order
    for (size_t index = firstFragment; index < out.fragments.size();) {
        LineFragment& head = out.fragments[index];
        const uint32_t tile = TileOf(head);
        size_t end = index + 1;
        while (end < out.fragments.size() && end - index < UINT16_MAX && TileOf(out.fragments[end]) == tile) ++end;
        // Only the head carries the run length, which is capped to fit 16 bits; a longer run goes
        // on under a new head. Fragments in tiles 4, 4, 4, 7 give a run of 3 in bin 4 and a run of
        // 1 in bin 7.
        head.run = static_cast<uint16_t>(end - index);
        std::vector<uint32_t>& bin = out.bins[tile];
        // An empty bin means the tile is new to this output, so touched lists it once.
        if (bin.empty()) {
            if (out.touched.size() == out.touched.capacity()) CheckDeviceAllocation();
            out.touched.push_back(tile);
        }
        if (bin.size() == bin.capacity()) CheckDeviceAllocation();
        bin.push_back(static_cast<uint32_t>(index) | LINE_BIN);
        index = end;
    }
}
