// DDS container reader: level 0 of DXT1 to DXT5 block-compressed and of
// uncompressed RGB(A) surfaces with channel masks, decoded to 0xAARRGGBB.
#include <algorithm>
#include <cstring>
#include <new>

#include "base/ByteOrder.h"
#include "base/Diagnostics.h"
#include "image/Image.h"

namespace {

// ReadLayout compares the file size with this before it loads any header field, so the fixed
// offsets used there and in MaskedFormat (the last is the alpha mask at byte 104) need no checks
// of their own.
constexpr size_t DDS_HEADER_BYTES = 128;  // "DDS " and the 124-byte header
constexpr uint32_t DDS_HEADER_SIZE = 124;

// Pixel format flags.
constexpr uint32_t DDPF_ALPHAPIXELS = 0x1;
constexpr uint32_t DDPF_FOURCC = 0x4;
constexpr uint32_t DDPF_RGB = 0x40;

// Packs the characters in little-endian order, so the result equals LoadLe32 of the same four
// bytes in the file: DXT1 gives 0x31545844. It is constexpr because ReadLayout uses the results as
// case labels.
constexpr uint32_t FourCC(char a, char b, char c, char d)
{
    // Through uint8_t first: where char is signed, a byte above 0x7F would otherwise extend its
    // sign over the higher bytes.
    return uint32_t(uint8_t(a)) | (uint32_t(uint8_t(b)) << 8) | (uint32_t(uint8_t(c)) << 16) |
           (uint32_t(uint8_t(d)) << 24);
}

// The four characters for a message, non-printable bytes as '?'.
std::string FourCCText(uint32_t code)
{
    std::string text;
    for (int i = 0; i < 4; ++i) {
        const char c = static_cast<char>((code >> (8 * i)) & 0xFF);
        text += (c >= 0x20 && c < 0x7F) ? c : '?';
    }
    return text;
}

// The parts are not masked, so each must already be 0 to 255; a larger value would spill into the
// channel above it.
uint32_t Argb(uint32_t a, uint32_t r, uint32_t g, uint32_t b) { return (a << 24) | (r << 16) | (g << 8) | b; }

// The four colours of a DXT colour block as 0xAARRGGBB. A 565 colour expands by bit
// replication; the middle colours are rounded thirds (or the rounded half and
// transparent black when c0 <= c1 in a DXT1 block that allows 1-bit alpha).
void BlockColours(const uint8_t* block, bool allowPunchThrough, uint32_t colours[4])
{
    const uint32_t c0 = LoadLe16(block), c1 = LoadLe16(block + 2);
    uint32_t r[4], g[4], b[4];
    const uint32_t raw[2] = {c0, c1};
    for (int i = 0; i < 2; ++i) {
        const uint32_t r5 = (raw[i] >> 11) & 31, g6 = (raw[i] >> 5) & 63, b5 = raw[i] & 31;
        // The top bits refill the low ones, so 31 becomes exactly 255 (248 | 7) and 16 becomes 132
        // (128 | 4).
        r[i] = (r5 << 3) | (r5 >> 2);
        g[i] = (g6 << 2) | (g6 >> 4);
        b[i] = (b5 << 3) | (b5 >> 2);
    }
    colours[0] = Argb(255, r[0], g[0], b[0]);
    colours[1] = Argb(255, r[1], g[1], b[1]);
    // The raw 16-bit values are compared, not the expanded colours. DXT2 to DXT5 pass false and
    // get four opaque colours in either order, since their alpha comes from a block of its own.
    if (c0 > c1 || !allowPunchThrough) {
        // Adding 1 before the division by 3 rounds to nearest: channel ends 0 and 100 give 33 and
        // 67, where plain division would give 66 for the second.
        colours[2] = Argb(255, (2 * r[0] + r[1] + 1) / 3, (2 * g[0] + g[1] + 1) / 3, (2 * b[0] + b[1] + 1) / 3);
        colours[3] = Argb(255, (r[0] + 2 * r[1] + 1) / 3, (g[0] + 2 * g[1] + 1) / 3, (b[0] + 2 * b[1] + 1) / 3);
    } else {
        colours[2] = Argb(255, (r[0] + r[1] + 1) / 2, (g[0] + g[1] + 1) / 2, (b[0] + b[1] + 1) / 2);
        colours[3] = 0;
    }
}

// Colour block: 16 two-bit indices, pixel 0 in the lowest bits, rows of four.
void DecodeColourBlock(const uint8_t* block, bool allowPunchThrough, uint32_t out[16])
{
    uint32_t colours[4];
    BlockColours(block, allowPunchThrough, colours);
    const uint32_t indices = LoadLe32(block + 4);
    for (int i = 0; i < 16; ++i) {
        // Pixel 5, the second of the second row, takes bits 10 and 11.
        out[i] = colours[(indices >> (2 * i)) & 3];
    }
}

// DXT2/3 alpha: 16 four-bit values, pixel 0 in the lowest bits, expanded by 17.
void DecodeExplicitAlpha(const uint8_t* block, uint32_t alpha[16])
{
    for (int i = 0; i < 16; ++i) {
        // Each byte holds two pixels, the even one in its low half: pixel 5 is the high half of
        // byte 2.
        const uint32_t nibble = (block[i / 2] >> (4 * (i % 2))) & 0xF;
        alpha[i] = nibble * 17;
    }
}

// DXT4/5 alpha: two end points and 16 three-bit indices. a0 > a1: six rounded
// sevenths between them; otherwise four rounded fifths, then 0 and 255.
void DecodeInterpolatedAlpha(const uint8_t* block, uint32_t alpha[16])
{
    const uint32_t a0 = block[0], a1 = block[1];
    uint32_t values[8] = {a0, a1, 0, 0, 0, 0, 0, 0};
    if (a0 > a1) {
        for (uint32_t i = 1; i <= 6; ++i) {
            // The weights sum to 7 and the added 3 rounds: a0 = 255 and a1 = 0 give 219 for i = 1,
            // where plain division gives 218.
            values[i + 1] = ((7 - i) * a0 + i * a1 + 3) / 7;
        }
    } else {
        // Equal end points come here too. a0 = 0 and a1 = 255 give 51, 102, 153 and 204.
        for (uint32_t i = 1; i <= 4; ++i) {
            values[i + 1] = ((5 - i) * a0 + i * a1 + 2) / 5;
        }
        values[6] = 0;
        values[7] = 255;
    }
    // The 48 index bits are gathered into one word first, because some indices cross a byte
    // border: pixel 2 takes bits 6 to 8.
    uint64_t bits = 0;
    for (int i = 0; i < 6; ++i) {
        bits |= uint64_t(block[2 + i]) << (8 * i);
    }
    for (int i = 0; i < 16; ++i) {
        alpha[i] = values[(bits >> (3 * i)) & 7];
    }
}

// Premultiplied colour back to straight colour, rounded; colour of alpha 0 is black.
uint32_t Unpremultiply(uint32_t argb)
{
    const uint32_t a = argb >> 24;
    if (a == 255) return argb;
    // This also keeps the division below from dividing by zero.
    if (a == 0) return 0;
    uint32_t c[3] = {(argb >> 16) & 0xFF, (argb >> 8) & 0xFF, argb & 0xFF};
    for (uint32_t& v : c) {
        // Colour and alpha are coded apart, so a colour may exceed its alpha and must be clamped:
        // v = 200 with a = 100 gives 510, cut to 255.
        v = std::min<uint32_t>(255, (v * 255 + a / 2) / a);
    }
    return Argb(a, c[0], c[1], c[2]);
}

// DXT2 and DXT4 have no kind of their own: they are read as DXT3 and DXT5 with the premultiplied
// flag set.
enum class BlockKind { DXT1, DXT3, DXT5 };

// Both the length check in ReadLayout and the addressing in DecodeBlocks use this, so the bytes
// checked are the bytes read.
uint64_t BlockBytes(BlockKind kind) { return kind == BlockKind::DXT1 ? 8 : 16; }

// Checks no bounds on data: ReadLayout must have found every block present, and rows must have
// room for width x height pixels.
void DecodeBlocks(const uint8_t* data, uint32_t width, uint32_t height, BlockKind kind, bool premultiplied,
                  const PixelRows& rows)
{
    // Rounded up, as a partly used block is stored whole: a 5 x 3 image has 2 x 1 blocks.
    const uint64_t blocksX = (uint64_t(width) + 3) / 4, blocksY = (uint64_t(height) + 3) / 4;
    const uint64_t blockBytes = BlockBytes(kind);
    for (uint64_t by = 0; by < blocksY; ++by) {
        for (uint64_t bx = 0; bx < blocksX; ++bx) {
            const uint8_t* block = data + (by * blocksX + bx) * blockBytes;
            uint32_t texels[16];
            if (kind == BlockKind::DXT1) {
                DecodeColourBlock(block, true, texels);
            } else {
                uint32_t alpha[16];
                if (kind == BlockKind::DXT3) {
                    DecodeExplicitAlpha(block, alpha);
                } else {
                    DecodeInterpolatedAlpha(block, alpha);
                }
                DecodeColourBlock(block + 8, false, texels);
                for (int i = 0; i < 16; ++i) {
                    // Replaces the 255 that the colour decoder left in the top byte. This must
                    // come before Unpremultiply, which takes its alpha from there.
                    texels[i] = (alpha[i] << 24) | (texels[i] & 0xFFFFFF);
                    if (premultiplied) texels[i] = Unpremultiply(texels[i]);
                }
            }
            // Blocks overhang the right and bottom edges of sizes not divisible by 4.
            for (uint32_t y = 0; y < 4; ++y) {
                const uint64_t py = by * 4 + y;
                if (py >= height) break;
                for (uint32_t x = 0; x < 4; ++x) {
                    const uint64_t px = bx * 4 + x;
                    // At width 5 the second block of a row writes only its first column; the other
                    // three texels are dropped.
                    if (px >= width) break;
                    rows.pixels[py * rows.pitch + px] = texels[y * 4 + x];
                }
            }
        }
    }
}

// One channel of a masked pixel, scaled to 0..255 with rounding.
struct Channel {
    uint32_t mask = 0;
    uint32_t shift = 0;
    uint32_t max = 0;  // mask >> shift

