// --png-compression end to end: each PNG output's default (fast for --output and
// --output-dir, small for --thumbnail), the choice given on the command line, and
// the same pixels either way. The animation's frames are compared by a full APNG
// decoder in tests/scripts/apng_decode_test.py.
#include <gtest/gtest.h>
#include <stb_image.h>

#include <cstdint>
#include <filesystem>
#include <ostream>
#include <string>
#include <vector>

#include "tests/support/DemoRunTest.h"
#include "tests/support/Files.h"

namespace fs = std::filesystem;

namespace {

// The RGBA pixels of a PNG file, empty when it cannot be decoded.
std::vector<uint8_t> Pixels(const fs::path& path)
{
    int width = 0, height = 0, channels = 0;
    stbi_uc* pixels = stbi_load(path.c_str(), &width, &height, &channels, 4);
    if (pixels == nullptr) return {};
    std::vector<uint8_t> rgba(pixels, pixels + size_t(width) * height * 4);
    stbi_image_free(pixels);
    return rgba;
}

struct OutputCase {
    const char* name;
    const char* command;  // %s: the option, or nothing; OUT: the file (or folder)
    const char* file;     // what is read back, under OUT's folder
    bool smallByDefault;
};

void PrintTo(const OutputCase& c, std::ostream* out) { *out << c.name; }

class AppPngCompression : public DemoRunTest, public ::testing::WithParamInterface<OutputCase> {};

std::string Command(const OutputCase& c, const std::string& option, const fs::path& out)
{
    std::string command = c.command;
    command.replace(command.find("%s"), 2, option);
    command.replace(command.find("OUT"), 3, out.string());
    return command;
}

TEST_P(AppPngCompression, TheDefaultTheChoiceAndTheSamePixels)
{
    const OutputCase& c = GetParam();
    std::vector<uint8_t> bytes[3];  // default, fast, small
    std::vector<uint8_t> pixels[3];
    const char* options[3] = {"", "--png-compression fast", "--png-compression=small"};
    for (int i = 0; i < 3; ++i) {
        const fs::path out = work / std::to_string(i);
        fs::create_directories(out);
        const RunResult run = Program(Command(c, options[i], out / "o.png"));
        ASSERT_EQ(run.status, 0) << options[i] << ": " << run.err;
        bytes[i] = ReadFileBytes(out / c.file);
        pixels[i] = Pixels(out / c.file);
        ASSERT_FALSE(pixels[i].empty()) << options[i];
    }
    EXPECT_EQ(bytes[0], bytes[c.smallByDefault ? 2 : 1])
        << "the default is not " << (c.smallByDefault ? "small" : "fast");
    EXPECT_LT(bytes[2].size(), bytes[1].size());
    EXPECT_EQ(pixels[1], pixels[2]) << "fast and small decode to different pixels";
}

INSTANTIATE_TEST_SUITE_P(
    Outputs, AppPngCompression,
    ::testing::Values(OutputCase{"Output", "--headless --frames 3 %s --output OUT demo.3ds", "o.png", false},
                      OutputCase{"OutputDir", "--headless --frames 2 %s --output-dir OUT.d demo.3ds",
                                 "o.png.d/frame-00002.png", false},
                      OutputCase{"Thumbnail", "%s --thumbnail 128 demo.3ds OUT", "o.png", true}),
    [](const ::testing::TestParamInfo<OutputCase>& info) { return std::string(info.param.name); });

}  // namespace
