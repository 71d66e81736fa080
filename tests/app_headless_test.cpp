// The program end to end on the headless backend: pictures of the demo against
// the committed references, exit statuses and diagnostics.
#include <gtest/gtest.h>
#include <stb_image.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "tests/support/Files.h"
#include "tests/support/ProgramRun.h"
#include "tests/support/TempFolder.h"
#include "tests/support/TestPaths.h"

namespace fs = std::filesystem;

namespace {

struct Image {
    int width = 0;
    int height = 0;
    std::vector<uint8_t> rgb;
};

bool LoadPng(const fs::path& path, Image* image)
{
    int channels = 0;
    stbi_uc* pixels = stbi_load(path.c_str(), &image->width, &image->height, &channels, 3);
    if (pixels == nullptr) return false;
    image->rgb.assign(pixels, pixels + static_cast<size_t>(image->width) * image->height * 3);
    stbi_image_free(pixels);
    return true;
}

class AppHeadless : public ::testing::Test {
protected:
    TempFolder folder_;
    const fs::path work = folder_.Path();

    // Runs the program in directory with no display named (or with environment set first).
    RunResult Program(const std::string& arguments, const fs::path& directory, const std::string& environment = "",
                      const fs::path& program = fs::path(BINARY_DIR) / "3dsview") const
    {
        return RunViewer(arguments, directory, work, environment, Quote(program));
    }

    static fs::path Assets() { return SourcePath("assets"); }
    static bool DemoPresent() { return fs::exists(Assets() / "demo.3ds"); }
};

// Per-channel differences: at most 0.1% of the pixels off by more than 24, mean under 1.
void ExpectClose(const Image& actual, const Image& expected)
{
    ASSERT_EQ(actual.width, expected.width);
    ASSERT_EQ(actual.height, expected.height);
    size_t far = 0;
    double total = 0;
    for (size_t i = 0; i < actual.rgb.size(); i += 3) {
        int worst = 0;
        for (size_t c = 0; c < 3; ++c) {
            const int d = std::abs(static_cast<int>(actual.rgb[i + c]) - static_cast<int>(expected.rgb[i + c]));
            worst = std::max(worst, d);
            total += d;
        }
        if (worst > 24) ++far;
    }
    const size_t pixels = actual.rgb.size() / 3;
    EXPECT_LE(far * 1000, pixels) << far << " pixels differ by more than 24";
    EXPECT_LT(total / static_cast<double>(actual.rgb.size()), 1.0);
}

TEST_F(AppHeadless, DemoFramesMatchTheReferences)
{
    if (!DemoPresent()) GTEST_SKIP() << "assets/demo.3ds not generated yet";
    // Frames at the start, while the tracks run and after the shorter ones end.
    for (int frames : {1, 25, 60}) {
        SCOPED_TRACE(frames);
        const fs::path reference = SourcePath("tests/golden/demo-frame" + std::to_string(frames) + ".png");
        ASSERT_TRUE(fs::exists(reference)) << reference;
        const fs::path output = work / "frame.png";
        const RunResult run =
            Program("--headless --frames " + std::to_string(frames) + " --output " + Quote(output), Assets());
        ASSERT_EQ(run.status, 0) << run.err;
        Image actual, expected;
        ASSERT_TRUE(LoadPng(output, &actual));
        ASSERT_TRUE(LoadPng(reference, &expected));
        ExpectClose(actual, expected);
    }
}

TEST_F(AppHeadless, OrbitAndZoomTurnTheViewAndTheirRestIsTheClassicView)
{
    if (!DemoPresent()) GTEST_SKIP() << "assets/demo.3ds not generated yet";
    const auto render = [&](const std::string& view, const std::string& name) {
        const fs::path output = work / name;
        const RunResult run = Program("--headless --frames 25 " + view + " --output " + Quote(output), Assets());
        EXPECT_EQ(run.status, 0) << run.err;
        EXPECT_EQ(run.err, "");
        return output;
    };
    const fs::path plain = render("", "plain.png");
    EXPECT_EQ(ReadFileText(render("--orbit 0,0 --zoom 1", "rest.png")), ReadFileText(plain));
    EXPECT_EQ(ReadFileText(render("--orbit 360,0", "turned.png")), ReadFileText(plain));
    const struct {
        const char* view;
        const char* reference;
    } cases[] = {
        {"--orbit 40,20", "demo-frame25-orbit40-20.png"},
        {"--orbit -60,30 --zoom 1.5", "demo-frame25-orbit-60-30-zoom1.5.png"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.view);
        const fs::path output = render(c.view, "view.png");
        EXPECT_NE(ReadFileText(output), ReadFileText(plain));
        Image actual, expected;
        ASSERT_TRUE(LoadPng(output, &actual));
        ASSERT_TRUE(LoadPng(SourcePath(std::string("tests/golden/") + c.reference), &expected));
        ExpectClose(actual, expected);
    }
}

TEST_F(AppHeadless, ThreadCountDoesNotChangeThePicture)
{
    if (!DemoPresent()) GTEST_SKIP() << "assets/demo.3ds not generated yet";
    std::string pictures[2];
    const char* threads[2] = {"1", "0"};
    for (int i = 0; i < 2; ++i) {
        const fs::path output = work / ("threads-" + std::string(threads[i]) + ".png");
        const RunResult run = Program(
            "--headless --frames 7 --threads " + std::string(threads[i]) + " --output " + Quote(output), Assets());
        ASSERT_EQ(run.status, 0) << run.err;
        pictures[i] = ReadFileText(output);
    }
    EXPECT_FALSE(pictures[0].empty());
    EXPECT_EQ(pictures[0], pictures[1]);
}

TEST_F(AppHeadless, EveryFrameWrittenAndTheLastIsTheOutput)
{
    if (!DemoPresent()) GTEST_SKIP() << "assets/demo.3ds not generated yet";
    const RunResult run = Program("--headless --frames 3 --size 160x120 --output-dir " + Quote(work / "frames") +
                                      " --output " + Quote(work / "last.png"),
                                  Assets());
    ASSERT_EQ(run.status, 0) << run.err;
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(work / "frames")) names.push_back(entry.path().filename());
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"frame-00001.png", "frame-00002.png", "frame-00003.png"}));
    EXPECT_EQ(ReadFileText(work / "frames" / "frame-00003.png"), ReadFileText(work / "last.png"));
    Image last;
    ASSERT_TRUE(LoadPng(work / "last.png", &last));
    EXPECT_EQ(last.width, 160);
    EXPECT_EQ(last.height, 120);
    // The clock moved between frames: the animation shows.
    EXPECT_NE(ReadFileText(work / "frames" / "frame-00001.png"), ReadFileText(work / "frames" / "frame-00003.png"));
}

