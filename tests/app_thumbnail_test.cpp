// --thumbnail end to end: the fitted first frame at SIZE x SIZE with alpha 0 where
// no triangle was drawn, the sizes and command lines it takes and refuses.
#include <gtest/gtest.h>

#include <stb_image.h>
#include <algorithm>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/Builder3ds.h"
#include "tests/support/DemoRunTest.h"
#include "tests/support/ProgramRun.h"
#include "tests/support/TestPaths.h"

namespace fs = std::filesystem;

namespace {

struct Picture {
    int width = 0, height = 0, channels = 0;  // channels as the file has them
    std::vector<uint8_t> rgba;
};

bool Load(const fs::path& path, Picture* picture)
{
    stbi_uc* pixels = stbi_load(path.c_str(), &picture->width, &picture->height, &picture->channels, 4);
    if (pixels == nullptr) return false;
    picture->rgba.assign(pixels, pixels + size_t(picture->width) * picture->height * 4);
    stbi_image_free(pixels);
    return true;
}

class AppThumbnail : public DemoRunTest {};

// Counts a thumbnail's pixels: alpha is 0 or 255 alone, and a pixel of alpha 0 keeps
// the frame's clear colour.
void CountCoverage(const Picture& thumb, size_t* drawn, size_t* clear)
{
    *drawn = *clear = 0;
    for (size_t i = 0; i < thumb.rgba.size(); i += 4) {
        const uint8_t alpha = thumb.rgba[i + 3];
        ASSERT_TRUE(alpha == 0 || alpha == 255) << int(alpha);
        const uint32_t rgb = uint32_t(thumb.rgba[i]) << 16 | uint32_t(thumb.rgba[i + 1]) << 8 | thumb.rgba[i + 2];
        if (alpha == 255) {
            ++*drawn;
        } else {
            ++*clear;
            ASSERT_EQ(rgb, 0xC8C800u) << "pixel " << i / 4;
        }
    }
}

// A model that does not move: the thumbnail is its frame in the authored mode,
// fitted, with alpha 255 where a triangle was drawn and 0 elsewhere.
TEST_F(AppThumbnail, TheFittedFirstFrameOnATransparentBackground)
{
    using namespace b3ds;
    const Bytes quad = Ck(
        0x4000, {Str("quad"),
                 Ck(0x4100, {Ck(0x4110, {U16(4), F32(-10), F32(-10), F32(0), F32(10), F32(-10), F32(0), F32(10),
                                         F32(10), F32(0), F32(-10), F32(10), F32(0)}),
                             Ck(0x4120, {U16(2), U16(0), U16(1), U16(2), U16(0), U16(0), U16(2), U16(3), U16(0)})})});
    const std::string model = (work / "still.3ds").string();
    const Bytes file = MeshFile({quad});
    std::FILE* out = std::fopen(model.c_str(), "wb");
    ASSERT_NE(out, nullptr);
    std::fwrite(file.data(), 1, file.size(), out);
    std::fclose(out);
    const fs::path thumbnail = work / "thumb.png", fitted = work / "fitted.png";
    ASSERT_EQ(Program("--thumbnail 128 " + Quote(model) + " " + Quote(thumbnail)).status, 0);
    ASSERT_EQ(
        Program("--authored --headless --fit --size 128x128 --frames 1 --output " + Quote(fitted) + " " + Quote(model))
            .status,
        0);
    Picture thumb, frame;
    ASSERT_TRUE(Load(thumbnail, &thumb));
    ASSERT_TRUE(Load(fitted, &frame));
    EXPECT_EQ(thumb.width, 128);
    EXPECT_EQ(thumb.height, 128);
    EXPECT_EQ(thumb.channels, 4);  // RGBA in the file
    size_t drawn = 0, clear = 0;
    CountCoverage(thumb, &drawn, &clear);
    EXPECT_GT(drawn, 0u);
    EXPECT_GT(clear, 0u);
    for (size_t i = 0; i < thumb.rgba.size(); i += 4) {
        const uint32_t frameRgb = uint32_t(frame.rgba[i]) << 16 | uint32_t(frame.rgba[i + 1]) << 8 | frame.rgba[i + 2];
        const uint32_t thumbRgb = uint32_t(thumb.rgba[i]) << 16 | uint32_t(thumb.rgba[i + 1]) << 8 | thumb.rgba[i + 2];
        ASSERT_EQ(thumbRgb, frameRgb) << "pixel " << i / 4;  // under alpha 0 both are the clear colour
    }
}

// The demo's backdrop fills the middle of its classic thumbnail; the corners are background.
TEST_F(AppThumbnail, TheDemoOnATransparentBackground)
{
    const fs::path thumbnail = work / "demo.png";
    ASSERT_EQ(Program("--classic --thumbnail 128 demo.3ds " + Quote(thumbnail)).status, 0);
    Picture thumb;
    ASSERT_TRUE(Load(thumbnail, &thumb));
    size_t drawn = 0, clear = 0;
    CountCoverage(thumb, &drawn, &clear);
    EXPECT_GT(drawn, thumb.rgba.size() / 4 / 3);
    EXPECT_GT(clear, 0u);
    EXPECT_EQ(thumb.rgba[3], 0);
    EXPECT_EQ(thumb.rgba[thumb.rgba.size() - 1], 0);
}

// The modelled view's thumbnail of the demo: seen from three quarters, it covers at
// least 3 % of the square with a box of at least a quarter of its side both ways.
TEST_F(AppThumbnail, TheModelledThumbnailFramesTheDemo)
{
    const fs::path thumbnail = work / "modelled.png";
    ASSERT_EQ(Program("--thumbnail 128 demo.3ds " + Quote(thumbnail)).status, 0);
    Picture thumb;
    ASSERT_TRUE(Load(thumbnail, &thumb));
    int left = thumb.width, top = thumb.height, right = 0, bottom = 0;
    size_t drawn = 0;
    for (int y = 0; y < thumb.height; ++y) {
        for (int x = 0; x < thumb.width; ++x) {
            if (thumb.rgba[(size_t(y) * thumb.width + x) * 4 + 3] == 0) continue;
            ++drawn;
            left = std::min(left, x), top = std::min(top, y), right = std::max(right, x + 1);
            bottom = std::max(bottom, y + 1);
        }
    }
    EXPECT_GE(drawn, size_t(thumb.width) * thumb.height * 3 / 100);
    EXPECT_GE(right - left, thumb.width / 4);
    EXPECT_GE(bottom - top, thumb.height / 4);
    // Not the classic thumbnail.
    const fs::path classic = work / "classic.png";
    ASSERT_EQ(Program("--classic --thumbnail 128 demo.3ds " + Quote(classic)).status, 0);
    EXPECT_NE(ReadFileBytes(thumbnail), ReadFileBytes(classic));
}

TEST_F(AppThumbnail, SidesFromSixteenTo1024)
{
    for (const int size : {16, 1024}) {
        SCOPED_TRACE(size);
        const fs::path out = work / ("t" + std::to_string(size) + ".png");
        const RunResult run = Program("--thumbnail " + std::to_string(size) + " demo.3ds " + Quote(out));
        ASSERT_EQ(run.status, 0) << run.err;
        EXPECT_EQ(run.err, "");
        Picture picture;
        ASSERT_TRUE(Load(out, &picture));
        EXPECT_EQ(picture.width, size);
        EXPECT_EQ(picture.height, size);
    }
}

TEST_F(AppThumbnail, BadCommandLinesAreUsageErrorsAndWriteNothing)
{
    const struct {
        const char* arguments;
        const char* reasonPart;
    } cases[] = {
        {"--thumbnail 15 demo.3ds t.png", "not a size from 16 to 1024"},
        {"--thumbnail 1025 demo.3ds t.png", "not a size from 16 to 1024"},
        {"--thumbnail 0 demo.3ds t.png", "not a size from 16 to 1024"},
        {"--thumbnail big demo.3ds t.png", "not a size from 16 to 1024"},
        {"--thumbnail 64 demo.3ds", "needs MODEL and OUTPUT.png"},
        {"--thumbnail 64", "needs MODEL and OUTPUT.png"},
        {"--thumbnail 64 demo.3ds t.png more.png", "more than one model"},
        {"--thumbnail 64 --size 10x10 demo.3ds t.png", "takes no --frames, --size"},
        {"--thumbnail 64 --frames 3 demo.3ds t.png", "takes no --frames"},
        {"--thumbnail 64 --output o.png demo.3ds t.png", "takes no"},
        {"--thumbnail 64 --info demo.3ds t.png", "takes no"},
        {"demo.3ds t.png", "more than one model"},  // OUTPUT only with --thumbnail
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.arguments);
        const RunResult run = RunViewer(c.arguments, work, work / "scratch");
        EXPECT_EQ(run.status, 2);
        EXPECT_NE(run.err.find(c.reasonPart), std::string::npos) << run.err;
        EXPECT_NE(run.err.find("usage:"), std::string::npos) << run.err;
        EXPECT_FALSE(fs::exists(work / "t.png"));
        EXPECT_FALSE(fs::exists(work / "o.png"));
    }
}

}  // namespace