    explicit Channel(uint32_t m) : mask(m)
    {
        // Without a set bit the loop below would shift on past the 32 bits. max stays 0, which
        // makes Get return 0.
        if (mask == 0) return;
        while (((mask >> shift) & 1) == 0) ++shift;
        // A mask of 0x7E0 gives shift 5 and max 63.
        max = mask >> shift;
    }
    uint32_t Get(uint32_t pixel) const
    {
        if (max == 0) return 0;
        // Held in 64 bits because v * 255 can overflow 32 bits once a mask is wider than 24 bits.
        // With max 63, a value of 32 gives (8160 + 31) / 63 = 130.
        const uint64_t v = (pixel & mask) >> shift;
        return static_cast<uint32_t>((v * 255 + max / 2) / max);
    }
};

// The masks of an uncompressed surface (r, g, b, a; a is 0 without alpha) and its
// bytes per pixel; false with a reason when the format cannot be read.
bool MaskedFormat(const uint8_t* format, uint32_t masks[4], uint32_t* bytesPerPixel, std::string* error)
{
    const uint32_t flags = LoadLe32(format + 4);
    const uint32_t bitCount = LoadLe32(format + 12);
    if (bitCount != 16 && bitCount != 24 && bitCount != 32) {
        *error = Format("unsupported DDS bit count %u", bitCount);
        return false;
    }
    *bytesPerPixel = bitCount / 8;
    // Shifting a 32-bit 1 by 32 is undefined, so that case is written out; 16 bits give 0xFFFF.
    const uint32_t usable = bitCount == 32 ? 0xFFFFFFFFu : (1u << bitCount) - 1;
    masks[0] = LoadLe32(format + 16);
    masks[1] = LoadLe32(format + 20);
    masks[2] = LoadLe32(format + 24);
    // Without the flag the stored alpha mask is ignored whatever it holds, and DecodeMasked writes
    // opaque pixels.
    masks[3] = (flags & DDPF_ALPHAPIXELS) ? LoadLe32(format + 28) : 0;
    for (int i = 0; i < 4; ++i) {
        if ((masks[i] & ~usable) != 0) {
            *error = "DDS channel mask wider than the pixel";
            return false;
        }
    }
    // One or two empty colour masks are accepted, and those channels decode to 0; only a surface
    // with none at all is refused.
    if ((masks[0] | masks[1] | masks[2]) == 0) {
        *error = "DDS colour masks are empty";
        return false;
    }
    return true;
}

// Like DecodeBlocks, this relies on ReadLayout having found all rows present in data.
void DecodeMasked(const uint8_t* data, uint32_t width, uint32_t height, const uint32_t masks[4], uint32_t bytesPerPixel,
                  const PixelRows& rows)
{
    const uint64_t pitch = uint64_t(width) * bytesPerPixel;  // rows are packed
    const Channel r(masks[0]), g(masks[1]), b(masks[2]), a(masks[3]);
    for (uint32_t y = 0; y < height; ++y) {
        const uint8_t* row = data + y * pitch;
        uint32_t* out = rows.pixels + size_t(y) * rows.pitch;
        for (uint32_t x = 0; x < width; ++x) {
            const uint8_t* p = row + size_t(x) * bytesPerPixel;
            uint32_t pixel = 0;
            // Built byte by byte, so a 24-bit pixel reads exactly three bytes, the last one of the
            // surface included, and data needs no alignment.
            for (uint32_t i = 0; i < bytesPerPixel; ++i) pixel |= uint32_t(p[i]) << (8 * i);
            // Get returns 0 for an empty mask, which would make a surface without alpha fully
            // transparent.
            const uint32_t alpha = masks[3] ? a.Get(pixel) : 255;
            out[x] = Argb(alpha, r.Get(pixel), g.Get(pixel), b.Get(pixel));
        }
    }
}

// What the header says of the surface, every check done: the decode that follows
// cannot fail.
struct DdsLayout {
    uint32_t width = 0, height = 0;
    // Selects which of the fields below count: kind and premultiplied when true, masks and
    // bytesPerPixel when false.
    bool blocks = false;
    BlockKind kind = BlockKind::DXT1;
    bool premultiplied = false;
    uint32_t masks[4] = {};
    uint32_t bytesPerPixel = 0;
};

// The checks run from signature to header length, header fields and data length, each relying on
// those before it. On failure the layout may be partly filled and must not be used.
bool ReadLayout(const uint8_t* data, size_t size, DdsLayout* layout, std::string* error)
{
    if (size < 4 || std::memcmp(data, "DDS ", 4) != 0) {
        *error = "not a DDS file";
        return false;
    }
    if (size < DDS_HEADER_BYTES) {
        *error = "truncated DDS header";
        return false;
    }
    if (LoadLe32(data + 4) != DDS_HEADER_SIZE) {
        *error = "bad DDS header size";
        return false;
    }
    const uint32_t height = LoadLe32(data + 12), width = LoadLe32(data + 16);
    if (width == 0 || height == 0) {
        *error = Format("zero image size %ux%u", width, height);
        return false;
    }
    if (width > MAX_TEXTURE_SIDE || height > MAX_TEXTURE_SIDE) {
        *error = Format("image too large %ux%u", width, height);
        return false;
    }
    layout->width = width;
    layout->height = height;
    const uint8_t* format = data + 76;
    const uint32_t flags = LoadLe32(format + 4);
    // Cannot wrap, since size is at least the header length by now.
    const size_t available = size - DDS_HEADER_BYTES;
    // A four-character code takes precedence when the RGB flag is set as well.
    if (flags & DDPF_FOURCC) {
        const uint32_t code = LoadLe32(format + 8);
        layout->blocks = true;
        switch (code) {
        case FourCC('D', 'X', 'T', '1'): layout->kind = BlockKind::DXT1; break;
        case FourCC('D', 'X', 'T', '2'): layout->kind = BlockKind::DXT3, layout->premultiplied = true; break;
        case FourCC('D', 'X', 'T', '3'): layout->kind = BlockKind::DXT3; break;
        case FourCC('D', 'X', 'T', '4'): layout->kind = BlockKind::DXT5, layout->premultiplied = true; break;
        case FourCC('D', 'X', 'T', '5'): layout->kind = BlockKind::DXT5; break;
        default: *error = "unsupported DDS format '" + FourCCText(code) + "'"; return false;
        }
        const uint64_t blocksX = (uint64_t(width) + 3) / 4, blocksY = (uint64_t(height) + 3) / 4;
        // Only level 0 is counted: 256 x 256 in DXT1 needs 64 x 64 x 8 = 32768 bytes. Bytes beyond
        // it, such as smaller mip levels, are accepted and not read.
        if (blocksX * blocksY * BlockBytes(layout->kind) > available) {
            *error = "truncated " + FourCCText(code) + " data";
            return false;
        }
        return true;
    }
    if (flags & DDPF_RGB) {
        if (!MaskedFormat(format, layout->masks, &layout->bytesPerPixel, error)) return false;
        // Rows are counted without padding, as DecodeMasked reads them: 3 x 2 pixels of 24 bits
        // need 18 bytes.
        if (uint64_t(width) * layout->bytesPerPixel * height > available) {
            *error = Format("truncated %u-bit RGB data", layout->bytesPerPixel * 8);
            return false;
        }
        return true;
    }
    *error = "unsupported DDS pixel format";
    return false;
}

}  // namespace

