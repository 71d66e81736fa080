// Frames of fixed scenes on the software device at the program's 584 x 561
// client size: the program's camera, point light and states (depth test,
// clockwise culling, lighting), two overlapping wavy sheets of flat-shaded
// triangles, one textured and one coloured. Arguments: triangles, threads (0: all).
#include <benchmark/benchmark.h>

#include "app/App.h"

#include <cmath>
#include <cstring>
#include <map>
#include <memory>
#include <vector>

#include "d3d8/D3D8.h"
#include "d3d8/SoftDevice.h"

namespace {

struct Vertex {
    Vec3 position;
    Vec3 normal;
    uint32_t diffuse;
    float u, v;
};
static_assert(sizeof(Vertex) == 36);

// One sheet of quads * 2 triangles over [x0, x1] x [-140, 140] at depth z0.
std::vector<Vertex> Sheet(int triangles, float x0, float x1, float z0, uint32_t colour)
{
    const int quads = triangles / 2;
    const int side = std::max(1, static_cast<int>(std::sqrt(static_cast<double>(quads))));
    const int columns = side, rows = quads / side;
    auto point = [&](int i, int j) {
        const float x = x0 + (x1 - x0) * static_cast<float>(i) / static_cast<float>(columns);
        const float y = -140.0f + 280.0f * static_cast<float>(j) / static_cast<float>(rows);
        const float z = z0 + 12.0f * std::sin(x * 0.05f) * std::cos(y * 0.04f);
        return Vec3{x, y, z};
    };
    std::vector<Vertex> vertices;
    vertices.reserve(static_cast<size_t>(triangles) * 3);
    auto face = [&](Vec3 a, Vec3 b, Vec3 c, float ua, float ub, float uc, float va, float vb, float vc) {
        const Vec3 e1{b.x - a.x, b.y - a.y, b.z - a.z}, e2{c.x - a.x, c.y - a.y, c.z - a.z};
        Vec3 n = Cross(e1, e2);
        NormalizeVec3(&n, &n);
        n = Vec3{-n.x, -n.y, -n.z};
        vertices.push_back(Vertex{a, n, colour, ua, va});
        vertices.push_back(Vertex{b, n, colour, ub, vb});
        vertices.push_back(Vertex{c, n, colour, uc, vc});
    };
    for (int j = 0; j < rows; ++j)
        for (int i = 0; i < columns; ++i) {
            const float u0 = static_cast<float>(i) / 8.0f, u1 = static_cast<float>(i + 1) / 8.0f;
            const float v0 = static_cast<float>(j) / 8.0f, v1 = static_cast<float>(j + 1) / 8.0f;
            // counter-clockwise on screen, so that clockwise culling keeps them
            face(point(i, j), point(i + 1, j), point(i + 1, j + 1), u0, u1, u1, v0, v0, v1);
            face(point(i, j), point(i + 1, j + 1), point(i, j + 1), u0, u1, u0, v0, v1, v1);
        }
    return vertices;
}

// A vertex buffer of format 0x152 holding vertices.
IDirect3DVertexBuffer8* UploadVertices(IDirect3DDevice8* device, const std::vector<Vertex>& vertices)
{
    IDirect3DVertexBuffer8* buffer = nullptr;
    const UINT length = static_cast<UINT>(vertices.size() * sizeof(Vertex));
    device->CreateVertexBuffer(length, 0, 0x152, D3DPOOL_DEFAULT, &buffer);
    BYTE* bytes = nullptr;
    buffer->Lock(0, length, &bytes, 0);
    std::memcpy(bytes, vertices.data(), length);
    buffer->Unlock();
    return buffer;
}

// One frame of the full-screen layers (two triangles each) in buffer.
void DrawLayers(IDirect3DDevice8* device, IDirect3DVertexBuffer8* buffer, int layers)
{
    device->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0xFFC8C800, 1.0f, 0);
    device->BeginScene();
    device->SetStreamSource(0, buffer, 36);
    device->SetVertexShader(0x152);
    device->DrawPrimitive(D3DPT_TRIANGLELIST, 0, static_cast<UINT>(layers * 2));
    device->EndScene();
    device->Present(nullptr, nullptr, nullptr, nullptr);
}

