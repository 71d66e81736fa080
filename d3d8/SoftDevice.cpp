#include "d3d8/SoftDevice.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <mutex>
#include <new>
#include <numbers>

#if defined(__SSE2__)
#include <immintrin.h>
#endif

#include "base/Diagnostics.h"
#include "image/Image.h"
#include "raster/AllocationPoints.h"
#include "raster/PipelineFrontEnd.h"
#include "raster/PipelineVertex.h"
#include "raster/SoftThreadPool.h"

namespace {

// Triangles per front-end job: about four jobs per thread, within these bounds.
constexpr uint32_t MIN_JOB_TRIANGLES = 128;
constexpr uint32_t MAX_JOB_TRIANGLES = 1024;
constexpr size_t MAX_PENDING_TRIANGLES = 262144;  // flush beyond this many recorded triangles
constexpr size_t MAX_PENDING_COMMANDS = 16384;
constexpr DWORD MAX_LIGHT_INDEX = 1023;
constexpr DWORD MAX_DEPTH_BIAS = 16;

DeviceWindowHooks g_windowHooks;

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

int DisplayBitsPerPixel() { return g_windowHooks.displayBitsPerPixel ? g_windowHooks.displayBitsPerPixel() : 32; }

Matrix4 IdentityMatrix()
{
    Matrix4 m{};
    m.m[0][0] = m.m[1][1] = m.m[2][2] = m.m[3][3] = 1.0f;
    return m;
}

RgbColour ColourOf(const D3DCOLORVALUE& c) { return RgbColour{c.r, c.g, c.b}; }

bool Finite(const D3DCOLORVALUE& c)
{
    return std::isfinite(c.r) && std::isfinite(c.g) && std::isfinite(c.b) && std::isfinite(c.a);
}

bool Finite(const Vec3& v) { return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z); }

// Direct3D's light when LightEnable names a light never set.
D3DLIGHT8 DefaultLight()
{
    D3DLIGHT8 light{};
    light.Type = D3DLIGHT_DIRECTIONAL;
    light.Diffuse = D3DCOLORVALUE{1.0f, 1.0f, 1.0f, 0.0f};
    light.Direction = Vec3{0.0f, 0.0f, 1.0f};
    return light;
}

// A spot light's cone: a direction, 0 <= theta <= phi <= pi, and the falloff
// exponent 1, the only one this device draws.
bool SpotConeValid(const D3DLIGHT8& light)
{
    const Vec3& d = light.Direction;
    return Finite(d) && (d.x != 0.0f || d.y != 0.0f || d.z != 0.0f) && light.Theta >= 0.0f &&
           light.Theta <= light.Phi && light.Phi <= std::numbers::pi_v<float> && light.Falloff == 1.0f;
}

bool LightValid(const D3DLIGHT8& light)
{
    if (!Finite(light.Diffuse) || !Finite(light.Ambient) || !Finite(light.Specular)) return false;
    if (light.Type == D3DLIGHT_DIRECTIONAL) {
        const Vec3& d = light.Direction;
        return Finite(d) && (d.x != 0.0f || d.y != 0.0f || d.z != 0.0f);
    }
    const float a0 = light.Attenuation0, a1 = light.Attenuation1, a2 = light.Attenuation2;
    const bool pointValid = Finite(light.Position) && light.Range >= 0.0f && std::isfinite(light.Range) && a0 >= 0.0f &&
                            a1 >= 0.0f && a2 >= 0.0f && std::isfinite(a0) && std::isfinite(a1) && std::isfinite(a2) &&
                            (a0 > 0.0f || a1 > 0.0f || a2 > 0.0f);
    if (light.Type == D3DLIGHT_POINT) return pointValid;
    if (light.Type == D3DLIGHT_SPOT) return pointValid && SpotConeValid(light);
    return false;
}

// A spot light in view space: the point light's terms and the cone's.
void ShadeSpotLight(const D3DLIGHT8& spot, const Matrix4& view, ShadeLight* light)
{
    light->point = true;
    light->position = TransformPoint(spot.Position, view);
    light->range = spot.Range;
    light->attenuation0 = spot.Attenuation0;
    light->attenuation1 = spot.Attenuation1;
    light->attenuation2 = spot.Attenuation2;
    light->spot = true;
    const Vec3& d = spot.Direction;
    // the direction through the view rotation, normalised
    Vec3 direction{d.x * view.m[0][0] + d.y * view.m[1][0] + d.z * view.m[2][0],
                   d.x * view.m[0][1] + d.y * view.m[1][1] + d.z * view.m[2][1],
                   d.x * view.m[0][2] + d.y * view.m[1][2] + d.z * view.m[2][2]};
    NormalizeVec3(&light->spotDirection, &direction);
    light->cosHalfInner = std::cos(spot.Theta * 0.5f);
    light->cosHalfOuter = std::cos(spot.Phi * 0.5f);
}

// Back-buffer word of a clear. A coverage-alpha buffer gets alpha 0: nothing drawn.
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

void ReportLostWork()
{
    GlobalDiagnostics().Report("device out of memory",
                               "the software device ran out of memory; the drawing of a frame was dropped");
}

