// Device textures from image files.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "d3d8/D3D8.h"

// Result of LoadTextureFile when the file is readable but holds no image it can decode.
constexpr HRESULT TEXERR_INVALIDDATA = static_cast<HRESULT>(0x88760B59u);

// Makes an A8R8G8B8 texture on the device from the image file at path, exactly as
// given (relative to the current directory; formats and limits in image/Image.h).
// On failure: an error code, *texture null, and one diagnostic naming the file and why.
HRESULT LoadTextureFile(IDirect3DDevice8* device, const char* path, IDirect3DTexture8** texture);

// The two halves of LoadTextureFile, for a loader that decides between them (a
// texture cache, a memory budget, a header-only summary).
//
// A texture file read whole and its header checked; no pixel decoded yet.
struct TextureFileData {
    std::vector<uint8_t> bytes;
    uint32_t width = 0;
    uint32_t height = 0;
    // Bytes of the device texture it makes.
    uint64_t TexelBytes() const { return uint64_t(width) * height * 4; }
};
// Reads the file at path and its header. On failure: an error code (E_OUTOFMEMORY
// when memory ran out, TEXERR_INVALIDDATA for a file of no image it accepts, E_FAIL
// when it cannot be read) and one diagnostic.
HRESULT ReadTextureFile(const char* path, TextureFileData* file);
// Makes the texture of a file ReadTextureFile accepted, decoding into the device's
// memory. path names the file in diagnostics. Failures as LoadTextureFile's.
HRESULT MakeTexture(IDirect3DDevice8* device, const char* path, const TextureFileData& file,
                    IDirect3DTexture8** texture);
