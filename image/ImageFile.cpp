// Image files to pixels. BMP, JPEG, PNG and TGA go through stb_image after the
// size rule of Image.h; DDS goes through our own reader (Dds.cpp).
#include "image/Image.h"

#include <fcntl.h>
#include <stb_image.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>

#include "base/ByteOrder.h"
#include "base/Diagnostics.h"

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
    return FileKind::TGA;
}

uint64_t PixelsPerByte(FileKind kind)
{
    switch (kind) {
    case FileKind::PNG: return PNG_PIXELS_PER_BYTE;
    case FileKind::JPEG: return JPEG_PIXELS_PER_BYTE;
    case FileKind::TGA: return RLE_PIXELS_PER_BYTE;
    default: return RAW_PIXELS_PER_BYTE;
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

// Bytes an uncompressed BMP or TGA needs for the rows its header declares; 0 when
// the header says the data is coded (then the pixel ratio bounds it).
uint64_t DeclaredRawBytes(const uint8_t* data, size_t size, FileKind kind)
{
    if (kind == FileKind::BMP && size >= 30) {
        const uint64_t offset = LoadLe32(data + 10);
        const uint32_t infoSize = LoadLe32(data + 14);
        uint64_t width = 0, height = 0, bits = 0;
        uint32_t compression = 0;
        if (infoSize == 12) {
            width = LoadLe16(data + 18);
            height = LoadLe16(data + 20);
            bits = LoadLe16(data + 24);
        } else if (size >= 34) {
            const int32_t w = static_cast<int32_t>(LoadLe32(data + 18));
            const int32_t h = static_cast<int32_t>(LoadLe32(data + 22));
            width = w < 0 ? 0 : uint64_t(w);
            height = h < 0 ? uint64_t(-int64_t(h)) : uint64_t(h);  // negative: rows top-down
            bits = LoadLe16(data + 28);
            compression = LoadLe32(data + 30);
        }
        if (compression != 0 && compression != 3) return 0;  // run-length or other coding
        const uint64_t rowBytes = (width * bits + 31) / 32 * 4;
        return offset + rowBytes * height;
    }
    if (kind == FileKind::TGA && size >= 18) {
        const uint32_t type = data[2];
        if (type != 1 && type != 2 && type != 3) return 0;  // 9 to 11: run-length coded
        const uint64_t mapBytes = data[1] ? uint64_t(LoadLe16(data + 5)) * ((data[7] + 7u) / 8) : 0;
        const uint64_t pixelBytes = (data[16] + 7u) / 8;
        return 18 + data[0] + mapBytes + uint64_t(LoadLe16(data + 12)) * LoadLe16(data + 14) * pixelBytes;
    }
    return 0;
}

// Whether the PNG's compressed data can hold the rows its header declares: deflate
// expands a byte into at most 1032. stb_image allocates the declared size before it
// inflates, so this is checked first. Files without a readable header pass (stb_image
// refuses them itself).
bool PngDataFits(const uint8_t* data, size_t size)
{
    uint64_t compressed = 0, rawBytes = 0;
    bool header = false;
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
            header = true;
        } else if (std::memcmp(type, "IDAT", 4) == 0) {
            compressed += present;
        } else if (std::memcmp(type, "IEND", 4) == 0) {
            break;
        }
        at += 12 + length;  // length, type, data, CRC
        if (length > size) break;
    }
    return !header || rawBytes <= compressed * 1032 + 1024;
}

// Whether every IDAT chunk's data lies within the file. stb_image grows its buffer
// to an IDAT chunk's declared length before it reads the data, so a short file
// declaring 1 GiB would allocate that much only to fail.
bool PngDataChunksPresent(const uint8_t* data, size_t size)
{
    for (size_t at = 8; at + 8 <= size;) {
        const uint64_t length = LoadBe32(data + at);
        if (std::memcmp(data + at + 4, "IDAT", 4) == 0 && length > size - at - 8) return false;
        if (std::memcmp(data + at + 4, "IEND", 4) == 0) break;
        if (length > size) break;
        at += 12 + length;
    }
    return true;
}

