// The display toggles, the background, --ref, --turntable and the message options,
// as a user runs the program: pictures of a small red cube, counted by colour.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "image/Compare.h"
#include "image/Image.h"
#include "image/PngEncode.h"
#include "tests/support/AuthoredFiles.h"
#include "tests/support/Files.h"
#include "tests/support/ProgramRun.h"
#include "tests/support/TempFolder.h"

namespace fs = std::filesystem;
using namespace authored3ds;

namespace {

constexpr uint32_t BACKGROUND = 0xC8C800;
constexpr uint32_t BLACK = 0x000000, WHITE = 0xFFFFFF, BOX = 0x303030, GRID = 0x808080;
constexpr uint32_t AXIS_X = 0xE02020, AXIS_Y = 0x20C020, AXIS_Z = 0x2040F0;

// A red cube of side 10, a little off the origin, and a small one on its right
// (so that a half turn shows another picture).
b3ds::Bytes CubeFile()
{
    return SceneFile({MaterialBlock("Red", 220, 30, 30),
                      Object("Cube", CubeVertices(10, {2, 3, 1}), CubeFaces(), "Red"),
                      Object("Side", CubeVertices(3, {13, 3, 1}), CubeFaces(), "Red")},
                     {});
}

struct Counts {
    uint32_t width = 0, height = 0;
    size_t background = 0, black = 0, white = 0, box = 0, grid = 0, axis[3] = {0, 0, 0};
    size_t red = 0;       // shaded red faces: red well above green and blue
    uint32_t corner = 0;  // the top left pixel
};

Counts Count(const std::string& path)
{
    Image image;
    std::string error;
    bool readable = false;
    EXPECT_TRUE(ReadImageFile(path.c_str(), &image, &error, &readable)) << path << ": " << error;
    Counts c;
    c.width = image.width;
    c.height = image.height;
    if (image.pixels.empty()) return c;
    c.corner = image.pixels[0] & 0xFFFFFF;
    for (const uint32_t argb : image.pixels) {
        const uint32_t p = argb & 0xFFFFFF;
        const uint32_t r = p >> 16, g = (p >> 8) & 0xFF, b = p & 0xFF;
        c.background += p == BACKGROUND;
        c.black += p == BLACK;
        c.white += p == WHITE;
        c.box += p == BOX;
        c.grid += p == GRID;
        c.axis[0] += p == AXIS_X;
        c.axis[1] += p == AXIS_Y;
        c.axis[2] += p == AXIS_Z;
        c.red += p != AXIS_X && r > 40 && r > 2 * g && r > 2 * b;
    }
    return c;
}

void WriteModel(const std::string& path, const b3ds::Bytes& bytes)
{
    std::FILE* stream = std::fopen(path.c_str(), "wb");
    ASSERT_NE(stream, nullptr) << path;
    std::fwrite(bytes.data(), 1, bytes.size(), stream);
    std::fclose(stream);
}

class DisplayTest : public ::testing::Test {
protected:
    void SetUp() override { WriteModel(model_, CubeFile()); }
    // The cube rendered headless with options, as out.png; the run's result.
    RunResult Render(const std::string& options, const std::string& out = "out.png")
    {
        return RunViewer("--headless --size 200x200 " + options + " --output " + out + " cube.3ds", folder_.Path(),
                         folder_.Path());
    }
    std::string Path(const std::string& name) const { return (folder_.Path() / name).string(); }

    TempFolder folder_;
    std::string model_ = (folder_.Path() / "cube.3ds").string();
};

}  // namespace

// Each toggle, in the classic view fitted, the authored one and the modelled one: what
// it adds or takes away.
TEST_F(DisplayTest, TogglesDrawWhatTheySay)
{
    struct Case {
        const char* options;
        bool faces, edges, box, grid;
    };
    const Case cases[] = {
        {"", true, false, false, false},
        {"--edges", true, true, false, false},
        {"--wireframe", false, true, false, false},
        {"--bounds", true, false, true, false},
        {"--grid", true, false, false, true},
        {"--wireframe --bounds --grid", false, true, true, true},
    };
    for (const char* view : {"--classic --fit", "--classic --authored --fit", ""}) {
        for (const Case& c : cases) {
            const std::string options = std::string(view) + " " + c.options;
            SCOPED_TRACE(options);
            const RunResult run = Render(options);
            ASSERT_EQ(run.status, 0) << run.err;
            const Counts n = Count(Path("out.png"));
            EXPECT_EQ(n.red > 500, c.faces) << n.red;
            EXPECT_EQ(n.black > 50, c.edges) << n.black;  // edges are black on the light background
            EXPECT_EQ(n.box > 50, c.box) << n.box;
            EXPECT_EQ(n.grid > 50, c.grid) << n.grid;
            EXPECT_EQ(n.axis[0] > 5, c.grid) << n.axis[0];
            EXPECT_GT(n.background, 10000u);
        }
    }
}

