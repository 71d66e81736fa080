// The PNG writer: frames of both formats read back through stb_image; failures reported.
#include <gtest/gtest.h>
#include <stb_image.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "image/Png.h"
#include "tests/support/DiagnosticsScope.h"

namespace fs = std::filesystem;

namespace {

class WritePngTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        dir_ = fs::temp_directory_path() / ("png_test_" + std::to_string(getpid()) + "_" +
                                            ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::create_directories(dir_);
    }
    void TearDown() override
    {
        std::error_code ec;
        fs::remove_all(dir_, ec);
    }
    // Reads the PNG back as RGB rows, checking it holds three channels.
    std::vector<uint8_t> ReadBack(const std::string& path, int width, int height)
    {
        int w = 0, h = 0, channels = 0;
        stbi_uc* data = stbi_load(path.c_str(), &w, &h, &channels, 0);
        EXPECT_NE(data, nullptr) << stbi_failure_reason();
        if (!data) return {};
        EXPECT_EQ(w, width);
        EXPECT_EQ(h, height);
        EXPECT_EQ(channels, 3);
        std::vector<uint8_t> rgb(data, data + size_t(w) * h * channels);
        stbi_image_free(data);
        return rgb;
    }
    DiagnosticsScope diagnostics_;
    fs::path dir_;
};

TEST_F(WritePngTest, X8R8G8B8FrameRoundTrips)
{
    // 3 x 2, pitch with padding; the X byte holds noise that must not matter.
    const uint32_t colours[6] = {0xAA112233, 0x00FF0000, 0x5500FF00, 0xFF0000FF, 0x12FFFFFF, 0x00000000};
    const uint32_t pitch = 3 * 4 + 8;
    std::vector<uint8_t> bits(pitch * 2, 0xEE);
    for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 3; ++x) std::memcpy(&bits[y * pitch + x * 4], &colours[y * 3 + x], 4);
    const FrameView frame{3, 2, pitch, 32, bits.data()};
    const std::string path = (dir_ / "frame32.png").string();
    ASSERT_TRUE(WritePng(frame, path));
    EXPECT_EQ(ReadBack(path, 3, 2),
              (std::vector<uint8_t>{0x11, 0x22, 0x33, 0xFF, 0, 0, 0, 0xFF, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF, 0, 0, 0}));
    EXPECT_TRUE(diagnostics_.Empty());
}

TEST_F(WritePngTest, R5G6B5FrameExpandsByBitReplication)
{
    // 2 x 2: red, green, blue and 0x8410 (16, 32, 16 -> 132, 130, 132).
    const uint16_t colours[4] = {0xF800, 0x07E0, 0x001F, 0x8410};
    const uint32_t pitch = 2 * 2 + 4;
    std::vector<uint8_t> bits(pitch * 2, 0x77);
    for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 2; ++x) std::memcpy(&bits[y * pitch + x * 2], &colours[y * 2 + x], 2);
    const FrameView frame{2, 2, pitch, 16, bits.data()};
    const std::string path = (dir_ / "frame16.png").string();
    ASSERT_TRUE(WritePng(frame, path));
    EXPECT_EQ(ReadBack(path, 2, 2), (std::vector<uint8_t>{255, 0, 0, 0, 255, 0, 0, 0, 255, 132, 130, 132}));
}

TEST_F(WritePngTest, FailuresReturnFalseWithOneLine)
{
    std::vector<uint8_t> bits(64, 0);
    struct Case {
        const char* name;
        FrameView frame;
        std::string path;
        const char* reason;
    };
    const std::string ok = (dir_ / "x.png").string();
    const Case cases[] = {
        {"folder missing", FrameView{2, 2, 8, 32, bits.data()}, (dir_ / "no" / "x.png").string(), "No such file"},
        {"path is a folder", FrameView{2, 2, 8, 32, bits.data()}, dir_.string(), "Is a directory"},
        {"24-bit frame", FrameView{2, 2, 8, 24, bits.data()}, ok, "24 bits per pixel"},
        {"no pixels", FrameView{2, 2, 8, 32, nullptr}, ok, "malformed frame"},
        {"pitch shorter than a row", FrameView{4, 2, 8, 32, bits.data()}, ok, "malformed frame"},
        {"zero width", FrameView{0, 2, 8, 32, bits.data()}, ok, "malformed frame"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        diagnostics_.Clear();
        EXPECT_FALSE(WritePng(c.frame, c.path));
        const std::vector<std::string> lines = diagnostics_.Lines();
        ASSERT_EQ(lines.size(), 1u);
        EXPECT_EQ(lines[0].rfind("cannot write PNG '" + c.path + "': ", 0), 0u) << lines[0];
        EXPECT_NE(lines[0].find(c.reason), std::string::npos) << lines[0];
    }
    EXPECT_FALSE(fs::exists(ok));
}

TEST_F(WritePngTest, AFullDiskIsAFailure)
{
    if (!fs::exists("/dev/full")) GTEST_SKIP() << "no /dev/full";
    std::vector<uint8_t> bits(2 * 2 * 4, 0);
    EXPECT_FALSE(WritePng(FrameView{2, 2, 8, 32, bits.data()}, "/dev/full"));
    const std::vector<std::string> lines = diagnostics_.Lines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(lines[0].find("No space left"), std::string::npos) << lines[0];
}

}  // namespace