// The segments of a JPEG in the order stb_image takes them: a Huffman table of
// more than 256 codes would overrun its fixed code arrays, and a scan that names a
// table no earlier segment defined would make it decode with uninitialised tables.
// Both are refused before stb_image reads the file. Bytes past the end read as 0,
// as stb_image reads them.
bool JpegTablesSound(const uint8_t* data, size_t size, std::string* why)
{
    auto at = [data, size](size_t i) -> uint32_t { return i < size ? data[i] : 0; };
    bool defined[2][4] = {};  // [class: 0 DC, 1 AC][table number]
    bool progressive = false;
    size_t p = 0;
    while (p < size) {
        // A marker: 0xFF, any fill bytes, the code. Other bytes between segments are skipped.
        if (data[p] != 0xFF) {
            ++p;
            continue;
        }
        while (p < size && data[p] == 0xFF) ++p;
        if (p >= size) break;
        const uint32_t code = data[p++];
        if (code == 0xD8 || code == 0x01 || (code >= 0xD0 && code <= 0xD7) || code == 0x00) continue;
        if (code == 0xD9) break;
        const size_t segment = p;  // at the 16-bit length
        const size_t length = (at(p) << 8) | at(p + 1);
        if (code == 0xC4) {
            int64_t left = int64_t(length) - 2;
            size_t q = p + 2;
            while (left > 0 && q < size) {
                const uint32_t tableClass = at(q) >> 4, table = at(q) & 15;
                ++q;
                uint32_t codes = 0;
                for (int i = 0; i < 16; ++i) codes += at(q++);
                if (codes > 256) {
                    *why = "Huffman table of more than 256 codes";
                    return false;
                }
                if (tableClass <= 1 && table <= 3) defined[tableClass][table] = true;
                q += codes;
                left -= 17 + int64_t(codes);
            }
        } else if (code == 0xC2) {
            progressive = true;
        } else if (code == 0xDA) {
            const uint32_t components = at(p + 2);
            const size_t tail = p + 3 + 2 * size_t(components);
            const uint32_t spectralStart = at(tail), approximationHigh = at(tail + 2) >> 4;
            // Baseline scans code both DC and AC; progressive ones DC (first pass) or AC.
            const bool usesDc = !progressive || (spectralStart == 0 && approximationHigh == 0);
            const bool usesAc = !progressive || spectralStart != 0;
            for (uint32_t i = 0; i < components; ++i) {
                const uint32_t selectors = at(p + 4 + 2 * size_t(i));
                const uint32_t dc = selectors >> 4, ac = selectors & 15;
                if ((usesDc && (dc > 3 || !defined[0][dc])) || (usesAc && (ac > 3 || !defined[1][ac]))) {
                    *why = "scan names an undefined Huffman table";
                    return false;
                }
            }
            // The coded data runs to the next marker other than a stuffed zero or a restart.
            p = segment + length;
            while (p + 1 < size) {
                if (data[p] == 0xFF && data[p + 1] != 0x00 && data[p + 1] != 0xFF &&
                    !(data[p + 1] >= 0xD0 && data[p + 1] <= 0xD7)) {
                    break;
                }
                ++p;
            }
            continue;
        }
        p = segment + length;
    }
    return true;
}

bool DecodeWithStb(const uint8_t* data, size_t size, FileKind kind, Image* image, std::string* error)
{
    if (size > size_t(INT_MAX)) {
        *error = "file too large";
        return false;
    }
    const int length = static_cast<int>(size);
    // Before stb_image reads anything: its header reader builds the tables too.
    std::string why;
    if (kind == FileKind::JPEG && !JpegTablesSound(data, size, &why)) {
        *error = "damaged JPEG data (" + why + ")";
        return false;
    }
    int width = 0, height = 0, channels = 0;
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
        *error =
            Format("%s declares %dx%d pixels, more than its %zu bytes can hold", KindName(kind), width, height, size);
        return false;
    }
    if (kind == FileKind::PNG && !PngDataFits(data, size)) {
        *error = "truncated PNG data (less than its declared rows can be packed into)";
        return false;
    }
    if (kind == FileKind::PNG && !PngDataChunksPresent(data, size)) {
        *error = "truncated PNG data (a data chunk runs past the file's end)";
        return false;
    }
    // stb_image reads missing rows of these as black; a cut file is damaged.
    if (DeclaredRawBytes(data, size, kind) > size) {
        *error = std::string("truncated ") + KindName(kind) + " data";
        return false;
    }
    int loadedWidth = 0, loadedHeight = 0;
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
        image->pixels[i] = (uint32_t(p[3]) << 24) | (uint32_t(p[0]) << 16) | (uint32_t(p[1]) << 8) | p[2];
    }
    return true;
}

// The whole file with one fread; false and a reason when it cannot be read.
bool ReadWholeFile(const char* path, std::vector<uint8_t>* bytes, std::string* error)
{
    // Opened without blocking, so that a name of a FIFO or device does not wait for a writer.
    const int descriptor = open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (descriptor < 0) {
        *error = std::strerror(errno);
        return false;
    }
    FILE* file = fdopen(descriptor, "rb");
    if (!file) {
        *error = std::strerror(errno);
        close(descriptor);
        return false;
    }
    struct stat info {};
    bool ok = false;
    if (fstat(descriptor, &info) != 0) {
        *error = std::strerror(errno);
    } else if (!S_ISREG(info.st_mode)) {
        *error = "not a regular file";
    } else if (info.st_size == 0) {
        *error = "empty file";
    } else if (uint64_t(info.st_size) > MAX_TEXTURE_FILE_BYTES) {
        *error = "file too large";
    } else {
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

}  // namespace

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

bool ReadImageFile(const char* path, Image* image, std::string* error, bool* readable)
{
    *image = Image{};
    std::vector<uint8_t> bytes;
    *readable = ReadWholeFile(path, &bytes, error);
    return *readable && DecodeImageFile(bytes.data(), bytes.size(), image, error);
}
