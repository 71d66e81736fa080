// Texture files: LoadTextureFile makes a device texture from a BMP, JPEG, PNG, TGA
// or DDS file; the decoders behind it are plain functions over bytes.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/D3D8.h"

// A decoded image: width * height pixels, each 0xAARRGGBB, rows top to bottom.
struct Image {
    uint32_t width = 0;
    uint32_t height = 0;
    std::vector<uint32_t> pixels;
};

// Decoders return false and set error to a short reason on damaged input.
bool DecodeDds(const uint8_t* data, size_t size, Image* image, std::string* error);
bool DecodeImageFile(const uint8_t* data, size_t size, Image* image, std::string* error);  // any format

// Makes an A8R8G8B8 texture on the device from the image file at path, exactly as
// given (relative to the current directory). On failure: an error code, *texture
// null, and one diagnostic naming the file and why.
HRESULT LoadTextureFile(IDirect3DDevice8* device, const char* path, IDirect3DTexture8** texture);
