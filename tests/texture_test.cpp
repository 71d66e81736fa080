// Texture files: exact pixels of every format, damaged and hostile files, and the
// device texture LoadTextureFile makes.
#include <gtest/gtest.h>
#include <stb_image.h>
#include <stb_image_write.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "d3d8/TextureFile.h"
#include "image/Image.h"
#include "tests/support/DiagnosticsScope.h"
#include "tests/support/Files.h"
#include "tests/support/TempFolder.h"
#include "tests/support/TestPaths.h"

namespace fs = std::filesystem;

namespace {

using Bytes = std::vector<uint8_t>;

void Put32(Bytes& b, size_t at, uint32_t v)
{
    for (int i = 0; i < 4; ++i) b[at + i] = uint8_t(v >> (8 * i));
}

// A DDS file: magic, 124-byte header, then the payload.
struct DdsFormat {
    uint32_t flags = 0x4;  // four-character code
    const char* fourCC = "DXT1";
    uint32_t bitCount = 0;
    uint32_t masks[4] = {0, 0, 0, 0};  // r, g, b, a
};

Bytes DdsFile(uint32_t width, uint32_t height, const DdsFormat& format, const Bytes& payload)
{
    Bytes b(128, 0);
    std::memcpy(b.data(), "DDS ", 4);
    Put32(b, 4, 124);
    Put32(b, 8, 0x1007);  // caps, height, width, pixel format
    Put32(b, 12, height);
    Put32(b, 16, width);
    Put32(b, 76, 32);
    Put32(b, 80, format.flags);
    if (format.flags & 0x4) std::memcpy(&b[84], format.fourCC, 4);
    Put32(b, 88, format.bitCount);
    for (int i = 0; i < 4; ++i) Put32(b, 92 + 4 * i, format.masks[i]);
    Put32(b, 108, 0x1000);
    b.insert(b.end(), payload.begin(), payload.end());
    return b;
}

DdsFormat FourCC(const char* code)
{
    DdsFormat f;
    f.fourCC = code;
    return f;
}

Image MustDecode(const Bytes& bytes)
{
    Image image;
    std::string error;
    EXPECT_TRUE(DecodeImageFile(bytes.data(), bytes.size(), &image, &error)) << error;
    return image;
}

std::string DecodeError(const Bytes& bytes)
{
    Image image;
    std::string error;
    EXPECT_FALSE(DecodeImageFile(bytes.data(), bytes.size(), &image, &error));
    EXPECT_TRUE(image.pixels.empty());
    EXPECT_EQ(image.width, 0u);
    return error;
}

// Alpha nibbles 0..15 for pixels 0..15.
const Bytes kAlphaRamp = {0x10, 0x32, 0x54, 0x76, 0x98, 0xBA, 0xDC, 0xFE};
// Three-bit alpha indices 0..7 for pixels 0..7 and again for 8..15.
const Bytes kAlphaIndexRamp = {0x88, 0xC6, 0xFA, 0x88, 0xC6, 0xFA};

Bytes Concat(std::initializer_list<Bytes> parts)
{
    Bytes out;
    for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

std::vector<uint32_t> Repeat4(uint32_t a, uint32_t b, uint32_t c, uint32_t d)
{
    std::vector<uint32_t> out;
    for (int row = 0; row < 4; ++row) out.insert(out.end(), {a, b, c, d});
    return out;
}

std::vector<uint32_t> WithAlpha(const std::vector<uint32_t>& alphas, uint32_t rgb)
{
    std::vector<uint32_t> out;
    for (uint32_t a : alphas) out.push_back((a << 24) | rgb);
    return out;
}

struct BlockCase {
    const char* name;
    const char* fourCC;
    Bytes block;
    std::vector<uint32_t> pixels;  // the 16 texels of the 4x4 image, rows top to bottom
};

TEST(DdsBlocks, DecodeToExactColours)
{
    // Red 0xF800 and blue 0x001F; indices 0,1,2,3 along every row.
    const Bytes redBlue = {0x00, 0xF8, 0x1F, 0x00, 0xE4, 0xE4, 0xE4, 0xE4};
    const Bytes blueRed = {0x1F, 0x00, 0x00, 0xF8, 0xE4, 0xE4, 0xE4, 0xE4};
    // White and 0x0841 (8, 8, 8): thirds and the half fall between integers.
    const Bytes whiteDark = {0xFF, 0xFF, 0x41, 0x08, 0xE4, 0xE4, 0xE4, 0xE4};
    const Bytes darkWhite = {0x41, 0x08, 0xFF, 0xFF, 0xE4, 0xE4, 0xE4, 0xE4};
    // Black and white end points (c0 < c1), every index 2: one third of white.
    const Bytes grey = {0x00, 0x00, 0xFF, 0xFF, 0xAA, 0xAA, 0xAA, 0xAA};
    std::vector<uint32_t> ramp17, ramp7, ramp5;
    for (uint32_t i = 0; i < 16; ++i) ramp17.push_back(i * 17);
    const uint32_t sevenths[8] = {255, 0, 219, 182, 146, 109, 73, 36};
    const uint32_t fifths[8] = {0, 255, 51, 102, 153, 204, 0, 255};
    for (uint32_t i = 0; i < 16; ++i) ramp7.push_back(sevenths[i % 8]);
    for (uint32_t i = 0; i < 16; ++i) ramp5.push_back(fifths[i % 8]);

    const BlockCase cases[] = {
        {"DXT1 four colours, rounded thirds", "DXT1", redBlue, Repeat4(0xFFFF0000, 0xFF0000FF, 0xFFAA0055, 0xFF5500AA)},
        {"DXT1 c0 <= c1: half and transparent black", "DXT1", blueRed,
         Repeat4(0xFF0000FF, 0xFFFF0000, 0xFF800080, 0x00000000)},
        {"DXT1 thirds round to nearest", "DXT1", whiteDark, Repeat4(0xFFFFFFFF, 0xFF080808, 0xFFADADAD, 0xFF5A5A5A)},
        {"DXT1 half rounds up", "DXT1", darkWhite, Repeat4(0xFF080808, 0xFFFFFFFF, 0xFF848484, 0x00000000)},
        {"DXT3 explicit alpha, colour block always four colours", "DXT3", Concat({kAlphaRamp, grey}),
         WithAlpha(ramp17, 0x555555)},
        {"DXT5 a0 > a1: sevenths", "DXT5", Concat({{255, 0}, kAlphaIndexRamp, grey}), WithAlpha(ramp7, 0x555555)},
        {"DXT5 a0 <= a1: fifths, 0 and 255", "DXT5", Concat({{0, 255}, kAlphaIndexRamp, grey}),
         WithAlpha(ramp5, 0x555555)},
    };
    for (const BlockCase& c : cases) {
        SCOPED_TRACE(c.name);
        const Image image = MustDecode(DdsFile(4, 4, FourCC(c.fourCC), c.block));
        ASSERT_EQ(image.width, 4u);
        ASSERT_EQ(image.height, 4u);
        EXPECT_EQ(image.pixels, c.pixels);
    }
}

TEST(DdsBlocks, PremultipliedFormatsGiveStraightColour)
{
    // Colour 0x8410 (132, 130, 132 expanded) under alpha 0, 8*17 = 136 and 255.
    const Bytes colour = {0x10, 0x84, 0x10, 0x84, 0x00, 0x00, 0x00, 0x00};
    const Bytes alpha3 = {0x80, 0xF0, 0, 0, 0, 0, 0, 0};  // pixels 0: 0, 1: 8, 2: 0, 3: 15
    const Image dxt2 = MustDecode(DdsFile(4, 4, FourCC("DXT2"), Concat({alpha3, colour})));
    ASSERT_EQ(dxt2.pixels.size(), 16u);
    EXPECT_EQ(dxt2.pixels[0], 0x00000000u);
    EXPECT_EQ(dxt2.pixels[1], 0x88F8F4F8u);  // 132 * 255 / 136 rounded = 248; 130 -> 244
    EXPECT_EQ(dxt2.pixels[2], 0x00000000u);
    EXPECT_EQ(dxt2.pixels[3], 0xFF848284u);

    const Bytes alpha5 = {255, 136, 0x08, 0, 0, 0, 0, 0};  // pixel 0: a0, pixel 1: a1, rest a0
    const Image dxt4 = MustDecode(DdsFile(4, 4, FourCC("DXT4"), Concat({alpha5, colour})));
    ASSERT_EQ(dxt4.pixels.size(), 16u);
    EXPECT_EQ(dxt4.pixels[0], 0xFF848284u);
    EXPECT_EQ(dxt4.pixels[1], 0x88F8F4F8u);
}

TEST(DdsBlocks, SizesNotDivisibleByFourCropTheEdgeBlocks)
{
    // 5 x 3: two blocks side by side, white and red; the right block shows one column.
    const Bytes white = {0xFF, 0xFF, 0x00, 0x00, 0, 0, 0, 0};
    const Bytes red = {0x00, 0xF8, 0x00, 0x00, 0, 0, 0, 0};
    const Image image = MustDecode(DdsFile(5, 3, FourCC("DXT1"), Concat({white, red})));
    ASSERT_EQ(image.width, 5u);
    ASSERT_EQ(image.height, 3u);
    for (uint32_t y = 0; y < 3; ++y) {
        for (uint32_t x = 0; x < 5; ++x) {
            EXPECT_EQ(image.pixels[y * 5 + x], x < 4 ? 0xFFFFFFFFu : 0xFFFF0000u) << x << "," << y;
        }
    }
}

TEST(DdsUncompressed, MasksSelectTheChannels)
{
    struct Case {
        const char* name;
        uint32_t flags, bitCount;
        uint32_t masks[4];
        Bytes pixel;  // one pixel, little-endian
        uint32_t expected;
    };
    const Case cases[] = {
        {"A8R8G8B8", 0x41, 32, {0xFF0000, 0xFF00, 0xFF, 0xFF000000}, {0x33, 0x22, 0x11, 0x80}, 0x80112233},
        {"X8R8G8B8 has opaque alpha",
         0x40,
         32,
         {0xFF0000, 0xFF00, 0xFF, 0xFF000000},
         {0x33, 0x22, 0x11, 0x80},
         0xFF112233},
        {"A8B8G8R8", 0x41, 32, {0xFF, 0xFF00, 0xFF0000, 0xFF000000}, {0x11, 0x22, 0x33, 0x44}, 0x44112233},
        {"R8G8B8", 0x40, 24, {0xFF0000, 0xFF00, 0xFF, 0}, {0x33, 0x22, 0x11}, 0xFF112233},
        {"R5G6B5 scales to 0..255", 0x40, 16, {0xF800, 0x07E0, 0x001F, 0}, {0x1F, 0x84}, 0xFF8482FF},
        {"A1R5G5B5", 0x41, 16, {0x7C00, 0x03E0, 0x001F, 0x8000}, {0x00, 0xFC}, 0xFFFF0000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        DdsFormat format;
        format.flags = c.flags;
        format.bitCount = c.bitCount;
        std::memcpy(format.masks, c.masks, sizeof c.masks);
        // 3 x 2 pixels, all the same, rows packed.
        Bytes payload;
        for (int i = 0; i < 6; ++i) payload.insert(payload.end(), c.pixel.begin(), c.pixel.end());
        const Image image = MustDecode(DdsFile(3, 2, format, payload));
        EXPECT_EQ(image.width, 3u);
        EXPECT_EQ(image.height, 2u);
        EXPECT_EQ(image.pixels, std::vector<uint32_t>(6, c.expected));
    }
}

TEST(DdsUncompressed, RowsAreReadInOrder)
{
    DdsFormat format;
    format.flags = 0x40;
    format.bitCount = 24;
    format.masks[0] = 0xFF0000;
    format.masks[1] = 0xFF00;
    format.masks[2] = 0xFF;
    // 3 x 2: row 0 blue, green, red; row 1 white, black, grey (9-byte rows).
    const Bytes payload = {255, 0, 0, 0, 255, 0, 0, 0, 255, 255, 255, 255, 0, 0, 0, 128, 128, 128};
    const Image image = MustDecode(DdsFile(3, 2, format, payload));
    EXPECT_EQ(image.pixels,
              (std::vector<uint32_t>{0xFF0000FF, 0xFF00FF00, 0xFFFF0000, 0xFFFFFFFF, 0xFF000000, 0xFF808080}));
}

TEST(DdsDamaged, FailsWithAReason)
{
    const Bytes dxt1Block(8, 0);
    Bytes badHeaderSize = DdsFile(4, 4, FourCC("DXT1"), dxt1Block);
    Put32(badHeaderSize, 4, 1000);
    DdsFormat narrowMask;
    narrowMask.flags = 0x40;
    narrowMask.bitCount = 16;
    narrowMask.masks[0] = 0xFF0000;
    narrowMask.masks[1] = 0xFF00;
    narrowMask.masks[2] = 0xFF;
    DdsFormat rgb24 = narrowMask;
    rgb24.bitCount = 24;
    DdsFormat bits8 = rgb24;
    bits8.bitCount = 8;
    DdsFormat noFormat;
    noFormat.flags = 0;

    struct Case {
        const char* name;
        Bytes bytes;
        const char* reason;
    };
    const Case cases[] = {
        {"header cut short", Bytes{'D', 'D', 'S', ' ', 124, 0, 0, 0}, "truncated DDS header"},
        {"header size is not 124", badHeaderSize, "bad DDS header size"},
        {"zero width", DdsFile(0, 4, FourCC("DXT1"), dxt1Block), "zero image size"},
        {"zero height", DdsFile(4, 0, FourCC("DXT1"), dxt1Block), "zero image size"},
        {"huge dimensions", DdsFile(100000, 100000, FourCC("DXT1"), dxt1Block), "too large"},
        {"largest size with one block", DdsFile(MAX_TEXTURE_SIDE, MAX_TEXTURE_SIDE, FourCC("DXT1"), dxt1Block),
         "truncated DXT1 data"},
        {"declared size beyond the blocks", DdsFile(8, 4, FourCC("DXT1"), dxt1Block), "truncated DXT1 data"},
        {"DXT3 one byte short", DdsFile(4, 4, FourCC("DXT3"), Bytes(15, 0)), "truncated DXT3 data"},
        {"DXT5 one byte short", DdsFile(4, 4, FourCC("DXT5"), Bytes(15, 0)), "truncated DXT5 data"},
        {"no pixel data", DdsFile(4, 4, FourCC("DXT5"), {}), "truncated DXT5 data"},
        {"unknown four-character code", DdsFile(4, 4, FourCC("ATI2"), Bytes(16, 0)), "unsupported DDS format 'ATI2'"},
        {"extended header", DdsFile(4, 4, FourCC("DX10"), Bytes(64, 0)), "unsupported DDS format 'DX10'"},
        {"unprintable code", DdsFile(4, 4, FourCC("\x01\x02zz"), Bytes(16, 0)), "unsupported DDS format '??zz'"},
        {"rows cut short", DdsFile(3, 2, rgb24, Bytes(17, 0)), "truncated 24-bit RGB data"},
        {"mask wider than the pixel", DdsFile(1, 1, narrowMask, Bytes(2, 0)), "mask wider than the pixel"},
        {"8-bit pixels", DdsFile(1, 1, bits8, Bytes(1, 0)), "unsupported DDS bit count 8"},
        {"neither code nor RGB", DdsFile(1, 1, noFormat, Bytes(4, 0)), "unsupported DDS pixel format"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_NE(DecodeError(c.bytes).find(c.reason), std::string::npos) << DecodeError(c.bytes);
        Image image;
        std::string error;
        EXPECT_FALSE(DecodeDds(c.bytes.data(), c.bytes.size(), &image, &error));
    }
    Image image;
    std::string error;
    const Bytes png = {0x89, 'P', 'N', 'G'};
    EXPECT_FALSE(DecodeDds(png.data(), png.size(), &image, &error));
    EXPECT_EQ(error, "not a DDS file");
}

// ----- stb_image formats -----

void AppendTo(void* context, void* data, int size)
{
    auto* out = static_cast<Bytes*>(context);
    out->insert(out->end(), static_cast<uint8_t*>(data), static_cast<uint8_t*>(data) + size);
}

// A 5 x 3 test picture as RGBA bytes: distinct colours, alpha varying.
std::vector<uint8_t> TestRgba()
{
    std::vector<uint8_t> rgba;
    for (int y = 0; y < 3; ++y) {
        for (int x = 0; x < 5; ++x) {
            rgba.insert(rgba.end(),
                        {uint8_t(x * 60), uint8_t(y * 100), uint8_t(200 - x * 10 - y), uint8_t(255 - x * 40)});
        }
    }
    return rgba;
}

std::vector<uint32_t> ExpectedArgb(const std::vector<uint8_t>& rgba, bool keepAlpha)
{
    std::vector<uint32_t> out;
    for (size_t i = 0; i < rgba.size(); i += 4) {
        const uint32_t a = keepAlpha ? rgba[i + 3] : 255;
        out.push_back((a << 24) | (uint32_t(rgba[i]) << 16) | (uint32_t(rgba[i + 1]) << 8) | rgba[i + 2]);
    }
    return out;
}

Bytes EncodePng(int w, int h, int comp, const void* data)
{
    Bytes out;
    EXPECT_TRUE(stbi_write_png_to_func(AppendTo, &out, w, h, comp, data, w * comp));
    return out;
}

Bytes EncodeBmp(int w, int h, const void* rgb)
{
    Bytes out;
    EXPECT_TRUE(stbi_write_bmp_to_func(AppendTo, &out, w, h, 3, rgb));
    return out;
}

Bytes EncodeTga(int w, int h, int comp, const void* data, bool runLength = true)
{
    Bytes out;
    stbi_write_tga_with_rle = runLength ? 1 : 0;
    EXPECT_TRUE(stbi_write_tga_to_func(AppendTo, &out, w, h, comp, data));
    stbi_write_tga_with_rle = 1;
    return out;
}

Bytes EncodeJpeg(int w, int h, const void* rgb)
{
    Bytes out;
    EXPECT_TRUE(stbi_write_jpg_to_func(AppendTo, &out, w, h, 3, rgb, 95));
    return out;
}

std::vector<uint8_t> DropAlpha(const std::vector<uint8_t>& rgba)
{
    std::vector<uint8_t> rgb;
    for (size_t i = 0; i < rgba.size(); i += 4) rgb.insert(rgb.end(), {rgba[i], rgba[i + 1], rgba[i + 2]});
    return rgb;
}

TEST(ImageFiles, LosslessFormatsGiveExactPixels)
{
    const std::vector<uint8_t> rgba = TestRgba();
    const std::vector<uint8_t> rgb = DropAlpha(rgba);
    struct Case {
        const char* name;
        Bytes file;
        bool alpha;
    };
    const Case cases[] = {
        {"PNG with alpha", EncodePng(5, 3, 4, rgba.data()), true},
        {"PNG RGB", EncodePng(5, 3, 3, rgb.data()), false},
        {"BMP (bottom-up rows)", EncodeBmp(5, 3, rgb.data()), false},
        {"TGA with alpha, run-length coded", EncodeTga(5, 3, 4, rgba.data()), true},
        {"TGA RGB, uncompressed", EncodeTga(5, 3, 3, rgb.data(), false), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Image image = MustDecode(c.file);
        EXPECT_EQ(image.width, 5u);
        EXPECT_EQ(image.height, 3u);
        EXPECT_EQ(image.pixels, ExpectedArgb(rgba, c.alpha));
    }
}

TEST(ImageFiles, JpegGivesTheColourClosely)
{
    // Two flat 8 x 8 halves, so that the lossy coding stays close to the colours.
    std::vector<uint8_t> rgb;
    for (int y = 0; y < 8; ++y) {
        for (int x = 0; x < 16; ++x) {
            if (x < 8)
                rgb.insert(rgb.end(), {200, 40, 40});
            else
                rgb.insert(rgb.end(), {30, 60, 220});
        }
    }
    const Image image = MustDecode(EncodeJpeg(16, 8, rgb.data()));
    ASSERT_EQ(image.width, 16u);
    ASSERT_EQ(image.height, 8u);
    for (size_t i = 0; i < image.pixels.size(); ++i) {
        const uint32_t p = image.pixels[i];
        EXPECT_EQ(p >> 24, 255u);
        const int channel[3] = {int((p >> 16) & 255), int((p >> 8) & 255), int(p & 255)};
        for (int k = 0; k < 3; ++k) EXPECT_NEAR(channel[k], rgb[i * 3 + k], 12) << "pixel " << i;
    }
}

void PutBig32(Bytes& b, size_t at, uint32_t v)
{
    for (int i = 0; i < 4; ++i) b[at + i] = uint8_t(v >> (24 - 8 * i));
}

// A PNG whose IHDR says width x height, its checksum made to match, so that the
// size rule and not the checksum refuses it.
Bytes PngWithSize(Bytes png, uint32_t width, uint32_t height)
{
    PutBig32(png, 16, width);
    PutBig32(png, 20, height);
    uint32_t crc = 0xFFFFFFFFu;  // CRC-32 of the chunk type and data, bytes 12 to 28
    for (size_t i = 12; i < 29; ++i) {
        crc ^= png[i];
        for (int bit = 0; bit < 8; ++bit) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1)));
    }
    PutBig32(png, 29, crc ^ 0xFFFFFFFFu);
    return png;
}

// The JPEG with its frame header declaring another size.
Bytes JpegWithSize(Bytes jpeg, uint16_t w, uint16_t h)
{
    for (size_t i = 2; i + 9 < jpeg.size(); ++i) {
        if (jpeg[i] == 0xFF && jpeg[i + 1] == 0xC0) {
            jpeg[i + 5] = uint8_t(h >> 8);
            jpeg[i + 6] = uint8_t(h);
            jpeg[i + 7] = uint8_t(w >> 8);
            jpeg[i + 8] = uint8_t(w);
            return jpeg;
        }
    }
    ADD_FAILURE() << "no frame header";
    return jpeg;
}

TEST(ImageFiles, DamagedAndHostileFilesFailWithAReason)
{
    const std::vector<uint8_t> rgba = TestRgba();
    const std::vector<uint8_t> rgb = DropAlpha(rgba);
    const Bytes png = EncodePng(5, 3, 4, rgba.data());
    const Bytes bmp = EncodeBmp(5, 3, rgb.data());
    const Bytes jpeg = EncodeJpeg(5, 3, rgb.data());

    const Bytes pngHuge = PngWithSize(png, MAX_TEXTURE_SIDE, MAX_TEXTURE_SIDE);
    const Bytes pngRows = PngWithSize(png, 300, 300);
    const Bytes pngWide = PngWithSize(png, 20000, 1);
    const Bytes pngZero = PngWithSize(png, 0, 3);
    Bytes pngChecksum = png;  // a header whose checksum does not match
    PutBig32(pngChecksum, 16, 6);
    Bytes bmpLying = bmp;  // width and height at 18 and 22, little-endian
    Put32(bmpLying, 18, 4000);
    Put32(bmpLying, 22, 4000);
    Bytes bmpShort(bmp.begin(), bmp.end() - 10);
    Bytes jpegShort(jpeg.begin(), jpeg.begin() + jpeg.size() / 2);
    Bytes pngShort(png.begin(), png.begin() + 40);
    Bytes jpegUndefinedTable = jpeg;  // first scan: every component codes with tables 3
    for (size_t i = 2; i + 10 < jpegUndefinedTable.size(); ++i) {
        if (jpegUndefinedTable[i] == 0xFF && jpegUndefinedTable[i + 1] == 0xDA) {
            for (size_t c = 0; c < jpegUndefinedTable[i + 4]; ++c) jpegUndefinedTable[i + 6 + 2 * c] = 0x33;
            break;
        }
    }
    Bytes jpegBigTable = jpeg;  // first Huffman table: 16 code counts of 17, 272 codes
    for (size_t i = 2; i + 21 < jpegBigTable.size(); ++i) {
        if (jpegBigTable[i] == 0xFF && jpegBigTable[i + 1] == 0xC4) {
            std::fill(jpegBigTable.begin() + i + 5, jpegBigTable.begin() + i + 21, 17);
            break;
        }
    }
    const Bytes tga = EncodeTga(5, 3, 3, rgb.data(), false);
    Bytes tgaShort(tga.begin(), tga.begin() + 30);

    struct Case {
        const char* name;
        Bytes bytes;
        const char* reason;
    };
    const Case cases[] = {
        {"empty", {}, "empty file"},
        {"PNG of the largest size in a few bytes", pngHuge, "more than its"},
        {"PNG of 300 x 300 in a few bytes", pngRows, "truncated PNG data"},
        {"PNG wider than the largest texture", pngWide, "too large"},
        {"PNG of width 0", pngZero, "damaged PNG header"},
        {"PNG header with a wrong checksum", pngChecksum, "damaged PNG header (IHDR: CRC error)"},
        {"PNG cut in its data", pngShort, "damaged PNG data"},
        {"JPEG cut in its tables", jpegShort, "damaged JPEG header"},
        {"BMP of 4000 x 4000 in a few bytes", bmpLying, "more than its"},
        {"BMP cut in its rows", bmpShort, "truncated BMP data"},
        {"TGA cut in its rows", tgaShort, "truncated TGA data"},
        {"JPEG Huffman table of more than 256 codes", jpegBigTable, "Bogus Huffman table definition"},
        {"JPEG scan with tables never defined", jpegUndefinedTable, "Huffman table 0x03 was not defined"},
        {"JPEG of 60000 x 60000", JpegWithSize(jpeg, 60000, 60000), "too large"},
        {"JPEG of 8000 x 8000 in a few bytes", JpegWithSize(jpeg, 8000, 8000), "more than its"},
        {"GIF is not read", Bytes{'G', 'I', 'F', '8', '9', 'a', 1, 0, 1, 0, 0, 0, 0}, "unsupported image format"},
        {"text", Bytes{'h', 'e', 'l', 'l', 'o'}, "unknown image format"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string error = DecodeError(c.bytes);
        EXPECT_NE(error.find(c.reason), std::string::npos) << error;
    }
}

TEST(ImageFiles, TexturesOfRealModelsDecode)
{
    if (!CorpusPresent()) GTEST_SKIP() << "no corpus";
    const char* files[] = {
        "glscene/Assets/Model/TUTASH.JPG",
        "glscene/Assets/Model/STUCCO4.JPG",
        "glscene/Assets/Texture/Head256.tga",
        "assimp/test/models-nonbsd/3DS/mp5sil.bmp",
        "assimp/test/models-nonbsd/3DS/m_rifl.bmp",
        "assimp/test/models/3DS/IMAGE2.jpg",
        "assimp/test/models/3DS/UVTransformTest/UVTransformTestImg.png",
        "online3dviewer/test/testfiles/3ds/cube.png",
        "qt3d-1.x/demos/quick3d/robo_bounce/qml/meshes/hazard.png",
    };
    for (const char* file : files) {
        SCOPED_TRACE(file);
        const Bytes bytes = ReadFileBytes(CorpusPath(file));
        ASSERT_FALSE(bytes.empty());
        int w = 0, h = 0, channels = 0;
        ASSERT_TRUE(stbi_info_from_memory(bytes.data(), int(bytes.size()), &w, &h, &channels));
        const Image image = MustDecode(bytes);
        EXPECT_EQ(image.width, uint32_t(w));
        EXPECT_EQ(image.height, uint32_t(h));
    }
}

// ----- LoadTextureFile on a device -----

class MemoryTexture : public IDirect3DTexture8 {
public:
    MemoryTexture(UINT w, UINT h, int* live, bool lockFails)
        : width(w), height(h), pitch(int(w * 4 + 12)), bits(size_t(pitch) * h, 0xCD), live_(live), lockFails_(lockFails)
    {
        ++*live_;
    }
    ULONG AddRef() override { return ++refs_; }
    ULONG Release() override
    {
        const ULONG left = --refs_;
        if (left == 0) delete this;
        return left;
    }
    HRESULT GetLevelDesc(UINT, D3DSURFACE_DESC* desc) override
    {
        *desc = D3DSURFACE_DESC{D3DFMT_A8R8G8B8, width, height};
        return D3D_OK;
    }
    HRESULT LockRect(UINT level, D3DLOCKED_RECT* locked, const RECT*, DWORD) override
    {
        if (lockFails_ || level != 0) return D3DERR_INVALIDCALL;
        locked->Pitch = pitch;
        locked->pBits = bits.data();
        ++locks;
        return D3D_OK;
    }
    HRESULT UnlockRect(UINT) override
    {
        ++unlocks;
        return D3D_OK;
    }
    // Pixel (x, y) as the texture holds it.
    uint32_t At(UINT x, UINT y) const
    {
        uint32_t v;
        std::memcpy(&v, &bits[size_t(y) * pitch + x * 4], 4);
        return v;
    }

    UINT width, height;
    int pitch;  // wider than the row, so a loader that ignores it shows
    std::vector<uint8_t> bits;
    int locks = 0, unlocks = 0;

private:
    ~MemoryTexture() override { --*live_; }
    ULONG refs_ = 1;
    int* live_;
    bool lockFails_;
};

// Only CreateTexture does anything.
class TextureDevice : public IDirect3DDevice8 {
public:
    ULONG AddRef() override { return 1; }
    ULONG Release() override { return 1; }
    HRESULT Clear(DWORD, const D3DRECT*, DWORD, D3DCOLOR, float, DWORD) override { return D3D_OK; }
    HRESULT BeginScene() override { return D3D_OK; }
    HRESULT EndScene() override { return D3D_OK; }
    HRESULT Present(const RECT*, const RECT*, HWND, const void*) override { return D3D_OK; }
    HRESULT SetTransform(D3DTRANSFORMSTATETYPE, const D3DMATRIX*) override { return D3D_OK; }
    HRESULT SetMaterial(const D3DMATERIAL8*) override { return D3D_OK; }
    HRESULT SetLight(DWORD, const D3DLIGHT8*) override { return D3D_OK; }
    HRESULT LightEnable(DWORD, BOOL) override { return D3D_OK; }
    HRESULT SetRenderState(D3DRENDERSTATETYPE, DWORD) override { return D3D_OK; }
    HRESULT SetTexture(DWORD, IDirect3DTexture8*) override { return D3D_OK; }
    HRESULT SetStreamSource(UINT, IDirect3DVertexBuffer8*, UINT) override { return D3D_OK; }
    HRESULT SetVertexShader(DWORD) override { return D3D_OK; }
    HRESULT DrawPrimitive(D3DPRIMITIVETYPE, UINT, UINT) override { return D3D_OK; }
    HRESULT CreateVertexBuffer(UINT, DWORD, DWORD, D3DPOOL, IDirect3DVertexBuffer8**) override
    {
        return D3DERR_INVALIDCALL;
    }
    HRESULT CreateTexture(UINT w, UINT h, UINT levels, DWORD usage, D3DFORMAT format, D3DPOOL pool,
                          IDirect3DTexture8** texture) override
    {
        EXPECT_EQ(levels, 1u);
        EXPECT_EQ(usage, 0u);
        EXPECT_EQ(format, D3DFMT_A8R8G8B8);
        EXPECT_EQ(pool, D3DPOOL_MANAGED);
        if (createFails) {
            *texture = nullptr;
            return createResult;
        }
        last = new MemoryTexture(w, h, &live, lockFails);
        *texture = last;
        return D3D_OK;
    }
    HRESULT GetBackBufferView(PictureView*) override { return D3DERR_INVALIDCALL; }

    bool createFails = false;
    HRESULT createResult = D3DERR_INVALIDCALL;
    bool lockFails = false;
    int live = 0;
    MemoryTexture* last = nullptr;
};

class LoadTexture : public ::testing::Test {
protected:
    std::string Write(const std::string& name, const Bytes& bytes)
    {
        const std::string path = (dir_.Path() / name).string();
        std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), bytes.size());
        return path;
    }
    // Expects failure with a null handle, no texture left alive and one diagnostic
    // naming the file and the reason.
    void ExpectFailure(const std::string& path, const std::string& reason)
    {
        diagnostics_.Clear();
        IDirect3DTexture8* texture = reinterpret_cast<IDirect3DTexture8*>(0x1);
        EXPECT_TRUE(FAILED(LoadTextureFile(&device_, path.c_str(), &texture)));
        EXPECT_EQ(texture, nullptr);
        EXPECT_EQ(device_.live, 0);
        const std::vector<std::string> lines = diagnostics_.Lines();
        ASSERT_EQ(lines.size(), 1u);
        EXPECT_EQ(lines[0].rfind("cannot load texture '" + path + "': ", 0), 0u) << lines[0];
        EXPECT_NE(lines[0].find(reason), std::string::npos) << lines[0];
    }

    DiagnosticsScope diagnostics_;
    TempFolder dir_;
    TextureDevice device_;
};

TEST_F(LoadTexture, EveryFormatFillsLevelZeroRowByRow)
{
    const std::vector<uint8_t> rgba = TestRgba();
    const std::vector<uint8_t> rgb = DropAlpha(rgba);
    // DXT1 5 x 3 from two blocks: white and red (see SizesNotDivisibleByFourCropTheEdgeBlocks).
    const Bytes dds = DdsFile(5, 3, FourCC("DXT1"), {0xFF, 0xFF, 0, 0, 0, 0, 0, 0, 0x00, 0xF8, 0, 0, 0, 0, 0, 0});
    std::vector<uint32_t> ddsPixels;
    for (int y = 0; y < 3; ++y)
        for (int x = 0; x < 5; ++x) ddsPixels.push_back(x < 4 ? 0xFFFFFFFF : 0xFFFF0000);
    struct Case {
        const char* file;
        Bytes bytes;
        std::vector<uint32_t> pixels;
    };
    const Case cases[] = {
        {"a.png", EncodePng(5, 3, 4, rgba.data()), ExpectedArgb(rgba, true)},
        {"a.bmp", EncodeBmp(5, 3, rgb.data()), ExpectedArgb(rgba, false)},
        {"a.tga", EncodeTga(5, 3, 4, rgba.data()), ExpectedArgb(rgba, true)},
        {"a.dds", dds, ddsPixels},
        {"named.jpg but a PNG", EncodePng(5, 3, 4, rgba.data()), ExpectedArgb(rgba, true)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        const std::string path = Write(c.file, c.bytes);
        IDirect3DTexture8* texture = nullptr;
        ASSERT_EQ(LoadTextureFile(&device_, path.c_str(), &texture), D3D_OK);
        ASSERT_EQ(texture, device_.last);
        MemoryTexture& memory = *device_.last;
        EXPECT_EQ(memory.width, 5u);
        EXPECT_EQ(memory.height, 3u);
        EXPECT_EQ(memory.locks, 1);
        EXPECT_EQ(memory.unlocks, 1);
        std::vector<uint32_t> got;
        for (UINT y = 0; y < 3; ++y)
            for (UINT x = 0; x < 5; ++x) got.push_back(memory.At(x, y));
        EXPECT_EQ(got, c.pixels);
        // The padding at the end of each row is left alone.
        EXPECT_EQ(memory.bits[size_t(memory.pitch) - 1], 0xCD);
        texture->Release();
        EXPECT_EQ(device_.live, 0);
    }
    EXPECT_TRUE(diagnostics_.Empty());
}

TEST_F(LoadTexture, JpegFileLoads)
{
    std::vector<uint8_t> rgb(7 * 5 * 3, 128);
    const std::string path = Write("grey.jpg", EncodeJpeg(7, 5, rgb.data()));
    IDirect3DTexture8* texture = nullptr;
    ASSERT_EQ(LoadTextureFile(&device_, path.c_str(), &texture), D3D_OK);
    ASSERT_NE(texture, nullptr);
    EXPECT_EQ(device_.last->width, 7u);
    EXPECT_EQ(device_.last->height, 5u);
    EXPECT_NEAR(int(device_.last->At(3, 2) & 255), 128, 3);
    texture->Release();
}

TEST_F(LoadTexture, UnreadableAndDamagedFilesFailWithOneLine)
{
    const std::string empty = Write("empty.png", {});
    const std::string truncated = Write("cut.dds", DdsFile(8, 8, FourCC("DXT5"), Bytes(40, 0)));
    const std::string garbage = Write("noise.bmp", {'B', 'M', 1, 2, 3});
    fs::create_directories(dir_.Path() / "folder.png");
    ExpectFailure((dir_.Path() / "missing.png").string(), "No such file");
    ExpectFailure(empty, "empty file");
    ExpectFailure(truncated, "truncated DXT5 data");
    ExpectFailure(garbage, "damaged BMP header");
    ExpectFailure((dir_.Path() / "folder.png").string(), "not a regular file");
    ASSERT_EQ(mkfifo((dir_.Path() / "pipe.png").c_str(), 0600), 0);
    ExpectFailure((dir_.Path() / "pipe.png").string(), "not a regular file");  // without waiting for a writer
    ExpectFailure("", "No such file");
}

TEST_F(LoadTexture, ControlCharactersInTheNameAreShownEscaped)
{
    IDirect3DTexture8* texture = nullptr;
    EXPECT_TRUE(FAILED(LoadTextureFile(&device_, "bad\nname\x1b.png", &texture)));
    const std::vector<std::string> lines = diagnostics_.Lines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].find('\n'), std::string::npos);
    EXPECT_NE(lines[0].find("'bad\\x0Aname\\x1B.png'"), std::string::npos) << lines[0];
}

