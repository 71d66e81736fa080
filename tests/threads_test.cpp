// The software device splits each frame over worker threads; the picture must be
// the same bit for bit whatever their number. Frames of the demo and of a large
// generated model (many objects, textured and coloured batches, animated) go
// through the program's own frame: camera, light, animation, draw, present.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "anim/Animation.h"
#include "app/App.h"
#include "tests/support/DiagnosticsScope.h"
#include "tests/support/HeadlessProgramWindow.h"
#include "tests/support/TempFolder.h"
#include "tests/support/TestPaths.h"
#include "tools/lib/BenchModel.h"
#include "win32/Window.h"

namespace fs = std::filesystem;

namespace {

constexpr UINT WIDTH = 584;  // the client area of the program's window
constexpr UINT HEIGHT = 561;

// The frames presented by RenderFrame at each of the given clock times in turn,
// from a fresh animation clock, on the program's device for a headless window,
// with the scene at path loaded from its own folder.
std::vector<std::vector<uint8_t>> Frames(const fs::path& path, int threads, const std::vector<uint32_t>& times)
{
    SoftwareDeviceSetThreadCount(threads);
    g_keyIndex = 0;
    g_keyFraction = 0.0f;
    g_lastStepTime = 0.0f;
    std::vector<std::vector<uint8_t>> frames;
    const fs::path previous = fs::current_path();
    fs::current_path(path.parent_path());
    {
        HeadlessProgramWindow program("threads_test");
        EXPECT_NE(program.Window(), nullptr);
        if (program.Opened()) {
            const std::string name = path.filename().string();
            EXPECT_TRUE(g_scene.Create(&g_device, name.c_str()));
            for (uint32_t time : times) {
                // The headless clock: WindowSettings::startMs plus frameMs per presented frame.
                EXPECT_EQ(GetTickCount(), time);
                RenderFrame();
                const PictureView view = WindowLastPresentedFrame();
                EXPECT_EQ(view.width, WIDTH);
                EXPECT_EQ(view.height, HEIGHT);
                frames.emplace_back(view.bits, view.bits + size_t(view.pitch) * view.height);
            }
        }
        ReleaseAll();
        g_scene.Clear();
    }
    fs::current_path(previous);
    SoftwareDeviceSetThreadCount(0);
    return frames;
}

void ExpectSameForEveryThreadCount(const fs::path& path, const std::vector<uint32_t>& times)
{
    DiagnosticsScope diagnostics;
    const int cores = static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
    const std::vector<std::vector<uint8_t>> one = Frames(path, 1, times);
    ASSERT_EQ(one.size(), times.size());
    for (int threads : {2, cores, 0}) {
        SCOPED_TRACE("threads " + std::to_string(threads));
        const std::vector<std::vector<uint8_t>> many = Frames(path, threads, times);
        ASSERT_EQ(many.size(), times.size());
        for (size_t i = 0; i < times.size(); ++i) {
            SCOPED_TRACE("time " + std::to_string(times[i]));
            size_t differing = 0;
            for (size_t k = 0; k < one[i].size(); ++k) differing += one[i][k] != many[i][k];
            EXPECT_EQ(differing, 0u);
        }
    }
    // Something was drawn: frames are not all the clear colour.
    bool varied = false;
    const std::vector<uint8_t>& first = one.front();
    for (size_t k = 4; k < first.size() && !varied; k += 4) varied = first[k] != first[0] || first[k + 1] != first[1];
    EXPECT_TRUE(varied);
}

// The times of the program's first frames on the headless clock.
std::vector<uint32_t> ProgramClock(int frames)
{
    const WindowSettings defaults;
    std::vector<uint32_t> times;
    for (int i = 0; i < frames; ++i) times.push_back(defaults.startMs + defaults.frameMs * uint32_t(i));
    return times;
}

TEST(ThreadCount, DemoFramesAreTheSameForOneTwoAndAllThreads)
{
    const fs::path demo = SourcePath("assets/demo.3ds");
    if (!fs::exists(demo)) GTEST_SKIP() << "assets/demo.3ds not generated yet";
    ExpectSameForEveryThreadCount(demo, ProgramClock(12));
}

TEST(ThreadCount, LargeModelFramesAreTheSameForOneTwoAndAllThreads)
{
    TempFolder folder;
    const fs::path dir = folder.Path();
    tools::BenchmarkModelOptions options;
    options.faces = 60000;
    options.materials = 6;
    options.textured = 3;
    std::string error;
    const fs::path model = dir / "large.3ds";
    ASSERT_TRUE(tools::WriteBenchmarkModel(model.string(), options, &error)) << error;
    ExpectSameForEveryThreadCount(model, ProgramClock(4));
}

}  // namespace