uint32_t PackClearColour(D3DCOLOR colour, int bitsPerPixel, bool coverageAlpha)
{
    const uint32_t r = (colour >> 16) & 0xFF, g = (colour >> 8) & 0xFF, b = colour & 0xFF;
    if (bitsPerPixel == 16) return PackR5G6B5(r, g, b);
    return coverageAlpha ? PackX8R8G8B8(r, g, b) & 0x00FFFFFFu : PackX8R8G8B8(r, g, b);
}

}  // namespace

HRESULT SoftDevice::Create(UINT width, UINT height, D3DFORMAT format, bool depthBuffer, HWND window, IDirect3D8* parent,
                           IDirect3DDevice8** device)
{
    if (!device) return D3DERR_INVALIDCALL;
    *device = nullptr;
    if (width == 0 || height == 0 || width > RASTER_MAX_SIZE || height > RASTER_MAX_SIZE) return D3DERR_INVALIDCALL;
    int bitsPerPixel = 0;
    if (format == D3DFMT_X8R8G8B8 || format == D3DFMT_A8R8G8B8) bitsPerPixel = 32;
    if (format == D3DFMT_R5G6B5) bitsPerPixel = 16;
    if (bitsPerPixel == 0) return D3DERR_INVALIDCALL;
    SoftDevice* created = nullptr;
    try {
        CheckDeviceAllocation();
        created = new SoftDevice(width, height, bitsPerPixel, depthBuffer, window, parent);
        created->coverageAlpha_ = format == D3DFMT_A8R8G8B8;
    } catch (const std::bad_alloc&) {
        return D3DERR_OUTOFVIDEOMEMORY;
    }
    *device = created;
    return D3D_OK;
}

SoftDevice::SoftDevice(UINT width, UINT height, int bitsPerPixel, bool depthBuffer, HWND window, IDirect3D8* parent)
    : parent_(parent), window_(window), width_(static_cast<int>(width)), height_(static_cast<int>(height)),
      bitsPerPixel_(bitsPerPixel),
      pitch_((static_cast<size_t>(width) * static_cast<size_t>(bitsPerPixel / 8) + 63) / 64 * 64),
      depthPitch_((static_cast<size_t>(width) + 31) / 32 * 32), colour_(pitch_ * height, 0),
      tilesX_((static_cast<int>(width) + TILE_SIZE - 1) / TILE_SIZE),
      tilesY_((static_cast<int>(height) + TILE_SIZE - 1) / TILE_SIZE), tiles_(static_cast<size_t>(tilesX_) * tilesY_),
      world_(IdentityMatrix()), view_(IdentityMatrix()), projection_(IdentityMatrix()),
      zEnable_(depthBuffer ? D3DZB_TRUE : D3DZB_FALSE)
{
    // The depth memory is left unwritten, every tile tagged with the far value: a
    // tile's depth is written when a triangle first needs it (ClearTile), so the
    // pages of tiles never drawn on are never touched.
    if (depthBuffer) depth_.resize(depthPitch_ * height);
    for (TileState& tile : tiles_) {
        tile.colourUniform = true;  // the colour buffer starts all zero
        tile.depthStale = depthBuffer;
    }
    tileJobs_.resize(tiles_.size());
    if (parent_) parent_->AddRef();
}

HRESULT SoftDevice::Reset(D3DPRESENT_PARAMETERS* p)
{
    if (!p || !window_) return D3DERR_INVALIDCALL;
    UINT width = p->BackBufferWidth, height = p->BackBufferHeight;
    if (width == 0 || height == 0) {
        RECT client{};
        if (!g_windowHooks.clientRect || !g_windowHooks.clientRect(window_, &client)) return D3DERR_INVALIDCALL;
        if (width == 0) width = static_cast<UINT>(std::max<LONG>(client.right - client.left, 0));
        if (height == 0) height = static_cast<UINT>(std::max<LONG>(client.bottom - client.top, 0));
    }
    if (width == 0 || height == 0 || width > RASTER_MAX_SIZE || height > RASTER_MAX_SIZE) return D3DERR_INVALIDCALL;
    Flush();
    const size_t pitch = (static_cast<size_t>(width) * static_cast<size_t>(bitsPerPixel_ / 8) + 63) / 64 * 64;
    const size_t depthPitch = (static_cast<size_t>(width) + 31) / 32 * 32;
    const int tilesX = (static_cast<int>(width) + TILE_SIZE - 1) / TILE_SIZE;
    const int tilesY = (static_cast<int>(height) + TILE_SIZE - 1) / TILE_SIZE;
    try {
        CheckDeviceAllocation();
        decltype(colour_) colour(pitch * height, 0);
        decltype(depth_) depth(depth_.empty() ? 0 : depthPitch * height);
        std::vector<TileState> tiles(static_cast<size_t>(tilesX) * tilesY);
        std::vector<std::vector<uint32_t>> tileJobs(tiles.size());
        colour_.swap(colour);
        depth_.swap(depth);
        tiles_.swap(tiles);
        tileJobs_.swap(tileJobs);
    } catch (const std::bad_alloc&) {
        return D3DERR_OUTOFVIDEOMEMORY;
    }
    width_ = static_cast<int>(width);
    height_ = static_cast<int>(height);
    pitch_ = pitch;
    depthPitch_ = depthPitch;
    tilesX_ = tilesX;
    tilesY_ = tilesY;
    pendingClear_ = PendingClear{};
    for (TileState& tile : tiles_) {
        tile.colourUniform = true;  // the colour buffer starts all zero
        tile.depthStale = !depth_.empty();
    }
    p->BackBufferWidth = width;
    p->BackBufferHeight = height;
    return D3D_OK;
}

