// The software device's flush: the recorded draws cut into jobs, the front end and
// binning per job, the back end per tile with the coarse depth bounds, and the stage
// timer.
#include "d3d8/SoftDevice.h"

#include <algorithm>
#include <atomic>
#include <bit>
#include <cmath>
#include <cstddef>
#include <cstring>
#include <mutex>

#if defined(__SSE2__)
#include <immintrin.h>
#endif

#include "d3d8/SoftDeviceShared.h"
#include "raster/PipelineFrontEnd.h"
#include "raster/PipelineVertex.h"
#include "raster/SoftThreadPool.h"

using softdevice::Append;
using softdevice::GrowTo;
using softdevice::ReportLostWork;

namespace {

// Triangles per front-end job: about four jobs per thread, within these bounds.
constexpr uint32_t MIN_JOB_TRIANGLES = 128;
constexpr uint32_t MAX_JOB_TRIANGLES = 1024;

// The stage timer: on or off, and the sums of the flushes run while it was on.
std::atomic<bool> g_timeStages{false};
std::mutex g_stageMutex;
SoftwareDeviceStageTimes g_stageTimes;

std::atomic<bool> g_coarseDepth{true};

// Bounds of the 16-bit depths a triangle's pixel centres in a rectangle get, from its
// depth plane at the rectangle's corners widened by the float evaluation's rounding
// (every pixel's depth is the plane summed in floats, and quantising is monotonic).
struct DepthBounds {
    bool known = false;  // false: the plane is not finite here
    uint16_t nearest = 0, farthest = 0xFFFF;
};

DepthBounds DepthBoundsIn(const SetupTriangle& t, int x0, int y0, int x1, int y1)
{
    const double origin = t.origin[PLANE_Z], dx = t.dx[PLANE_Z], dy = t.dy[PLANE_Z];
    const double fx0 = x0 - static_cast<double>(t.x0), fx1 = x1 - static_cast<double>(t.x0);
    const double fy0 = y0 - static_cast<double>(t.y0), fy1 = y1 - static_cast<double>(t.y0);
    const double sx0 = dx * fx0, sx1 = dx * fx1, sy0 = dy * fy0, sy1 = dy * fy1;
    const double low = origin + std::min(sx0, sx1) + std::min(sy0, sy1);
    const double high = origin + std::max(sx0, sx1) + std::max(sy0, sy1);
    // each float operation errs by at most 2^-24 of its result; four of them, on terms
    // no larger than these
    const double scale =
        std::fabs(origin) + std::max(std::fabs(sx0), std::fabs(sx1)) + std::max(std::fabs(sy0), std::fabs(sy1));
    const double slack = scale * 0x1p-21 + 0x1p-60;
    DepthBounds bounds;
    if (!(std::isfinite(low) && std::isfinite(high) && std::isfinite(slack))) return bounds;
    bounds.known = true;
    bounds.nearest = QuantiseDepth(static_cast<float>(std::max(low - slack, -1.0)));
    bounds.farthest = QuantiseDepth(static_cast<float>(std::min(high + slack, 2.0)));
    return bounds;
}

// The plane of t's depth from pixel (0, 0) over its box, for NearestIn.
template <class Wide> void SetDepthPlane(const SetupTriangle& t, Wide* wide)
{
    const double origin = t.origin[PLANE_Z], dx = t.dx[PLANE_Z], dy = t.dy[PLANE_Z];
    const double x0 = t.x0, y0 = t.y0;
    const double fx = std::max(std::fabs(t.minX - x0), std::fabs(t.maxX - x0));
    const double fy = std::max(std::fabs(t.minY - y0), std::fabs(t.maxY - y0));
    wide->depthAt0 = origin - dx * x0 - dy * y0;
    wide->minX = t.minX;
    wide->minY = t.minY;
    wide->maxX = t.maxX;
    wide->maxY = t.maxY;
    wide->depthPerX = dx;
    wide->depthPerY = dy;
    // DepthBoundsIn's slack for the whole box, and the rounding of moving the origin
    const double moved = std::fabs(origin) +
                         std::fabs(dx) * (std::fabs(x0) + std::max<double>(std::abs(t.minX), std::abs(t.maxX))) +
                         std::fabs(dy) * (std::fabs(y0) + std::max<double>(std::abs(t.minY), std::abs(t.maxY)));
    const double slack =
        (std::fabs(origin) + std::fabs(dx) * fx + std::fabs(dy) * fy) * 0x1p-21 + moved * 0x1p-50 + 0x1p-60;
    wide->depthSlack = std::isfinite(wide->depthAt0) && std::isfinite(slack) ? slack : -1.0;
}

// A bound of the 16-bit depths a wide triangle's pixel centres in [x0, x1] x [y0, y1]
// (inclusive) get: none is nearer.
template <class Wide> uint16_t NearestIn(const Wide& wide, int x0, int y0, int x1, int y1)
{
    if (wide.depthSlack < 0.0) return 0;
    // within its box, where the slack holds
    x0 = std::max<int>(x0, wide.minX);
    x1 = std::min<int>(x1, wide.maxX);
    y0 = std::max<int>(y0, wide.minY);
    y1 = std::min<int>(y1, wide.maxY);
    if (x0 > x1 || y0 > y1) return 0xFFFF;  // no pixel there
    const double low = wide.depthAt0 + std::min(wide.depthPerX * x0, wide.depthPerX * x1) +
                       std::min(wide.depthPerY * y0, wide.depthPerY * y1);
    return QuantiseDepth(static_cast<float>(std::max(low - wide.depthSlack, -1.0)));
}

// A tile's depth cells: CELL x CELL pixels, CELLS x CELLS of them.
constexpr int CELL = 8;
constexpr int CELLS = 4;  // RunBackEnd checks that they make a tile

// The farthest depth of each cell of the tile [x0, x1) x [y0, y1) in target's depth
// memory (0 for cells past the target's edge, which hold no pixel).
void ReadFarthestDepths(const RasterTarget& target, int x0, int y0, int x1, int y1, uint16_t far[CELLS * CELLS])
{
    for (int cy = 0; cy < CELLS; ++cy)
        for (int cx = 0; cx < CELLS; ++cx) {
            const int left = x0 + cx * CELL, top = y0 + cy * CELL;
            const int right = std::min(left + CELL, x1), bottom = std::min(top + CELL, y1);
            uint16_t farthest = 0;
#if defined(__SSE2__)
            if (right - left == CELL && top < bottom) {
                // unsigned words as signed ones with the top bit flipped, for the signed maximum
                const __m128i flip = _mm_set1_epi16(static_cast<int16_t>(0x8000));
                __m128i m = _mm_set1_epi16(static_cast<int16_t>(0x8000));
                for (int y = top; y < bottom; ++y)
                    m = _mm_max_epi16(
                        m, _mm_xor_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(DepthRow(target, y) + left)),
                                         flip));
                m = _mm_max_epi16(m, _mm_shuffle_epi32(m, _MM_SHUFFLE(1, 0, 3, 2)));
                m = _mm_max_epi16(m, _mm_shuffle_epi32(m, _MM_SHUFFLE(2, 3, 0, 1)));
                m = _mm_max_epi16(m, _mm_shufflelo_epi16(m, _MM_SHUFFLE(2, 3, 0, 1)));
                farthest = static_cast<uint16_t>(_mm_extract_epi16(m, 0) ^ 0x8000);
                far[cy * CELLS + cx] = farthest;
                continue;
            }
#endif
            for (int y = top; y < bottom; ++y) {
                const uint16_t* row = DepthRow(target, y);
                for (int x = left; x < right; ++x) farthest = std::max(farthest, row[x]);
            }
            far[cy * CELLS + cx] = farthest;
        }
}

