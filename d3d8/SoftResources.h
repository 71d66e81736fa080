// Vertex buffers and textures of the software device: plain memory with a
// reference count and a lock flag.
#pragma once
#include <cstdint>
#include <memory>
#include <vector>

#include "d3d8/D3D8.h"

class SoftDevice;

// A device with recorded but not yet rasterised draws that read this resource;
// locking the resource first finishes those draws. Managed by the device.
struct SoftPendingUse {
    SoftDevice* device = nullptr;
};

// Its bytes hold nothing defined until they are written through Lock.
class SoftVertexBuffer final : public IDirect3DVertexBuffer8 {
public:
    // Null when the memory cannot be had.
    static SoftVertexBuffer* Create(UINT length);

    ULONG AddRef() override;
    ULONG Release() override;
    HRESULT Lock(UINT offset, UINT size, BYTE** data, DWORD flags) override;
    HRESULT Unlock() override;

    const uint8_t* Data() const { return data_; }
    UINT Length() const { return length_; }
    bool Locked() const { return locked_; }
    // Changes whenever the buffer may hold other data (made, locked), and is never the
    // same for two buffers: what was worked out from its data holds while it stays.
    uint64_t Contents() const { return contents_; }
    SoftPendingUse pending;

private:
    SoftVertexBuffer(uint8_t* data, UINT length);
    ~SoftVertexBuffer() override;

    ULONG refs_ = 1;
    uint8_t* data_;  // from AllocateVertexMemory
    UINT length_;
    bool locked_ = false;
    uint64_t contents_;
};

// One level of A8R8G8B8 (or X8R8G8B8) texels, rows top to bottom, pitch width * 4.
class SoftTexture final : public IDirect3DTexture8 {
public:
    // Null when the memory cannot be had.
    static SoftTexture* Create(UINT width, UINT height, D3DFORMAT format);

    ULONG AddRef() override;
    ULONG Release() override;
    HRESULT GetLevelDesc(UINT level, D3DSURFACE_DESC* desc) override;
    HRESULT LockRect(UINT level, D3DLOCKED_RECT* locked, const RECT* rect, DWORD flags) override;
    HRESULT UnlockRect(UINT level) override;

    const uint32_t* Texels() const { return texels_.get(); }
    UINT Width() const { return width_; }
    UINT Height() const { return height_; }
    // Whether the texels' top byte is alpha (A8R8G8B8) rather than unused.
    bool HasAlpha() const { return format_ == D3DFMT_A8R8G8B8; }
    bool Locked() const { return locked_; }
    SoftPendingUse pending;

private:
    SoftTexture(std::unique_ptr<uint32_t[]> texels, UINT width, UINT height, D3DFORMAT format)
        : texels_(std::move(texels)), width_(width), height_(height), format_(format)
    {
    }
    ~SoftTexture() override = default;

    ULONG refs_ = 1;
    std::unique_ptr<uint32_t[]> texels_;
    UINT width_, height_;
    D3DFORMAT format_;
    bool locked_ = false;
};
