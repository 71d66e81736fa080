// Image files to device textures. BMP, JPEG, PNG and TGA go through stb_image
// after the size rule of Texture.h; DDS goes through our own reader (Dds.cpp).
#include "platform/Texture.h"

#include <stb_image.h>
#include <sys/stat.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>

#include "platform/Diagnostics.h"

namespace {

enum class FileKind { DDS, PNG, JPEG, BMP, TGA, OTHER };

bool StartsWith(const uint8_t* data, size_t size, const char* magic, size_t length)
{
    return size >= length && std::memcmp(data, magic, length) == 0;
}

// By signature. TGA has none: what carries no signature of another format stb_image
// knows (GIF, PSD, PIC, PNM, HDR) is taken for TGA, and stb_image checks its header.
FileKind Identify(const uint8_t* data, size_t size)
{
    if (StartsWith(data, size, "DDS ", 4)) return FileKind::DDS;
    if (StartsWith(data, size, "\x89PNG\r\n\x1a\n", 8)) return FileKind::PNG;
    if (size > 0 && data[0] == 0xFF) {  // stb_image skips fill bytes before the start marker
        size_t i = 0;
        while (i < size && data[i] == 0xFF) ++i;
        if (i < size && data[i] == 0xD8) return FileKind::JPEG;
    }
    if (StartsWith(data, size, "BM", 2)) return FileKind::BMP;
    if (StartsWith(data, size, "GIF8", 4) || StartsWith(data, size, "8BPS", 4) ||
        StartsWith(data, size, "\x53\x80\xF6\x34", 4) || StartsWith(data, size, "P5", 2) ||
        StartsWith(data, size, "P6", 2) || StartsWith(data, size, "#?", 2)) {
        return FileKind::OTHER;
    }
    // Byte 1 of a TGA file is its colour map flag, normally 0 or 1. Each signature tested above
    // has another value there, so such a TGA gets past them all to this line.
    return FileKind::TGA;
}

// How many pixels one byte of a file may stand for at most. DecodeWithStb multiplies it by the
// file size to refuse a tiny file with a huge declared size before pixels are allocated; BMP uses
// the default ratio.
uint64_t PixelsPerByte(FileKind kind)
{
    switch (kind) {
    case FileKind::PNG:
        return PNG_PIXELS_PER_BYTE;
    case FileKind::JPEG:
        return JPEG_PIXELS_PER_BYTE;
    case FileKind::TGA:
        return RLE_PIXELS_PER_BYTE;
    default:
        return RAW_PIXELS_PER_BYTE;
    }
}

const char* KindName(FileKind kind)
{
    switch (kind) {
    case FileKind::PNG: return "PNG";
    case FileKind::JPEG: return "JPEG";
    case FileKind::BMP: return "BMP";
    case FileKind::TGA: return "TGA";
    default: return "image";
    }
}

uint32_t Little16(const uint8_t* p) { return uint32_t(p[0]) | (uint32_t(p[1]) << 8); }
// Built byte by byte, so p needs no alignment and the host's byte order does not matter: 01 02 03
// 04 gives 0x04030201. The caller must have checked that the bytes exist.
uint32_t Little32(const uint8_t* p) { return Little16(p) | (Little16(p + 2) << 16); }

// Bytes an uncompressed BMP or TGA needs for the rows its header declares; 0 when
// the header says the data is coded (then the pixel ratio bounds it).
uint64_t DeclaredRawBytes(const uint8_t* data, size_t size, FileKind kind)
{
    // 30 bytes cover every field up to the bit count at 28; the compression field at 30 needs 34,
    // which the second branch checks itself.
    if (kind == FileKind::BMP && size >= 30) {
        const uint64_t offset = Little32(data + 10);
        const uint32_t infoSize = Little32(data + 14);
        uint64_t width = 0, height = 0, bits = 0;
        uint32_t compression = 0;
        if (infoSize == 12) {
            width = Little16(data + 18);
            height = Little16(data + 20);
            bits = Little16(data + 24);
        } else if (size >= 34) {
            const int32_t w = static_cast<int32_t>(Little32(data + 18));
            const int32_t h = static_cast<int32_t>(Little32(data + 22));
            width = w < 0 ? 0 : uint64_t(w);
            // Widened before the sign change, because negating the lowest 32-bit value would
            // overflow.
            height = h < 0 ? uint64_t(-int64_t(h)) : uint64_t(h);  // negative: rows top-down
            bits = Little16(data + 28);
            compression = Little32(data + 30);
        }
        // Value 3 means bit masks for the channels; the rows are still stored plain, so they can
        // be counted.
        if (compression != 0 && compression != 3) return 0;  // run-length or other coding
        // BMP rows are padded to 4 bytes: 3 pixels of 24 bits are 72 bits, (72 + 31) / 32 * 4 = 12
        // bytes rather than 9.
        const uint64_t rowBytes = (width * bits + 31) / 32 * 4;
        return offset + rowBytes * height;
    }
    if (kind == FileKind::TGA && size >= 18) {
        const uint32_t type = data[2];
        if (type != 1 && type != 2 && type != 3) return 0;  // 9 to 11: run-length coded
        // A colour map sits between header and pixels: 256 entries of 24 bits take 256 * 3 = 768
        // bytes. Bit counts round up, so 15-bit entries take 2 bytes.
        const uint64_t mapBytes = data[1] ? uint64_t(Little16(data + 5)) * ((data[7] + 7u) / 8) : 0;
        const uint64_t pixelBytes = (data[16] + 7u) / 8;
        return 18 + data[0] + mapBytes + uint64_t(Little16(data + 12)) * Little16(data + 14) * pixelBytes;
    }
    return 0;
}

// Every Huffman table segment (FF C4) anywhere in a JPEG, read as stb_image reads
// it (bytes past the end as 0): a table of more than 256 codes would overrun
// stb_image's fixed code arrays, so such a file is refused before it decodes.
bool JpegTablesFit(const uint8_t* data, size_t size)
{
    auto at = [data, size](size_t i) -> uint32_t { return i < size ? data[i] : 0; };
    // Tests every byte offset rather than following segment lengths, so a wrong length elsewhere
    // cannot hide a table.
    for (size_t marker = 0; marker + 1 < size; ++marker) {
        if (data[marker] != 0xFF || data[marker + 1] != 0xC4) continue;
        size_t p = marker + 2;
        int64_t left = int64_t((at(p) << 8) | at(p + 1)) - 2;
        p += 2;
        while (left > 0 && p < size) {
            p += 1;  // table class and number
            uint32_t codes = 0;
            for (int i = 0; i < 16; ++i) codes += at(p++);
            if (codes > 256) return false;
            p += codes;
            // One segment may hold several tables, each 1 + 16 bytes plus one byte per code. A
            // segment length of 31 leaves 29, and a table of 12 codes uses 17 + 12 = 29, which
            // ends the loop.
            left -= 17 + int64_t(codes);
        }
    }
    return true;
}

bool DecodeWithStb(const uint8_t* data, size_t size, FileKind kind, Image* image, std::string* error)
{
    // stb_image takes the length as an int; a larger size would be cut by the cast below.
    if (size > size_t(INT_MAX)) {
        *error = "file too large";
        return false;
    }
    const int length = static_cast<int>(size);
    // Before stb_image reads anything: its header reader builds the tables too.
    if (kind == FileKind::JPEG && !JpegTablesFit(data, size)) {
        *error = "damaged JPEG data (Huffman table of more than 256 codes)";
        return false;
    }
    int width = 0, height = 0, channels = 0;
    // Reads the header only, so the limits below apply before the decoder allocates anything for
    // the pixels. Unrecognised files arrive here as TGA, which is why that kind gets the vaguer
    // message.
    if (!stbi_info_from_memory(data, length, &width, &height, &channels)) {
        *error = kind == FileKind::TGA ? std::string("unknown image format")
                                       : std::string("damaged ") + KindName(kind) + " header";
        return false;
    }
    if (width <= 0 || height <= 0) {
        *error = Format("zero image size %dx%d", width, height);
        return false;
    }
    if (uint64_t(width) > MAX_TEXTURE_SIDE || uint64_t(height) > MAX_TEXTURE_SIDE) {
        *error = Format("image too large %dx%d", width, height);
        return false;
    }
    const uint64_t pixelCount = uint64_t(width) * uint64_t(height);
    if (pixelCount > uint64_t(size) * PixelsPerByte(kind)) {
        *error = Format("%s declares %dx%d pixels, more than its %zu bytes can hold", KindName(kind), width,
                        height, size);
        return false;
    }
    // stb_image reads missing rows of these as black; a cut file is damaged.
    if (DeclaredRawBytes(data, size, kind) > size) {
        *error = std::string("truncated ") + KindName(kind) + " data";
        return false;
    }
    int loadedWidth = 0, loadedHeight = 0;
    // The 4 asks for RGBA whatever the file holds; channels receives the file's own count. The
    // deleter frees the buffer on every exit, including when resizing pixels below throws.
    std::unique_ptr<stbi_uc, void (*)(void*)> rgba(
        stbi_load_from_memory(data, length, &loadedWidth, &loadedHeight, &channels, 4), stbi_image_free);
    if (!rgba) {
        const char* reason = stbi_failure_reason();
        *error = std::string("damaged ") + KindName(kind) + " data" + (reason ? std::string(" (") + reason + ")" : "");
        return false;
    }
    if (loadedWidth != width || loadedHeight != height) {
        *error = "image size changed while decoding";
        return false;
    }
    image->width = static_cast<uint32_t>(width);
    image->height = static_cast<uint32_t>(height);
    image->pixels.resize(pixelCount);
    const stbi_uc* p = rgba.get();
    for (uint64_t i = 0; i < pixelCount; ++i, p += 4) {
        // stb_image delivers bytes in the order R, G, B, A: 10 20 30 FF (hex) becomes 0xFF102030.
        image->pixels[i] = (uint32_t(p[3]) << 24) | (uint32_t(p[0]) << 16) | (uint32_t(p[1]) << 8) | p[2];
    }
    return true;
}

// Printable form of a path for a diagnostic: control bytes as \xNN.
std::string Printable(const char* text)
{
    std::string out;
    for (const char* c = text; *c; ++c) {
        // Without the unsigned cast, bytes from 0x80 up would be negative where char is signed and
        // be escaped too; this way UTF-8 names stay readable, while a newline becomes \x0A.
        const unsigned char u = static_cast<unsigned char>(*c);
        if (u < 0x20 || u == 0x7F) {
            out += Format("\\x%02X", u);
        } else {
            out += *c;
        }
    }
    return out;
}

// The whole file with one fread; false and a reason when it cannot be read.
bool ReadWholeFile(const char* path, std::vector<uint8_t>* bytes, std::string* error)
{
    FILE* file = std::fopen(path, "rb");
    if (!file) {
        *error = std::strerror(errno);
        return false;
    }
    struct stat info {};
    bool ok = false;
    // Asks the open handle, not the path, so the answer is about the very file that is read next.
    // A directory can be opened for reading on some systems and is caught by the regular-file
    // test.
    if (fstat(fileno(file), &info) != 0) {
        *error = std::strerror(errno);
    } else if (!S_ISREG(info.st_mode)) {
        *error = "not a regular file";
    } else if (info.st_size == 0) {
        *error = "empty file";
    } else if (uint64_t(info.st_size) > MAX_TEXTURE_FILE_BYTES) {
        *error = "file too large";
    } else {
        // Caught here so that the file is still closed below.
        try {
            bytes->resize(static_cast<size_t>(info.st_size));
            const size_t read = std::fread(bytes->data(), 1, bytes->size(), file);
            if (read != bytes->size()) {
                *error = std::ferror(file) ? std::string("read error") : std::string("file shrank while reading");
            } else {
                ok = true;
            }
        } catch (const std::bad_alloc&) {
            *error = "out of memory for the file";
        }
    }
    std::fclose(file);
    return ok;
}

HRESULT Fail(const char* path, const std::string& why, HRESULT code)
{
    const std::string line = "cannot load texture '" + Printable(path) + "': " + why;
    GlobalDiagnostics().Report(line, line);
    return code;
}

}  // namespace