// The cells of the tile at (x0, y0) that [left, right] x [top, bottom] touches, as
// (first column, last column, first row, last row).
struct CellRange {
    int cx0, cx1, cy0, cy1;
};
CellRange CellsOf(int x0, int y0, int left, int top, int right, int bottom)
{
    return CellRange{(left - x0) / CELL, (right - x0) / CELL, (top - y0) / CELL, (bottom - y0) / CELL};
}

// Bit cy * CELLS + cx for each cell of the tile at (x0, y0) in [left, right] x [top,
// bottom] that t reaches a pixel centre of (a cell wholly outside one of its edges is
// left out) and where it may pass a less test: its nearest depth is not farther than
// the cell's farthest.
unsigned CellsToDraw(const SetupTriangle& t, const uint16_t far[CELLS * CELLS], uint16_t nearest, int x0, int y0,
                     int left, int top, int right, int bottom)
{
    const CellRange r = CellsOf(x0, y0, left, top, right, bottom);
    const EdgeFunctions e = EdgesOf(t);
    unsigned cells = 0;
    for (int cy = r.cy0; cy <= r.cy1; ++cy) {
        const int cellTop = std::max(top, y0 + cy * CELL), cellBottom = std::min(bottom, y0 + cy * CELL + CELL - 1);
        for (int cx = r.cx0; cx <= r.cx1; ++cx) {
            if (nearest > far[cy * CELLS + cx]) continue;
            const int cellLeft = std::max(left, x0 + cx * CELL), cellRight = std::min(right, x0 + cx * CELL + CELL - 1);
            // each edge function at the cell's corner where it is largest
            bool reached = true;
            for (int i = 0; i < 3 && reached; ++i)
                reached = e.c[i] + e.a[i] * (e.a[i] > 0 ? cellRight : cellLeft) +
                              e.b[i] * (e.b[i] > 0 ? cellBottom : cellTop) >=
                          0;
            if (reached) cells |= 1u << (cy * CELLS + cx);
        }
    }
    return cells;
}

