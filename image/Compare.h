// Comparison of a rendered picture with a reference image, for scripts and CI.
//
// The metric: a pixel differs when any of its four channels (alpha, red, green,
// blue, each 0..255) differs from the reference's by more than the tolerance; the
// figure is the share of pixels that differ, 0 to 1. The render is within the
// reference when that share is at most the threshold. Pictures of different sizes
// are never within: every pixel counts as differing.
#pragma once
#include <cstdint>
#include <string>

#include "base/Picture.h"
#include "image/Image.h"

// Defaults: a difference of a few levels (rounding, a 16-bit display) is not a
// difference; one pixel in a thousand may differ.
inline constexpr int COMPARE_DEFAULT_TOLERANCE = 4;
inline constexpr double COMPARE_DEFAULT_THRESHOLD = 0.001;

struct CompareResult {
    bool sameSize = false;
    uint64_t pixels = 0;     // width * height of the larger extent of the two
    uint64_t differing = 0;  // pixels beyond the tolerance (all of them when the sizes differ)
    double share = 1.0;      // differing / pixels
    int largest = 0;         // the largest channel difference seen, 0..255 (sizes equal)
};

// Compares render with reference at the given tolerance (0..255).
CompareResult CompareImages(const Image& render, const Image& reference, int tolerance);

// Whether a comparison is within threshold (a share, 0..1).
bool WithinThreshold(const CompareResult& result, double threshold);

// The process exit status of a comparison: 0 within the threshold, 1 not.
int CompareExitStatus(const CompareResult& result, double threshold);

// One line for the user: "reference: 0.0123% of pixels differ (12 of 97344; threshold 0.1%)".
std::string DescribeComparison(const CompareResult& result, double threshold);

// A picture of where the two differ, as large as the larger of the two: a pixel
// beyond the tolerance is red (brighter the larger its difference, at least half);
// any other pixel is the reference's grey level at a third of its brightness, so
// that the shapes stay readable. Pixels outside one of the two images count as
// differing by 255.
Image DifferenceImage(const Image& render, const Image& reference, int tolerance);

// A finished frame as an image (alpha 255 unless the frame keeps alpha).
Image ImageOfPicture(const PictureView& frame);

// The image as a view WritePng takes (32-bit words with alpha); valid while image lives.
PictureView PictureOfImage(const Image& image);

// Reads the reference image (any format ReadImageFile reads); false with a short reason.
bool ReadReferenceImage(const std::string& path, Image* image, std::string* error);