TEST_F(AppHeadless, ExitStatusesAndDiagnostics)
{
    const struct {
        const char* arguments;
        int status;
        const char* errorPart;  // in standard error; "" for none expected
        bool imageWritten;
    } cases[] = {
        // A model that cannot be opened: no image, status 1.
        {"--headless --output out.png missing.3ds", 1, "missing.3ds", false},
        {"--output out.png missing.3ds", 1, "missing.3ds", false},
        {"--headless missing.3ds", 1, "missing.3ds", false},
        {"--info missing.3ds", 1, "missing.3ds", false},
        // No model argument and no demo.3ds in the directory.
        {"--headless --output out.png", 1, "demo.3ds", false},
        // Bad command lines: the usage line, status 2.
        {"--frobnicate", 2, "usage: 3dsview [options] [MODEL]", false},
        {"--frames", 2, "--frames needs a value", false},
        {"--size 0x0 --headless", 2, "usage:", false},
        {"--frames 0 --output out.png", 2, "--frames 0 renders none", false},
        // No display: headless with a notice.
        {"--frames 1 missing.3ds", 1, "no display; rendering headless", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.arguments);
        fs::remove(work / "out.png");
        const RunResult run = Program(c.arguments, work);
        EXPECT_EQ(run.status, c.status) << run.err;
        EXPECT_NE(run.err.find(c.errorPart), std::string::npos) << run.err;
        EXPECT_EQ(fs::exists(work / "out.png"), c.imageWritten);
    }
}

// What a misused run says: one line for a file that is no 3DS model, a line for
// --keyframe past the end and for --camera without cameras, a usage error for --info
// with an output, and a summary that counts each problem its lines stand for.
TEST_F(AppHeadless, EachMisuseSaysWhatItIs)
{
    if (!DemoPresent()) GTEST_SKIP() << "assets/demo.3ds not generated yet";
    {
        std::ofstream(work / "text.3ds") << "this is a text, no model\n";
    }
    fs::copy_file(Assets() / "demo.3ds", work / "demo.3ds");  // without its nine textures
    for (const char* arguments : {"--headless text.3ds", "--info text.3ds"}) {
        SCOPED_TRACE(arguments);
        const RunResult run = Program(arguments, work);
        EXPECT_EQ(run.status, 1);
        EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.err;
        EXPECT_NE(run.err.find("it does not look like a 3DS file"), std::string::npos) << run.err;
    }
    const RunResult info = Program("--info --output x.png demo.3ds", work);
    EXPECT_EQ(info.status, 2);
    EXPECT_EQ(info.err.substr(0, info.err.find('\n')),
              "3dsview: --info and --json print a summary and write no picture: they take no --output, --output-dir or "
              "--animation");
    EXPECT_FALSE(fs::exists(work / "x.png"));
    const RunResult missing = Program("--headless --keyframe 1000 --camera file demo.3ds", work);
    EXPECT_EQ(missing.status, 0);
    for (const char* line :
         {"3dsview: --keyframe 1000 lies past the file's end frame 48\n",
          "3dsview: --camera: the file has no camera; the fixed camera is used\n",
          "3dsview: and 4 more textures not found\n", "3dsview: 11 problems in all, shown in 8 lines\n"}) {
        EXPECT_NE(missing.err.find(line), std::string::npos) << line << missing.err;
    }
}