// The least of a tile's cells' farthest depths: a triangle no farther than it may be
// in front in every cell.
uint16_t NearestOf(const uint16_t far[CELLS * CELLS]) { return *std::min_element(far, far + CELLS * CELLS); }
// And the greatest: a triangle covering the tile with no depth nearer than it lowers no cell.
uint16_t FarthestOf(const uint16_t far[CELLS * CELLS]) { return *std::max_element(far, far + CELLS * CELLS); }

// Pixels of the boxes of triangles drawn with depth writes that do not cover a whole
// tile, as a multiple of its own, after which its cells' farthest depths are read
// again from its memory: so partly covering triangles lower them too, for a look at
// the tile per few areas drawn.
constexpr int REREAD_AREAS = 32;

// Whether every pixel centre of [x0, x1] x [y0, y1] (inclusive) is inside t.
bool CoversRect(const SetupTriangle& t, int x0, int y0, int x1, int y1)
{
    if (t.minX > x0 || t.maxX < x1 || t.minY > y0 || t.maxY < y1) return false;
    const EdgeFunctions e = EdgesOf(t);
    for (int i = 0; i < 3; ++i)
        for (const int px : {x0, x1})
            for (const int py : {y0, y1})
                if (e.c[i] + e.a[i] * px + e.b[i] * py < 0) return false;
    return true;
}

// A triangle whose box touches this many tiles or more is wide: kept once in its job,
// not in each tile's bin.
constexpr int WIDE_TILES = 16;

// Candidates for HiddenBefore's start, the latest first, and the distinct triangles
// whose nearest depths it keeps apart.
constexpr int HIDING_CANDIDATES = 16;
constexpr int HIDING_SHAPES = 4;

// Whether t passes its less (lessEqual: less-or-equal) test against target's depth
// memory at every pixel centre of [x0, x1] x [y0, y1] (inclusive) that it covers: its
// depth there formed as every raster loop forms it.
bool PassesOver(const SetupTriangle& t, bool lessEqual, const RasterTarget& target, int x0, int y0, int x1, int y1)
{
    const EdgeFunctions e = EdgesOf(t);
    for (int py = y0; py <= y1; ++py) {
        const uint16_t* stored = DepthRow(target, py);
        const float row = t.origin[PLANE_Z] + t.dy[PLANE_Z] * (static_cast<float>(py) - t.y0);
        for (int px = x0; px <= x1; ++px) {
            if (e.c[0] + e.a[0] * px + e.b[0] * py < 0 || e.c[1] + e.a[1] * px + e.b[1] * py < 0 ||
                e.c[2] + e.a[2] * px + e.b[2] * py < 0)
                continue;
            const uint16_t depth = QuantiseDepth(row + t.dx[PLANE_Z] * (static_cast<float>(px) - t.x0));
            if (lessEqual ? depth > stored[px] : depth >= stored[px]) return false;
        }
    }
    return true;
}

// Whether t may cover a pixel centre of [x0, x1] x [y0, y1] (inclusive): false when
// the rectangle lies wholly outside one of its edges.
bool Reaches(const SetupTriangle& t, int x0, int y0, int x1, int y1)
{
    if (t.minX > x1 || t.maxX < x0 || t.minY > y1 || t.maxY < y0) return false;
    const EdgeFunctions e = EdgesOf(t);
    for (int i = 0; i < 3; ++i)
        if (e.c[i] + e.a[i] * (e.a[i] > 0 ? x1 : x0) + e.b[i] * (e.b[i] > 0 ? y1 : y0) < 0) return false;
    return true;
}

// Whether a and b cover the same pixel centres with the same depths.
bool SameShape(const SetupTriangle& a, const SetupTriangle& b)
{
    // the same bits: the same operations on them give the same results
    static_assert(offsetof(SetupTriangle, x) == offsetof(SetupTriangle, x0) + 8 &&
                  offsetof(SetupTriangle, y) == offsetof(SetupTriangle, x) + 12);
    const auto bits = [](float v) { return std::bit_cast<uint32_t>(v); };
    return std::memcmp(&a.x0, &b.x0, 32) == 0 && a.outerEdges == b.outerEdges &&
           bits(a.origin[PLANE_Z]) == bits(b.origin[PLANE_Z]) && bits(a.dx[PLANE_Z]) == bits(b.dx[PLANE_Z]) &&
           bits(a.dy[PLANE_Z]) == bits(b.dy[PLANE_Z]);
}

// Whether a and b (both clockwise) share an edge, run one way in a and the other in b:
// they lie on its two sides, and the fill rule gives its pixel centres to one.
bool SharesEdge(const SetupTriangle& a, const SetupTriangle& b)
{
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) {
            const int ni = i == 2 ? 0 : i + 1, nj = j == 2 ? 0 : j + 1;
            if (a.x[i] == b.x[nj] && a.y[i] == b.y[nj] && a.x[ni] == b.x[j] && a.y[ni] == b.y[j]) return true;
        }
    return false;
}

