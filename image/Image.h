// Image files: BMP, JPEG, PNG, TGA and DDS decoded into plain pixels.
//
// Formats: DDS (our reader: level 0 of DXT1 to DXT5, DXT2 and DXT4 colour made
// straight, and of 16/24/32-bit RGB(A) with masks) and, through stb_image, BMP,
// JPEG, PNG and TGA; the other formats stb_image knows are refused. The format is
// told by the file's signature, not by its name.
//
// Size rule for damaged and hostile files, checked before any pixel memory is
// allocated:
// - width and height are each 1 to MAX_TEXTURE_SIDE;
// - DDS, uncompressed BMP and TGA: the rows the header declares must all be present;
// - BMP: at most RAW_PIXELS_PER_BYTE pixels per file byte (a 1-bit bitmap holds 8);
// - TGA (run-length coded at best 64 pixels per byte): at most RLE_PIXELS_PER_BYTE;
// - PNG: at most PNG_PIXELS_PER_BYTE pixels per file byte, and the rows must fit in
//   what its compressed data can inflate to (at most 1032 bytes per byte);
// - JPEG: at most JPEG_PIXELS_PER_BYTE, above the densest coding (a one-bit code per
//   8 x 8 block); Huffman tables are checked before stb_image builds them;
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
inline constexpr uint64_t MAX_TEXTURE_FILE_BYTES = uint64_t(1) << 30;

// A decoded image: width * height pixels, each 0xAARRGGBB, rows top to bottom.
struct Image {
    uint32_t width = 0;
    uint32_t height = 0;
    std::vector<uint32_t> pixels;
};

// Decoders return false and set error to a short reason on damaged input.
bool DecodeDds(const uint8_t* data, size_t size, Image* image, std::string* error);
bool DecodeImageFile(const uint8_t* data, size_t size, Image* image, std::string* error);  // any format

// Reads the image file at path (relative to the current directory) whole and
// decodes it. False with a short reason when it cannot be read (readable says
// false) or holds no image it can decode (readable says true).
bool ReadImageFile(const char* path, Image* image, std::string* error, bool* readable);