SoftDevice::~SoftDevice()
{
    ReleaseCommands();  // recorded draws are dropped with the device
    if (texture_) texture_->Release();
    if (stream_) stream_->Release();
    if (parent_) parent_->Release();
}

ULONG SoftDevice::AddRef() { return ++refs_; }

ULONG SoftDevice::Release()
{
    const ULONG refs = --refs_;
    if (refs == 0) delete this;
    return refs;
}

RasterTarget SoftDevice::Target()
{
    RasterTarget target;
    target.colour = colour_.data();
    target.pitch = pitch_;
    target.bitsPerPixel = bitsPerPixel_;
    target.depth = depth_.empty() ? nullptr : depth_.data();
    target.depthPitch = depthPitch_;
    target.width = width_;
    target.height = height_;
    return target;
}

// ---- clearing ----

void SoftDevice::ClearRect(int x0, int y0, int x1, int y1, const PendingClear& clear)
{
    // the first row is filled word by word, the others are copies of it
    if (clear.target) {
        const size_t bytes = static_cast<size_t>(x1 - x0) * static_cast<size_t>(bitsPerPixel_ / 8);
        uint8_t* first =
            colour_.data() + static_cast<size_t>(y0) * pitch_ + static_cast<size_t>(x0) * (bitsPerPixel_ / 8);
        if (bitsPerPixel_ == 16)
            std::fill_n(reinterpret_cast<uint16_t*>(first), x1 - x0, static_cast<uint16_t>(clear.colourWord));
        else
            std::fill_n(reinterpret_cast<uint32_t*>(first), x1 - x0, clear.colourWord);
        for (int y = y0 + 1; y < y1; ++y) std::memcpy(first + static_cast<size_t>(y - y0) * pitch_, first, bytes);
    }
    if (clear.depth && !depth_.empty()) {
        uint16_t* first = depth_.data() + static_cast<size_t>(y0) * depthPitch_ + x0;
        std::fill_n(first, x1 - x0, clear.depthValue);
        for (int y = y0 + 1; y < y1; ++y)
            std::memcpy(first + static_cast<size_t>(y - y0) * depthPitch_, first, static_cast<size_t>(x1 - x0) * 2);
    }
}

void SoftDevice::ClearTile(size_t tile, int x0, int y0, int x1, int y1, bool drawn)
{
    TileState& state = tiles_[tile];
    if (pendingClear_.target && !(state.colourUniform && state.colourWord == pendingClear_.colourWord)) {
        PendingClear colour;
        colour.target = true;
        colour.colourWord = pendingClear_.colourWord;
        ClearRect(x0, y0, x1, y1, colour);
        state.colourUniform = true;
        state.colourWord = pendingClear_.colourWord;
    }
    if (pendingClear_.depth) {
        state.depthStale = true;
        state.depthValue = pendingClear_.depthValue;
        std::fill(std::begin(state.depthFar), std::end(state.depthFar), pendingClear_.depthValue);
    }
    if (!drawn) return;
    // triangles follow: the depth they test must be in memory, and they change the colour
    if (state.depthStale) {
        PendingClear depth;
        depth.depth = true;
        depth.depthValue = state.depthValue;
        ClearRect(x0, y0, x1, y1, depth);
        state.depthStale = false;
    }
    state.colourUniform = false;
}

void SoftDevice::ResolveStaleDepth()
{
    for (int ty = 0; ty < tilesY_; ++ty)
        for (int tx = 0; tx < tilesX_; ++tx) {
            TileState& state = tiles_[static_cast<size_t>(ty) * tilesX_ + tx];
            if (!state.depthStale) continue;
            PendingClear depth;
            depth.depth = true;
            depth.depthValue = state.depthValue;
            ClearRect(tx * TILE_SIZE, ty * TILE_SIZE, std::min((tx + 1) * TILE_SIZE, width_),
                      std::min((ty + 1) * TILE_SIZE, height_), depth);
            state.depthStale = false;
        }
}

