// Reader, scene creation and whole-frame figures on generated models.
//   BM_Fread/F        one plain fread of the model file into new memory (the reference speed)
//   BM_FreadWarm/F    the same into a buffer reused across iterations (page-cache copy speed)
//   BM_Load/F         Model3DS::Load of the same file: MB/s and faces/s
//   BM_Create/F       Model3DS::Create (read + textures + batches) on an off-screen device;
//                     F = 0 is the demo. "footprint MB": the bytes of the model's arrays,
//                     vertex buffers, textures and the render targets at 584 x 561, the
//                     floor for the process's peak memory that bench/table.py compares to
//   BM_RenderFrame/M/T  RenderFrame at 584 x 561 on the program's own device for a headless
//                     window; M = faces (0: the demo), T = threads (0: all cores)
//   BM_RenderFrameAuthored/M/T  the same in the authored mode (--authored)
//   BM_RenderFrameEdges/M/T/E/C  the same in the modelled view (C = 0) or the classic one
//                     (1) with the faces (E = 0), the faces and their edges (1) or the
//                     edges alone (2), as W shows them
//   BM_FrameStages/M  the same at one thread with the device's stage timer on: each stage's
//                     share of the frame, and the share of triangles stage one keeps
//   BM_FrameStagesThreads/M/T/A  the same at T threads (0: all cores), in the authored
//                     mode for A = 1; the stages' shares are of all the threads' time,
//                     "flush %" and "outside %" of the frame's
//   BM_ManyObjects/T  RenderFrame of 65535 objects of one triangle, each with its node:
//                     the cost of an object per frame
#include <benchmark/benchmark.h>
#include <malloc.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "anim/AuthoredView.h"
#include "app/App.h"
#include "app/DisplayToggles.h"
#include "app/ProgramState.h"
#include "base/Diagnostics.h"
#include "scene/RenderObject.h"
#include "tests/support/HeadlessProgramWindow.h"
#include "tools/lib/BenchModel.h"
#include "win32/Window.h"

namespace {

constexpr int WIDTH = 584;
constexpr int HEIGHT = 561;

// Generated once per run into the build tree; reused when already there.
std::string ModelPath(uint32_t faces)
{
    static std::map<uint32_t, std::string> paths;
    auto found = paths.find(faces);
    if (found != paths.end()) {
        return found->second;
    }
    const std::string directory = std::string(BINARY_DIR) + "/bench-models";
    std::filesystem::create_directories(directory);
    const std::string path = directory + "/bench-" + std::to_string(faces) + ".3ds";
    if (!std::filesystem::exists(path)) {
        std::string error;
        tools::BenchmarkModelOptions options;
        options.faces = faces;
        options.materials = 16;
        options.textured = 4;
        if (!tools::WriteBenchmarkModel(path, options, &error)) {
            std::fprintf(stderr, "cannot write %s: %s\n", path.c_str(), error.c_str());
            std::exit(1);
        }
    }
    paths[faces] = path;
    return path;
}

uint64_t FileSize(const std::string& path) { return std::filesystem::file_size(path); }

// One plain fread of the whole file into new memory, as a program reading the file
// once does (the first touch of the buffer's pages is part of it).
void BM_Fread(benchmark::State& state)
{
    const std::string path = ModelPath(static_cast<uint32_t>(state.range(0)));
    const uint64_t size = FileSize(path);
    for (auto _ : state) {
        std::unique_ptr<char[]> buffer(new char[size]);
        FILE* file = std::fopen(path.c_str(), "rb");
        const size_t got = std::fread(buffer.get(), 1, size, file);
        std::fclose(file);
        benchmark::DoNotOptimize(buffer.get());
        benchmark::DoNotOptimize(got);
        state.PauseTiming();
        buffer.reset();
        state.ResumeTiming();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * size));
    state.counters["MB/s"] =
        benchmark::Counter(static_cast<double>(size) / 1e6, benchmark::Counter::kIsIterationInvariantRate);
}

