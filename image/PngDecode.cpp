// PNG through libpng: the header from png_read_info, then the rows decoded straight
// into the caller's memory as 0xAARRGGBB (libpng's BGRA order on a little-endian
// machine). The conversions match what the viewer always gave: palette and low-bit
// grey expanded, 16-bit samples cut to their high byte, transparency keys made
// alpha, no gamma applied.
#include <png.h>

#include <algorithm>
#include <bit>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <vector>

#include "base/ByteOrder.h"
#include "base/Diagnostics.h"
#include "image/Decoders.h"

static_assert(std::endian::native == std::endian::little, "BGRA bytes are read as 0xAARRGGBB");

namespace {

constexpr size_t SIGNATURE_AND_HEADER_BYTES = 33;  // signature, IHDR length, type, 13 bytes, CRC
// Deflate inflates one byte into at most 1032.
constexpr uint64_t INFLATE_RATIO = 1032;
// The largest chunk (or inflated text or profile) libpng may keep.
constexpr size_t MAX_CHUNK_BYTES = size_t(1) << 20;
// Ancillary chunks kept at most: each costs a record even when empty.
constexpr uint32_t MAX_KEPT_CHUNKS = 128;
// The ancillary chunks libpng would read into memory and the viewer has no use
// for (no gamma, profile or text is applied): skipped unread. libpng gives a text
// chunk its declared length, up to 2 GiB, before reading it.
constexpr png_byte IGNORED_CHUNKS[] = "tEXt\0zTXt\0iTXt\0iCCP\0sPLT\0eXIf\0pCAL\0sCAL\0hIST\0tIME\0bKGD\0cHRM\0gAMA\0"
                                      "sBIT\0sRGB\0pHYs\0oFFs\0";

// Everything libpng's callbacks need: the bytes, where reading is, and what went wrong.
struct PngReader {
    const uint8_t* data;
    size_t size;
    size_t at = 0;
    bool pastHeader = false;  // a read has started after the signature and IHDR
    char message[128] = {};
    bool noMemory = false;
};

PngReader& Reader(png_structp png) { return *static_cast<PngReader*>(png_get_io_ptr(png)); }

void ReadBytes(png_structp png, png_bytep out, size_t length)
{
    PngReader& reader = Reader(png);
    if (reader.at >= SIGNATURE_AND_HEADER_BYTES) reader.pastHeader = true;
    if (length > reader.size - reader.at) png_error(png, "the file ends early");
    std::memcpy(out, reader.data + reader.at, length);
    reader.at += length;
}

void OnError(png_structp png, png_const_charp message)
{
    auto* reader = static_cast<PngReader*>(png_get_error_ptr(png));
    std::snprintf(reader->message, sizeof reader->message, "%s", message != nullptr ? message : "");
    png_longjmp(png, 1);
}

void OnWarning(png_structp, png_const_charp) {}

// Through operator new, so that the program's allocation counts see libpng's too.
png_voidp Allocate(png_structp png, png_alloc_size_t size)
{
    void* block = ::operator new(size != 0 ? size : 1, std::nothrow);
    if (block == nullptr) static_cast<PngReader*>(png_get_mem_ptr(png))->noMemory = true;
    return block;
}

void Free(png_structp, png_voidp block) { ::operator delete(block); }

png_structp CreateReader(PngReader* reader)
{
    png_structp png =
        png_create_read_struct_2(PNG_LIBPNG_VER_STRING, reader, OnError, OnWarning, reader, Allocate, Free);
    if (png != nullptr) {
        png_set_read_fn(png, reader, ReadBytes);
        png_set_chunk_malloc_max(png, MAX_CHUNK_BYTES);
        png_set_chunk_cache_max(png, MAX_KEPT_CHUNKS);
        png_set_keep_unknown_chunks(png, PNG_HANDLE_CHUNK_NEVER, nullptr, 0);
        png_set_keep_unknown_chunks(png, PNG_HANDLE_CHUNK_NEVER, IGNORED_CHUNKS, int(sizeof IGNORED_CHUNKS / 5));
    }
    return png;
}

// The reason for a failure: damage in the header or after it.
std::string Damaged(const PngReader& reader)
{
    return std::string(reader.pastHeader ? "damaged PNG data (" : "damaged PNG header (") + reader.message + ")";
}

// Whether the PNG's compressed data can hold the rows its header declares, and
// whether every data chunk lies within the file; a cut or padded-out file fails
// here before any row is inflated.
bool DataFits(const uint8_t* data, size_t size, std::string* error)
{
    uint64_t compressed = 0, rawBytes = 0;
    for (size_t at = 8; at + 8 <= size;) {
        const uint64_t length = LoadBe32(data + at);
        const uint8_t* type = data + at + 4;
        const uint64_t present = std::min<uint64_t>(length, size - at - 8);
        if (std::memcmp(type, "IHDR", 4) == 0 && present >= 13) {
            const uint8_t* h = data + at + 8;
            const uint64_t width = LoadBe32(h), height = LoadBe32(h + 4), depth = h[8];
            const uint32_t colourType = h[9];
            const uint64_t channels = colourType == 2 ? 3 : colourType == 4 ? 2 : colourType == 6 ? 4 : 1;
            rawBytes = height * (1 + (width * depth * channels + 7) / 8);  // a filter byte per row
        } else if (std::memcmp(type, "IDAT", 4) == 0) {
            if (length > size - at - 8) {
                *error = "truncated PNG data (a data chunk runs past the file's end)";
                return false;
            }
            compressed += present;
        } else if (std::memcmp(type, "IEND", 4) == 0) {
            break;
        }
        if (length > size) break;
        at += 12 + length;  // length, type, data, CRC
    }
    if (rawBytes > compressed * INFLATE_RATIO + 1024) {
        *error = "truncated PNG data (less than its declared rows can be packed into)";
        return false;
    }
    return true;
}

}  // namespace

