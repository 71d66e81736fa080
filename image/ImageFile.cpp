// Image files to pixels: the format from the signature, the header and the size
// rule of Image.h, then the decoder of that format (Decoders.h; BMP and TGA through
// stb_image, compiled here with those two formats only).
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>

#include "base/ByteOrder.h"
#include "base/Diagnostics.h"
#include "image/Decoders.h"

#define STB_IMAGE_STATIC
#define STB_IMAGE_IMPLEMENTATION
#define STBI_ONLY_BMP
#define STBI_ONLY_TGA
#define STBI_NO_STDIO
#define STBI_NO_LINEAR
#define STBI_NO_HDR
#if defined(__clang__)
#pragma clang diagnostic push
#pragma clang diagnostic ignored "-Weverything"
#elif defined(__GNUC__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wunused-function"
#pragma GCC diagnostic ignored "-Wsign-compare"
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"
#pragma GCC diagnostic ignored "-Wimplicit-fallthrough"
#endif
#include <stb_image.h>
#if defined(__clang__)
#pragma clang diagnostic pop
#elif defined(__GNUC__)
#pragma GCC diagnostic pop
#endif

namespace {

// OTHER stands for formats that are recognised only to be refused; TGA is the fallback for
// everything unrecognised. Header reading and decoding both choose their reader by this kind, so
// they agree as long as they get the same bytes.
enum class FileKind { DDS, PNG, JPEG, BMP, TGA, OTHER };

// The size is tested first, so a file shorter than the signature is not read past its end.
bool StartsWith(const uint8_t* data, size_t size, const char* magic, size_t length)
{
    return size >= length && std::memcmp(data, magic, length) == 0;
}

// By signature. TGA has none: what carries no signature of another format is taken
// for TGA, and its header is checked. A JPEG start marker after fill bytes is
// refused rather than read as anything else.
FileKind Identify(const uint8_t* data, size_t size)
{
    if (StartsWith(data, size, "DDS ", 4)) return FileKind::DDS;
    if (StartsWith(data, size, "\x89PNG\r\n\x1a\n", 8)) return FileKind::PNG;
    if (StartsWith(data, size, "\xFF\xD8", 2)) return FileKind::JPEG;
    // A TGA file may begin with FF, an ID length of 255, so only a run of FF that ends in D8 is
    // refused. FF FF D8 gives OTHER, while FF 00 goes on to the tests below.
    if (size > 0 && data[0] == 0xFF) {
        size_t i = 0;
        while (i < size && data[i] == 0xFF) ++i;
        if (i < size && data[i] == 0xD8) return FileKind::OTHER;
    }
    if (StartsWith(data, size, "BM", 2)) return FileKind::BMP;
    // Without these tests such files would fall through to TGA and be judged by whatever their
    // bytes mean in a TGA header.
    if (StartsWith(data, size, "GIF8", 4) || StartsWith(data, size, "8BPS", 4) ||
        StartsWith(data, size, "\x53\x80\xF6\x34", 4) || StartsWith(data, size, "P5", 2) ||
        StartsWith(data, size, "P6", 2) || StartsWith(data, size, "#?", 2)) {
        return FileKind::OTHER;
    }
    return FileKind::TGA;
}

// Meant for the two stb_image kinds only; any other kind would be named TGA.
const char* KindName(FileKind kind) { return kind == FileKind::BMP ? "BMP" : "TGA"; }

// Bytes an uncompressed BMP or TGA needs for the rows its header declares; 0 when
// the header says the data is coded (then the pixel ratio bounds it).
uint64_t DeclaredRawBytes(const uint8_t* data, size_t size, FileKind kind)
{
    // 30 bytes reach to the end of the bit count at offset 28. The compression field after it
    // needs 34, which is tested separately below.
    if (kind == FileKind::BMP && size >= 30) {
        const uint64_t offset = LoadLe32(data + 10);
        const uint32_t infoSize = LoadLe32(data + 14);
        uint64_t width = 0, height = 0, bits = 0;
        uint32_t compression = 0;
        // The 12-byte header has 16-bit sizes and no compression field, so compression stays 0 and
        // the rows count as uncoded.
        if (infoSize == 12) {
            width = LoadLe16(data + 18);
            height = LoadLe16(data + 20);
            bits = LoadLe16(data + 24);
        } else if (size >= 34) {
            const int32_t w = static_cast<int32_t>(LoadLe32(data + 18));
            const int32_t h = static_cast<int32_t>(LoadLe32(data + 22));
            width = w < 0 ? 0 : uint64_t(w);
            // Widened before the minus, because the lowest 32-bit value has no positive
            // counterpart in 32 bits.
            height = h < 0 ? uint64_t(-int64_t(h)) : uint64_t(h);  // negative: rows top-down
            bits = LoadLe16(data + 28);
            compression = LoadLe32(data + 30);
        }
        // Both 0 and 3 (channel masks) store plain rows, so their length can be computed.
        if (compression != 0 && compression != 3) return 0;  // run-length or other coding
        // BMP rows are padded to four bytes: 5 pixels of 24 bits are 120 bits, which take 16
        // bytes.
        const uint64_t rowBytes = (width * bits + 31) / 32 * 4;
        return offset + rowBytes * height;
    }
    if (kind == FileKind::TGA && size >= 18) {
        const uint32_t type = data[2];
        if (type != 1 && type != 2 && type != 3) return 0;  // 9 to 11: run-length coded
        // Map entries take whole bytes: 256 entries of 24 bits add 768 bytes, and a 15-bit entry
        // takes 2.
        const uint64_t mapBytes = data[1] ? uint64_t(LoadLe16(data + 5)) * ((data[7] + 7u) / 8) : 0;
        const uint64_t pixelBytes = (data[16] + 7u) / 8;
        // Header, ID field, colour map, then rows without padding: 10 x 10 pixels of 24 bits with
        // neither ID nor map need 18 + 300 = 318 bytes.
        return 18 + data[0] + mapBytes + uint64_t(LoadLe16(data + 12)) * LoadLe16(data + 14) * pixelBytes;
    }
    return 0;
}

bool ReadStbHeader(const uint8_t* data, size_t size, FileKind kind, ImageHeader* header, std::string* error)
{
    // stb_image takes the length as an int. DecodeStbRows makes the same cast without a test and
    // relies on this one.
    if (size > size_t(INT_MAX)) {
        *error = "file too large";
        return false;
    }
    int width = 0, height = 0, channels = 0;
    // TGA is what Identify falls back on, so a failure there says that the format is unknown, not
    // that a TGA file is damaged.
    if (!stbi_info_from_memory(data, static_cast<int>(size), &width, &height, &channels)) {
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
    const uint64_t perByte = kind == FileKind::TGA ? RLE_PIXELS_PER_BYTE : RAW_PIXELS_PER_BYTE;
    // For coded files, where DeclaredRawBytes returns 0, this ratio is what ties the declared size
    // to the file: a TGA of 1000 bytes may declare at most 64000 pixels.
    if (uint64_t(width) * uint64_t(height) > uint64_t(size) * perByte) {
        *error =
            Format("%s declares %dx%d pixels, more than its %zu bytes can hold", KindName(kind), width, height, size);
        return false;
    }
    // stb_image reads missing rows of these as black; a cut file is damaged.
    if (DeclaredRawBytes(data, size, kind) > size) {
        *error = std::string("truncated ") + KindName(kind) + " data";
        return false;
    }
    header->width = static_cast<uint32_t>(width);
    header->height = static_cast<uint32_t>(height);
    return true;
}

// stb_image decodes into a buffer of its own, which is then copied into rows, so both exist at
// once. The unique_ptr frees that buffer on every way out. ReadStbHeader must have accepted the
// same bytes before.
DecodeFailure DecodeStbRows(const uint8_t* data, size_t size, FileKind kind, const ImageHeader& header,
                            const PixelRows& rows, std::string* error)
{
    int width = 0, height = 0, channels = 0;
    std::unique_ptr<stbi_uc, void (*)(void*)> rgba(
        stbi_load_from_memory(data, static_cast<int>(size), &width, &height, &channels, 4), stbi_image_free);
    if (!rgba) {
        const char* reason = stbi_failure_reason();
        // stb_image reports failures only as text, and this string is the one for a failed
        // allocation. It is kept apart so that a lack of memory is not blamed on the file.
        if (reason != nullptr && std::strcmp(reason, "outofmem") == 0) {
            *error = std::string("out of memory in the ") + KindName(kind) + " decoder";
            return DecodeFailure::NoMemory;
        }
        *error = std::string("damaged ") + KindName(kind) + " data" + (reason ? std::string(" (") + reason + ")" : "");
        return DecodeFailure::Damaged;
    }
    // rows was sized from header, so a larger result would be written past its end; hence the test
    // before the first pixel is copied.
    if (uint32_t(width) != header.width || uint32_t(height) != header.height) {
        *error = "image size changed while decoding";
        return DecodeFailure::Damaged;
    }
    const stbi_uc* p = rgba.get();
    for (uint32_t y = 0; y < header.height; ++y) {
        uint32_t* out = rows.pixels + size_t(y) * rows.pitch;
        for (uint32_t x = 0; x < header.width; ++x, p += 4) {
            // stb_image delivers bytes in the order R, G, B, A: 10 20 30 FF becomes 0xFF102030.
            // Four channels were requested, so p advances by 4 whatever the file stores.
            out[x] = (uint32_t(p[3]) << 24) | (uint32_t(p[0]) << 16) | (uint32_t(p[1]) << 8) | p[2];
        }
    }
    return DecodeFailure::None;
}

}  // namespace

bool ReadImageHeader(const uint8_t* data, size_t size, ImageHeader* header, std::string* error)
{
    *header = ImageHeader{};
    // Identify would take empty input for TGA, and the error would then speak of an unknown
    // format.
    if (size == 0) {
        *error = "empty file";
        return false;
    }
    const FileKind kind = Identify(data, size);
    switch (kind) {
    case FileKind::DDS: return ReadDdsHeader(data, size, header, error);
    case FileKind::PNG: return ReadPngHeader(data, size, header, error);
    case FileKind::JPEG: return ReadJpegHeader(data, size, header, error);
    case FileKind::BMP:
    case FileKind::TGA: return ReadStbHeader(data, size, kind, header, error);
    case FileKind::OTHER: break;
    }
    *error = "unsupported image format";
    return false;
}

// Identifies the format again and passes header on to all decoders but the DDS one, so data must
// be the bytes that ReadImageHeader accepted and header its result.
DecodeFailure DecodeImageRows(const uint8_t* data, size_t size, const ImageHeader& header, const PixelRows& rows,
                              std::string* error)
{
    // An allocation that throws inside a decoder becomes NoMemory here, so it does not reach the
    // caller as an exception or as damage.
    try {
        switch (Identify(data, size)) {
        case FileKind::DDS:
            return DecodeDdsRows(data, size, rows, error) ? DecodeFailure::None : DecodeFailure::Damaged;
        case FileKind::PNG: return DecodePngRows(data, size, header, rows, error);
        case FileKind::JPEG: return DecodeJpegRows(data, size, header, rows, error);
        case FileKind::BMP: return DecodeStbRows(data, size, FileKind::BMP, header, rows, error);
        case FileKind::TGA: return DecodeStbRows(data, size, FileKind::TGA, header, rows, error);
        case FileKind::OTHER: break;
        }
    } catch (const std::bad_alloc&) {
        *error = "out of memory while decoding";
        return DecodeFailure::NoMemory;
    }
    *error = "unsupported image format";
    return DecodeFailure::Damaged;
}

bool DecodeImageFile(const uint8_t* data, size_t size, Image* image, std::string* error)
{
    *image = Image{};
    ImageHeader header;
    // Comes before the allocation, so a size that breaks the rule costs no pixel memory.
    if (!ReadImageHeader(data, size, &header, error)) return false;
    try {
        image->pixels.resize(size_t(header.width) * header.height);
    } catch (const std::bad_alloc&) {
        *error = Format("out of memory for %ux%u pixels", header.width, header.height);
        return false;
    }
    // Some rows may have been written before the failure; emptying the image keeps a partial
    // picture from the caller. The pitch equals the width, so the rows lie without gaps.
    if (DecodeImageRows(data, size, header, PixelRows{image->pixels.data(), header.width}, error) !=
        DecodeFailure::None) {
        *image = Image{};
        return false;
    }
    image->width = header.width;
    image->height = header.height;
    return true;
}

bool ReadWholeFile(const char* path, uint64_t maxBytes, FileBytes* file, std::string* error)
{
    file->bytes.clear();
    // Must start empty: after the read loop, an empty error with bytes missing is taken to mean
    // that the file ended early.
    error->clear();
    // Opened without blocking, so that a name of a FIFO or device does not wait for a writer.
    const int descriptor = open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (descriptor < 0) {
        *error = std::strerror(errno);
        return false;
    }
    struct stat info {};
    bool ok = false;
    // Asks the open descriptor and not the path, so type, size and identity belong to the file
    // being read even if the name is replaced meanwhile.
    if (fstat(descriptor, &info) != 0) {
        *error = std::strerror(errno);
    } else if (!S_ISREG(info.st_mode)) {
        *error = "not a regular file";
    } else if (info.st_size == 0) {
        *error = "empty file";
    } else if (uint64_t(info.st_size) > maxBytes) {
        *error = Format("file too large (%llu MB, at most %llu MB)",
                        static_cast<unsigned long long>(uint64_t(info.st_size) >> 20),
                        static_cast<unsigned long long>(maxBytes >> 20));
    } else {
        file->device = uint64_t(info.st_dev);
        file->inode = uint64_t(info.st_ino);
        try {
            file->bytes.resize(static_cast<size_t>(info.st_size));
            size_t got = 0;
            while (got < file->bytes.size()) {
                // read may return less than was asked for, so each turn continues at got.
                const ssize_t n = read(descriptor, file->bytes.data() + got, file->bytes.size() - got);
                // A signal arrived before any data; nothing was lost and the call is repeated.
                if (n < 0 && errno == EINTR) continue;
                if (n < 0) *error = std::string("read error: ") + std::strerror(errno);
                // Zero is the end of the file: it became shorter after fstat, which the check
                // below reports.
                if (n <= 0) break;
                got += size_t(n);
            }
            // A file that grew meanwhile passes, with only its first st_size bytes read.
            if (got != file->bytes.size()) {
                if (error->empty()) *error = "file shrank while reading";
            } else {
                ok = true;
            }
        } catch (const std::bad_alloc&) {
            *error = Format("out of memory for the file (%llu MB)",
                            static_cast<unsigned long long>(uint64_t(info.st_size) >> 20));
        }
    }
    // Every branch above falls through to here instead of returning, so the descriptor is closed
    // once on success and failure alike.
    close(descriptor);
    // A fresh vector gives the memory back, where clear() would keep the capacity. The device and
    // inode may stay set after a failure.
    if (!ok) file->bytes = std::vector<uint8_t>();
    return ok;
}

bool ReadImageFile(const char* path, Image* image, std::string* error, bool* readable)
{
    *image = Image{};
    FileBytes file;
    *readable = ReadWholeFile(path, MAX_TEXTURE_FILE_BYTES, &file, error);
    // When the read failed, error already holds its reason and nothing is decoded. False with
    // readable true means that decoding failed, be it for the content or for lack of memory.
    return *readable && DecodeImageFile(file.bytes.data(), file.bytes.size(), image, error);
}