TEST_F(LoadTexture, RepeatedFailuresOfOneFileFoldIntoOneLine)
{
    IDirect3DTexture8* texture = nullptr;
    const std::string path = (dir_.Path() / "missing.dds").string();
    EXPECT_TRUE(FAILED(LoadTextureFile(&device_, path.c_str(), &texture)));
    EXPECT_TRUE(FAILED(LoadTextureFile(&device_, path.c_str(), &texture)));
    const std::vector<std::string> lines = diagnostics_.Lines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(lines[0].find("(2 times)"), std::string::npos) << lines[0];
}

TEST_F(LoadTexture, DeviceFailuresLeaveNoTexture)
{
    const std::string path = Write("ok.dds", DdsFile(4, 4, FourCC("DXT1"), Bytes(8, 0)));
    device_.createFails = true;
    ExpectFailure(path, "cannot make a 4x4 texture");
    device_.lockFails = true;
    device_.createFails = false;
    ExpectFailure(path, "cannot be locked");
}

// Memory that runs out is said as such, with the size the texture needed.
TEST_F(LoadTexture, ADeviceOutOfMemoryIsReportedAsMemoryNotAsDamage)
{
    const std::string path = Write("big.dds", DdsFile(1024, 1024, FourCC("DXT1"), Bytes(256 * 256 * 8, 0)));
    device_.createFails = true;
    device_.createResult = D3DERR_OUTOFVIDEOMEMORY;
    IDirect3DTexture8* texture = nullptr;
    EXPECT_EQ(LoadTextureFile(&device_, path.c_str(), &texture), E_OUTOFMEMORY);
    EXPECT_EQ(texture, nullptr);
    EXPECT_EQ(diagnostics_.Lines(), std::vector<std::string>{"not enough memory for texture '" + path + "' (4 MB)"});
}