// The same into one buffer reused across iterations: the page cache's copy speed.
void BM_FreadWarm(benchmark::State& state)
{
    const std::string path = ModelPath(static_cast<uint32_t>(state.range(0)));
    const uint64_t size = FileSize(path);
    std::vector<char> buffer(size);
    for (auto _ : state) {
        FILE* file = std::fopen(path.c_str(), "rb");
        const size_t got = std::fread(buffer.data(), 1, buffer.size(), file);
        std::fclose(file);
        benchmark::DoNotOptimize(got);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * size));
    state.counters["MB/s"] =
        benchmark::Counter(static_cast<double>(size) / 1e6, benchmark::Counter::kIsIterationInvariantRate);
}

// The bytes of the records and their arrays, as the reader allocates them.
uint64_t ModelArrays(const Model3DS& model)
{
    uint64_t bytes = model.objects.size() * sizeof(ObjectRecord) + model.nodes.size() * sizeof(ObjectRecord) +
                     model.materials.size() * sizeof(Material);
    for (const ObjectRecord& object : model.objects) {
        bytes += uint64_t(object.vertices != nullptr ? object.numVertices : 0) * sizeof(Vec3);
        bytes += uint64_t(object.faces != nullptr ? object.numFaces : 0) * sizeof(Face);
        bytes += uint64_t(object.texCoords != nullptr ? object.numTexCoords : 0) * sizeof(TexCoord);
    }
    for (const ObjectRecord& node : model.nodes) {
        bytes += uint64_t(node.positionKeys != nullptr ? node.numPositionKeys : 0) * sizeof(PositionKey);
        bytes += uint64_t(node.rotationKeys != nullptr ? node.numRotationKeys : 0) * sizeof(RotationKey);
        bytes += uint64_t(node.scaleKeys != nullptr ? node.numScaleKeys : 0) * sizeof(ScaleKey);
    }
    return bytes;
}

void BM_Load(benchmark::State& state)
{
    const uint32_t faces = static_cast<uint32_t>(state.range(0));
    const std::string path = ModelPath(faces);
    const uint64_t size = FileSize(path);
    uint64_t arrays = 0;
    for (auto _ : state) {
        Model3DS model;
        model.Load(path.c_str());
        benchmark::DoNotOptimize(model.numObjects);
        state.PauseTiming();
        arrays = ModelArrays(model);
        model.FreeModelArrays();
        state.ResumeTiming();
    }
    state.counters["arrays MB"] = static_cast<double>(arrays) / 1e6;
    GlobalDiagnostics().Clear();
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * size));
    state.counters["MB/s"] =
        benchmark::Counter(static_cast<double>(size) / 1e6, benchmark::Counter::kIsIterationInvariantRate);
    state.counters["faces/s"] = benchmark::Counter(faces, benchmark::Counter::kIsIterationInvariantRate);
}

IDirect3DDevice8* MakeDevice()
{
    IDirect3DDevice8* device = nullptr;
    if (FAILED(CreateOffscreenDevice(WIDTH, HEIGHT, D3DFMT_X8R8G8B8, &device))) {
        std::fprintf(stderr, "cannot make the off-screen device\n");
        std::exit(1);
    }
    return device;
}

// Runs body with the current directory set to the model's folder, as the viewer does
// for texture names relative to the model.
template <typename Body> void InModelFolder(const std::string& path, Body body)
{
    const auto previous = std::filesystem::current_path();
    std::filesystem::current_path(std::filesystem::path(path).parent_path());
    const std::string name = std::filesystem::path(path).filename().string();
    body(name);
    std::filesystem::current_path(previous);
}

std::string DemoPath() { return std::string(SOURCE_DIR) + "/assets/demo.3ds"; }

uint64_t TextureBytes(IDirect3DTexture8* texture)
{
    uint64_t bytes = 0;
    D3DSURFACE_DESC desc{};
    for (UINT level = 0; texture != nullptr && SUCCEEDED(texture->GetLevelDesc(level, &desc)); ++level) {
        bytes += uint64_t(desc.Width) * desc.Height * (desc.Format == D3DFMT_R5G6B5 ? 2 : 4);
    }
    return bytes;
}