// The grid's axes in the file's axes: the authored and modelled views' up is the
// file's z, so its axis is blue and stands up from the grid; the classic view draws
// the file as stored, y up, so the axis standing up is green.
TEST_F(DisplayTest, TheUpAxisIsTheFilesUp)
{
    for (const auto& [view, up] :
         {std::pair{"--classic --fit", 1}, std::pair{"--classic --authored --fit", 2}, std::pair{"", 2}}) {
        SCOPED_TRACE(view);
        ASSERT_EQ(Render(std::string(view) + " --grid --wireframe").status, 0);
        const Counts n = Count(Path("out.png"));
        // An axis that stands up is seen at full length; the one going away is short.
        EXPECT_GT(n.axis[up], n.axis[3 - up]) << n.axis[1] << " " << n.axis[2];
    }
}

TEST_F(DisplayTest, BackgroundAndItsAliasAndEdgeColour)
{
    struct Case {
        const char* options;
        uint32_t corner;
    };
    for (const Case& c :
         {Case{"", BACKGROUND}, Case{"--background '#102030'", 0x102030}, Case{"--bg-color='#102030'", 0x102030},
          Case{"--background 0.5,0,1", 0x8000FF}, Case{"--bg-color 1,1,1", 0xFFFFFF}}) {
        SCOPED_TRACE(c.options);
        ASSERT_EQ(Render(std::string("--fit ") + c.options).status, 0);
        EXPECT_EQ(Count(Path("out.png")).corner, c.corner);
    }
    // Edges are white on a dark background.
    ASSERT_EQ(Render("--fit --wireframe --background 0,0,0.1").status, 0);
    const Counts dark = Count(Path("out.png"));
    EXPECT_GT(dark.white, 50u);
    EXPECT_EQ(dark.red, 0u);
}

TEST_F(DisplayTest, BadCombinationsAreUsageErrors)
{
    for (const char* options :
         {"--wireframe --edges", "--background 1,2,3", "--background '#12345'", "--bg-color red", "--turntable 4",
          "--turntable 0 --output-dir d", "--ref-diff d.png", "--ref-threshold 0.1", "--ref r.png --ref-threshold 2",
          "--verbose --quiet", "--watch --headless", "--watch --output x.png", "--ref r.png --animation a.png"}) {
        SCOPED_TRACE(options);
        const RunResult run = RunViewer(std::string(options) + " cube.3ds", folder_.Path(), folder_.Path());
        EXPECT_EQ(run.status, 2) << run.err;
    }
}

// --ref: equal, slightly different (within and beyond the threshold), different,
// of another size; --ref-diff and --output beside it; a missing reference.
TEST_F(DisplayTest, ReferenceExitCodes)
{
    ASSERT_EQ(Render("--fit", "ref.png").status, 0);
    Image reference;
    std::string error;
    bool readable = false;
    ASSERT_TRUE(ReadImageFile(Path("ref.png").c_str(), &reference, &error, &readable));
    Image slightly = reference;
    for (size_t i = 0; i < 30; ++i) slightly.pixels[i * 997] ^= 0x00808080;  // 30 of 40000: 0.075%
    ASSERT_TRUE(WritePng(PictureOfImage(slightly), Path("slightly.png")));
    Image small = reference;
    small.height = 100;
    small.pixels.resize(200 * 100);
    ASSERT_TRUE(WritePng(PictureOfImage(small), Path("small.png")));

    struct Case {
        const char* options;
        int status;
        const char* printed;
    };
    const Case cases[] = {
        {"--ref ref.png", 0, "0% of pixels differ"},
        {"--ref slightly.png", 0, "(30 of 40000"},
        {"--ref slightly.png --ref-threshold 0.0001", 1, "(30 of 40000"},
        {"--ref slightly.png --ref-threshold 0", 1, "(30 of 40000"},
        {"--ref ref.png --background '#000000'", 1, "of pixels differ"},
        {"--ref small.png", 1, "of pixels differ"},
        {"--ref missing.png", 1, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.options);
        const RunResult run =
            RunViewer(std::string("--size 200x200 --fit ") + c.options + " cube.3ds", folder_.Path(), folder_.Path());
        EXPECT_EQ(run.status, c.status) << run.err;
        EXPECT_NE(run.out.find(c.printed), std::string::npos) << run.out;
    }

    // With --output the render is written; --ref-diff shows where they differ.
    const RunResult run =
        RunViewer("--size 200x200 --fit --ref slightly.png --ref-diff diff.png --output r.png cube.3ds", folder_.Path(),
                  folder_.Path());
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_TRUE(fs::exists(Path("r.png")));
    const Counts diff = Count(Path("diff.png"));
    EXPECT_EQ(diff.width, 200u);
    Image difference;
    ASSERT_TRUE(ReadImageFile(Path("diff.png").c_str(), &difference, &error, &readable));
    size_t red = 0;
    for (const uint32_t p : difference.pixels) red += (p & 0xFFFF) == 0 && (p >> 16 & 0xFF) >= 128;
    EXPECT_EQ(red, 30u);

    // An output onto the reference would replace what the run reads: refused, the reference kept.
    const std::string before = ReadFileText(Path("ref.png"));
    const RunResult onto =
        RunViewer("--size 200x200 --fit --background '#000000' --ref ref.png --ref-diff ref.png cube.3ds",
                  folder_.Path(), folder_.Path());
    EXPECT_EQ(onto.status, 1);
    EXPECT_NE(onto.err.find("which the run reads"), std::string::npos) << onto.err;
    EXPECT_EQ(ReadFileText(Path("ref.png")), before);
}