HRESULT SoftDevice::Clear(DWORD count, const D3DRECT* rects, DWORD flags, D3DCOLOR colour, float z, DWORD)
{
    const DWORD known = D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER;
    if (flags == 0 || (flags & ~known) != 0) return D3DERR_INVALIDCALL;  // no stencil buffer
    if ((flags & D3DCLEAR_ZBUFFER) && (depth_.empty() || !(z >= 0.0f && z <= 1.0f))) return D3DERR_INVALIDCALL;
    if (count > 0 && !rects) return D3DERR_INVALIDCALL;
    PendingClear clear;
    clear.target = (flags & D3DCLEAR_TARGET) != 0;
    clear.depth = (flags & D3DCLEAR_ZBUFFER) != 0;
    clear.colourWord = PackClearColour(colour, bitsPerPixel_, coverageAlpha_);
    clear.depthValue = QuantiseDepth(z);
    if (count > 0) {
        Flush();
        if (clear.depth) ResolveStaleDepth();
        for (DWORD i = 0; i < count; ++i) {
            const int x0 = std::clamp<int>(rects[i].x1, 0, width_), x1 = std::clamp<int>(rects[i].x2, 0, width_);
            const int y0 = std::clamp<int>(rects[i].y1, 0, height_), y1 = std::clamp<int>(rects[i].y2, 0, height_);
            if (!(x0 < x1 && y0 < y1)) continue;
            ClearRect(x0, y0, x1, y1, clear);
            if (clear.depth) {
                for (int ty = y0 / TILE_SIZE; ty <= (y1 - 1) / TILE_SIZE; ++ty)
                    for (int tx = x0 / TILE_SIZE; tx <= (x1 - 1) / TILE_SIZE; ++tx) {
                        for (uint16_t& far : tiles_[static_cast<size_t>(ty) * tilesX_ + tx].depthFar)
                            far = std::max(far, clear.depthValue);
                    }
            }
            if (!clear.target) continue;
            // the tiles the rectangle touches no longer hold one known colour
            for (int ty = y0 / TILE_SIZE; ty <= (y1 - 1) / TILE_SIZE; ++ty)
                for (int tx = x0 / TILE_SIZE; tx <= (x1 - 1) / TILE_SIZE; ++tx)
                    tiles_[static_cast<size_t>(ty) * tilesX_ + tx].colourUniform = false;
        }
        return D3D_OK;
    }
    // a whole-target clear is done tile by tile at the start of the next flush
    if (!commands_.empty()) Flush();
    if (clear.target) {
        pendingClear_.target = true;
        pendingClear_.colourWord = clear.colourWord;
    }
    if (clear.depth) {
        pendingClear_.depth = true;
        pendingClear_.depthValue = clear.depthValue;
    }
    return D3D_OK;
}

// ---- scene and presentation ----

HRESULT SoftDevice::BeginScene()
{
    if (inScene_) return D3DERR_INVALIDCALL;
    inScene_ = true;
    frameLost_ = false;
    return D3D_OK;
}

HRESULT SoftDevice::EndScene()
{
    if (!inScene_) return D3DERR_INVALIDCALL;
    inScene_ = false;
    Flush();
    return frameLost_ ? E_OUTOFMEMORY : D3D_OK;
}

HRESULT SoftDevice::Present(const RECT* sourceRect, const RECT* destRect, HWND destWindowOverride,
                            const void* dirtyRegion)
{
    if (sourceRect || destRect || dirtyRegion || inScene_) return D3DERR_INVALIDCALL;
    Flush();
    // a frame whose drawing was dropped is not shown
    if (frameLost_) return E_OUTOFMEMORY;
    HWND window = destWindowOverride ? destWindowOverride : window_;
    if (window) {
        FrameView view;
        GetBackBufferView(&view);
        if (g_windowHooks.present) g_windowHooks.present(window, view);
    }
    return D3D_OK;
}

HRESULT SoftDevice::GetBackBufferView(FrameView* view)
{
    if (!view) return D3DERR_INVALIDCALL;
    Flush();
    view->width = static_cast<uint32_t>(width_);
    view->height = static_cast<uint32_t>(height_);
    view->pitch = static_cast<uint32_t>(pitch_);
    view->bitsPerPixel = static_cast<uint32_t>(bitsPerPixel_);
    view->bits = colour_.data();
    view->alpha = coverageAlpha_;
    return frameLost_ ? E_OUTOFMEMORY : D3D_OK;
}

// ---- state ----

HRESULT SoftDevice::SetTransform(D3DTRANSFORMSTATETYPE state, const D3DMATRIX* matrix)
{
    if (!matrix) return D3DERR_INVALIDCALL;
    switch (state) {
    case D3DTS_WORLD: world_ = *matrix; return D3D_OK;
    case D3DTS_VIEW:
        view_ = *matrix;
        ++shadeChanges_;
        return D3D_OK;
    case D3DTS_PROJECTION:
        projection_ = *matrix;
        ++shadeChanges_;
        return D3D_OK;
    default: return D3DERR_INVALIDCALL;
    }
}

HRESULT SoftDevice::SetMaterial(const D3DMATERIAL8* material)
{
    if (!material || !Finite(material->Diffuse) || !Finite(material->Ambient) || !Finite(material->Specular) ||
        !Finite(material->Emissive))
        return D3DERR_INVALIDCALL;
    // the same material again keeps the shade block
    if (std::memcmp(&material_, material, sizeof(material_)) != 0) ++shadeChanges_;
    material_ = *material;
    return D3D_OK;
}

HRESULT SoftDevice::SetLight(DWORD index, const D3DLIGHT8* light)
{
    if (!light || index > MAX_LIGHT_INDEX || !LightValid(*light)) return D3DERR_INVALIDCALL;
    try {
        GrowTo(lights_, index + 1);
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    }
    lights_[index].light = *light;
    ++shadeChanges_;
    return D3D_OK;
}

HRESULT SoftDevice::LightEnable(DWORD index, BOOL enable)
{
    if (index > MAX_LIGHT_INDEX || (enable != FALSE && enable != TRUE)) return D3DERR_INVALIDCALL;
    const bool known = index < lights_.size() && lights_[index].light.Type != 0;
    if (enable && !(known && lights_[index].enabled)) {
        int active = 0;
        for (const LightSlot& slot : lights_) active += slot.enabled ? 1 : 0;
        if (active >= PIPELINE_MAX_LIGHTS) return D3DERR_INVALIDCALL;
    }
    try {
        GrowTo(lights_, index + 1);
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    }
    if (!known) lights_[index].light = DefaultLight();
    lights_[index].enabled = enable == TRUE;
    ++shadeChanges_;
    return D3D_OK;
}

