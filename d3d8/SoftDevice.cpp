// The software device's lifetime (create, reset, release), its clears, scenes and
// presentation, the Direct3D object and the platform extensions.
#include "d3d8/SoftDevice.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "raster/AllocationPoints.h"
#include "raster/SoftThreadPool.h"

namespace {

// One set of hooks for the whole process, read at each use, so a change also reaches devices that
// already exist. A member may be null: every caller tests it first and has its own fallback or
// error.
DeviceWindowHooks g_windowHooks;

// With no hook the display counts as 32 bits, so a back buffer of unknown format becomes X8R8G8B8.
int DisplayBitsPerPixel() { return g_windowHooks.displayBitsPerPixel ? g_windowHooks.displayBitsPerPixel() : 32; }

Matrix4 IdentityMatrix()
{
    Matrix4 m{};
    m.m[0][0] = m.m[1][1] = m.m[2][2] = m.m[3][3] = 1.0f;
    return m;
}

// Back-buffer word of a clear. A coverage-alpha buffer gets alpha 0: nothing drawn.
uint32_t PackClearColour(D3DCOLOR colour, int bitsPerPixel, bool coverageAlpha)
{
    // The top byte of the colour, its alpha, is ignored: 0x80FF8000 gives r 255, g 128, b 0.
    const uint32_t r = (colour >> 16) & 0xFF, g = (colour >> 8) & 0xFF, b = colour & 0xFF;
    if (bitsPerPixel == 16) return PackR5G6B5(r, g, b);
    // The mask keeps the three colour bytes, so a pixel can have a clear colour and still count as
    // not drawn: 0x00102030 for red 0x10, green 0x20, blue 0x30.
    return coverageAlpha ? PackX8R8G8B8(r, g, b) & 0x00FFFFFFu : PackX8R8G8B8(r, g, b);
}

}  // namespace

// Both ways of making a device end here, so the size and format limits are checked here for both.
// On success the caller owns the one reference the device starts with; on failure *device is null,
// unless device itself was null.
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
        // Inside the try, so that a std::bad_alloc from this call is reported just as one from the
        // constructor's buffers.
        CheckDeviceAllocation();
        created = new SoftDevice(width, height, bitsPerPixel, depthBuffer, window, parent);
        // The constructor is given only the bit count, which is 32 for both A8R8G8B8 and X8R8G8B8;
        // this flag is what tells them apart afterwards.
        created->coverageAlpha_ = format == D3DFMT_A8R8G8B8;
    } catch (const std::bad_alloc&) {
        return D3DERR_OUTOFVIDEOMEMORY;
    }
    *device = created;
    return D3D_OK;
}

// The initialisers use each other, so the order of the members in the class matters: pitch_ before
// colour_, tilesX_ and tilesY_ before tiles_. Sizes round up: a width of 100 at 32 bits is 400
// bytes, so pitch_ is 448, depthPitch_ is 128 and tilesX_ is 4.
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
        // The tag's value is the default depthValue, 0xFFFF, the farthest depth.
        tile.depthStale = depthBuffer;
    }
    tileJobs_.resize(tiles_.size());
    // Last, after everything that can throw: a constructor that throws runs no destructor, so a
    // reference taken earlier would never be given back.
    if (parent_) parent_->AddRef();
}

