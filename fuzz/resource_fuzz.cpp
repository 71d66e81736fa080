// What a model may cost, measured: the whole load and two frames at a realistic size
// (256 x 256, one of them through the scene fit) with real texture files (PNG, JPEG,
// DDS, TGA, BMP) beside the model for it to name. It fails when the heap at its
// peak, or a frame's pixel writes, exceed what the input's size allows:
//
// - Peak heap <= PEAK_BASE + PEAK_PER_BYTE x input bytes + the texture budget.
//   PEAK_BASE holds the 256 x 256 render targets (384 kB), the device's tables, the
//   decoders' working memory for the small textures on disk and the fuzzer's own
//   copy of the input. PEAK_PER_BYTE = 512: the dearest bytes are empty object
//   blocks, where 7 bytes (a header and a one-letter name) make a 300-byte record
//   and a 2.2 kB render object; a face's 8 bytes make a 16-byte face, a 108-byte
//   slice of vertex buffer and, per frame, the device's few hundred bytes of
//   transformed and set-up triangle. The budget is set to TEXTURE_BUDGET here.
// - Pixel writes per frame <= the clear (256 x 256) + 256 x 256 / 8 per input byte:
//   a face takes at least 8 bytes of the file and covers at most the whole target,
//   so a frame may draw each face's screen once and nothing more. Writes are
//   counted from above: each triangle's screen box (the whole target when it
//   reaches behind the eye or is not finite), on a device in front of the software
//   one that sees every draw.
#include <sanitizer/allocator_interface.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "anim/Animation.h"
#include "anim/Fit.h"
#include "app/App.h"
#include "base/Diagnostics.h"
#include "d3d8/D3D8.h"
#include "fuzz/FuzzFolder.h"
#include "model/Model3DS.h"
#include "scene/RenderObject.h"

namespace {

constexpr UINT SIDE = 256;
constexpr uint64_t SCREEN = uint64_t(SIDE) * SIDE;
constexpr int64_t PEAK_BASE = int64_t(4) << 20;
constexpr int64_t PEAK_PER_BYTE = 512;
constexpr uint64_t TEXTURE_BUDGET = uint64_t(4) << 20;
constexpr uint64_t FACE_BYTES = 8;

std::atomic<bool> g_counting{false};
std::atomic<int64_t> g_live{0};
std::atomic<int64_t> g_peak{0};

void OnMalloc(const volatile void*, size_t size)
{
    if (!g_counting.load(std::memory_order_relaxed)) return;
    const int64_t now = g_live.fetch_add(int64_t(size)) + int64_t(size);
    int64_t peak = g_peak.load();
    while (now > peak && !g_peak.compare_exchange_weak(peak, now)) {}
}

void OnFree(const volatile void* p)
{
    if (p != nullptr && g_counting.load(std::memory_order_relaxed)) {
        g_live.fetch_sub(int64_t(__sanitizer_get_allocated_size(p)));
    }
}

// Forwards every call to the software device and adds up each draw's screen boxes.
class CountingDevice : public IDirect3DDevice8 {
public:
    explicit CountingDevice(IDirect3DDevice8* inner) : inner_(inner) {}
    ULONG AddRef() override { return inner_->AddRef(); }
    ULONG Release() override { return inner_->Release(); }
    HRESULT Clear(DWORD count, const D3DRECT* rects, DWORD flags, D3DCOLOR colour, float z, DWORD stencil) override
    {
        writes += SCREEN;
        return inner_->Clear(count, rects, flags, colour, z, stencil);
    }
    HRESULT BeginScene() override { return inner_->BeginScene(); }
    HRESULT EndScene() override { return inner_->EndScene(); }
    HRESULT Present(const RECT* source, const RECT* dest, HWND window, const void* dirty) override
    {
        return inner_->Present(source, dest, window, dirty);
    }
    HRESULT SetTransform(D3DTRANSFORMSTATETYPE state, const D3DMATRIX* matrix) override
    {
        if (matrix != nullptr) {
            if (state == D3DTS_WORLD) world_ = *matrix;
            if (state == D3DTS_VIEW) view_ = *matrix;
            if (state == D3DTS_PROJECTION) projection_ = *matrix;
        }
        return inner_->SetTransform(state, matrix);
    }
    HRESULT SetMaterial(const D3DMATERIAL8* material) override { return inner_->SetMaterial(material); }
    HRESULT SetLight(DWORD index, const D3DLIGHT8* light) override { return inner_->SetLight(index, light); }
    HRESULT LightEnable(DWORD index, BOOL enable) override { return inner_->LightEnable(index, enable); }
    HRESULT SetRenderState(D3DRENDERSTATETYPE state, DWORD value) override
    {
        return inner_->SetRenderState(state, value);
    }
    HRESULT SetTexture(DWORD stage, IDirect3DTexture8* texture) override { return inner_->SetTexture(stage, texture); }
    HRESULT SetStreamSource(UINT stream, IDirect3DVertexBuffer8* buffer, UINT stride) override
    {
        stream_ = buffer;
        return inner_->SetStreamSource(stream, buffer, stride);
    }
    HRESULT SetVertexShader(DWORD handle) override { return inner_->SetVertexShader(handle); }
    HRESULT DrawPrimitive(D3DPRIMITIVETYPE type, UINT start, UINT count) override
    {
        Count(start, count);
        return inner_->DrawPrimitive(type, start, count);
    }
    HRESULT CreateVertexBuffer(UINT length, DWORD usage, DWORD fvf, D3DPOOL pool,
                               IDirect3DVertexBuffer8** buffer) override
    {
        return inner_->CreateVertexBuffer(length, usage, fvf, pool, buffer);
    }
    HRESULT CreateTexture(UINT width, UINT height, UINT levels, DWORD usage, D3DFORMAT format, D3DPOOL pool,
                          IDirect3DTexture8** texture) override
    {
        return inner_->CreateTexture(width, height, levels, usage, format, pool, texture);
    }
    HRESULT GetBackBufferView(PictureView* view) override { return inner_->GetBackBufferView(view); }

