/*
 * Turns an image file into a device texture in two steps: the file is read whole and its header
 * checked, then a texture of that size is created and locked, and the pixels are decoded straight
 * into it. The size found in the header travels with the bytes from the first step to the second.
 * The step that fails reports the diagnostic itself, so the combined loader passes its code on
 * without reporting again.
 */
#include "d3d8/TextureFile.h"

#include <cinttypes>

#include "base/Diagnostics.h"
#include "image/Image.h"

namespace {

HRESULT Fail(const char* path, const std::string& why, HRESULT code)
{
    const std::string line = "cannot load texture '" + Printable(path) + "': " + why;
    GlobalDiagnostics().Report(line, line);
    return code;
}

// Memory that ran out is said as such, with what the texture needed, never as damage.
HRESULT NoMemory(const char* path, uint64_t bytes)
{
    // Rounded up to whole megabytes, so the 262144 bytes of a 256 x 256 texture show as 1 MB.
    const std::string line = Format("not enough memory for texture '%s' (%" PRIu64 " MB)", Printable(path).c_str(),
                                    (bytes + (uint64_t(1) << 20) - 1) >> 20);
    GlobalDiagnostics().Report(line, line);
    return E_OUTOFMEMORY;
}

}  // namespace

HRESULT ReadTextureFile(const char* path, TextureFileData* file)
{
    *file = TextureFileData{};
    if (!path) path = "";
    FileBytes bytes;
    std::string error;
    if (!ReadWholeFile(path, MAX_TEXTURE_FILE_BYTES, &bytes, &error)) {
        // The read's failures differ only in their text, so its prefix picks the result code.
        if (error.rfind("out of memory", 0) == 0) return NoMemory(path, 0);
        return Fail(path, error, E_FAIL);
    }
    ImageHeader header;
    if (!ReadImageHeader(bytes.bytes.data(), bytes.bytes.size(), &header, &error)) {
        return Fail(path, error, TEXERR_INVALIDDATA);
    }
    // Handed over only once the header is accepted, so a failed read leaves *file empty.
    file->bytes = std::move(bytes.bytes);
    file->width = header.width;
    file->height = header.height;
    return D3D_OK;
}

HRESULT MakeTexture(IDirect3DDevice8* device, const char* path, const TextureFileData& file,
                    IDirect3DTexture8** texture)
{
    if (texture) *texture = nullptr;
    if (!path) path = "";
    if (!device || !texture) return Fail(path, "no device or no texture handle", D3DERR_INVALIDCALL);

    IDirect3DTexture8* created = nullptr;
    const HRESULT hr = device->CreateTexture(file.width, file.height, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &created);
    // Either code comes back to the caller as E_OUTOFMEMORY.
    if (hr == D3DERR_OUTOFVIDEOMEMORY || hr == E_OUTOFMEMORY) return NoMemory(path, file.TexelBytes());
    if (FAILED(hr) || !created) {
        return Fail(path, Format("the device cannot make a %ux%u texture", file.width, file.height),
                    FAILED(hr) ? hr : E_FAIL);
    }
    D3DLOCKED_RECT locked{};
    if (FAILED(created->LockRect(0, &locked, nullptr, 0))) {
        created->Release();
        return Fail(path, "the device texture cannot be locked", E_FAIL);
    }
    // The sign is tested first because a negative pitch cast to uint64_t would pass as huge. Rows
    // are stepped in 4-byte pixels: width 100 needs a pitch of at least 400, and 402 is refused.
    if (!locked.pBits || locked.Pitch < 0 || locked.Pitch % 4 != 0 ||
        uint64_t(locked.Pitch) < uint64_t(file.width) * 4) {
        created->UnlockRect(0);
        created->Release();
        return Fail(path, "the device texture has no room for the pixels", E_FAIL);
    }
    const ImageHeader header{file.width, file.height};
    const PixelRows rows{static_cast<uint32_t*>(locked.pBits), size_t(locked.Pitch) / 4};
    std::string error;
    const DecodeFailure failure = DecodeImageRows(file.bytes.data(), file.bytes.size(), header, rows, &error);
    // Unlocked before the result is judged, so success and failure both leave the texture
    // unlocked.
    created->UnlockRect(0);
    if (failure != DecodeFailure::None) {
        created->Release();
        if (failure == DecodeFailure::NoMemory) return NoMemory(path, file.TexelBytes());
        return Fail(path, error, TEXERR_INVALIDDATA);
    }
    *texture = created;
    return D3D_OK;
}

HRESULT LoadTextureFile(IDirect3DDevice8* device, const char* path, IDirect3DTexture8** texture)
{
    if (texture) *texture = nullptr;
    if (!path) path = "";
    // Checked here as well as in MakeTexture, so that a bad call costs no file read.
    if (!device || !texture) return Fail(path, "no device or no texture handle", D3DERR_INVALIDCALL);
    TextureFileData file;
    const HRESULT read = ReadTextureFile(path, &file);
    if (FAILED(read)) return read;
    return MakeTexture(device, path, file, texture);
}
