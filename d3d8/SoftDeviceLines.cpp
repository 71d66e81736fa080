// The software device's line draws: the front end of a line list or of wireframe
// triangles, and the binning of their fragments into tiles.
#include "d3d8/SoftDevice.h"

#include "raster/AllocationPoints.h"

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
    // the faces' culling: screen area > 0 is clockwise
    in.filter = command.cull == D3DCULL_NONE ? WindingFilter::Any
                : command.cull == D3DCULL_CW ? WindingFilter::CounterClockwiseOnly
                                             : WindingFilter::ClockwiseOnly;
    in.depthBias = command.depthBias;
    in.draw = static_cast<uint16_t>(c);
    const size_t firstFragment = out.fragments.size();
    SetUpLines(in, &scratch_[static_cast<size_t>(worker)].lines, &out.fragments);
    // each run of fragments in one tile into the tile's bin, in order
    for (size_t index = firstFragment; index < out.fragments.size();) {
        LineFragment& head = out.fragments[index];
        const uint32_t tile = TileOf(head);
        size_t end = index + 1;
        while (end < out.fragments.size() && end - index < UINT16_MAX && TileOf(out.fragments[end]) == tile) ++end;
        head.run = static_cast<uint16_t>(end - index);
        std::vector<uint32_t>& bin = out.bins[tile];
        if (bin.empty()) {
            if (out.touched.size() == out.touched.capacity()) CheckDeviceAllocation();
            out.touched.push_back(tile);
        }
        if (bin.size() == bin.capacity()) CheckDeviceAllocation();
        bin.push_back(static_cast<uint32_t>(index) | LINE_BIN);
        index = end;
    }
}
