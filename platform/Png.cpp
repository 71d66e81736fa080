// PNG output through stb_image_write. The encoded bytes are written here rather
// than by stb's own file writer, so that a failed write or close is reported.
#include "platform/Png.h"

#include <stb_image_write.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <new>
#include <vector>

#include "platform/Diagnostics.h"

namespace {

// The constant false result lets a caller report a problem and leave in a single return statement.
bool Fail(const std::string& path, const std::string& why)
{
    const std::string line = "cannot write PNG '" + path + "': " + why;
    GlobalDiagnostics().Report(line, line);
    return false;
}

// Callback for stb's writer: context is the vector WritePng passes as &encoded. Each chunk goes on
// the end, so the result does not depend on how many calls deliver it.
void Append(void* context, void* data, int size)
{
    auto* out = static_cast<std::vector<uint8_t>*>(context);
    const uint8_t* bytes = static_cast<const uint8_t*>(data);
    out->insert(out->end(), bytes, bytes + size);
}

}  // namespace

bool WritePng(const FrameView& frame, const std::string& path)
{
    if (frame.bitsPerPixel != 16 && frame.bitsPerPixel != 32) {
        return Fail(path, Format("unsupported frame of %u bits per pixel", frame.bitsPerPixel));
    }
    // Widened before multiplying so a huge width cannot wrap and slip past the pitch check; 640
    // pixels at 16 bits need a pitch of at least 1280.
    const uint64_t rowBytes = uint64_t(frame.width) * (frame.bitsPerPixel / 8);
    if (frame.width == 0 || frame.height == 0 || !frame.bits || frame.pitch < rowBytes) {
        return Fail(path, "empty or malformed frame");
    }
    // stb takes width, height and stride as int. The stride of three bytes per pixel is the
    // tightest limit, allowing widths up to 715827882.
    if (uint64_t(frame.width) * 3 > uint64_t(INT_MAX) || frame.height > uint32_t(INT_MAX)) {
        return Fail(path, "frame too large");
    }
    std::vector<uint8_t> encoded;
    try {
        std::vector<uint8_t> rgb(size_t(frame.width) * frame.height * 3);
        uint8_t* out = rgb.data();
        for (uint32_t y = 0; y < frame.height; ++y) {
            for (uint32_t x = 0; x < frame.width; ++x, out += 3) {
                const uint32_t colour = FramePixel(frame, x, y);
                out[0] = static_cast<uint8_t>(colour >> 16);
                out[1] = static_cast<uint8_t>(colour >> 8);
                out[2] = static_cast<uint8_t>(colour);
            }
        }
        // Encoding finishes in memory before fopen truncates the target, so a failure here leaves
        // an existing file untouched.
        if (!stbi_write_png_to_func(Append, &encoded, static_cast<int>(frame.width), static_cast<int>(frame.height),
                                    3, rgb.data(), static_cast<int>(frame.width * 3))) {
            return Fail(path, "encoding failed");
        }
    } catch (const std::bad_alloc&) {
        return Fail(path, "out of memory");
    }
    FILE* file = std::fopen(path.c_str(), "wb");
    if (!file) return Fail(path, std::strerror(errno));
    const bool written = std::fwrite(encoded.data(), 1, encoded.size(), file) == encoded.size();
    // Saved at once because the flush and close below may change errno; the first error is the one
    // reported, and the file is closed either way.
    int error = written ? 0 : errno;
    if (std::fflush(file) != 0 && error == 0) error = errno;
    if (std::fclose(file) != 0 && error == 0) error = errno;
    if (!written || error != 0) return Fail(path, error ? std::strerror(error) : "write failed");
    return true;
}
