// PNG writing of finished frames with each compression (argument 0: fast, 1:
// small): the demo's first frame at 584 x 561 as WritePng encodes and writes it
// ("MB/s" of raw RGB pixels), and a frame of noise, the encoder's worst case.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "app/App.h"
#include "base/Diagnostics.h"
#include "image/PngEncode.h"
#include "tests/support/HeadlessProgramWindow.h"
#include "win32/Window.h"

namespace {

// The demo's first frame as the program presents it.
std::vector<uint8_t> DemoFrame(FrameView* view)
{
    std::vector<uint8_t> bits;
    {
        HeadlessProgramWindow program("png_bench");
        if (program.Opened()) {
            const auto previous = std::filesystem::current_path();
            std::filesystem::current_path(std::string(SOURCE_DIR) + "/assets");
            g_scene.Create(&g_device, "demo.3ds");
            RenderFrame();
            std::filesystem::current_path(previous);
            const FrameView last = WindowLastPresentedFrame();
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

PngCompression Compression(const benchmark::State& state)
{
    return state.range(0) == 1 ? PngCompression::Small : PngCompression::Fast;
}

void Encode(benchmark::State& state, const FrameView& frame)
{
    const std::string path = std::string(BINARY_DIR) + "/bench-results/png_bench.png";
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    for (auto _ : state) {
        if (!WritePng(frame, path, Compression(state))) {
            state.SkipWithError("WritePng failed");
            break;
        }
    }
    const double pixels = double(frame.width) * frame.height * 3;
    state.counters["MB/s"] = benchmark::Counter(pixels / 1e6, benchmark::Counter::kIsIterationInvariantRate);
    state.counters["file KB"] = double(std::filesystem::file_size(path)) / 1e3;
}

void BM_WritePngDemo(benchmark::State& state)
{
    FrameView frame;
    const std::vector<uint8_t> bits = DemoFrame(&frame);
    if (bits.empty()) {
        state.SkipWithError("no demo frame");
        return;
    }
    Encode(state, frame);
}

void BM_WritePngNoise(benchmark::State& state)
{
    std::vector<uint8_t> bits(size_t(584) * 561 * 4);
    uint32_t seed = 1;
    for (uint8_t& b : bits) {
        seed = seed * 1664525u + 1013904223u;
        b = uint8_t(seed >> 24);
    }
    Encode(state, FrameView{584, 561, 584 * 4, 32, bits.data()});
}

}  // namespace

BENCHMARK(BM_WritePngDemo)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WritePngNoise)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