// Whether every pixel centre of [x0, x1] x [y0, y1] (inclusive) is inside a or b.
bool CoverTogether(const SetupTriangle& a, const SetupTriangle& b, int x0, int y0, int x1, int y1)
{
    const EdgeFunctions ea = EdgesOf(a), eb = EdgesOf(b);
    const auto inside = [](const EdgeFunctions& e, int px, int py) {
        return e.c[0] + e.a[0] * px + e.b[0] * py >= 0 && e.c[1] + e.a[1] * px + e.b[1] * py >= 0 &&
               e.c[2] + e.a[2] * px + e.b[2] * py >= 0;
    };
    for (int py = y0; py <= y1; ++py)
        for (int px = x0; px <= x1; ++px)
            if (!inside(ea, px, py) && !inside(eb, px, py)) return false;
    return true;
}

}  // namespace

SoftDevice::TilePlace SoftDevice::HiddenBefore(size_t tile, int x0, int y0, int x1, int y1,
                                               const RasterTarget& target) const
{
    // A triangle passes its test on every pixel it covers here when it is no farther
    // than any depth an earlier entry may have written there. Those depths are known
    // by bounds: of each earlier wide triangle reaching the tile, but for those that
    // cover the same pixels with the same depths (they pass less-or-equal) or that lie
    // across a shared edge (they cover none of its pixels); and, pixel by pixel, of the
    // tile's memory.
    const int tx = x0 / TILE_SIZE, ty = y0 / TILE_SIZE;
    const int right = x1 - 1, bottom = y1 - 1;
    const std::vector<uint32_t>& jobs = tileJobs_[tile];
    if (std::none_of(jobs.begin(), jobs.end(), [&](uint32_t j) { return outputs_[j].occluders; })) return TilePlace{};
    // The latest distinct triangles (by SameShape), with what they are in this tile.
    struct Shape {
        const SetupTriangle* triangle;  // the first of its kind
        bool reaches, covers;           // Reaches, CoversRect
        DepthBounds bounds;             // in the tile
        uint16_t nearest;               // of all its kind so far (0xFFFF: none reaching)
        unsigned across;                // bit s: shares an edge with shapes[s]
    };
    Shape shapes[HIDING_SHAPES];
    int numShapes = 0, oldestShape = 0, lastShape = 0;
    uint16_t base = 0xFFFF;  // bound of the earlier entries no longer among shapes
    // A triangle that passes everywhere and covers the tile, or two across an edge
    // that do and cover it together (first and second).
    struct Member {
        const SetupTriangle* triangle = nullptr;
        bool lessEqual = false;
    };
    struct Candidate {
        TilePlace place;  // of the first
        Member first, second;
    };
    Candidate candidates[HIDING_CANDIDATES];
    size_t found = 0;
    // the previous wide triangle that reaches the tile and writes depth, if it passes
    bool previousPasses = false;
    TilePlace previousPlace;
    Member previous;
    bool stopped = false;
    for (size_t k = 0; k < jobs.size() && !stopped; ++k) {
        const JobOutput& out = outputs_[jobs[k]];
        TilePlace place{k};
        for (TilePlace at = place;; at = place) {
            uint32_t index;
            const WideTriangle* wide;
            if (!NextTileEntry(out, tile, tx, ty, place, &index, &wide)) break;
            if (wide == nullptr) {
                stopped = true;  // a bin's triangle or line: its depths are not known here
                break;
            }
            // no depth written, or none nearer than base: changes no bound
            if (!wide->writes || wide->nearest > base || NearestIn(*wide, x0, y0, right, bottom) > base) continue;
            const SetupTriangle& t = out.setups.triangles[index];
            int same = -1;
            for (int n = 0; n < numShapes && same < 0; ++n) {
                const int s = (lastShape + n) % numShapes;
                if (SameShape(*shapes[s].triangle, t)) same = s;
            }
            if (same < 0) {
                if (numShapes == HIDING_SHAPES) {
                    same = oldestShape;
                    base = std::min(base, shapes[same].nearest);
                    oldestShape = (oldestShape + 1) % HIDING_SHAPES;
                } else {
                    same = numShapes++;
                }
                Shape& shape = shapes[same];
                shape.triangle = &t;
                shape.reaches = Reaches(t, x0, y0, right, bottom);
                shape.covers = shape.reaches && CoversRect(t, x0, y0, right, bottom);
                shape.bounds = shape.reaches ? DepthBoundsIn(t, x0, y0, right, bottom) : DepthBounds{};
                shape.nearest = 0xFFFF;
                shape.across = 0;
                for (int s = 0; s < numShapes; ++s) {
                    shapes[s].across &= ~(1u << same);
                    if (s != same && SharesEdge(*shapes[s].triangle, t)) {
                        shapes[s].across |= 1u << same;
                        shape.across |= 1u << s;
                    }
                }
            }
            lastShape = same;
            Shape& shape = shapes[same];
            if (!shape.reaches) continue;  // writes nothing here
            uint16_t bound = base;
            for (int s = 0; s < numShapes; ++s)
                if (!((shape.across >> s) & 1) && !(s == same && wide->lessEqual))
                    bound = std::min(bound, shapes[s].nearest);
            const DepthBounds& bounds = shape.bounds;
            const bool passes = wide->occludes && bounds.known &&
                                (wide->lessEqual ? bounds.farthest <= bound : bounds.farthest < bound);
            const Member member{&t, wide->lessEqual};
            if (passes && shape.covers)
                candidates[found++ % HIDING_CANDIDATES] = Candidate{at, member, Member{}};
            else if (passes && previousPasses && SharesEdge(*previous.triangle, t))
                candidates[found++ % HIDING_CANDIDATES] = Candidate{previousPlace, previous, member};
            previousPasses = passes;
            previousPlace = at;
            previous = member;
            shape.nearest = std::min(shape.nearest, bounds.known ? bounds.nearest : uint16_t{0});
        }
    }
    // and than the tile's memory
    const auto passesMemory = [&](const Member& m) {
        return PassesOver(*m.triangle, m.lessEqual, target, x0, y0, right, bottom);
    };
    for (size_t n = 0; n < std::min<size_t>(found, HIDING_CANDIDATES); ++n) {
        const Candidate& c = candidates[(found - 1 - n) % HIDING_CANDIDATES];
        if (!passesMemory(c.first)) continue;
        if (c.second.triangle == nullptr) return c.place;
        if (passesMemory(c.second) && CoverTogether(*c.first.triangle, *c.second.triangle, x0, y0, right, bottom))
            return c.place;
    }
    return TilePlace{};
}