// What a created scene must hold: the records and their arrays, the vertex
// buffers, the textures, and a 32-bit back buffer with its 16-bit depth buffer.
uint64_t SceneFootprint(const Model3DS& model)
{
    uint64_t bytes = ModelArrays(model);
    for (int32_t i = 0; i < model.numRenderObjects; ++i) {
        const RenderObject& object = model.renderObjects[i];
        bytes += sizeof(RenderObject);
        for (int32_t b = 0; b < object.numBatches; ++b) {
            bytes += uint64_t(object.vertexCount[b]) * sizeof(SceneVertex);
        }
    }
    for (int32_t t = 0; t < model.numTextures; ++t) {
        bytes += TextureBytes(model.textures[t].texture);
    }
    return bytes + uint64_t(WIDTH) * HEIGHT * (4 + 2);
}

void BM_Create(benchmark::State& state)
{
    const uint32_t faces = static_cast<uint32_t>(state.range(0));
    const std::string path = faces == 0 ? DemoPath() : ModelPath(faces);
    IDirect3DDevice8* device = MakeDevice();
    uint64_t footprint = 0;
    InModelFolder(path, [&](const std::string& name) {
        for (auto _ : state) {
            Model3DS model;
            model.Create(&device, name.c_str());
            state.PauseTiming();
            footprint = SceneFootprint(model);
            model.Release();
            state.ResumeTiming();
        }
    });
    device->Release();
    GlobalDiagnostics().Clear();
    state.counters["ms/model"] =
        benchmark::Counter(1e-3, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
    state.counters["footprint MB"] = static_cast<double>(footprint) / 1e6;
}

// The program's frame as WinMain runs it: the device OpenDevice makes for a
// headless 600 x 600 window (so a 584 x 561 back buffer and the program's starting
// render states), the scene loaded by Create, then RenderFrame: clear, camera,
// light, animation on the headless clock, draw and present to the window. Runs
// frames() once per iteration after a warm-up frame; false when the device cannot
// be had.
template <typename Frames>
bool RunProgramFrames(benchmark::State& state, const std::string& path, int threads, int64_t* triangles, Frames frames,
                      bool authored = false)
{
    SoftwareDeviceSetThreadCount(threads);
    bool opened = false;
    {
        HeadlessProgramWindow program("model_bench");
        opened = program.Opened();
        if (!opened) {
            state.SkipWithError("cannot open the program's device on a headless window");
            ReleaseAll();
        } else {
            InModelFolder(path, [&](const std::string& name) {
                g_scene.Create(&g_device, name.c_str());
                for (int i = 0; i < g_scene.numRenderObjects; ++i) {
                    for (int b = 0; b < g_scene.renderObjects[i].numBatches; ++b) {
                        *triangles += g_scene.renderObjects[i].vertexCount[b] / 3;
                    }
                }
                g_program.view = &ViewOfKind(authored ? ViewKind::Authored : ViewKind::Classic);
                if (authored) {
                    g_program.modelPath = name;
                    g_program.view->Load();
                    const AuthoredView posed(g_scene, name.c_str());
                    *triangles = posed.PosedFaces(posed.Pose().StartFrame());
                }
                RenderFrame();  // warm-up: buffers (the authored batches) and worker threads
                frames();
                ReleaseAll();
                g_program.view = g_program.classicView.get();
                g_scene.Clear();  // the next case loads into the same global scene
            });
        }
    }
    GlobalDiagnostics().Clear();
    return opened;
}

// RenderFrame in the classic view or, authored, in the authored one.
void RenderFrames(benchmark::State& state, bool authored)
{
    const uint32_t faces = static_cast<uint32_t>(state.range(0));
    const std::string path = faces == 0 ? DemoPath() : ModelPath(faces);
    int64_t triangles = 0;
    int threads = 0;
    RunProgramFrames(
        state, path, static_cast<int>(state.range(1)), &triangles,
        [&] {
            threads = SoftwareDeviceThreadCount();
            for (auto _ : state) {
                RenderFrame();
            }
        },
        authored);
    SoftwareDeviceSetThreadCount(0);
    state.counters["frames/s"] = benchmark::Counter(1, benchmark::Counter::kIsIterationInvariantRate);
    state.counters["triangles/s"] =
        benchmark::Counter(static_cast<double>(triangles), benchmark::Counter::kIsIterationInvariantRate);
    state.counters["device threads"] = static_cast<double>(threads);
}

void BM_RenderFrame(benchmark::State& state) { RenderFrames(state, false); }
// The same models in the authored mode, beside the classic rows in the table.
void BM_RenderFrameAuthored(benchmark::State& state) { RenderFrames(state, true); }

// The modelled view's frame of the faces, of the faces and their edges, or of the
// edges alone: what W costs. The figure: a frame with edges within 1.5 times the
// faces' at 1M faces.
void BM_RenderFrameEdges(benchmark::State& state)
{
    g_program.display.faces = static_cast<FaceMode>(state.range(2));
    RenderFrames(state, state.range(3) == 0);
    g_program.display.faces = FaceMode::Faces;
}

// Each stage's share of the whole frame, from the device's stage timer; "outside %"
// is what the frame spends outside flushes (animation, the draw calls recorded,
// present), "flush other %" the flushes' time in no stage (the flushes' own
// bookkeeping and, at more than one thread, the threads waiting for work or for a
// loop's last index). The stage sums add up every thread's time, so that at more than
// one thread they are shares of the threads' time together; "flush %" is the flushes'
// wall clock, and "wait %" the share of the threads' time in flushes in no stage.
void FrameStages(benchmark::State& state, int threads, bool authored)
{
    const uint32_t faces = static_cast<uint32_t>(state.range(0));
    const std::string path = faces == 0 ? DemoPath() : ModelPath(faces);
    int64_t triangles = 0;
    SoftwareDeviceStageTimes times;
    double frameSeconds = 0;
    int used = 1;
    RunProgramFrames(
        state, path, threads, &triangles,
        [&] {
            used = SoftwareDeviceThreadCount();
            SoftwareDeviceTimeStages(true);
            const auto start = std::chrono::steady_clock::now();
            for (auto _ : state) {
                RenderFrame();
            }
            frameSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
            times = SoftwareDeviceStageTimesSoFar();
            SoftwareDeviceTimeStages(false);
        },
        authored);
    SoftwareDeviceSetThreadCount(0);
    const double share = frameSeconds > 0 ? 100.0 / frameSeconds : 0.0;
    const double threadShare = share / used;
    const double stages = times.cullSeconds + times.shadeSetupSeconds + times.binSeconds + times.rasterSeconds;
    state.counters["cull %"] = times.cullSeconds * threadShare;
    state.counters["shade+setup %"] = times.shadeSetupSeconds * threadShare;
    state.counters["bin %"] = times.binSeconds * threadShare;
    state.counters["raster %"] = times.rasterSeconds * threadShare;
    state.counters["flush other %"] = (times.flushSeconds * used - stages) * threadShare;
    state.counters["wait %"] =
        times.flushSeconds > 0 ? 100.0 * (times.flushSeconds * used - stages) / (times.flushSeconds * used) : 0.0;
    state.counters["outside %"] = (frameSeconds - times.flushSeconds) * share;
    state.counters["flush %"] = times.flushSeconds * share;
    state.counters["flushes/frame"] =
        state.iterations() > 0 ? static_cast<double>(times.flushes) / static_cast<double>(state.iterations()) : 0.0;
    state.counters["kept %"] =
        times.triangles > 0 ? 100.0 * static_cast<double>(times.kept) / static_cast<double>(times.triangles) : 0.0;
    state.counters["frames/s"] = benchmark::Counter(1, benchmark::Counter::kIsIterationInvariantRate);
}

void BM_FrameStages(benchmark::State& state) { FrameStages(state, 1, false); }
// The same at T threads (0: all cores), A = 1 in the authored mode.
void BM_FrameStagesThreads(benchmark::State& state)
{
    FrameStages(state, static_cast<int>(state.range(1)), state.range(2) != 0);
}

// 65535 objects of one small triangle each, spread over the view, one material,
// every object with a node of one position key: what each object costs a frame.
std::string ManyObjectsPath()
{
    const std::string path = std::string(BINARY_DIR) + "/bench-models/bench-objects-65535.3ds";
    if (std::filesystem::exists(path)) return path;
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    tools::SceneDesc scene;
    scene.materials.push_back(tools::MaterialDesc{"m", 200, 120, 40});
    scene.SetFrames(0, 10);
    for (int i = 0; i < 65535; ++i) {
        // a grid of 256 x 256 over the view, in the file's z-up coordinates
        const float x = -140.0f + 280.0f * static_cast<float>(i % 256) / 255.0f;
        const float z = -140.0f + 280.0f * static_cast<float>(i / 256) / 255.0f;
        tools::MeshObject object;
        object.name = "o" + std::to_string(i);
        object.vertices = {{x, 0, z}, {x + 1.0f, 0, z}, {x, 0, z + 1.0f}};
        object.AddFace(0, 1, 2, "m");
        scene.objects.push_back(object);
        tools::NodeDesc node;
        node.name = object.name;
        node.id = static_cast<uint16_t>(i);
        node.SetPositionKeys({{0, x, 0, z}});
        scene.nodes.push_back(node);
    }
    std::string error;
    if (!tools::Write3ds(scene, path, &error)) {
        std::fprintf(stderr, "cannot write %s: %s\n", path.c_str(), error.c_str());
        std::exit(1);
    }
    return path;
}

void BM_ManyObjects(benchmark::State& state)
{
    int64_t triangles = 0;
    int threads = 0;
    RunProgramFrames(state, ManyObjectsPath(), static_cast<int>(state.range(0)), &triangles, [&] {
        threads = SoftwareDeviceThreadCount();
        for (auto _ : state) {
            RenderFrame();
        }
    });
    SoftwareDeviceSetThreadCount(0);
    state.counters["frames/s"] = benchmark::Counter(1, benchmark::Counter::kIsIterationInvariantRate);
    state.counters["us/object"] =
        benchmark::Counter(static_cast<double>(triangles) * 1e-6,
                           benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
    state.counters["device threads"] = static_cast<double>(threads);
}

const std::vector<int64_t> MODEL_FACES = {1000, 100000, 1000000, 2600000};

void ModelSizes(benchmark::internal::Benchmark* b)
{
    for (int64_t faces : MODEL_FACES) {
        b->Arg(faces);
    }
}

void CreateCases(benchmark::internal::Benchmark* b)
{
    b->Arg(0);
    ModelSizes(b);
}

// Every model at one thread and at all cores; the demo and the 1M-face model also
// at 2, 4 and 8 threads, for the scaling.
void FrameCases(benchmark::internal::Benchmark* b)
{
    for (int64_t threads : {1, 0}) {
        b->Args({0, threads});
        for (int64_t faces : MODEL_FACES) {
            b->Args({faces, threads});
        }
    }
    for (int64_t faces : {0, 1000000}) {
        for (int64_t threads : {2, 4, 8}) {
            b->Args({faces, threads});
        }
    }
}

}  // namespace

BENCHMARK(BM_Fread)->Apply(ModelSizes)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FreadWarm)->Apply(ModelSizes)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Load)->Apply(ModelSizes)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Create)->Apply(CreateCases)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RenderFrame)->Apply(FrameCases)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_RenderFrameAuthored)
    ->Args({0, 1})
    ->Args({1000000, 1})
    ->Args({0, 0})
    ->Args({1000000, 0})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(BM_RenderFrameEdges)
    ->ArgNames({"faces", "threads", "edges", "classic"})
    ->ArgsProduct({{1000000}, {1, 0}, {0, 1, 2}, {0, 1}})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(BM_FrameStages)->Arg(0)->Arg(1000000)->Arg(2600000)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_FrameStagesThreads)
    ->Args({1000000, 1, 1})
    ->Args({1000000, 0, 0})
    ->Args({1000000, 0, 1})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(BM_ManyObjects)->Arg(2)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime();

// Every block above 128 KiB is mapped anew and returned when freed (glibc would
// otherwise raise its threshold and recycle earlier iterations' warm pages), so
// each iteration pays for new memory as the program, which loads once, does.
int main(int argc, char** argv)
{
    mallopt(M_MMAP_THRESHOLD, 128 * 1024);
    mallopt(M_TRIM_THRESHOLD, 128 * 1024);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
        return 1;
    }
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
