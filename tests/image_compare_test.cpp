// The reference comparison: the metric on equal, slightly different and different
// pictures and on different sizes, its exit status, the difference image, and the
// reference read back from a PNG file.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "image/Compare.h"
#include "image/PngEncode.h"
#include "tests/support/TempFolder.h"

namespace {

// A w x h picture: a grey ramp, so that neighbouring pixels differ.
Image Ramp(uint32_t w, uint32_t h)
{
    Image image;
    image.width = w;
    image.height = h;
    for (uint32_t y = 0; y < h; ++y)
        for (uint32_t x = 0; x < w; ++x) {
            const uint32_t level = (x * 7 + y * 13) & 0xFF;
            image.pixels.push_back(0xFF000000u | (level << 16) | (level << 8) | level);
        }
    return image;
}

// image with the blue channel of its first n pixels moved by delta (clamped).
Image Changed(Image image, size_t n, int delta)
{
    for (size_t i = 0; i < n && i < image.pixels.size(); ++i) {
        const int blue = static_cast<int>(image.pixels[i] & 0xFF);
        const int moved = std::clamp(blue + delta, 0, 255);
        image.pixels[i] = (image.pixels[i] & 0xFFFFFF00u) | static_cast<uint32_t>(moved);
    }
    return image;
}

struct CompareCase {
    const char* name;
    Image render;
    Image reference;
    int tolerance;
    double threshold;
    uint64_t differing;
    int status;
};

TEST(ImageCompare, MetricAndExitStatus)
{
    const Image base = Ramp(20, 10);  // 200 pixels
    const CompareCase cases[] = {
        {"equal", base, base, 0, 0.0, 0, 0},
        {"a level off within the tolerance", base, Changed(base, 200, 1), 4, 0.0, 0, 0},
        {"four levels off is still within", base, Changed(base, 200, 4), 4, 0.0, 0, 0},
        {"five levels off on 2 pixels, 1% allowed", base, Changed(base, 2, 5), 4, 0.01, 2, 0},
        {"five levels off on 3 pixels, 1% allowed", base, Changed(base, 3, 5), 4, 0.01, 3, 1},
        {"one pixel at tolerance 0, nothing allowed", base, Changed(base, 1, 1), 0, 0.0, 1, 1},
        {"different everywhere", base, Changed(base, 200, 100), 4, 0.5, 200, 1},
        {"different widths", base, Ramp(21, 10), 4, 1.0, 210, 1},
        {"different heights", base, Ramp(20, 9), 255, 1.0, 200, 1},
    };
    for (const CompareCase& c : cases) {
        SCOPED_TRACE(c.name);
        const CompareResult result = CompareImages(c.render, c.reference, c.tolerance);
        EXPECT_EQ(result.differing, c.differing);
        EXPECT_EQ(CompareExitStatus(result, c.threshold), c.status);
        EXPECT_DOUBLE_EQ(result.share, static_cast<double>(result.differing) / static_cast<double>(result.pixels));
    }
}

TEST(ImageCompare, AlphaCountsAsAChannel)
{
    const Image base = Ramp(4, 4);
    Image clear = base;
    clear.pixels[5] &= 0x00FFFFFFu;
    EXPECT_EQ(CompareImages(clear, base, 4).differing, 1u);
}

TEST(ImageCompare, Description)
{
    const Image base = Ramp(10, 10);
    EXPECT_EQ(DescribeComparison(CompareImages(Changed(base, 1, 50), base, 4), 0.001),
              "reference: 1% of pixels differ (1 of 100; threshold 0.1%)");
    EXPECT_EQ(DescribeComparison(CompareImages(Ramp(10, 11), base, 4), 0.001),
              "reference: the sizes differ; 100% of pixels differ (threshold 0.1%)");
}

TEST(ImageCompare, DifferenceImageMarksWhatDiffers)
{
    const Image reference = Ramp(6, 3);
    Image render = Changed(reference, 1, 200);  // pixel (0, 0): blue 0 -> 200
    const Image difference = DifferenceImage(render, reference, 4);
    ASSERT_EQ(difference.width, 6u);
    ASSERT_EQ(difference.height, 3u);
    EXPECT_EQ(difference.pixels[0], 0xFF000000u | ((128 + 200 * 127 / 255) << 16));
    for (size_t i = 1; i < difference.pixels.size(); ++i) {
        const uint32_t p = difference.pixels[i];
        const uint32_t level = reference.pixels[i] & 0xFF;
        EXPECT_EQ(p, 0xFF000000u | (level / 3) * 0x010101u) << i;
    }
    // a larger render: the columns the reference lacks are full red
    const Image wider = DifferenceImage(Ramp(7, 3), reference, 4);
    ASSERT_EQ(wider.width, 7u);
    EXPECT_EQ(wider.pixels[6], 0xFFFF0000u);
    EXPECT_EQ(wider.pixels[13], 0xFFFF0000u);
}

TEST(ImageCompare, ReferenceReadFromPngFile)
{
    TempFolder folder;
    const Image picture = Ramp(9, 5);
    ASSERT_TRUE(WritePng(PictureOfImage(picture), folder.File("ref.png")));
    Image read;
    std::string error;
    ASSERT_TRUE(ReadReferenceImage(folder.File("ref.png"), &read, &error)) << error;
    EXPECT_EQ(CompareImages(picture, read, 0).differing, 0u);
    EXPECT_FALSE(ReadReferenceImage(folder.File("missing.png"), &read, &error));
    EXPECT_FALSE(error.empty());
}

TEST(ImageCompare, FrameOfADeviceFormat)
{
    // an R5G6B5 frame expands by bit replication, with opaque alpha
    const uint16_t words[2] = {0xF800, 0x07E0};
    PictureView frame;
    frame.width = 2;
    frame.height = 1;
    frame.pitch = 4;
    frame.bitsPerPixel = 16;
    frame.bits = reinterpret_cast<const uint8_t*>(words);
    const Image image = ImageOfPicture(frame);
    ASSERT_EQ(image.pixels.size(), 2u);
    EXPECT_EQ(image.pixels[0], 0xFFFF0000u);
    EXPECT_EQ(image.pixels[1], 0xFF00FF00u);
}

}  // namespace