    uint64_t writes = 0;

private:
    // Pixels of the target inside the screen box of the triangle list's triangles.
    void Count(UINT start, UINT count)
    {
        BYTE* data = nullptr;
        if (stream_ == nullptr || FAILED(stream_->Lock(0, 0, &data, 0)) || data == nullptr) return;
        const auto* vertices = reinterpret_cast<const SceneVertex*>(data);
        Matrix4 worldView, all;
        MultiplyMatrices(&worldView, &world_, &view_);
        MultiplyMatrices(&all, &worldView, &projection_);
        for (UINT t = 0; t < count; ++t) writes += Box(all, vertices + 3 * (size_t(start) / 3 + t));
        stream_->Unlock();
    }

    static uint64_t Box(const Matrix4& m, const SceneVertex* v)
    {
        double left = SIDE, right = 0, top = SIDE, bottom = 0;
        for (int i = 0; i < 3; ++i) {
            const Vec3& p = v[i].position;
            double clip[4];
            for (int c = 0; c < 4; ++c) {
                clip[c] = double(p.x) * m.m[0][c] + double(p.y) * m.m[1][c] + double(p.z) * m.m[2][c] + m.m[3][c];
            }
            if (!(clip[3] > 1e-6) || !std::isfinite(clip[0]) || !std::isfinite(clip[1])) return SCREEN;
            const double x = (clip[0] / clip[3] + 1.0) * 0.5 * SIDE, y = (1.0 - clip[1] / clip[3]) * 0.5 * SIDE;
            left = std::min(left, x), right = std::max(right, x), top = std::min(top, y), bottom = std::max(bottom, y);
        }
        const double x0 = std::clamp(std::floor(left), 0.0, double(SIDE)),
                     x1 = std::clamp(std::ceil(right) + 1, 0.0, double(SIDE));
        const double y0 = std::clamp(std::floor(top), 0.0, double(SIDE)),
                     y1 = std::clamp(std::ceil(bottom) + 1, 0.0, double(SIDE));
        return x1 > x0 && y1 > y0 ? uint64_t((x1 - x0) * (y1 - y0)) : 0;
    }