struct Scene {
    IDirect3DDevice8* device = nullptr;
    IDirect3DVertexBuffer8* sheets[2] = {};
    UINT triangles[2] = {};
    IDirect3DTexture8* texture = nullptr;

    explicit Scene(int totalTriangles)
    {
        CreateOffscreenDevice(584, 561, D3DFMT_X8R8G8B8, &device);
        const std::vector<Vertex> a = Sheet(totalTriangles / 2, -140.0f, 60.0f, 0.0f, 0xFFC08040);
        const std::vector<Vertex> b = Sheet(totalTriangles / 2, -60.0f, 140.0f, 20.0f, 0xFF4080C0);
        const std::vector<Vertex>* data[2] = {&a, &b};
        for (int s = 0; s < 2; ++s) {
            sheets[s] = UploadVertices(device, *data[s]);
            triangles[s] = static_cast<UINT>(data[s]->size() / 3);
        }
        device->CreateTexture(64, 64, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &texture);
        D3DLOCKED_RECT locked;
        texture->LockRect(0, &locked, nullptr, 0);
        for (int y = 0; y < 64; ++y)
            for (int x = 0; x < 64; ++x)
                static_cast<uint32_t*>(locked.pBits)[y * 64 + x] = ((x / 8 + y / 8) % 2) ? 0xFFFFFFFF : 0xFF806040;
        texture->UnlockRect(0);
        device->SetRenderState(D3DRS_ZENABLE, D3DZB_TRUE);
        device->SetRenderState(D3DRS_CULLMODE, D3DCULL_CW);
    }
    ~Scene()
    {
        texture->Release();
        sheets[0]->Release();
        sheets[1]->Release();
        device->Release();
    }

    UINT Triangles() const { return triangles[0] + triangles[1]; }

    // What a frame draws: the faces, the faces with their edges over them, or the edges alone.
    enum class Edges { None, OverFaces, Alone };

    // One frame as the program draws it, with edges as a display toggle would draw
    // them: a second, wireframe pass in one colour (lighting on, no light, the
    // colour as the material's emissive), depth-biased by one step.
    void Frame(Edges edges = Edges::None)
    {
        device->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0xFFC8C800, 1.0f, 0);
        device->BeginScene();
        // The program's own camera and light.
        g_device = device;
        ApplyCamera();
        ApplyLighting();
        g_device = nullptr;
        Matrix4 world;
        BuildTranslation(&world, 0, 0, 0);
        for (int s = 0; s < 2 && edges != Edges::Alone; ++s) {
            device->SetTransform(D3DTS_WORLD, &world);
            device->SetTexture(0, s == 0 ? texture : nullptr);
            device->SetStreamSource(0, sheets[s], 36);
            device->SetVertexShader(0x152);
            device->DrawPrimitive(D3DPT_TRIANGLELIST, 0, triangles[s]);
        }
        if (edges != Edges::None) {
            D3DMATERIAL8 ink{};
            ink.Emissive = D3DCOLORVALUE{0.1f, 0.1f, 0.1f, 1.0f};
            device->SetMaterial(&ink);
            device->LightEnable(0, FALSE);
            device->SetRenderState(D3DRS_AMBIENT, 0);
            device->SetRenderState(D3DRS_FILLMODE, D3DFILL_WIREFRAME);
            device->SetRenderState(D3DRS_ZBIAS, 1);
            device->SetTexture(0, nullptr);
            device->SetTransform(D3DTS_WORLD, &world);
            device->SetVertexShader(0x152);
            for (int s = 0; s < 2; ++s) {
                device->SetStreamSource(0, sheets[s], 36);
                device->DrawPrimitive(D3DPT_TRIANGLELIST, 0, triangles[s]);
            }
            device->SetRenderState(D3DRS_FILLMODE, D3DFILL_SOLID);
            device->SetRenderState(D3DRS_ZBIAS, 0);
            device->LightEnable(0, TRUE);
        }
        device->EndScene();
        device->Present(nullptr, nullptr, nullptr, nullptr);
    }
};

