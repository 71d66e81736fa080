// Image files: BMP, JPEG, PNG, TGA and DDS decoded into plain pixels, header first.
//
// Formats: PNG through libpng, JPEG through libjpeg-turbo, BMP and TGA through
// stb_image, DDS through our reader (level 0 of DXT1 to DXT5, DXT2 and DXT4 colour
// made straight, and of 16/24/32-bit RGB(A) with masks); other formats are refused.
// The format is told by the file's signature, not by its name.
//
// Every file is read in two steps: its header gives the size and is checked against
// the rules below before any pixel memory exists, then the pixels are decoded into
// memory the caller provides (a device texture, an Image). Size rule for damaged
// and hostile files:
// - width and height are each 1 to MAX_TEXTURE_SIDE;
// - DDS, uncompressed BMP and TGA: the rows the header declares must all be present;
// - BMP: at most RAW_PIXELS_PER_BYTE pixels per file byte (a 1-bit bitmap holds 8);
// - TGA (run-length coded at best 64 pixels per byte): at most RLE_PIXELS_PER_BYTE;
// - PNG: at most PNG_PIXELS_PER_BYTE pixels per file byte, and the rows must fit in
//   what its compressed data can inflate to (at most 1032 bytes per byte);
// - JPEG: at most JPEG_PIXELS_PER_BYTE, above the densest coding (a one-bit code per
//   8 x 8 block), at most MAX_JPEG_SCANS scans, and the decoder's working memory (a
//   progressive file keeps every coefficient) within MAX_JPEG_WORKING_BYTES;
// - files larger than MAX_TEXTURE_FILE_BYTES are not read.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// The largest texture side the program accepts: decoders refuse larger images from
// their headers, and the device makes no larger texture.
inline constexpr uint32_t MAX_TEXTURE_SIDE = 8192;
inline constexpr uint64_t RAW_PIXELS_PER_BYTE = 8;
inline constexpr uint64_t RLE_PIXELS_PER_BYTE = 64;
inline constexpr uint64_t PNG_PIXELS_PER_BYTE = 4096;
inline constexpr uint64_t JPEG_PIXELS_PER_BYTE = 1024;
// A real progressive JPEG has about ten scans; each scan may pass over every block.
inline constexpr int MAX_JPEG_SCANS = 100;
// Coefficients of a progressive 8192 x 8192 file with three full-size components.
inline constexpr uint64_t MAX_JPEG_WORKING_BYTES = uint64_t(448) << 20;
inline constexpr uint64_t MAX_TEXTURE_FILE_BYTES = uint64_t(256) << 20;

// A decoded image: width * height pixels, each 0xAARRGGBB, rows top to bottom.
struct Image {
    uint32_t width = 0;
    uint32_t height = 0;
    std::vector<uint32_t> pixels;
};

// What a file's header says, once it has passed the size rule.
struct ImageHeader {
    uint32_t width = 0;
    uint32_t height = 0;
};

// Where pixels are decoded to: row y starts at pixels + y * pitch (pitch in pixels,
// at least the width); nothing past a row's width is written.
struct PixelRows {
    uint32_t* pixels;
    size_t pitch;
};

// Why a decode failed: the file's data is damaged, or memory ran out (then error
// says for what, and nothing is said about the file).
enum class DecodeFailure { None, Damaged, NoMemory };

// The header of the image in data and the size rule; no pixel is decoded and
// nothing is allocated in proportion to the size it declares. False with a short
// reason on damaged input.
bool ReadImageHeader(const uint8_t* data, size_t size, ImageHeader* header, std::string* error);
// Decodes the image whose header ReadImageHeader accepted into rows of
// header.width x header.height pixels.
DecodeFailure DecodeImageRows(const uint8_t* data, size_t size, const ImageHeader& header, const PixelRows& rows,
                              std::string* error);

// Both steps into an Image; false and a short reason on damaged input or when
// memory runs out.
bool DecodeDds(const uint8_t* data, size_t size, Image* image, std::string* error);
bool DecodeImageFile(const uint8_t* data, size_t size, Image* image, std::string* error);  // any format

// A file read whole for decoding. Only a regular file of at most maxBytes is read
// (one that is not a regular file is refused without waiting for a writer). The
// file's device and inode tell two names of one file apart. False with a short
// reason when it cannot be read.
struct FileBytes {
    std::vector<uint8_t> bytes;
    uint64_t device = 0;
    uint64_t inode = 0;
};
bool ReadWholeFile(const char* path, uint64_t maxBytes, FileBytes* file, std::string* error);

// Reads the image file at path (relative to the current directory) whole and
// decodes it. False with a short reason when it cannot be read (readable says
// false) or holds no image it can decode (readable says true).
bool ReadImageFile(const char* path, Image* image, std::string* error, bool* readable);