TEST_F(AppHeadless, NoFramesRendersNothingAndSucceeds)
{
    const fs::path model = DemoPresent() ? Assets() / "demo.3ds" : fs::path();
    if (model.empty()) GTEST_SKIP() << "assets/demo.3ds not generated yet";
    const RunResult run =
        Program("--headless --frames 0 --output-dir " + Quote(work / "frames") + " demo.3ds", Assets());
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_TRUE(fs::is_empty(work / "frames"));
}

TEST_F(AppHeadless, UnwritableOutputFails)
{
    if (!DemoPresent()) GTEST_SKIP() << "assets/demo.3ds not generated yet";
    std::ofstream(work / "plain-file") << "x";
    const std::string blocked = Quote(work / "plain-file" / "x");
    for (const std::string& arguments :
         {"--headless --output " + blocked + ".png", "--headless --output-dir " + blocked}) {
        SCOPED_TRACE(arguments);
        const RunResult run = Program(arguments, Assets());
        EXPECT_EQ(run.status, 1);
        EXPECT_NE(run.err.find("plain-file"), std::string::npos) << run.err;
    }
}

TEST_F(AppHeadless, DisplayThatCannotBeOpenedFallsBackToHeadless)
{
    if (!DemoPresent()) GTEST_SKIP() << "assets/demo.3ds not generated yet";
    const RunResult run =
        Program("--frames 2 --output " + Quote(work / "out.png"), Assets(),
                "DISPLAY=:65000 LSAN_OPTIONS=suppressions=" + Quote(SourcePath("tests/support/lsan-sdl.supp")));
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_NE(run.err.find("no display; rendering headless"), std::string::npos) << run.err;
    EXPECT_TRUE(fs::exists(work / "out.png"));
}

TEST_F(AppHeadless, WindowModuleFoundWhereItIsInstalledOrReportedMissing)
{
    if (!DemoPresent()) GTEST_SKIP() << "assets/demo.3ds not generated yet";
    // Installed: bin/3dsview finds lib/3dsview/window-sdl.so. SDL's display-less driver
    // stands in for a display, so the SDL back end opens its window.
    fs::create_directories(work / "bin");
    fs::create_directories(work / "lib/3dsview");
    fs::copy_file(fs::path(BINARY_DIR) / "3dsview", work / "bin/3dsview");
    fs::copy_file(fs::path(BINARY_DIR) / "window-sdl.so", work / "lib/3dsview/window-sdl.so");
    const RunResult installed = Program("--frames 2 --output " + Quote(work / "installed.png"), Assets(),
                                        "SDL_VIDEODRIVER=dummy", work / "bin/3dsview");
    EXPECT_EQ(installed.status, 0) << installed.err;
    EXPECT_EQ(installed.err, "");
    EXPECT_TRUE(fs::exists(work / "installed.png"));

    // Without the module: one line naming it, then headless as without a display.
    fs::remove(work / "lib/3dsview/window-sdl.so");
    const RunResult alone = Program("--frames 2 --output " + Quote(work / "alone.png"), Assets(),
                                    "SDL_VIDEODRIVER=dummy", work / "bin/3dsview");
    EXPECT_EQ(alone.status, 0) << alone.err;
    EXPECT_NE(alone.err.find("cannot load the window module"), std::string::npos) << alone.err;
    EXPECT_NE(alone.err.find("no display; rendering headless"), std::string::npos) << alone.err;
    EXPECT_TRUE(fs::exists(work / "alone.png"));
}

TEST_F(AppHeadless, LargeAndWrappingTickCounts)
{
    if (!DemoPresent()) GTEST_SKIP() << "assets/demo.3ds not generated yet";
    // Past 2^24 ms the float time moves in steps of 2 ms or more; at 2^32 the count wraps to 0.
    for (const char* start : {"16777217", "2147483648", "4294967000"}) {
        SCOPED_TRACE(start);
        fs::remove(work / "out.png");
        const RunResult run = Program(std::string("--headless --frames 12 --frame-ms 41 --start-ms ") + start +
                                          " --output " + Quote(work / "out.png"),
                                      Assets());
        EXPECT_EQ(run.status, 0) << run.err;
        EXPECT_TRUE(fs::exists(work / "out.png"));
    }
}

TEST_F(AppHeadless, HelpAndVersion)
{
    const RunResult help = Program("--help", work);
    EXPECT_EQ(help.status, 0);
    EXPECT_EQ(help.out.rfind("usage: 3dsview [options] [MODEL]\n", 0), 0u) << help.out;
    EXPECT_NE(help.out.find("--output-dir"), std::string::npos);
    const RunResult version = Program("--version", work);
    EXPECT_EQ(version.status, 0);
    EXPECT_EQ(version.out.rfind("3dsview ", 0), 0u) << version.out;
}

}  // namespace
