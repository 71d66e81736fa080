// Device textures from image files.
#pragma once
#include "d3d8/D3D8.h"

// Result of LoadTextureFile when the file is readable but holds no image it can decode.
constexpr HRESULT TEXERR_INVALIDDATA = static_cast<HRESULT>(0x88760B59u);

// Makes an A8R8G8B8 texture on the device from the image file at path, exactly as
// given (relative to the current directory; formats and limits in image/Image.h).
// On failure: an error code, *texture null, and one diagnostic naming the file and why.
HRESULT LoadTextureFile(IDirect3DDevice8* device, const char* path, IDirect3DTexture8** texture);