void SoftDevice::RunFrontEnd(size_t jobIndex, int worker)
{
    // memory that runs out on a worker ends the job; the flush then drops its work
    try {
        SetUpJob(jobIndex, worker);
    } catch (const std::bad_alloc&) {
        frontEndFailed_.store(true, std::memory_order_relaxed);
    }
}

void SoftDevice::SetUpJob(size_t jobIndex, int worker)
{
    const Job& job = jobs_[jobIndex];
    JobOutput& out = outputs_[jobIndex];
    for (uint32_t tile : out.touched) out.bins[tile].clear();
    out.touched.clear();
    GrowTo(out.bins, static_cast<size_t>(tilesX_) * tilesY_);
    out.setups.count = 0;
    out.fragments.clear();
    // a wide triangle keeps its place among the bins' triangles by its index, which
    // line runs have not: a job with lines bins all its triangles
    out.wide.clear();
    out.occluders = false;
    out.wideTx0 = out.wideTy0 = INT32_MAX;
    out.wideTx1 = out.wideTy1 = -1;
    const auto first = commands_.begin() + job.command;
    out.keepsWide = std::all_of(first, first + job.numCommands,
                                [](const DrawCommand& command) { return command.primitive == Primitive::Triangles; });
    if (job.numCommands == 1) {
        SetUpDraw(job.command, job.firstTriangle, job.numTriangles, out, worker);
    } else {
        for (uint32_t c = job.command; c < job.command + job.numCommands; ++c)
            SetUpDraw(c, 0, commands_[c].numTriangles, out, worker);
    }
    for (int ty = out.wideTy0; ty <= out.wideTy1; ++ty)
        for (int tx = out.wideTx0; tx <= out.wideTx1; ++tx) {
            const uint32_t tile = static_cast<uint32_t>(ty * tilesX_ + tx);
            if (out.bins[tile].empty()) Append(out.touched, tile);
        }
}