TEST_F(LoadTexture, MissingArgumentsAreRefused)
{
    const std::string path = Write("ok.dds", DdsFile(4, 4, FourCC("DXT1"), Bytes(8, 0)));
    IDirect3DTexture8* texture = reinterpret_cast<IDirect3DTexture8*>(0x1);
    EXPECT_EQ(LoadTextureFile(nullptr, path.c_str(), &texture), D3DERR_INVALIDCALL);
    EXPECT_EQ(texture, nullptr);
    EXPECT_EQ(LoadTextureFile(&device_, path.c_str(), nullptr), D3DERR_INVALIDCALL);
    EXPECT_EQ(device_.live, 0);
}

TEST_F(LoadTexture, SoftwareDeviceTextureHoldsThePixels)
{
    IDirect3DDevice8* device = nullptr;
    ASSERT_EQ(CreateOffscreenDevice(16, 16, D3DFMT_X8R8G8B8, &device), D3D_OK);
    const std::vector<uint8_t> rgba = TestRgba();
    const std::string path = Write("soft.png", EncodePng(5, 3, 4, rgba.data()));
    IDirect3DTexture8* texture = nullptr;
    ASSERT_EQ(LoadTextureFile(device, path.c_str(), &texture), D3D_OK);
    ASSERT_NE(texture, nullptr);
    D3DSURFACE_DESC desc{};
    ASSERT_EQ(texture->GetLevelDesc(0, &desc), D3D_OK);
    EXPECT_EQ(desc.Format, D3DFMT_A8R8G8B8);
    EXPECT_EQ(desc.Width, 5u);
    EXPECT_EQ(desc.Height, 3u);
    D3DLOCKED_RECT locked{};
    ASSERT_EQ(texture->LockRect(0, &locked, nullptr, 0), D3D_OK);
    std::vector<uint32_t> got;
    for (int y = 0; y < 3; ++y) {
        for (int x = 0; x < 5; ++x) {
            uint32_t v;
            std::memcpy(&v, static_cast<const uint8_t*>(locked.pBits) + y * locked.Pitch + x * 4, 4);
            got.push_back(v);
        }
    }
    EXPECT_EQ(texture->UnlockRect(0), D3D_OK);
    EXPECT_EQ(got, ExpectedArgb(rgba, true));
    EXPECT_EQ(texture->Release(), 0u);
    device->Release();
    EXPECT_TRUE(diagnostics_.Empty());
}

}  // namespace
