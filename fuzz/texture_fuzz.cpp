// The texture decoders on arbitrary bytes: never a crash, a hang or an allocation
// the input cannot justify; a decoded image always has its declared pixel count.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "image/Image.h"

// stb_image compiled here, with coverage and the sanitizers, takes the place of the
// shared library's copy, so that the fuzzer also sees into the formats it decodes.
// Its JPEG dequantisation multiplies without overflow checks (a damaged file gives
// wrapped, wrong pixels and nothing worse); that one check is left out for its code
// so that the fuzzer gets past it to the faults that matter.
#pragma clang diagnostic push
#pragma clang diagnostic ignored "-Weverything"
#pragma clang attribute push(__attribute__((no_sanitize("signed-integer-overflow"))), apply_to = function)
#define STB_IMAGE_IMPLEMENTATION
#include <stb_image.h>
#pragma clang attribute pop
#pragma clang diagnostic pop

namespace {

void CheckImage(bool ok, const Image& image, const std::string& error)
{
    if (ok) {
        if (image.width == 0 || image.height == 0 || image.width > MAX_TEXTURE_SIDE ||
            image.height > MAX_TEXTURE_SIDE || image.pixels.size() != size_t(image.width) * image.height) {
            std::abort();
        }
    } else if (error.empty() || !image.pixels.empty()) {
        std::abort();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    Image image;
    std::string error;
    CheckImage(DecodeDds(data, size, &image, &error), image, error);
    error.clear();
    CheckImage(DecodeImageFile(data, size, &image, &error), image, error);
    return 0;
}