void SoftDevice::SetUpDraw(uint32_t c, uint32_t first, uint32_t count, JobOutput& out, int worker)
{
    const DrawCommand& command = commands_[c];
    WorkerScratch& scratch = scratch_[static_cast<size_t>(worker)];
    // the vertex stage state: the shared block, and what the draw's world matrix makes of it
    VertexStageState& state = scratch.vertex;
    const ShadeBlock& block = shadeBlocks_[command.shade];
    if (scratch.shade != command.shade) {
        state = block.vertex;
        scratch.shade = command.shade;
    }
    MultiplyMatrices(&state.worldView, &command.world, &block.view);
    if (state.lighting) NormalMatrixOf(state.worldView, state.normalMatrix);
    if (command.primitive != Primitive::Triangles) {
        SetUpLineDraw(c, first, count, state, out, worker);
        return;
    }

    // fetch, vertex stage, clipping, culling and setup of the triangles
    FrontEndInput in;
    in.state = &state;
    in.vertices = command.buffer->Data() + command.firstByte + static_cast<size_t>(first) * 3 * command.stride;
    in.stride = command.stride;
    in.numTriangles = count;
    in.filter = softdevice::CulledWinding(command.cull);
    in.width = width_;
    in.height = height_;
    in.extras = command.extended;
    if (timing_) in.counters = &scratch.counters;
    const size_t firstSetup = out.setups.count;
    const size_t kept = SetUpTriangles(in, &scratch.frontEnd, &out.setups);
    if (!sharedCulls_.empty() && sharedCulls_[c].keeps != NONE)
        KeepCull(c, first, count, scratch.frontEnd.survivors.data(), kept);
    if (command.depthBias != 0.0f) {
        for (size_t index = firstSetup; index < out.setups.count; ++index)
            out.setups.triangles[index].origin[PLANE_Z] -= command.depthBias;
    }
    const uint64_t binStart = timing_ ? StageClockNanoseconds() : 0;

    // each set-up triangle binned into every tile its bounding box touches, in order,
    // or kept once when that is many tiles
    const bool coarse = g_coarseDepth.load(std::memory_order_relaxed);
    for (size_t index = firstSetup; index < out.setups.count; ++index) {
        SetupTriangle& setup = out.setups.triangles[index];
        setup.fragment = c;
        const int tx0 = setup.minX / TILE_SIZE, tx1 = setup.maxX / TILE_SIZE;
        const int ty0 = setup.minY / TILE_SIZE, ty1 = setup.maxY / TILE_SIZE;
        if (out.keepsWide && (tx1 - tx0 + 1) * (ty1 - ty0 + 1) >= WIDE_TILES) {
            WideTriangle wide{static_cast<uint32_t>(index), static_cast<uint16_t>(tx0), static_cast<uint16_t>(ty0),
                              static_cast<uint16_t>(tx1), static_cast<uint16_t>(ty1)};
            const DepthBounds bounds = DepthBoundsIn(setup, setup.minX, setup.minY, setup.maxX, setup.maxY);
            if (bounds.known) {
                wide.nearest = bounds.nearest;
                wide.farthest = bounds.farthest;
                SetDepthPlane(setup, &wide);
            }
            wide.rejectable = coarse && command.lessTest;
            wide.writes = command.depthWrites;
            wide.occludes = coarse && bounds.known && command.lessTest && command.depthWrites && !command.extended;
            wide.lessEqual = command.fragment.depthFunc == DepthFunc::LessEqual;
            Append(out.wide, wide);
            out.occluders = out.occluders || wide.occludes;
            out.wideTx0 = std::min(out.wideTx0, tx0);
            out.wideTy0 = std::min(out.wideTy0, ty0);
            out.wideTx1 = std::max(out.wideTx1, tx1);
            out.wideTy1 = std::max(out.wideTy1, ty1);
            continue;
        }
        for (int ty = ty0; ty <= ty1; ++ty)
            for (int tx = tx0; tx <= tx1; ++tx) {
                const uint32_t tile = static_cast<uint32_t>(ty * tilesX_ + tx);
                if (out.bins[tile].empty()) Append(out.touched, tile);
                Append(out.bins[tile], static_cast<uint32_t>(index));
            }
    }
    if (timing_) {
        scratch.binNanoseconds += StageClockNanoseconds() - binStart;
        scratch.setUp += out.setups.count - firstSetup;
    }
}

