// The PNG writer's failures: false, one line naming the file and why, and no file left.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "image/PngEncode.h"
#include "tests/support/DiagnosticsScope.h"
#include "tests/support/TempFolder.h"

namespace fs = std::filesystem;

namespace {

class WritePngTest : public ::testing::Test {
protected:
    DiagnosticsScope diagnostics_;
    TempFolder dir_;
};

TEST_F(WritePngTest, FailuresReturnFalseWithOneLine)
{
    std::vector<uint8_t> bits(64, 0);
    struct Case {
        const char* name;
        PictureView frame;
        std::string path;
        const char* reason;
    };
    const std::string ok = (dir_.Path() / "x.png").string();
    const Case cases[] = {
        {"folder missing", PictureView{2, 2, 8, 32, bits.data()}, (dir_.Path() / "no" / "x.png").string(),
         "No such file"},
        {"path is a folder", PictureView{2, 2, 8, 32, bits.data()}, dir_.Path().string(), "Is a directory"},
        {"24-bit frame", PictureView{2, 2, 8, 24, bits.data()}, ok, "24 bits per pixel"},
        {"no pixels", PictureView{2, 2, 8, 32, nullptr}, ok, "malformed frame"},
        {"pitch shorter than a row", PictureView{4, 2, 8, 32, bits.data()}, ok, "malformed frame"},
        {"zero width", PictureView{0, 2, 8, 32, bits.data()}, ok, "malformed frame"},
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
    EXPECT_FALSE(WritePng(PictureView{2, 2, 8, 32, bits.data()}, "/dev/full"));
    const std::vector<std::string> lines = diagnostics_.Lines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(lines[0].find("No space left"), std::string::npos) << lines[0];
    EXPECT_TRUE(fs::is_character_file("/dev/full"));  // written into, not replaced by a file
}

// An animation that fails leaves no file and no temporary: a frame of another size
// or format than the first, a finish without frames, a writer dropped unfinished.
TEST_F(WritePngTest, AFailedAnimationLeavesNothing)
{
    std::vector<uint8_t> bits(8 * 8 * 4, 0x40);
    const PictureView small{4, 4, 16, 32, bits.data()}, large{8, 8, 32, 32, bits.data()};
    PictureView alpha = small;
    alpha.alpha = true;
    const struct {
        const char* name;
        PictureView second;
        const char* reason;
    } cases[] = {{"larger frame", large, "differs in size or format"},
                 {"frame with alpha", alpha, "differs in size or format"}};
    const std::string path = (dir_.Path() / "a.png").string();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        diagnostics_.Clear();
        ApngWriter writer;
        ASSERT_TRUE(writer.Open(path));
        ASSERT_TRUE(writer.AddFrame(small, 40));
        EXPECT_FALSE(writer.AddFrame(c.second, 40));
        EXPECT_FALSE(writer.AddFrame(small, 40));  // failed once, failed for good
        EXPECT_FALSE(writer.Finish());
        const std::vector<std::string> lines = diagnostics_.Lines();
        ASSERT_EQ(lines.size(), 1u);
        EXPECT_NE(lines[0].find(c.reason), std::string::npos) << lines[0];
        EXPECT_TRUE(fs::is_empty(dir_.Path()));
    }
    {
        diagnostics_.Clear();
        ApngWriter writer;
        ASSERT_TRUE(writer.Open(path));
        EXPECT_FALSE(writer.Finish());
        EXPECT_EQ(diagnostics_.Lines().size(), 1u);
    }
    {
        ApngWriter writer;
        ASSERT_TRUE(writer.Open(path));
        ASSERT_TRUE(writer.AddFrame(small, 40));
    }
    EXPECT_TRUE(fs::is_empty(dir_.Path()));
    ApngWriter writer;
    ASSERT_TRUE(writer.Open(path));
    ASSERT_TRUE(writer.AddFrame(small, 40));
    ASSERT_TRUE(writer.AddFrame(small, 40));
    ASSERT_TRUE(writer.Finish());
    EXPECT_EQ(writer.Frames(), 2u);
    EXPECT_FALSE(writer.AddFrame(small, 40));  // nothing is added after the finish
    EXPECT_EQ(std::vector<fs::path>(fs::directory_iterator(dir_.Path()), fs::directory_iterator()),
              std::vector<fs::path>{path});
}

}  // namespace