bool ReadPngHeader(const uint8_t* data, size_t size, ImageHeader* header, std::string* error)
{
    PngReader reader{data, size};
    png_structp png = CreateReader(&reader);
    png_infop info = png != nullptr ? png_create_info_struct(png) : nullptr;
    if (info == nullptr) {
        png_destroy_read_struct(&png, nullptr, nullptr);
        *error = "out of memory for the PNG reader";
        return false;
    }
    uint32_t width = 0, height = 0;
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_read_struct(&png, &info, nullptr);
        *error = Damaged(reader);
        return false;
    }
    png_read_info(png, info);
    width = png_get_image_width(png, info);
    height = png_get_image_height(png, info);
    png_destroy_read_struct(&png, &info, nullptr);
    if (width > MAX_TEXTURE_SIDE || height > MAX_TEXTURE_SIDE) {
        *error = Format("image too large %ux%u", width, height);
        return false;
    }
    if (uint64_t(width) * height > uint64_t(size) * PNG_PIXELS_PER_BYTE) {
        *error = Format("PNG declares %ux%u pixels, more than its %zu bytes can hold", width, height, size);
        return false;
    }
    if (!DataFits(data, size, error)) return false;
    header->width = width;
    header->height = height;
    return true;
}

DecodeFailure DecodePngRows(const uint8_t* data, size_t size, const ImageHeader& header, const PixelRows& rows,
                            std::string* error)
{
    std::vector<png_bytep> rowPointers;
    try {
        rowPointers.resize(header.height);
    } catch (const std::bad_alloc&) {
        *error = "out of memory for the PNG rows";
        return DecodeFailure::NoMemory;
    }
    for (uint32_t y = 0; y < header.height; ++y) {
        rowPointers[y] = reinterpret_cast<png_bytep>(rows.pixels + size_t(y) * rows.pitch);
    }
    PngReader reader{data, size};
    png_structp png = CreateReader(&reader);
    png_infop info = png != nullptr ? png_create_info_struct(png) : nullptr;
    if (info == nullptr) {
        png_destroy_read_struct(&png, nullptr, nullptr);
        *error = "out of memory for the PNG reader";
        return DecodeFailure::NoMemory;
    }
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_read_struct(&png, &info, nullptr);
        if (reader.noMemory) {
            *error = "out of memory in the PNG decoder";
            return DecodeFailure::NoMemory;
        }
        *error = Damaged(reader);
        return DecodeFailure::Damaged;
    }
    png_read_info(png, info);
    if (png_get_image_width(png, info) != header.width || png_get_image_height(png, info) != header.height) {
        png_error(png, "the size changed");
    }
    png_set_expand(png);    // palette to RGB, grey below 8 bits to 8, a transparency key to alpha
    png_set_strip_16(png);  // 16-bit samples: their high byte
    png_set_gray_to_rgb(png);
    png_set_bgr(png);
    png_set_filler(png, 0xFF, PNG_FILLER_AFTER);  // opaque alpha where the file has none
    png_set_interlace_handling(png);
    png_read_update_info(png, info);
    if (png_get_rowbytes(png, info) != size_t(header.width) * 4) png_error(png, "unexpected row layout");
    png_read_image(png, rowPointers.data());
    png_destroy_read_struct(&png, &info, nullptr);
    return DecodeFailure::None;
}