// Picks a decoder by signature and starts from an empty image, so nothing of an earlier picture
// remains. The stb_image path clears the image again when it fails, including when memory runs out
// after the size was already set.
bool DecodeImageFile(const uint8_t* data, size_t size, Image* image, std::string* error)
{
    *image = Image{};
    if (size == 0) {
        *error = "empty file";
        return false;
    }
    const FileKind kind = Identify(data, size);
    if (kind == FileKind::DDS) return DecodeDds(data, size, image, error);
    if (kind == FileKind::OTHER) {
        *error = "unsupported image format";
        return false;
    }
    try {
        if (DecodeWithStb(data, size, kind, image, error)) return true;
    } catch (const std::bad_alloc&) {
        *error = "out of memory for the pixels";
    }
    *image = Image{};
    return false;
}

HRESULT LoadTextureFile(IDirect3DDevice8* device, const char* path, IDirect3DTexture8** texture)
{
    // Cleared before the first check, so each failing return below leaves the caller with null.
    if (texture) *texture = nullptr;
    if (!path) path = "";
    if (!device || !texture) return Fail(path, "no device or no texture handle", D3DERR_INVALIDCALL);

    std::vector<uint8_t> bytes;
    std::string error;
    if (!ReadWholeFile(path, &bytes, &error)) return Fail(path, error, E_FAIL);
    Image image;
    if (!DecodeImageFile(bytes.data(), bytes.size(), &image, &error)) return Fail(path, error, TEXERR_INVALIDDATA);
    bytes = {};

    IDirect3DTexture8* created = nullptr;
    const HRESULT hr =
        device->CreateTexture(image.width, image.height, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &created);
    if (FAILED(hr) || !created) {
        return Fail(path, Format("the device cannot make a %ux%u texture", image.width, image.height),
                    FAILED(hr) ? hr : E_FAIL);
    }
    D3DLOCKED_RECT locked{};
    if (FAILED(created->LockRect(0, &locked, nullptr, 0))) {
        created->Release();
        return Fail(path, "the device texture cannot be locked", E_FAIL);
    }
    // The sign is tested before the cast, since a negative pitch would turn into a huge unsigned
    // number and pass.
    if (!locked.pBits || locked.Pitch < 0 || uint64_t(locked.Pitch) < uint64_t(image.width) * 4) {
        created->UnlockRect(0);
        created->Release();
        return Fail(path, "the device texture has no room for the pixels", E_FAIL);
    }
    uint8_t* rows = static_cast<uint8_t*>(locked.pBits);
    // Copied row by row because the pitch may exceed the row's own bytes: with width 3 and pitch
    // 16, row 2 takes 12 bytes from pixel 6 and lands at byte 32.
    for (uint32_t y = 0; y < image.height; ++y) {
        std::memcpy(rows + size_t(y) * size_t(locked.Pitch), &image.pixels[size_t(y) * image.width],
                    size_t(image.width) * 4);
    }
    created->UnlockRect(0);
    *texture = created;
    return D3D_OK;
}