HRESULT SoftDevice::SetRenderState(D3DRENDERSTATETYPE state, DWORD value)
{
    const bool boolean = value == FALSE || value == TRUE;
    // lighting, ambient, normalisation and specular go into the shade block: a new value makes a new one
    auto shaded = [&](DWORD& held) {
        if (held != value) ++shadeChanges_;
        held = value;
        return D3D_OK;
    };
    switch (state) {
    case D3DRS_ZENABLE:
        if (!boolean) return D3DERR_INVALIDCALL;  // no w-buffer
        zEnable_ = value;
        return D3D_OK;
    case D3DRS_ZWRITEENABLE:
        if (!boolean) return D3DERR_INVALIDCALL;
        zWriteEnable_ = value;
        return D3D_OK;
    case D3DRS_ZFUNC:
        if (value < D3DCMP_NEVER || value > D3DCMP_ALWAYS) return D3DERR_INVALIDCALL;
        zFunc_ = value;
        return D3D_OK;
    case D3DRS_CULLMODE:
        if (value < D3DCULL_NONE || value > D3DCULL_CCW) return D3DERR_INVALIDCALL;
        cullMode_ = value;
        return D3D_OK;
    case D3DRS_LIGHTING:
        if (!boolean) return D3DERR_INVALIDCALL;
        return shaded(lighting_);
    case D3DRS_AMBIENT: return shaded(ambient_);
    case D3DRS_NORMALIZENORMALS:
        if (!boolean) return D3DERR_INVALIDCALL;
        return shaded(normalizeNormals_);
    case D3DRS_ALPHABLENDENABLE:
        if (!boolean) return D3DERR_INVALIDCALL;
        alphaBlend_ = value;
        return D3D_OK;
    case D3DRS_SRCBLEND:
    case D3DRS_DESTBLEND:
        if (value != D3DBLEND_ZERO && value != D3DBLEND_ONE && value != D3DBLEND_SRCALPHA &&
            value != D3DBLEND_INVSRCALPHA)
            return D3DERR_INVALIDCALL;
        (state == D3DRS_SRCBLEND ? sourceBlend_ : destinationBlend_) = value;
        return D3D_OK;
    case D3DRS_SPECULARENABLE:
        if (!boolean) return D3DERR_INVALIDCALL;
        return shaded(specular_);
    case D3DRS_FILLMODE:
        if (value != D3DFILL_WIREFRAME && value != D3DFILL_SOLID) return D3DERR_INVALIDCALL;  // no point fill
        fillMode_ = value;
        return D3D_OK;
    case D3DRS_ZBIAS:
        if (value > MAX_DEPTH_BIAS) return D3DERR_INVALIDCALL;
        zBias_ = value;
        return D3D_OK;
    case D3DRS_FOGENABLE:
        // fog is not drawn: only its default, off, is accepted
        return value == FALSE ? D3D_OK : D3DERR_INVALIDCALL;
    default: return D3DERR_INVALIDCALL;
    }
}

HRESULT SoftDevice::SetTexture(DWORD stage, IDirect3DTexture8* texture)
{
    if (stage >= 8 || (stage != 0 && texture)) return D3DERR_INVALIDCALL;  // only stage 0 samples
    if (stage != 0) return D3D_OK;
    // every texture of this program is a SoftTexture: the only implementation there is
    SoftTexture* soft = static_cast<SoftTexture*>(texture);
    if (soft) soft->AddRef();
    if (texture_) texture_->Release();
    texture_ = soft;
    return D3D_OK;
}

HRESULT SoftDevice::SetStreamSource(UINT stream, IDirect3DVertexBuffer8* buffer, UINT stride)
{
    if (stream >= 16 || (stream != 0 && buffer)) return D3DERR_INVALIDCALL;  // only stream 0 is read
    if (buffer && (stride == 0 || stride > 1024)) return D3DERR_INVALIDCALL;
    if (stream != 0) return D3D_OK;
    SoftVertexBuffer* soft = static_cast<SoftVertexBuffer*>(buffer);
    if (soft) soft->AddRef();
    if (stream_) stream_->Release();
    stream_ = soft;
    streamStride_ = soft ? stride : 0;
    return D3D_OK;
}

HRESULT SoftDevice::SetVertexShader(DWORD handle)
{
    if (handle != PIPELINE_FVF) return D3DERR_INVALIDCALL;
    vertexShader_ = handle;
    return D3D_OK;
}

HRESULT SoftDevice::CreateVertexBuffer(UINT length, DWORD usage, DWORD fvf, D3DPOOL pool,
                                       IDirect3DVertexBuffer8** buffer)
{
    if (!buffer) return D3DERR_INVALIDCALL;
    *buffer = nullptr;
    if (length == 0 || usage != 0 || (fvf != 0 && fvf != PIPELINE_FVF) || pool > D3DPOOL_SYSTEMMEM)
        return D3DERR_INVALIDCALL;
    SoftVertexBuffer* created = DeviceAllocationAllowed() ? SoftVertexBuffer::Create(length) : nullptr;
    if (!created) return D3DERR_OUTOFVIDEOMEMORY;
    *buffer = created;
    return D3D_OK;
}

