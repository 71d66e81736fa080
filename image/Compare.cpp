#include "image/Compare.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

namespace {

int Channel(uint32_t pixel, int shift) { return static_cast<int>((pixel >> shift) & 0xFF); }

// The largest of the four channel differences of two 0xAARRGGBB pixels.
int LargestDifference(uint32_t a, uint32_t b)
{
    int largest = 0;
    for (int shift = 0; shift < 32; shift += 8)
        largest = std::max(largest, std::abs(Channel(a, shift) - Channel(b, shift)));
    return largest;
}

// Percent with enough digits to tell a few pixels of a large picture from none.
std::string Percent(double share)
{
    char text[32];
    std::snprintf(text, sizeof text, "%.4g%%", share * 100.0);
    return text;
}

}  // namespace

CompareResult CompareImages(const Image& render, const Image& reference, int tolerance)
{
    CompareResult result;
    const uint64_t width = std::max(render.width, reference.width);
    const uint64_t height = std::max(render.height, reference.height);
    result.pixels = width * height;
    result.sameSize = render.width == reference.width && render.height == reference.height;
    if (!result.sameSize) {
        result.differing = result.pixels;
        result.share = 1.0;
        result.largest = 255;
        return result;
    }
    for (size_t i = 0; i < render.pixels.size(); ++i) {
        const int difference = LargestDifference(render.pixels[i], reference.pixels[i]);
        result.largest = std::max(result.largest, difference);
        if (difference > tolerance) ++result.differing;
    }
    result.share =
        result.pixels == 0 ? 0.0 : static_cast<double>(result.differing) / static_cast<double>(result.pixels);
    return result;
}

bool WithinThreshold(const CompareResult& result, double threshold)
{
    return result.sameSize && result.share <= threshold;
}

int CompareExitStatus(const CompareResult& result, double threshold)
{
    return WithinThreshold(result, threshold) ? 0 : 1;
}

std::string DescribeComparison(const CompareResult& result, double threshold)
{
    if (!result.sameSize)
        return "reference: the sizes differ; 100% of pixels differ (threshold " + Percent(threshold) + ")";
    return "reference: " + Percent(result.share) + " of pixels differ (" + std::to_string(result.differing) + " of " +
           std::to_string(result.pixels) + "; threshold " + Percent(threshold) + ")";
}

Image DifferenceImage(const Image& render, const Image& reference, int tolerance)
{
    Image out;
    out.width = std::max(render.width, reference.width);
    out.height = std::max(render.height, reference.height);
    out.pixels.assign(static_cast<size_t>(out.width) * out.height, 0);
    for (uint32_t y = 0; y < out.height; ++y)
        for (uint32_t x = 0; x < out.width; ++x) {
            const bool inRender = x < render.width && y < render.height;
            const bool inReference = x < reference.width && y < reference.height;
            const uint32_t a = inRender ? render.pixels[static_cast<size_t>(y) * render.width + x] : 0;
            const uint32_t b = inReference ? reference.pixels[static_cast<size_t>(y) * reference.width + x] : 0;
            const int difference = inRender && inReference ? LargestDifference(a, b) : 255;
            uint32_t pixel;
            if (difference > tolerance) {
                const uint32_t red = 128 + static_cast<uint32_t>(difference) * 127 / 255;
                pixel = 0xFF000000u | (red << 16);
            } else {
                // Rec. 601 luma of the reference, a third as bright
                const uint32_t grey =
                    static_cast<uint32_t>((299 * Channel(b, 16) + 587 * Channel(b, 8) + 114 * Channel(b, 0)) / 3000);
                pixel = 0xFF000000u | (grey << 16) | (grey << 8) | grey;
            }
            out.pixels[static_cast<size_t>(y) * out.width + x] = pixel;
        }
    return out;
}

Image ImageOfPicture(const PictureView& frame)
{
    Image image;
    image.width = frame.width;
    image.height = frame.height;
    image.pixels.resize(static_cast<size_t>(frame.width) * frame.height);
    for (uint32_t y = 0; y < frame.height; ++y)
        for (uint32_t x = 0; x < frame.width; ++x) {
            uint32_t alpha = 0xFF;
            if (frame.alpha && frame.bitsPerPixel == 32)
                alpha = frame.bits[static_cast<size_t>(y) * frame.pitch + x * 4 + 3];
            image.pixels[static_cast<size_t>(y) * frame.width + x] = (alpha << 24) | PicturePixel(frame, x, y);
        }
    return image;
}

PictureView PictureOfImage(const Image& image)
{
    PictureView view;
    view.width = image.width;
    view.height = image.height;
    view.pitch = image.width * 4;
    view.bitsPerPixel = 32;
    view.bits = reinterpret_cast<const uint8_t*>(image.pixels.data());
    view.alpha = true;
    return view;
}

bool ReadReferenceImage(const std::string& path, Image* image, std::string* error)
{
    bool readable = false;
    return ReadImageFile(path.c_str(), image, error, &readable);
}
