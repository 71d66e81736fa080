// PNG writing of finished frames with each compression (argument 0: fast, 1:
// small): the demo's first frame at 584 x 561 as EncodePng encodes it ("MB/s" of
// raw pixels), a frame of noise (the encoder's worst case), the 256 x
// 256 thumbnails of the demo and twelve corpus models, and the demo's first seven
// frames as an animated PNG. The thumbnails and frames are made by the built
// program (with fast compression) and read back, so they are what it writes.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "app/App.h"
#include "base/Diagnostics.h"
#include "image/Image.h"
#include "image/PngEncode.h"
#include "tests/support/HeadlessProgramWindow.h"
#include "win32/Window.h"

namespace fs = std::filesystem;

namespace {

const std::string RESULTS = std::string(BINARY_DIR) + "/bench-results";
const std::string VIEWER = std::string(BINARY_DIR) + "/3dsview";
const std::string CORPUS = std::string(SOURCE_DIR) + "/../shared/corpus/";

// The demo's first frame as the program presents it.
std::vector<uint8_t> DemoFrame(PictureView* view)
{
    std::vector<uint8_t> bits;
    {
        HeadlessProgramWindow program("png_bench");
        if (program.Opened()) {
            const auto previous = fs::current_path();
            fs::current_path(std::string(SOURCE_DIR) + "/assets");
            g_scene.Create(&g_device, "demo.3ds");
            RenderFrame();
            fs::current_path(previous);
            const PictureView last = WindowLastPresentedFrame();
            bits.assign(last.bits, last.bits + size_t(last.pitch) * last.height);
            *view = last;
        }
        ReleaseAll();
        g_scene.Clear();
    }
    GlobalDiagnostics().Clear();
    view->bits = bits.data();
    return bits;
}

// A picture the program wrote, as a frame (with alpha when asked).
struct Picture {
    Image image;
    PictureView View(bool alpha) const
    {
        return PictureView{
            image.width, image.height, image.width * 4, 32, reinterpret_cast<const uint8_t*>(image.pixels.data()),
            alpha};
    }
};

bool Read(const std::string& path, std::vector<Picture>* pictures)
{
    Picture p;
    std::string error;
    bool readable = false;
    if (!ReadImageFile(path.c_str(), &p.image, &error, &readable)) return false;
    pictures->push_back(std::move(p));
    return true;
}

bool Run(const std::string& arguments)
{
    const std::string command = "cd '" + std::string(SOURCE_DIR) + "/assets' && '" + VIEWER +
                                "' --png-compression fast " + arguments + " >/dev/null 2>&1";
    return std::system(command.c_str()) == 0;
}

// The demo's and twelve corpus models' thumbnails (the corpus ones when present).
const std::vector<Picture>& Thumbnails()
{
    static const std::vector<Picture> pictures = [] {
        static const char* const MODELS[] = {
            "glscene/Assets/Model/teapot.3ds",
            "glscene/Assets/Model/fireplace.3DS",
            "glscene/Assets/Model/HighPolyObject.3ds",
            "glscene/Assets/Model/Head256.3ds",
            "glscene/Assets/Model/mushroom.3ds",
            "glscene/Assets/Model/ngdchair.3ds",
            "glscene/Examples/AdvDemos/Archipelago/Data/boat.3ds",
            "assimp/test/models-nonbsd/3DS/jeep1.3ds",
            "assimp/test/models-nonbsd/3DS/mar_rifle.3ds",
            "assimp/test/models/3DS/fels.3ds",
            "assimp/test/models/3DS/cube_with_diffuse_texture.3DS",
            "vtk-data/Data/iflamigm.3ds",
        };
        std::vector<Picture> all;
        const std::string folder = RESULTS + "/png-thumbnails";
        fs::create_directories(folder);
        const std::string demo = folder + "/demo.png";
        if (Run("--thumbnail 256 demo.3ds '" + demo + "'")) Read(demo, &all);
        int i = 0;
        for (const char* model : MODELS) {
            const std::string out = folder + "/" + std::to_string(++i) + ".png";
            if (fs::exists(CORPUS + model) && Run("--thumbnail 256 '" + CORPUS + model + "' '" + out + "'")) {
                Read(out, &all);
            }
        }
        return all;
    }();
    return pictures;
}

// The demo's first seven frames as --output-dir writes them.
const std::vector<Picture>& AnimationFrames()
{
    static const std::vector<Picture> pictures = [] {
        std::vector<Picture> all;
        const std::string folder = RESULTS + "/png-frames";
        fs::remove_all(folder);
        if (!Run("--headless --frames 7 --output-dir '" + folder + "' demo.3ds")) return all;
        for (int i = 1; i <= 7; ++i) {
            char name[32];
            std::snprintf(name, sizeof name, "/frame-%05d.png", i);
            if (!Read(folder + name, &all)) break;
        }
        return all;
    }();
    return pictures;
}

PngCompression Compression(const benchmark::State& state)
{
    return state.range(0) == 1 ? PngCompression::Small : PngCompression::Fast;
}

// Encodes every frame each iteration (the time WritePng takes less the file's
// writing); the counters are the files' total.
void Encode(benchmark::State& state, const std::vector<PictureView>& frames)
{
    std::vector<uint8_t> encoded;
    std::string why;
    double bytes = 0, pixels = 0;
    for (auto _ : state) {
        bytes = 0;
        for (const PictureView& frame : frames) {
            if (!EncodePng(frame, &encoded, &why, Compression(state))) {
                state.SkipWithError(why.c_str());
                return;
            }
            bytes += double(encoded.size());
        }
    }
    for (const PictureView& frame : frames) pixels += double(frame.width) * frame.height * (frame.alpha ? 4 : 3);
    state.counters["MB/s"] = benchmark::Counter(pixels / 1e6, benchmark::Counter::kIsIterationInvariantRate);
    state.counters["bytes"] = bytes;
}

void BM_EncodePngDemo(benchmark::State& state)
{
    PictureView frame;
    const std::vector<uint8_t> bits = DemoFrame(&frame);
    if (bits.empty()) {
        state.SkipWithError("no demo frame");
        return;
    }
    Encode(state, {frame});
}

void BM_EncodePngNoise(benchmark::State& state)
{
    std::vector<uint8_t> bits(size_t(584) * 561 * 4);
    uint32_t seed = 1;
    for (uint8_t& b : bits) {
        seed = seed * 1664525u + 1013904223u;
        b = uint8_t(seed >> 24);
    }
    Encode(state, {PictureView{584, 561, 584 * 4, 32, bits.data()}});
}

void BM_EncodePngThumbnails(benchmark::State& state)
{
    std::vector<PictureView> frames;
    for (const Picture& p : Thumbnails()) frames.push_back(p.View(true));
    if (frames.empty()) {
        state.SkipWithError("no thumbnails (is the program built?)");
        return;
    }
    state.SetLabel(std::to_string(frames.size()) + " thumbnails");
    Encode(state, frames);
}

void BM_WriteApng(benchmark::State& state)
{
    const std::vector<Picture>& frames = AnimationFrames();
    if (frames.empty()) {
        state.SkipWithError("no frames (is the program built?)");
        return;
    }
    const std::string path = RESULTS + "/png_bench_animation.png";
    for (auto _ : state) {
        ApngWriter writer;
        bool ok = writer.Open(path, Compression(state));
        for (const Picture& p : frames) ok = ok && writer.AddFrame(p.View(false), 40);
        if (!ok || !writer.Finish()) {
            state.SkipWithError("ApngWriter failed");
            return;
        }
    }
    state.SetLabel(std::to_string(frames.size()) + " frames");
    state.counters["bytes"] = double(fs::file_size(path));
}

}  // namespace

BENCHMARK(BM_EncodePngDemo)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_EncodePngNoise)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_EncodePngThumbnails)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WriteApng)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