HRESULT SoftDevice::CreateTexture(UINT width, UINT height, UINT levels, DWORD usage, D3DFORMAT format, D3DPOOL pool,
                                  IDirect3DTexture8** texture)
{
    if (!texture) return D3DERR_INVALIDCALL;
    *texture = nullptr;
    // one level (levels 0 or 1): sampling never uses mipmaps
    if (width == 0 || height == 0 || width > MAX_TEXTURE_SIDE || height > MAX_TEXTURE_SIDE || levels > 1 ||
        usage != 0 || (format != D3DFMT_A8R8G8B8 && format != D3DFMT_X8R8G8B8) || pool > D3DPOOL_SYSTEMMEM)
        return D3DERR_INVALIDCALL;
    SoftTexture* created = DeviceAllocationAllowed() ? SoftTexture::Create(width, height, format) : nullptr;
    if (!created) return D3DERR_OUTOFVIDEOMEMORY;
    *texture = created;
    return D3D_OK;
}

// ---- drawing ----

SoftDevice::ShadeBlock SoftDevice::BuildShadeBlock() const
{
    ShadeBlock block;
    block.view = view_;
    VertexStageState& s = block.vertex;
    s.projection = projection_;
    s.lighting = lighting_ == TRUE;
    s.normalizeNormals = normalizeNormals_ == TRUE;
    if (!s.lighting) return block;
    s.specular = specular_ == TRUE;
    s.materialSpecular = ColourOf(material_.Specular);
    s.power = material_.Power;
    s.emissive = ColourOf(material_.Emissive);
    s.materialAmbient = ColourOf(material_.Ambient);
    s.globalAmbient =
        RgbColour{static_cast<float>((ambient_ >> 16) & 0xFF) / 255.0f,
                  static_cast<float>((ambient_ >> 8) & 0xFF) / 255.0f, static_cast<float>(ambient_ & 0xFF) / 255.0f};
    // lights go to view space, where the vertices are lit
    for (const LightSlot& slot : lights_) {
        if (!slot.enabled || s.numLights == PIPELINE_MAX_LIGHTS) continue;
        ShadeLight& light = s.lights[s.numLights++];
        light.diffuse = ColourOf(slot.light.Diffuse);
        light.ambient = ColourOf(slot.light.Ambient);
        light.specular = ColourOf(slot.light.Specular);
        if (slot.light.Type == D3DLIGHT_POINT) {
            light.point = true;
            light.position = TransformPoint(slot.light.Position, view_);
            light.range = slot.light.Range;
            light.attenuation0 = slot.light.Attenuation0;
            light.attenuation1 = slot.light.Attenuation1;
            light.attenuation2 = slot.light.Attenuation2;
        } else if (slot.light.Type == D3DLIGHT_SPOT) {
            ShadeSpotLight(slot.light, view_, &light);
        } else {
            const Vec3& d = slot.light.Direction;
            // towards the light: -direction through the view rotation, normalised
            Vec3 toLight{-(d.x * view_.m[0][0] + d.y * view_.m[1][0] + d.z * view_.m[2][0]),
                         -(d.x * view_.m[0][1] + d.y * view_.m[1][1] + d.z * view_.m[2][1]),
                         -(d.x * view_.m[0][2] + d.y * view_.m[1][2] + d.z * view_.m[2][2])};
            NormalizeVec3(&light.toLight, &toLight);
        }
    }
    return block;
}

void SoftDevice::RecordDraw(uint32_t firstTriangle, uint32_t numTriangles, Primitive primitive)
{
    // the state but for the world matrix is shared with the draws before it while it holds
    if (shadeBlocks_.empty() || shadeChangesBlocked_ != shadeChanges_) {
        if (shadeBlocks_.size() == shadeBlocks_.capacity()) CheckDeviceAllocation();
        shadeBlocks_.push_back(BuildShadeBlock());
        shadeChangesBlocked_ = shadeChanges_;
    }
    DrawCommand command;
    command.world = world_;
    command.shade = static_cast<uint32_t>(shadeBlocks_.size() - 1);
    command.cull = static_cast<D3DCULL>(cullMode_);
    command.fragment.depthTest = zEnable_ == D3DZB_TRUE && !depth_.empty();
    command.fragment.depthWrite = zWriteEnable_ == TRUE;
    command.fragment.depthFunc = static_cast<DepthFunc>(zFunc_);
    if (texture_) {
        command.fragment.texels = texture_->Texels();
        command.fragment.textureWidth = texture_->Width();
        command.fragment.textureHeight = texture_->Height();
        command.fragment.textureAlpha = texture_->HasAlpha();
    }
    command.fragment.blend = alphaBlend_ == TRUE;
    command.fragment.sourceBlend = static_cast<BlendFactor>(sourceBlend_);
    command.fragment.destinationBlend = static_cast<BlendFactor>(destinationBlend_);
    command.extended = command.fragment.blend || shadeBlocks_.back().vertex.specular;
    command.kernel = ChooseRasterKernel(command.fragment, Target());
    command.lessTest = command.fragment.depthTest && (command.fragment.depthFunc == DepthFunc::Less ||
                                                      command.fragment.depthFunc == DepthFunc::LessEqual);
    command.depthWrites = command.fragment.depthTest && command.fragment.depthWrite;
    command.buffer = stream_;
    command.texture = texture_;
    command.firstByte = static_cast<size_t>(firstTriangle) * (primitive == Primitive::Lines ? 2 : 3) * streamStride_;
    command.stride = streamStride_;
    command.numTriangles = numTriangles;
    command.primitive = primitive;
    command.depthBias = static_cast<float>(zBias_) * LINE_DEPTH_BIAS_STEP;
    // room first, so that a draw that cannot be recorded takes no reference
    if (commands_.size() == commands_.capacity()) {
        CheckDeviceAllocation();
        commands_.reserve(std::max<size_t>(16, commands_.capacity() * 2));
    }
    // the recorded draw keeps what it reads alive, and a lock of it first finishes the draw
    for (SoftPendingUse* use : {&stream_->pending, texture_ ? &texture_->pending : nullptr}) {
        if (!use) continue;
        if (use->device && use->device != this) use->device->Flush();
        use->device = this;
    }
    stream_->AddRef();
    if (texture_) texture_->AddRef();
    commands_.push_back(command);
    pendingTriangles_ += numTriangles;
}

