// The texture decoders on arbitrary bytes: never a crash, a hang or an allocation
// the input cannot justify; a decoded image always has its declared pixel count,
// the size its header gave.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "image/Image.h"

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
    const bool decoded = DecodeImageFile(data, size, &image, &error);
    CheckImage(decoded, image, error);
    ImageHeader header;
    std::string headerError;
    const bool headerRead = ReadImageHeader(data, size, &header, &headerError);
    if (decoded != headerRead && headerRead == false) std::abort();  // a decoded image had a readable header
    if (decoded && (header.width != image.width || header.height != image.height)) std::abort();
    return 0;
}