Scene& SceneOf(int triangles)
{
    static std::map<int, std::unique_ptr<Scene>> scenes;
    std::unique_ptr<Scene>& scene = scenes[triangles];
    if (!scene) scene = std::make_unique<Scene>(triangles);
    return *scene;
}

void BM_DeviceFrame(benchmark::State& state)
{
    SoftwareDeviceSetThreadCount(static_cast<int>(state.range(1)));
    Scene& scene = SceneOf(static_cast<int>(state.range(0)));
    scene.Frame();  // warm up
    for (auto _ : state) scene.Frame();
    state.counters["threads"] = SoftwareDeviceThreadCount();
    state.counters["frames/s"] =
        benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
    state.counters["triangles/s"] =
        benchmark::Counter(static_cast<double>(state.iterations()) * scene.Triangles(), benchmark::Counter::kIsRate);
}

// The frame with edges drawn as a wireframe pass (1: over the faces, 2: alone) against
// the same frame of faces alone (0). Arguments: triangles, threads (0: all), edges.
// The figure: a toggle's frame within 1.5 times the faces' at 1M triangles.
void BM_DeviceFrameEdges(benchmark::State& state)
{
    SoftwareDeviceSetThreadCount(static_cast<int>(state.range(1)));
    Scene& scene = SceneOf(static_cast<int>(state.range(0)));
    const auto edges = static_cast<Scene::Edges>(state.range(2));
    scene.Frame(edges);  // warm up
    for (auto _ : state) scene.Frame(edges);
    state.counters["threads"] = SoftwareDeviceThreadCount();
    state.counters["frames/s"] =
        benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}

// Fill rate: layers of two triangles that together cover the whole screen, all
// at one depth, lit and untextured, depth-tested less-or-equal (so every layer
// writes every pixel), with the tiles' depth bounds off (which would find each layer
// hiding the ones before it). Arguments: layers, threads (0: all cores).
void BM_FillRate(benchmark::State& state)
{
    SoftDevice::UseCoarseDepth(false);
    const int layers = static_cast<int>(state.range(0));
    SoftwareDeviceSetThreadCount(static_cast<int>(state.range(1)));
    IDirect3DDevice8* device = nullptr;
    CreateOffscreenDevice(584, 561, D3DFMT_X8R8G8B8, &device);
    // the screen's corners at depth 0.5 in clip space, with the program's states but
    // identity transforms; counter-clockwise on screen, so that clockwise culling keeps them
    const Vec3 corner[4] = {{-1, 1, 0.5f}, {1, 1, 0.5f}, {1, -1, 0.5f}, {-1, -1, 0.5f}};
    std::vector<Vertex> vertices;
    for (int layer = 0; layer < layers; ++layer) {
        const uint32_t colour = 0xFF000000u | (0x102030u * static_cast<uint32_t>(layer + 1));
        for (const int i : {0, 3, 2, 0, 2, 1}) vertices.push_back(Vertex{corner[i], {0, 0, -1}, colour, 0, 0});
    }
    IDirect3DVertexBuffer8* buffer = UploadVertices(device, vertices);
    device->SetRenderState(D3DRS_ZENABLE, D3DZB_TRUE);
    device->SetRenderState(D3DRS_CULLMODE, D3DCULL_CW);
    g_device = device;
    ApplyLighting();  // the program's light and material
    g_device = nullptr;
    DrawLayers(device, buffer, layers);  // warm up
    for (auto _ : state) DrawLayers(device, buffer, layers);
    PictureView view;
    device->GetBackBufferView(&view);
    const double pixels = static_cast<double>(layers) * view.width * view.height;
    const int threads = SoftwareDeviceThreadCount();
    buffer->Release();
    device->Release();
    state.counters["threads"] = threads;
    SoftDevice::UseCoarseDepth(true);
    state.counters["Gpixels/s"] = benchmark::Counter(pixels * 1e-9, benchmark::Counter::kIsIterationInvariantRate);
    state.counters["Gpixels/s/thread"] =
        benchmark::Counter(pixels * 1e-9 / threads, benchmark::Counter::kIsIterationInvariantRate);
}

