// The decoders behind image/Image.h, one pair per library or reader: the header
// (with the checks only that format allows) and the pixels into rows of the size
// the header gave. For the files of image/ alone.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

#include "image/Image.h"

bool ReadDdsHeader(const uint8_t* data, size_t size, ImageHeader* header, std::string* error);
bool DecodeDdsRows(const uint8_t* data, size_t size, const PixelRows& rows, std::string* error);

bool ReadPngHeader(const uint8_t* data, size_t size, ImageHeader* header, std::string* error);
DecodeFailure DecodePngRows(const uint8_t* data, size_t size, const ImageHeader& header, const PixelRows& rows,
                            std::string* error);

bool ReadJpegHeader(const uint8_t* data, size_t size, ImageHeader* header, std::string* error);
DecodeFailure DecodeJpegRows(const uint8_t* data, size_t size, const ImageHeader& header, const PixelRows& rows,
                             std::string* error);