// A turntable of N frames: N files, the first the unturned view, half way round the
// other side, and frame N + 1 (with --frames) the first again.
TEST_F(DisplayTest, TurntableFramesAndFullCircle)
{
    ASSERT_EQ(Render("--authored --fit", "plain.png").status, 0);
    const RunResult run =
        RunViewer("--headless --size 200x200 --authored --fit --turntable 4 --output-dir frames cube.3ds",
                  folder_.Path(), folder_.Path());
    ASSERT_EQ(run.status, 0) << run.err;
    size_t files = 0;
    for (const auto& entry : fs::directory_iterator(Path("frames"))) files += entry.is_regular_file();
    EXPECT_EQ(files, 4u);
    EXPECT_TRUE(ReadFileText(Path("frames/frame-00001.png")) == ReadFileText(Path("plain.png")));
    EXPECT_TRUE(ReadFileText(Path("frames/frame-00003.png")) != ReadFileText(Path("plain.png")));

    const RunResult more =
        RunViewer("--headless --size 200x200 --authored --fit --turntable 4 --frames 5 --output-dir again cube.3ds",
                  folder_.Path(), folder_.Path());
    ASSERT_EQ(more.status, 0) << more.err;
    EXPECT_TRUE(ReadFileText(Path("again/frame-00005.png")) == ReadFileText(Path("again/frame-00001.png")));

    // An animation holds the N frames.
    const RunResult animation = RunViewer("--size 64x64 --authored --fit --turntable 6 --animation spin.png cube.3ds",
                                          folder_.Path(), folder_.Path());
    ASSERT_EQ(animation.status, 0) << animation.err;
    const std::string apng = ReadFileText(Path("spin.png"));
    const size_t actl = apng.find("acTL");
    ASSERT_NE(actl, std::string::npos);
    EXPECT_EQ(uint8_t(apng[actl + 7]), 6);  // num_frames, big-endian
}

// --resolution is --size; -v is --verbose (the texture lookups and the view);
// --quiet keeps a missing texture's line to itself unless the run fails.
TEST_F(DisplayTest, AliasesAndMessages)
{
    ASSERT_EQ(Render("--fit --resolution 120,80").status, 0);
    const Counts sized = Count(Path("out.png"));
    EXPECT_EQ(sized.width, 120u);
    EXPECT_EQ(sized.height, 80u);

    WriteModel(model_, SceneFile({MaterialBlock("Red", 220, 30, 30,
                                                {b3ds::Ck(0xA200, {b3ds::Ck(0xA300, {b3ds::Str("gone.png")})})}),
                                  Object("Cube", CubeVertices(10), CubeFaces(), "Red")},
                                 {}));
    const RunResult plain = Render("--authored --fit");
    EXPECT_NE(plain.err.find("gone.png"), std::string::npos) << plain.err;
    for (const char* verbose : {"--verbose", "-v"}) {
        const RunResult run = Render(std::string("--authored --fit ") + verbose);
        EXPECT_EQ(run.status, 0);
        EXPECT_NE(run.err.find("texture 'gone.png': not found (tried"), std::string::npos) << run.err;
        EXPECT_NE(run.err.find("modelled, fitted view"), std::string::npos) << run.err;
    }
    const RunResult quiet = Render("--authored --fit --quiet");
    EXPECT_EQ(quiet.status, 0);
    EXPECT_EQ(quiet.err, "");
    const RunResult failed =
        RunViewer("--headless --quiet --output out.png missing.3ds", folder_.Path(), folder_.Path());
    EXPECT_EQ(failed.status, 1);
    EXPECT_NE(failed.err.find("missing.3ds"), std::string::npos) << failed.err;
}
