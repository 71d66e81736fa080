#include "d3d8/TextureFile.h"

#include <cstring>

#include "base/Diagnostics.h"
#include "image/Image.h"

namespace {

HRESULT Fail(const char* path, const std::string& why, HRESULT code)
{
    const std::string line = "cannot load texture '" + Printable(path) + "': " + why;
    GlobalDiagnostics().Report(line, line);
    return code;
}

}  // namespace

HRESULT LoadTextureFile(IDirect3DDevice8* device, const char* path, IDirect3DTexture8** texture)
{
    if (texture) *texture = nullptr;
    if (!path) path = "";
    if (!device || !texture) return Fail(path, "no device or no texture handle", D3DERR_INVALIDCALL);

    Image image;
    std::string error;
    bool readable = false;
    if (!ReadImageFile(path, &image, &error, &readable)) {
        return Fail(path, error, readable ? TEXERR_INVALIDDATA : E_FAIL);
    }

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
    if (!locked.pBits || locked.Pitch < 0 || uint64_t(locked.Pitch) < uint64_t(image.width) * 4) {
        created->UnlockRect(0);
        created->Release();
        return Fail(path, "the device texture has no room for the pixels", E_FAIL);
    }
    uint8_t* rows = static_cast<uint8_t*>(locked.pBits);
    for (uint32_t y = 0; y < image.height; ++y) {
        std::memcpy(rows + size_t(y) * size_t(locked.Pitch), &image.pixels[size_t(y) * image.width],
                    size_t(image.width) * 4);
    }
    created->UnlockRect(0);
    *texture = created;
    return D3D_OK;
}