void SoftDevice::RunBackEnd(size_t tile, int worker)
{
    const uint64_t start = timing_ ? StageClockNanoseconds() : 0;
    const int tx = static_cast<int>(tile % static_cast<size_t>(tilesX_));
    const int ty = static_cast<int>(tile / static_cast<size_t>(tilesX_));
    const int x0 = tx * TILE_SIZE, y0 = ty * TILE_SIZE;
    const int x1 = std::min(x0 + TILE_SIZE, width_), y1 = std::min(y0 + TILE_SIZE, height_);
    const std::vector<uint32_t>& jobs = tileJobs_[tile];
    ClearTile(tile, x0, y0, x1, y1, !jobs.empty());
    const RasterTarget target = Target();
    // the tile's cells' farthest depths, kept as triangles are drawn: one (of a cell's
    // area at least) that is nearer nowhere in the cells it touches fails a less (or
    // less-or-equal) test on every pixel there and is not drawn there
    static_assert(CELL * CELLS == TILE_SIZE && CELLS * CELLS == std::size(TileState{}.depthFar));
    const bool coarse = g_coarseDepth.load(std::memory_order_relaxed);
    uint16_t* far = tiles_[tile].depthFar;
    uint16_t nearestFar = NearestOf(far);    // the least of the cells' bounds
    uint16_t farthestFar = FarthestOf(far);  // and the greatest
    int written = 0;                         // box pixels of less-tested partial writes since far was last read
    const TilePlace from = coarse && occluders_ ? HiddenBefore(tile, x0, y0, x1, y1, target) : TilePlace{};
    for (size_t k = from.job; k < jobs.size(); ++k) {
        const JobOutput& out = outputs_[jobs[k]];
        TilePlace place = k == from.job ? from : TilePlace{k};
        // most jobs have no wide triangles: their bins alone
        const std::vector<uint32_t>& bin = out.bins[tile];
        const bool merge = !out.wide.empty();
        uint32_t index;
        const WideTriangle* wide = nullptr;
        const uint32_t* next = bin.data() + place.bin;
        const uint32_t* const end = bin.data() + bin.size();
        while (merge ? NextTileEntry(out, tile, tx, ty, place, &index, &wide)
                     : next != end && (index = *next++, true)) {
            // behind every cell: no need to look at the triangle itself
            if (wide && wide->rejectable && wide->nearest > farthestFar) continue;
            if (index & LINE_BIN) {
                const LineFragment* run = &out.fragments[index & ~LINE_BIN];
                const DrawCommand& command = commands_[run->draw];
                DrawLineFragments(run, command.fragment, target);
                // a less test only lowers depths; another may have written farther ones
                if (command.depthWrites && !command.lessTest) {
                    std::fill(far, far + CELLS * CELLS, uint16_t{0xFFFF});
                    nearestFar = farthestFar = 0xFFFF;
                }
                continue;
            }
            const SetupTriangle& t = out.setups.triangles[index];
            const DrawCommand& command = commands_[t.fragment];
            const FragmentState& fragment = command.fragment;
            const auto raster = [&](int rx0, int ry0, int rx1, int ry1) {
                if (command.extended)
                    RasterTriangleExtended(t, out.setups.extras[index], fragment, target, rx0, ry0, rx1, ry1);
                else
                    RasterTriangle(command.kernel, t, fragment, target, rx0, ry0, rx1, ry1);
            };
            const bool less = command.lessTest, writes = command.depthWrites;
            if (!coarse || !fragment.depthTest || t.maxX - t.minX < CELL - 1 || t.maxY - t.minY < CELL - 1) {
                // triangles narrower than a cell (most of a dense model's) cost no more than a count
                raster(x0, y0, x1, y1);
                if (writes && !less) {
                    std::fill(far, far + CELLS * CELLS, uint16_t{0xFFFF});
                    nearestFar = farthestFar = 0xFFFF;
                } else if (writes) {
                    written += CELL * CELL / 4;  // about what such a box holds
                }
                continue;
            }
            if (less && written >= REREAD_AREAS * TILE_SIZE * TILE_SIZE) {
                ReadFarthestDepths(target, x0, y0, x1, y1, far);
                nearestFar = NearestOf(far);
                farthestFar = FarthestOf(far);
                written = 0;
            }
            const int left = std::max<int>(t.minX, x0), right = std::min<int>(t.maxX, x1 - 1);
            const int top = std::max<int>(t.minY, y0), bottom = std::min<int>(t.maxY, y1 - 1);
            DepthBounds bounds;
            if (less && (bounds = DepthBoundsIn(t, left, top, right, bottom)).known && bounds.nearest > nearestFar) {
                // behind some cell: drawn only in those it reaches and may be in front in
                const unsigned cells = CellsToDraw(t, far, bounds.nearest, x0, y0, left, top, right, bottom);
                if (cells == 0) continue;
                // each row of cells in runs of cells to draw: a pixel is shaded the same
                // whatever rectangle it is drawn in
                for (int cy = 0; cy < CELLS; ++cy)
                    for (int cx = 0; cx < CELLS; ++cx) {
                        if (!((cells >> (cy * CELLS + cx)) & 1)) continue;
                        int end = cx;
                        while (end + 1 < CELLS && ((cells >> (cy * CELLS + end + 1)) & 1)) ++end;
                        raster(x0 + cx * CELL, y0 + cy * CELL, std::min(x0 + (end + 1) * CELL, x1),
                               std::min(y0 + (cy + 1) * CELL, y1));
                        cx = end;
                    }
            } else {
                raster(x0, y0, x1, y1);
            }
            if (!writes) continue;
            // what the draw may have written: a less test over the whole tile leaves no depth
            // farther than the triangle's; another test may have written farther ones
            if (!less) {
                const CellRange r = CellsOf(x0, y0, left, top, right, bottom);
                for (int cy = r.cy0; cy <= r.cy1; ++cy)
                    for (int cx = r.cx0; cx <= r.cx1; ++cx) far[cy * CELLS + cx] = 0xFFFF;
                nearestFar = NearestOf(far);
                farthestFar = 0xFFFF;
            } else if (bounds.known && bounds.farthest < farthestFar && !command.extended && left == x0 &&
                       right == x1 - 1 && top == y0 && bottom == y1 - 1 && CoversRect(t, x0, y0, x1 - 1, y1 - 1)) {
                for (int i = 0; i < CELLS * CELLS; ++i) far[i] = std::min(far[i], bounds.farthest);
                nearestFar = std::min(nearestFar, bounds.farthest);
                farthestFar = bounds.farthest;
            } else {
                written += (right - left + 1) * (bottom - top + 1);
            }
        }
    }
    if (timing_) scratch_[static_cast<size_t>(worker)].rasterNanoseconds += StageClockNanoseconds() - start;
}