HRESULT SoftDevice::DrawPrimitive(D3DPRIMITIVETYPE type, UINT startVertex, UINT primitiveCount)
{
    if ((type != D3DPT_TRIANGLELIST && type != D3DPT_LINELIST) || !inScene_ || !stream_ || stream_->Locked() ||
        vertexShader_ != PIPELINE_FVF || streamStride_ < PIPELINE_VERTEX_SIZE || (texture_ && texture_->Locked()))
        return D3DERR_INVALIDCALL;
    const Primitive primitive = type == D3DPT_LINELIST       ? Primitive::Lines
                                : fillMode_ == D3DFILL_SOLID ? Primitive::Triangles
                                                             : Primitive::Wireframe;
    // lines take the fast path's fragment: no blending, no specular light
    if (primitive != Primitive::Triangles && (alphaBlend_ == TRUE || (lighting_ == TRUE && specular_ == TRUE)))
        return D3DERR_INVALIDCALL;
    if (primitiveCount == 0) return D3D_OK;
    // the last vertex read must end inside the buffer
    const uint64_t vertices = static_cast<uint64_t>(primitiveCount) * (primitive == Primitive::Lines ? 2 : 3);
    const uint64_t end = (static_cast<uint64_t>(startVertex) + vertices - 1) * streamStride_ + PIPELINE_VERTEX_SIZE;
    if (end > stream_->Length()) return D3DERR_INVALIDCALL;
    // start vertices that are not on a triangle boundary are handled by a byte offset
    const size_t startByte = static_cast<size_t>(startVertex) * streamStride_;
    uint32_t done = 0;
    while (done < primitiveCount) {
        const uint32_t room = static_cast<uint32_t>(
            MAX_PENDING_TRIANGLES > pendingTriangles_ ? MAX_PENDING_TRIANGLES - pendingTriangles_ : 0);
        if (room == 0 || commands_.size() >= MAX_PENDING_COMMANDS) {
            Flush();
            continue;
        }
        const uint32_t take = std::min(room, primitiveCount - done);
        try {
            RecordDraw(done, take, primitive);
        } catch (const std::bad_alloc&) {
            // the draw is lost, and with it the frame
            frameLost_ = true;
            ReportLostWork();
            return E_OUTOFMEMORY;
        }
        commands_.back().firstByte += startByte;
        done += take;
    }
    return D3D_OK;
}