// Overdraw: layers of two triangles covering the screen, each at its own depth,
// drawn front to back (order 0: every layer behind the first is hidden, and the
// tiles' farthest depth skips it), back to front (order 1: every layer hides the
// ones before it) or all at one depth (order 2: each hides the ones before it under
// less-or-equal). Arguments: layers, threads (0: all cores), order.
void BM_Overdraw(benchmark::State& state)
{
    const int layers = static_cast<int>(state.range(0));
    const bool backToFront = state.range(2) == 1, oneDepth = state.range(2) == 2;
    SoftwareDeviceSetThreadCount(static_cast<int>(state.range(1)));
    IDirect3DDevice8* device = nullptr;
    CreateOffscreenDevice(584, 561, D3DFMT_X8R8G8B8, &device);
    std::vector<Vertex> vertices;
    for (int layer = 0; layer < layers; ++layer) {
        const int depthStep = backToFront ? layers - 1 - layer : layer;
        const float z = oneDepth ? 0.5f : 0.1f + 0.8f * static_cast<float>(depthStep) / static_cast<float>(layers);
        const Vec3 corner[4] = {{-1, 1, z}, {1, 1, z}, {1, -1, z}, {-1, -1, z}};
        const uint32_t colour = 0xFF000000u | (0x102030u * static_cast<uint32_t>(layer + 1));
        for (const int i : {0, 3, 2, 0, 2, 1}) vertices.push_back(Vertex{corner[i], {0, 0, -1}, colour, 0, 0});
    }
    IDirect3DVertexBuffer8* buffer = UploadVertices(device, vertices);
    device->SetRenderState(D3DRS_ZENABLE, D3DZB_TRUE);
    device->SetRenderState(D3DRS_CULLMODE, D3DCULL_CW);
    device->SetRenderState(D3DRS_LIGHTING, FALSE);
    DrawLayers(device, buffer, layers);  // warm up
    for (auto _ : state) DrawLayers(device, buffer, layers);
    const int threads = SoftwareDeviceThreadCount();
    buffer->Release();
    device->Release();
    state.counters["threads"] = threads;
    state.counters["layers/s"] = benchmark::Counter(layers, benchmark::Counter::kIsIterationInvariantRate);
}

BENCHMARK(BM_FillRate)
    ->ArgNames({"layers", "threads"})
    ->Args({64, 1})
    ->Args({64, 2})
    ->Args({64, 0})
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

BENCHMARK(BM_DeviceFrameEdges)
    ->ArgNames({"triangles", "threads", "edges"})
    ->Args({1000000, 1, 0})
    ->Args({1000000, 1, 1})
    ->Args({1000000, 1, 2})
    ->Args({1000000, 0, 0})
    ->Args({1000000, 0, 1})
    ->Args({1000000, 0, 2})
    ->Args({1000000, 4, 0})
    ->Args({1000000, 4, 1})
    ->Args({1000000, 4, 2})
    ->Args({100000, 4, 0})
    ->Args({100000, 4, 1})
    ->Args({100000, 4, 2})
    ->Args({100000, 1, 0})
    ->Args({100000, 1, 1})
    ->Args({100000, 1, 2})
    ->Args({10000, 1, 0})
    ->Args({10000, 1, 1})
    ->Args({10000, 1, 2})
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

BENCHMARK(BM_Overdraw)
    ->ArgNames({"layers", "threads", "order"})
    ->Args({1024, 1, 0})
    ->Args({1024, 0, 0})
    ->Args({1024, 1, 1})
    ->Args({1024, 0, 1})
    ->Args({1024, 1, 2})
    ->Args({1024, 0, 2})
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

BENCHMARK(BM_DeviceFrame)
    ->ArgNames({"triangles", "threads"})
    ->Args({1000, 1})
    ->Args({1000, 0})
    ->Args({100000, 1})
    ->Args({100000, 0})
    ->Args({1000000, 1})
    ->Args({1000000, 0})
    ->Args({1000000, 4})
    ->Args({100000, 4})
    ->Args({1000, 4})
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
