// The PNG writer read back, with either compression: every chunk's CRC and the
// zlib checksum hold, and frames of both formats, among them pictures that
// exercise the matcher (runs longer than one match, repeats at the far end of the
// window, noise that never matches, odd sizes) and the small compression's forms
// (indexed up to 256 opaque colours, else RGB; RGBA with alpha), decode to exactly
// the frame's pixels, by stb_image and by libpng.
#include <gtest/gtest.h>
#include <stb_image.h>

#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <tuple>
#include <vector>

#include "image/Image.h"
#include "image/PngEncode.h"
#include "tests/support/DiagnosticsScope.h"
#include "tests/support/Files.h"
#include "tests/support/TempFolder.h"

namespace fs = std::filesystem;

namespace {

uint32_t BitwiseCrc(const uint8_t* data, size_t size)
{
    uint32_t c = 0xFFFFFFFFu;
    for (size_t i = 0; i < size; ++i) {
        c ^= data[i];
        for (int k = 0; k < 8; ++k) c = (c >> 1) ^ (0xEDB88320u & (0u - (c & 1u)));
    }
    return ~c;
}

uint32_t BigEndian(const uint8_t* p)
{
    return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | p[3];
}

struct Picture {
    const char* name;
    uint32_t width, height, bitsPerPixel;
    std::function<uint32_t(uint32_t x, uint32_t y)> pixel;  // the stored word
    // The decoded RGB (RGBA) bytes, when spelled out; PicturePixel's colours are expected in any case.
    std::vector<uint8_t> rgb = {};
    bool alpha = false;  // A8R8G8B8 words: written as RGBA
    // The colour type small compression writes (fast: RGB, or RGBA with alpha).
    int smallColourType = 0;
};

constexpr int RGB = 2, INDEXED = 3, RGBA = 6;

uint32_t Noise(uint32_t x, uint32_t y)
{
    uint32_t h = x * 0x9E3779B1u ^ (y + 0x7F4A7C15u) * 0x85EBCA77u;
    h ^= h >> 15;
    h *= 0x2C1B3C6Du;
    h ^= h >> 12;
    return h;
}

// The stored words given row by row.
std::function<uint32_t(uint32_t x, uint32_t y)> Words(std::vector<uint32_t> words, uint32_t width)
{
    return [words, width](uint32_t x, uint32_t y) { return words[size_t(y) * width + x]; };
}

class PngEncodeTest : public ::testing::TestWithParam<std::tuple<Picture, PngCompression>> {
protected:
    DiagnosticsScope diagnostics_;
    TempFolder dir_;
};

TEST_P(PngEncodeTest, ChecksumsHoldAndPixelsComeBackExactly)
{
    const auto& [picture, compression] = GetParam();
    const uint32_t pitch = picture.width * (picture.bitsPerPixel / 8) + 12;  // rows with padding
    std::vector<uint8_t> bits(size_t(pitch) * picture.height, 0xEE);
    for (uint32_t y = 0; y < picture.height; ++y) {
        for (uint32_t x = 0; x < picture.width; ++x) {
            const uint32_t word = picture.pixel(x, y);
            if (picture.bitsPerPixel == 32) {
                std::memcpy(&bits[size_t(y) * pitch + 4 * x], &word, 4);
            } else {
                const uint16_t half = uint16_t(word);
                std::memcpy(&bits[size_t(y) * pitch + 2 * x], &half, 2);
            }
        }
    }
    const PictureView frame{picture.width, picture.height, pitch, picture.bitsPerPixel, bits.data(), picture.alpha};
    const int channels = picture.alpha ? 4 : 3;
    const std::string path = (dir_.Path() / "picture.png").string();
    ASSERT_TRUE(WritePng(frame, path, compression));
    EXPECT_TRUE(diagnostics_.Empty());

    const std::vector<uint8_t> file = ReadFileBytes(path);
    ASSERT_GT(file.size(), 8u);
    std::vector<uint8_t> stream;
    std::vector<std::string> types;
    for (size_t at = 8; at + 12 <= file.size();) {
        const uint32_t length = BigEndian(&file[at]);
        ASSERT_LE(at + 12 + length, file.size());
        types.emplace_back(reinterpret_cast<const char*>(&file[at + 4]), 4);
        EXPECT_EQ(BitwiseCrc(&file[at + 4], length + 4), BigEndian(&file[at + 8 + length])) << types.back();
        if (types.back() == "IDAT") stream.insert(stream.end(), &file[at + 8], &file[at + 8 + length]);
        at += 12 + length;
    }
    ASSERT_GE(types.size(), 3u);
    EXPECT_EQ(types.front(), "IHDR");
    EXPECT_EQ(types.back(), "IEND");
    const int colourType = file[8 + 8 + 9];
    if (compression == PngCompression::Fast) {
        EXPECT_EQ(colourType, picture.alpha ? RGBA : RGB);
    } else if (picture.smallColourType != 0) {
        EXPECT_EQ(colourType, picture.smallColourType);
    }
    const int samples = colourType == INDEXED ? 1 : colourType == RGBA ? 4 : 3;

    // The zlib header and the Adler-32 of the inflated scanlines.
    ASSERT_GE(stream.size(), 6u);
    EXPECT_EQ((stream[0] << 8 | stream[1]) % 31, 0);
    EXPECT_EQ(stream[0] & 0x0F, 8);
    int inflatedSize = 0;
    char* inflated =
        stbi_zlib_decode_malloc(reinterpret_cast<const char*>(stream.data()), int(stream.size()), &inflatedSize);
    ASSERT_NE(inflated, nullptr) << stbi_failure_reason();
    ASSERT_EQ(size_t(inflatedSize), (size_t(picture.width) * samples + 1) * picture.height);
    uint32_t a = 1, b = 0;
    for (int i = 0; i < inflatedSize; ++i) {
        a = (a + uint8_t(inflated[i])) % 65521;
        b = (b + a) % 65521;
    }
    std::free(inflated);
    EXPECT_EQ(BigEndian(&stream[stream.size() - 4]), (b << 16) | a);

    int w = 0, h = 0, fileChannels = 0;
    stbi_uc* rgb = stbi_load(path.c_str(), &w, &h, &fileChannels, channels);
    ASSERT_NE(rgb, nullptr) << stbi_failure_reason();
    ASSERT_EQ(uint32_t(w), picture.width);
    ASSERT_EQ(uint32_t(h), picture.height);
    if (compression == PngCompression::Fast) {
        EXPECT_EQ(fileChannels, channels);
    }
    if (!picture.rgb.empty()) {
        EXPECT_EQ(std::vector<uint8_t>(rgb, rgb + size_t(w) * h * channels), picture.rgb);
    }
    size_t wrong = 0;
    for (uint32_t y = 0; y < picture.height; ++y) {
        for (uint32_t x = 0; x < picture.width; ++x) {
            const uint32_t expected = PicturePixel(frame, x, y);
            const stbi_uc* p = rgb + (size_t(y) * picture.width + x) * channels;
            if ((uint32_t(p[0]) << 16 | uint32_t(p[1]) << 8 | p[2]) != expected) ++wrong;
            if (picture.alpha && p[3] != picture.pixel(x, y) >> 24) ++wrong;
        }
    }
    stbi_image_free(rgb);
    EXPECT_EQ(wrong, 0u);

    // libpng, through the program's own reader (which takes texture sizes only):
    // 0xAARRGGBB, opaque without alpha.
    if (picture.width > MAX_TEXTURE_SIDE) return;
    Image image;
    std::string error;
    ASSERT_TRUE(DecodeImageFile(file.data(), file.size(), &image, &error)) << error;
    ASSERT_EQ(image.width, picture.width);
    ASSERT_EQ(image.height, picture.height);
    wrong = 0;
    for (uint32_t y = 0; y < picture.height; ++y) {
        for (uint32_t x = 0; x < picture.width; ++x) {
            const uint32_t alpha = picture.alpha ? picture.pixel(x, y) >> 24 : 0xFF;
            if (image.pixels[size_t(y) * picture.width + x] != (alpha << 24 | PicturePixel(frame, x, y))) ++wrong;
        }
    }
    EXPECT_EQ(wrong, 0u) << "as libpng decodes it";
}

// Noise of more than 256 colours, opaque.
uint32_t OpaqueNoise(uint32_t x, uint32_t y) { return 0xFF000000u | Noise(x, y); }

INSTANTIATE_TEST_SUITE_P(
    Pictures, PngEncodeTest,
    ::testing::Combine(
        ::testing::Values(
            Picture{"OnePixel", 1, 1, 32, [](uint32_t, uint32_t) { return 0x00123456u; }},
            // The X byte holds noise that must not matter.
            Picture{"X8R8G8B8",
                    3,
                    2,
                    32,
                    Words({0xAA112233, 0x00FF0000, 0x5500FF00, 0xFF0000FF, 0x12FFFFFF, 0}, 3),
                    {0x11, 0x22, 0x33, 0xFF, 0, 0, 0, 0xFF, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF, 0, 0, 0}},
            // Red, green, blue and 0x8410 (16, 32, 16), expanded by bit replication.
            Picture{"R5G6B5ExpandsByBitReplication",
                    2,
                    2,
                    16,
                    Words({0xF800, 0x07E0, 0x001F, 0x8410}, 2),
                    {255, 0, 0, 0, 255, 0, 0, 0, 255, 132, 130, 132}},
            Picture{"FlatRowsLongerThanAMatch", 700, 9, 32, [](uint32_t, uint32_t) { return 0xFFC8C800u; }},
            Picture{"Noise", 97, 31, 32, [](uint32_t x, uint32_t y) { return Noise(x, y); }},
            Picture{"GradientsAndBands", 256, 64, 32,
                    [](uint32_t x, uint32_t y) { return (x << 16) | ((y * 4) << 8) | ((x / 7) & 1 ? 0xFF : 0x00); }},
            // A random row repeated: matches at the distance of one row, 30 KiB back.
            Picture{"RepeatsNearTheWindowEnd", 10240, 4, 32, [](uint32_t x, uint32_t) { return Noise(x, 0); }},
            // Repeats beyond the window must not be referenced.
            Picture{"RepeatsBeyondTheWindow", 11000, 3, 32, [](uint32_t x, uint32_t) { return Noise(x, 1); }},
            Picture{"PatchesOfNoiseOnFlat", 320, 200, 32,
                    [](uint32_t x, uint32_t y) { return ((x / 40 + y / 25) % 3 == 0) ? Noise(x, y) : 0x00406080u; }},
            Picture{"Sixteen", 33, 17, 16, [](uint32_t x, uint32_t y) { return Noise(x, y) & 0xFFFFu; }},
            // With alpha the top byte is kept: RGBA rows, their sub filter one 4-byte pixel back.
            Picture{"A8R8G8B8KeepsItsAlpha",
                    3,
                    1,
                    32,
                    Words({0x00C8C800, 0xFF102030, 0x80FFFFFF}, 3),
                    {0xC8, 0xC8, 0x00, 0x00, 0x10, 0x20, 0x30, 0xFF, 0xFF, 0xFF, 0xFF, 0x80},
                    true},
            Picture{"AlphaNoise", 97, 31, 32, [](uint32_t x, uint32_t y) { return Noise(x, y); }, {}, true},
            Picture{"CoverageOnFlat",
                    300,
                    40,
                    32,
                    [](uint32_t x, uint32_t y) { return (x + y) % 50 < 20 ? 0xFF336699u : 0x00C8C800u; },
                    {},
                    true,
                    RGBA},
            // Small compression's forms: an opaque picture indexed up to 256 colours, else
            // RGB; one with alpha RGBA, however few its colours.
            Picture{"FiveColoursIndexed", 40, 30, 32,
                    [](uint32_t x, uint32_t y) { return 0x00102030u * ((x / 8 + y) % 5); }, {}, false, INDEXED},
            Picture{"FewColoursAndAlphasRgba", 40, 30, 32,
                    [](uint32_t x, uint32_t y) {
                        const uint32_t alphas[4] = {0, 0x80, 0xFF, 0x01};
                        return alphas[(x + y) % 4] << 24 | (x % 3) * 0x405060u;  // clear pixels of three colours
                    },
                    {}, true, RGBA},
            Picture{"Exactly256ColoursIndexed", 256, 3, 32, [](uint32_t x, uint32_t) { return x * 0x010101u; }, {},
                    false, INDEXED},
            Picture{"Colours257NotIndexed", 257, 3, 32,
                    [](uint32_t x, uint32_t) { return x == 256 ? 0x123456u : x * 0x010101u; }, {}, false, RGB},
            Picture{"SixteenFewColoursIndexed", 33, 17, 16, [](uint32_t x, uint32_t) { return x % 7 * 0x0841u; }, {},
                    false, INDEXED},
            Picture{"OpaqueNoiseWithAlphaRgba", 97, 31, 32, OpaqueNoise, {}, true, RGBA}),
        ::testing::Values(PngCompression::Fast, PngCompression::Small)),
    [](const ::testing::TestParamInfo<std::tuple<Picture, PngCompression>>& info) {
        return std::string(std::get<0>(info.param).name) +
               (std::get<1>(info.param) == PngCompression::Small ? "Small" : "Fast");
    });

}  // namespace