void SoftDevice::ReleaseCommands()
{
    for (DrawCommand& command : commands_) {
        command.buffer->pending.device = nullptr;
        command.buffer->Release();
        if (command.texture) {
            command.texture->pending.device = nullptr;
            command.texture->Release();
        }
    }
    commands_.clear();
    shadeBlocks_.clear();
    jobs_.clear();
    pendingTriangles_ = 0;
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
    if (job.numCommands == 1) {
        SetUpDraw(job.command, job.firstTriangle, job.numTriangles, out, worker);
        return;
    }
    for (uint32_t c = job.command; c < job.command + job.numCommands; ++c)
        SetUpDraw(c, 0, commands_[c].numTriangles, out, worker);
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
    // which screen windings survive culling; screen area > 0 is clockwise
    in.filter = command.cull == D3DCULL_NONE ? WindingFilter::Any
                : command.cull == D3DCULL_CW ? WindingFilter::CounterClockwiseOnly
                                             : WindingFilter::ClockwiseOnly;
    in.width = width_;
    in.height = height_;
    in.extras = command.extended;
    if (timing_) in.counters = &scratch.counters;
    const size_t firstSetup = out.setups.count;
    SetUpTriangles(in, &scratch.frontEnd, &out.setups);
    if (command.depthBias != 0.0f) {
        for (size_t index = firstSetup; index < out.setups.count; ++index)
            out.setups.triangles[index].origin[PLANE_Z] -= command.depthBias;
    }
    const uint64_t binStart = timing_ ? StageClockNanoseconds() : 0;

    // each set-up triangle binned into every tile its bounding box touches, in order
    for (size_t index = firstSetup; index < out.setups.count; ++index) {
        SetupTriangle& setup = out.setups.triangles[index];
        setup.fragment = c;
        for (int ty = setup.minY / TILE_SIZE; ty <= setup.maxY / TILE_SIZE; ++ty)
            for (int tx = setup.minX / TILE_SIZE; tx <= setup.maxX / TILE_SIZE; ++tx) {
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
    for (uint32_t j : jobs) {
        const JobOutput& out = outputs_[j];
        for (uint32_t index : out.bins[tile]) {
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
        pool.ParallelFor(
            jobs_.size(),
            [](void* self, size_t job, int worker) { static_cast<SoftDevice*>(self)->RunFrontEnd(job, worker); }, this,
            SoftThreadPool::Next::Loop);
        if (frontEndFailed_.load()) throw std::bad_alloc();
        // each tile's list of the jobs with triangles for it, in submission order
        for (std::vector<uint32_t>& list : tileJobs_) list.clear();
        for (size_t j = 0; j < jobs_.size(); ++j)
            for (uint32_t tile : outputs_[j].touched) Append(tileJobs_[tile], static_cast<uint32_t>(j));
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

// ---- the Direct3D object and the platform extensions ----

namespace {

class SoftDirect3D final : public IDirect3D8 {
public:
    ULONG AddRef() override { return ++refs_; }
    ULONG Release() override
    {
        const ULONG refs = --refs_;
        if (refs == 0) delete this;
        return refs;
    }

    HRESULT GetAdapterDisplayMode(UINT adapter, D3DDISPLAYMODE* mode) override
    {
        if (adapter != D3DADAPTER_DEFAULT || !mode) return D3DERR_INVALIDCALL;
        // only the format is known of the display
        *mode = D3DDISPLAYMODE{0, 0, 0, DisplayBitsPerPixel() == 16 ? D3DFMT_R5G6B5 : D3DFMT_X8R8G8B8};
        return D3D_OK;
    }

    HRESULT CreateDevice(UINT adapter, D3DDEVTYPE type, HWND focusWindow, DWORD behaviourFlags,
                         D3DPRESENT_PARAMETERS* p, IDirect3DDevice8** device) override
    {
        if (!device) return D3DERR_INVALIDCALL;
        *device = nullptr;
        const DWORD vertexProcessing =
            behaviourFlags & (D3DCREATE_SOFTWARE_VERTEXPROCESSING | D3DCREATE_HARDWARE_VERTEXPROCESSING);
        if (adapter != D3DADAPTER_DEFAULT || (type != D3DDEVTYPE_HAL && type != D3DDEVTYPE_REF) || !p ||
            (vertexProcessing != D3DCREATE_SOFTWARE_VERTEXPROCESSING &&
             vertexProcessing != D3DCREATE_HARDWARE_VERTEXPROCESSING))
            return D3DERR_INVALIDCALL;
        if (!p->Windowed || p->BackBufferCount > 1 || p->MultiSampleType != D3DMULTISAMPLE_NONE ||
            p->SwapEffect < D3DSWAPEFFECT_DISCARD || p->SwapEffect > D3DSWAPEFFECT_COPY)
            return D3DERR_INVALIDCALL;
        if (p->EnableAutoDepthStencil && p->AutoDepthStencilFormat != D3DFMT_D16) return D3DERR_INVALIDCALL;
        D3DFORMAT format = p->BackBufferFormat;
        if (format == D3DFMT_UNKNOWN) format = DisplayBitsPerPixel() == 16 ? D3DFMT_R5G6B5 : D3DFMT_X8R8G8B8;
        HWND window = p->hDeviceWindow ? p->hDeviceWindow : focusWindow;
        UINT width = p->BackBufferWidth, height = p->BackBufferHeight;
        if (width == 0 || height == 0) {
            RECT client{};
            if (!window || !g_windowHooks.clientRect || !g_windowHooks.clientRect(window, &client))
                return D3DERR_INVALIDCALL;
            const LONG clientWidth = client.right - client.left, clientHeight = client.bottom - client.top;
            if (clientWidth <= 0 || clientHeight <= 0) return D3DERR_INVALIDCALL;
            if (width == 0) width = static_cast<UINT>(clientWidth);
            if (height == 0) height = static_cast<UINT>(clientHeight);
        }
        const HRESULT hr =
            SoftDevice::Create(width, height, format, p->EnableAutoDepthStencil != FALSE, window, this, device);
        if (FAILED(hr)) return hr;
        p->BackBufferWidth = width;
        p->BackBufferHeight = height;
        p->BackBufferFormat = format;
        p->BackBufferCount = 1;
        return D3D_OK;
    }

private:
    ~SoftDirect3D() override = default;
    ULONG refs_ = 1;
};

}  // namespace

IDirect3D8* Direct3DCreate8(UINT sdkVersion)
{
    if (sdkVersion != D3D_SDK_VERSION) return nullptr;
    return new (std::nothrow) SoftDirect3D();
}

HRESULT CreateOffscreenDevice(UINT width, UINT height, D3DFORMAT format, IDirect3DDevice8** device)
{
    return SoftDevice::Create(width, height, format, true, nullptr, nullptr, device);
}

void SetDeviceWindowHooks(const DeviceWindowHooks& hooks) { g_windowHooks = hooks; }

void SoftDevice::UseCoarseDepth(bool use) { g_coarseDepth = use; }

void SoftwareDeviceSetThreadCount(int threads) { SoftThreadPool::Instance().SetThreadCount(threads); }

int SoftwareDeviceThreadCount() { return SoftThreadPool::Instance().ThreadCount(); }

void SoftwareDeviceFailAllocationsAfter(int64_t n) { FailDeviceAllocationsAfter(n); }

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
