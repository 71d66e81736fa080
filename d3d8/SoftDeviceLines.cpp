// The software device's line draws: the front end of a line list or of wireframe
// triangles and the binning of their lines into the tiles they cross.
#include "d3d8/SoftDevice.h"

#include <algorithm>

#include "raster/AllocationPoints.h"

void SoftDevice::SetUpLineDraw(uint32_t c, uint32_t first, uint32_t count, const VertexStageState& state,
                               JobOutput& out, int worker)
{
    const DrawCommand& command = commands_[c];
    const bool triangles = command.primitive == Primitive::Wireframe;
    LineInput in;
    in.state = &state;
    in.vertices =
        command.buffer->Data() + command.firstByte + static_cast<size_t>(first) * (triangles ? 3 : 2) * command.stride;
    in.stride = command.stride;
    in.count = count;
    in.triangles = triangles;
    // the faces' culling: screen area > 0 is clockwise
    in.filter = command.cull == D3DCULL_NONE ? WindingFilter::Any
                : command.cull == D3DCULL_CW ? WindingFilter::CounterClockwiseOnly
                                             : WindingFilter::ClockwiseOnly;
    in.width = width_;
    in.height = height_;
    in.depthBias = command.depthBias;
    in.draw = c;
    const size_t firstLine = out.lines.size();
    SetUpLines(in, &scratch_[static_cast<size_t>(worker)].lines, &out.lines);
    for (size_t index = firstLine; index < out.lines.size(); ++index) BinLine(static_cast<uint32_t>(index), out);
}

void SoftDevice::BinLine(uint32_t index, JobOutput& out)
{
    const SetupLine& line = out.lines[index];
    const int32_t minorLimit = line.xMajor ? height_ : width_;
    const int tilesAcross = line.xMajor ? tilesX_ : tilesY_;
    // each stretch of the major axis one tile wide, into the tiles of the minor pixels it covers
    for (int major = line.first / TILE_SIZE; major <= line.last / TILE_SIZE && major < tilesAcross; ++major) {
        const int32_t from = std::max(line.first, major * TILE_SIZE);
        const int32_t to = std::min(line.last, major * TILE_SIZE + TILE_SIZE - 1);
        int32_t low, high;
        if (!LineMinorRange(line, from, to, minorLimit, &low, &high)) continue;
        for (int minor = low / TILE_SIZE; minor <= high / TILE_SIZE; ++minor) {
            const int tx = line.xMajor ? major : minor, ty = line.xMajor ? minor : major;
            const uint32_t tile = static_cast<uint32_t>(ty * tilesX_ + tx);
            std::vector<uint32_t>& bin = out.bins[tile];
            if (bin.empty()) {
                if (out.touched.size() == out.touched.capacity()) CheckDeviceAllocation();
                out.touched.push_back(tile);
            }
            if (bin.size() == bin.capacity()) CheckDeviceAllocation();
            bin.push_back(index | LINE_BIN);
        }
    }
}