void SoftDevice::Flush()
{
    if (!HasPendingWork()) return;
    timing_ = g_timeStages.load(std::memory_order_relaxed);
    const uint64_t start = timing_ ? StageClockNanoseconds() : 0;
    SoftThreadPool& pool = SoftThreadPool::Instance();
    // the draws cut into jobs; where the cuts fall does not change the picture, as
    // each tile takes the jobs' triangles in order
    const size_t threads = static_cast<size_t>(pool.ThreadCount());
    const uint32_t jobTriangles =
        threads == 1 ? MAX_JOB_TRIANGLES
                     : static_cast<uint32_t>(std::clamp<size_t>((pendingTriangles_ + 4 * threads - 1) / (4 * threads),
                                                                MIN_JOB_TRIANGLES, MAX_JOB_TRIANGLES));
    // A flush that cannot get its memory drops its work: nothing of it is drawn, the
    // references are given back, and EndScene and Present say the frame was lost.
    try {
        jobs_.clear();
        // a draw of jobTriangles or more is cut into jobs of its own; smaller ones in a
        // row share a job until it holds jobTriangles
        uint32_t sharedTriangles = 0;
        for (uint32_t c = 0; c < commands_.size(); ++c) {
            const uint32_t n = commands_[c].numTriangles;
            if (n >= jobTriangles) {
                sharedTriangles = 0;
                for (uint32_t first = 0; first < n; first += jobTriangles)
                    Append(jobs_, Job{c, 1, first, std::min(jobTriangles, n - first)});
                continue;
            }
            if (sharedTriangles == 0) {
                Append(jobs_, Job{c, 1, 0, n});
            } else {
                Job& shared = jobs_.back();
                ++shared.numCommands;
                shared.numTriangles += n;
            }
            sharedTriangles += n;
            if (sharedTriangles >= jobTriangles) sharedTriangles = 0;
        }
        GrowTo(outputs_, jobs_.size());
        GrowTo(scratch_, threads);
        for (WorkerScratch& scratch : scratch_) scratch.shade = UINT32_MAX;
        frontEndFailed_.store(false);
        ShareCulls();
        pool.ParallelFor(
            jobs_.size(),
            [](void* self, size_t job, int worker) { static_cast<SoftDevice*>(self)->RunFrontEnd(job, worker); }, this,
            SoftThreadPool::Next::Loop);
        if (frontEndFailed_.load()) throw std::bad_alloc();
        EndSharedCulls();
        // each tile's list of the jobs with triangles for it, in submission order
        for (std::vector<uint32_t>& list : tileJobs_) list.clear();
        occluders_ = false;
        for (size_t j = 0; j < jobs_.size(); ++j) {
            for (uint32_t tile : outputs_[j].touched) Append(tileJobs_[tile], static_cast<uint32_t>(j));
            occluders_ = occluders_ || outputs_[j].occluders;
        }
    } catch (const std::bad_alloc&) {
        pendingClear_ = PendingClear{};
        ReleaseCommands();
        frameLost_ = true;
        ReportLostWork();
        return;
    }
    pool.ParallelFor(
        static_cast<size_t>(tilesX_) * tilesY_,
        [](void* self, size_t tile, int worker) { static_cast<SoftDevice*>(self)->RunBackEnd(tile, worker); }, this);
    pendingClear_ = PendingClear{};
    ReleaseCommands();
    if (timing_) AddStageTimes(StageClockNanoseconds() - start);
}

void SoftDevice::AddStageTimes(uint64_t flushNanoseconds)
{
    std::lock_guard<std::mutex> lock(g_stageMutex);
    SoftwareDeviceStageTimes& sums = g_stageTimes;
    for (WorkerScratch& w : scratch_) {
        sums.cullSeconds += static_cast<double>(w.counters.cullNanoseconds) * 1e-9;
        sums.shadeSetupSeconds += static_cast<double>(w.counters.setupNanoseconds) * 1e-9;
        sums.binSeconds += static_cast<double>(w.binNanoseconds) * 1e-9;
        sums.rasterSeconds += static_cast<double>(w.rasterNanoseconds) * 1e-9;
        sums.triangles += w.counters.triangles;
        sums.kept += w.counters.kept;
        sums.setUp += w.setUp;
        w.counters = FrontEndCounters{};
        w.binNanoseconds = w.rasterNanoseconds = w.setUp = 0;
    }
    sums.flushSeconds += static_cast<double>(flushNanoseconds) * 1e-9;
    ++sums.flushes;
}

void SoftDevice::UseCoarseDepth(bool use) { g_coarseDepth = use; }

void SoftwareDeviceTimeStages(bool on)
{
    std::lock_guard<std::mutex> lock(g_stageMutex);
    if (on) g_stageTimes = SoftwareDeviceStageTimes{};
    g_timeStages = on;
}

SoftwareDeviceStageTimes SoftwareDeviceStageTimesSoFar()
{
    std::lock_guard<std::mutex> lock(g_stageMutex);
    return g_stageTimes;
}