// Changes only the size: the pixel format and whether there is a depth buffer stay as created,
// whatever the parameters say. An off-screen device, having no window, is refused.
HRESULT SoftDevice::Reset(D3DPRESENT_PARAMETERS* p)
{
    if (!p || !window_) return D3DERR_INVALIDCALL;
    UINT width = p->BackBufferWidth, height = p->BackBufferHeight;
    if (width == 0 || height == 0) {
        RECT client{};
        if (!g_windowHooks.clientRect || !g_windowHooks.clientRect(window_, &client)) return D3DERR_INVALIDCALL;
        // A negative extent becomes 0 here and is then refused by the size check below.
        if (width == 0) width = static_cast<UINT>(std::max<LONG>(client.right - client.left, 0));
        if (height == 0) height = static_cast<UINT>(std::max<LONG>(client.bottom - client.top, 0));
    }
    if (width == 0 || height == 0 || width > RASTER_MAX_SIZE || height > RASTER_MAX_SIZE) return D3DERR_INVALIDCALL;
    // Must come before any size changes: recorded draws and the pending clear belong to the old
    // buffers and tile grid.
    Flush();
    const size_t pitch = (static_cast<size_t>(width) * static_cast<size_t>(bitsPerPixel_ / 8) + 63) / 64 * 64;
    const size_t depthPitch = (static_cast<size_t>(width) + 31) / 32 * 32;
    const int tilesX = (static_cast<int>(width) + TILE_SIZE - 1) / TILE_SIZE;
    const int tilesY = (static_cast<int>(height) + TILE_SIZE - 1) / TILE_SIZE;
    // Everything new is built in locals first and swapped in only when all allocations have
    // succeeded. If one throws, the device keeps its old buffers, sizes and tile states, which
    // still match each other. After the swaps the locals hold the old memory and free it.
    try {
        CheckDeviceAllocation();
        decltype(colour_) colour(pitch * height, 0);
        // The allocator leaves elements made without a value unwritten, so this memory is as
        // undefined as after creation; the depthStale tags set below stand in for its contents.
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
    // The caller learns the size really used, which matters where it passed 0.
    p->BackBufferWidth = width;
    p->BackBufferHeight = height;
    return D3D_OK;
}

SoftDevice::~SoftDevice()
{
    ReleaseCommands();  // recorded draws are dropped with the device
    // These are the references held for the current bindings; those of recorded draws are separate
    // and went with ReleaseCommands.
    if (texture_) texture_->Release();
    if (stream_) stream_->Release();
    if (parent_) parent_->Release();
}

ULONG SoftDevice::AddRef() { return ++refs_; }

ULONG SoftDevice::Release()
{
    // The count is copied because refs_ no longer exists once the object is deleted.
    const ULONG refs = --refs_;
    if (refs == 0) delete this;
    return refs;
}

// The pointers lead straight into the device's buffers, so a target must not be kept across a
// Reset, which replaces them. pitch counts bytes, but depthPitch counts 16-bit values.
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
        // The rectangle must be non-empty and inside the target: nothing is clipped here, and the
        // first row is written before any test of the height. Callers clamp beforehand.
        const size_t bytes = static_cast<size_t>(x1 - x0) * static_cast<size_t>(bitsPerPixel_ / 8);
        uint8_t* first =
            colour_.data() + static_cast<size_t>(y0) * pitch_ + static_cast<size_t>(x0) * (bitsPerPixel_ / 8);
        if (bitsPerPixel_ == 16)
            std::fill_n(reinterpret_cast<uint16_t*>(first), x1 - x0, static_cast<uint16_t>(clear.colourWord));
        else
            std::fill_n(reinterpret_cast<uint32_t*>(first), x1 - x0, clear.colourWord);
        // Only the rectangle's own bytes are copied, not the whole pitch, so pixels to its left
        // and right keep their values.
        for (int y = y0 + 1; y < y1; ++y) std::memcpy(first + static_cast<size_t>(y - y0) * pitch_, first, bytes);
    }
    if (clear.depth && !depth_.empty()) {
        uint16_t* first = depth_.data() + static_cast<size_t>(y0) * depthPitch_ + x0;
        std::fill_n(first, x1 - x0, clear.depthValue);
        for (int y = y0 + 1; y < y1; ++y)
            std::memcpy(first + static_cast<size_t>(y - y0) * depthPitch_, first, static_cast<size_t>(x1 - x0) * 2);
    }
}