// Runs the complete layout check, so a file with missing pixel data already fails here, before a
// caller makes memory for it. The header is left untouched on failure.
bool ReadDdsHeader(const uint8_t* data, size_t size, ImageHeader* header, std::string* error)
{
    DdsLayout layout;
    if (!ReadLayout(data, size, &layout, error)) return false;
    header->width = layout.width;
    header->height = layout.height;
    return true;
}

// Reads the layout again from data and is not told the size of rows, so rows must have been sized
// from the header of these same bytes.
bool DecodeDdsRows(const uint8_t* data, size_t size, const PixelRows& rows, std::string* error)
{
    DdsLayout layout;
    if (!ReadLayout(data, size, &layout, error)) return false;
    const uint8_t* pixels = data + DDS_HEADER_BYTES;
    if (layout.blocks) {
        DecodeBlocks(pixels, layout.width, layout.height, layout.kind, layout.premultiplied, rows);
    } else {
        DecodeMasked(pixels, layout.width, layout.height, layout.masks, layout.bytesPerPixel, rows);
    }
    return true;
}

bool DecodeDds(const uint8_t* data, size_t size, Image* image, std::string* error)
{
    *image = Image{};
    DdsLayout layout;
    if (!ReadLayout(data, size, &layout, error)) return false;
    try {
        image->pixels.assign(size_t(layout.width) * layout.height, 0);
    } catch (const std::bad_alloc&) {
        *image = Image{};
        *error = Format("out of memory for %ux%u pixels", layout.width, layout.height);
        return false;
    }
    // Set only once the pixels exist, so a failed allocation leaves the image empty with size 0 x
    // 0.
    image->width = layout.width;
    image->height = layout.height;
    return DecodeDdsRows(data, size, PixelRows{image->pixels.data(), layout.width}, error);
}