    IDirect3DDevice8* inner_;
    IDirect3DVertexBuffer8* stream_ = nullptr;
    Matrix4 world_{}, view_{}, projection_{};
};

// The folder the model is written to, with one small texture of each format.
const std::string& Folder()
{
    static const std::string folder = fuzzentry::TextureFolder(
        "3dsview-resource", {"die1.dds", "die2.dds", "die3.jpg", "die4.png", "die5.tga", "crate.bmp", "globe.png"});
    return folder;
}

void Fail(const char* what, uint64_t got, uint64_t allowed, size_t size)
{
    std::fprintf(stderr, "resource_fuzz: %s: %llu, allowed %llu for %zu input bytes\n", what,
                 static_cast<unsigned long long>(got), static_cast<unsigned long long>(allowed), size);
    std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    SoftwareDeviceSetThreadCount(1);
    __sanitizer_install_malloc_and_free_hooks(OnMalloc, OnFree);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string path = Folder() + "/model.3ds";
    FILE* out = std::fopen(path.c_str(), "wb");
    if (out == nullptr) return 0;
    if (size > 0) std::fwrite(data, 1, size, out);
    std::fclose(out);
    GlobalDiagnostics().Clear();
    g_keyIndex = 0;
    g_keyFraction = 0.0f;
    g_lastStepTime = 0.0f;

    g_live = 0;
    g_peak = 0;
    g_counting = true;
    uint64_t worstFrame = 0;
    {
        IDirect3DDevice8* software = nullptr;
        if (FAILED(CreateOffscreenDevice(SIDE, SIDE, D3DFMT_X8R8G8B8, &software)) || software == nullptr) std::abort();
        CountingDevice device(software);
        IDirect3DDevice8* handle = &device;
        Model3DS model;
        model.textureMemory = TEXTURE_BUDGET;
        model.Create(&handle, path.c_str());
        const Matrix4 fit = ChooseSceneFit(model);
        IDirect3DDevice8* const saved = g_device;
        g_device = &device;
        for (int frame = 1; frame <= 2; ++frame) {
            device.writes = 0;
            device.Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0xFF000000u, 1.0f, 0);
            device.BeginScene();
            ApplyCamera();
            ApplyLighting();
            model.Animate(100.0f * float(frame));
            if (frame == 2) {
                RenderFitted(model, fit);
            } else {
                model.Render();
            }
            device.EndScene();
            device.Present(nullptr, nullptr, nullptr, nullptr);
            worstFrame = std::max(worstFrame, device.writes);
        }
        g_device = saved;
        model.Release();
        software->Release();
    }
    g_counting = false;
    GlobalDiagnostics().Clear();

    const uint64_t allowedPeak = uint64_t(PEAK_BASE + PEAK_PER_BYTE * int64_t(size)) + TEXTURE_BUDGET;
    // RESOURCE_FUZZ_REPORT=1 prints each input's figures against its bounds.
    static const bool report = std::getenv("RESOURCE_FUZZ_REPORT") != nullptr;
    if (report) {
        std::fprintf(stderr, "resource_fuzz: %zu bytes: peak %lld of %llu, frame writes %llu of %llu\n", size,
                     static_cast<long long>(g_peak.load()), static_cast<unsigned long long>(allowedPeak),
                     static_cast<unsigned long long>(worstFrame),
                     static_cast<unsigned long long>(SCREEN + SCREEN / FACE_BYTES * size));
    }
    if (uint64_t(g_peak.load()) > allowedPeak) Fail("peak heap bytes", uint64_t(g_peak.load()), allowedPeak, size);
    const uint64_t allowedWrites = SCREEN + SCREEN / FACE_BYTES * size;
    if (worstFrame > allowedWrites) Fail("pixel writes in a frame", worstFrame, allowedWrites, size);
    return 0;
}