// Applies the pending clear to one tile, doing as little as its state allows. It writes only this
// tile's pixels and state and just reads pendingClear_, so different tiles do not disturb each
// other. drawn says whether triangles will be rasterised on the tile afterwards.
void SoftDevice::ClearTile(size_t tile, int x0, int y0, int x1, int y1, bool drawn)
{
    TileState& state = tiles_[tile];
    // A tile that already holds nothing but this colour is skipped, as when a part of the screen
    // stays empty from frame to frame.
    if (pendingClear_.target && !(state.colourUniform && state.colourWord == pendingClear_.colourWord)) {
        PendingClear colour;
        colour.target = true;
        colour.colourWord = pendingClear_.colourWord;
        ClearRect(x0, y0, x1, y1, colour);
        state.colourUniform = true;
        state.colourWord = pendingClear_.colourWord;
    }
    if (pendingClear_.depth) {
        // Only the tag changes. Whatever the depth memory holds is now out of date, and a second
        // depth clear before any drawing simply replaces the value.
        state.depthStale = true;
        state.depthValue = pendingClear_.depthValue;
        // The bounds must follow the clear in both directions: left too near, they would reject
        // triangles that should pass; left too far, they would reject fewer than they could.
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
    // Must come after the colour clear above, which sets the flag; otherwise the next clear to the
    // same colour would be skipped and leave the drawn pixels in place.
    state.colourUniform = false;
}

// Needed before depth is written to part of a tile. A stale tag speaks for the whole tile, so if
// it stayed, the next ClearTile with drawing would overwrite the rectangle's new depth with the
// old value.
void SoftDevice::ResolveStaleDepth()
{
    for (int ty = 0; ty < tilesY_; ++ty)
        for (int tx = 0; tx < tilesX_; ++tx) {
            TileState& state = tiles_[static_cast<size_t>(ty) * tilesX_ + tx];
            if (!state.depthStale) continue;
            PendingClear depth;
            depth.depth = true;
            depth.depthValue = state.depthValue;
            // Tiles at the right and bottom edges may be cut short: at width 100 the fourth tile
            // covers columns 96 to 99.
            ClearRect(tx * TILE_SIZE, ty * TILE_SIZE, std::min((tx + 1) * TILE_SIZE, width_),
                      std::min((ty + 1) * TILE_SIZE, height_), depth);
            state.depthStale = false;
        }
}

// With rectangles the clear is done at once in memory; with a count of 0 it covers the whole
// target and is only noted in pendingClear_.
HRESULT SoftDevice::Clear(DWORD count, const D3DRECT* rects, DWORD flags, D3DCOLOR colour, float z, DWORD)
{
    const DWORD known = D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER;
    if (flags == 0 || (flags & ~known) != 0) return D3DERR_INVALIDCALL;  // no stencil buffer
    // Written as a negated range test so that a NaN is refused too. z is not checked when only the
    // colour is cleared.
    if ((flags & D3DCLEAR_ZBUFFER) && (depth_.empty() || !(z >= 0.0f && z <= 1.0f))) return D3DERR_INVALIDCALL;
    if (count > 0 && !rects) return D3DERR_INVALIDCALL;
    PendingClear clear;
    clear.target = (flags & D3DCLEAR_TARGET) != 0;
    clear.depth = (flags & D3DCLEAR_ZBUFFER) != 0;
    clear.colourWord = PackClearColour(colour, bitsPerPixel_, coverageAlpha_);
    clear.depthValue = QuantiseDepth(z);
    if (count > 0) {
        // Earlier draws and any pending whole-target clear come first in call order, so they must
        // reach memory before the rectangles do.
        Flush();
        if (clear.depth) ResolveStaleDepth();
        for (DWORD i = 0; i < count; ++i) {
            // Clamping keeps the order of the two edges, so a reversed rectangle, or one wholly
            // outside, ends up empty and is skipped below.
            const int x0 = std::clamp<int>(rects[i].x1, 0, width_), x1 = std::clamp<int>(rects[i].x2, 0, width_);
            const int y0 = std::clamp<int>(rects[i].y1, 0, height_), y1 = std::clamp<int>(rects[i].y2, 0, height_);
            if (!(x0 < x1 && y0 < y1)) continue;
            ClearRect(x0, y0, x1, y1, clear);
            if (clear.depth) {
                // The last tile is taken from the last pixel inside: with x1 = 64 that is column
                // 63 in tile 1, not tile 2.
                for (int ty = y0 / TILE_SIZE; ty <= (y1 - 1) / TILE_SIZE; ++ty)
                    for (int tx = x0 / TILE_SIZE; tx <= (x1 - 1) / TILE_SIZE; ++tx) {
                        // The rectangle may cover only part of a cell, so a bound may rise but not
                        // fall. With a bound of 40000, a clear to 65535 raises it to 65535, while
                        // a clear to 0 leaves 40000, which still holds for the uncovered pixels.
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
    // Colour and depth are merged separately, so a colour clear followed by a depth clear leaves
    // both pending, and a repeated clear keeps only the last value.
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
    // A lost frame stays lost through EndScene, Present and GetBackBufferView until a new scene
    // starts here.
    frameLost_ = false;
    ForgetCulls();
    return D3D_OK;
}

HRESULT SoftDevice::EndScene()
{
    if (!inScene_) return D3DERR_INVALIDCALL;
    inScene_ = false;
    // The flush has to run before frameLost_ is read, since running out of memory shows only while
    // the recorded draws are worked through.
    Flush();
    return frameLost_ ? E_OUTOFMEMORY : D3D_OK;
}

HRESULT SoftDevice::Present(const RECT* sourceRect, const RECT* destRect, HWND destWindowOverride,
                            const void* dirtyRegion)
{
    // Only the whole picture can be presented, and only between scenes.
    if (sourceRect || destRect || dirtyRegion || inScene_) return D3DERR_INVALIDCALL;
    Flush();
    // a frame whose drawing was dropped is not shown
    if (frameLost_) return E_OUTOFMEMORY;
    HWND window = destWindowOverride ? destWindowOverride : window_;
    // Without a window, or without a present hook, the call still succeeds and the frame stays in
    // the back buffer.
    if (window) {
        PictureView view;
        GetBackBufferView(&view);
        if (g_windowHooks.present) g_windowHooks.present(window, view);
    }
    return D3D_OK;
}

// The view is filled in even when the frame was lost; only the result tells. bits points at the
// device's own memory, not a copy: later drawing changes it, and a Reset or the device's end makes
// it invalid.
HRESULT SoftDevice::GetBackBufferView(PictureView* view)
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

// ---- the Direct3D object and the platform extensions ----

namespace {

// Holds no list of its devices. Each device made through it takes a reference instead, so it lives
// until the last of them is gone, even if the caller releases it first.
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
        // Exactly one of the two flags must be given: with neither or both, the masked value
        // equals neither constant and the call is refused. The choice is not passed on, so both
        // give the same device.
        const DWORD vertexProcessing =
            behaviourFlags & (D3DCREATE_SOFTWARE_VERTEXPROCESSING | D3DCREATE_HARDWARE_VERTEXPROCESSING);
        if (adapter != D3DADAPTER_DEFAULT || (type != D3DDEVTYPE_HAL && type != D3DDEVTYPE_REF) || !p ||
            (vertexProcessing != D3DCREATE_SOFTWARE_VERTEXPROCESSING &&
             vertexProcessing != D3DCREATE_HARDWARE_VERTEXPROCESSING))
            return D3DERR_INVALIDCALL;
        // Full-screen modes, multisampling and more than one back buffer are refused. A
        // BackBufferCount of 0 is accepted and reported back as 1.
        if (!p->Windowed || p->BackBufferCount > 1 || p->MultiSampleType != D3DMULTISAMPLE_NONE ||
            p->SwapEffect < D3DSWAPEFFECT_DISCARD || p->SwapEffect > D3DSWAPEFFECT_COPY)
            return D3DERR_INVALIDCALL;
        // D16 is the one format that matches the device's 16-bit depth values.
        if (p->EnableAutoDepthStencil && p->AutoDepthStencilFormat != D3DFMT_D16) return D3DERR_INVALIDCALL;
        D3DFORMAT format = p->BackBufferFormat;
        if (format == D3DFMT_UNKNOWN) format = DisplayBitsPerPixel() == 16 ? D3DFMT_R5G6B5 : D3DFMT_X8R8G8B8;
        HWND window = p->hDeviceWindow ? p->hDeviceWindow : focusWindow;
        UINT width = p->BackBufferWidth, height = p->BackBufferHeight;
        // Only a size given as 0 is taken from the window: 640 x 0 with a client area of 800 x 600
        // gives 640 x 600. The client area must be non-empty in both directions even if just one
        // is used.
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
        // The caller's parameters are untouched on failure; the values actually used are written
        // back only below.
        if (FAILED(hr)) return hr;
        p->BackBufferWidth = width;
        p->BackBufferHeight = height;
        p->BackBufferFormat = format;
        p->BackBufferCount = 1;
        return D3D_OK;
    }

private:
    // Private, so that the object ends through Release and not by a direct delete or on the stack.
    ~SoftDirect3D() override = default;
    ULONG refs_ = 1;
};

}  // namespace

// Null means either a different SDK version or no memory. The nothrow form turns a failed
// allocation into that null instead of an exception.
IDirect3D8* Direct3DCreate8(UINT sdkVersion)
{
    if (sdkVersion != D3D_SDK_VERSION) return nullptr;
    return new (std::nothrow) SoftDirect3D();
}

HRESULT CreateOffscreenDevice(UINT width, UINT height, D3DFORMAT format, IDirect3DDevice8** device)
{
    // A depth buffer is always made. With no window, Present shows nothing unless it is given an
    // override window, and Reset is refused.
    return SoftDevice::Create(width, height, format, true, nullptr, nullptr, device);
}

void SetDeviceWindowHooks(const DeviceWindowHooks& hooks) { g_windowHooks = hooks; }

// The pool is a single instance shared by all devices, so the count applies to each of them.
void SoftwareDeviceSetThreadCount(int threads) { SoftThreadPool::Instance().SetThreadCount(threads); }

int SoftwareDeviceThreadCount() { return SoftThreadPool::Instance().ThreadCount(); }

void SoftwareDeviceFailAllocationsAfter(int64_t n) { FailDeviceAllocationsAfter(n); }
