#include "base/Picture.h"

#include <cstddef>

uint32_t PicturePixel(const PictureView& frame, uint32_t x, uint32_t y)
{
    const uint8_t* row = frame.bits + static_cast<size_t>(y) * frame.pitch;
    if (frame.bitsPerPixel == 16) {
        const uint16_t p = static_cast<uint16_t>(row[x * 2] | (row[x * 2 + 1] << 8));
        const uint32_t r = (p >> 11) & 31, g = (p >> 5) & 63, b = p & 31;
        return ((r << 3 | r >> 2) << 16) | ((g << 2 | g >> 4) << 8) | (b << 3 | b >> 2);
    }
    const uint8_t* px = row + x * 4;
    return static_cast<uint32_t>(px[0]) | (static_cast<uint32_t>(px[1]) << 8) | (static_cast<uint32_t>(px[2]) << 16);
}
