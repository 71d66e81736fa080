#include "d3d8/SoftResources.h"

#include <atomic>
#include <new>

#include "d3d8/SoftDevice.h"
#include "d3d8/VertexMemory.h"

namespace {

void FinishPendingDraws(SoftPendingUse& pending)
{
    if (pending.device) pending.device->Flush();
}

std::atomic<uint64_t> g_bufferContents{0};

}  // namespace

SoftVertexBuffer* SoftVertexBuffer::Create(UINT length)
{
    uint8_t* data = AllocateVertexMemory(length);
    if (!data) return nullptr;
    SoftVertexBuffer* buffer = new (std::nothrow) SoftVertexBuffer(data, length);
    if (!buffer) FreeVertexMemory(data, length);
    return buffer;
}

SoftVertexBuffer::SoftVertexBuffer(uint8_t* data, UINT length)
    : data_(data), length_(length), contents_(g_bufferContents.fetch_add(1, std::memory_order_relaxed))
{
}

SoftVertexBuffer::~SoftVertexBuffer() { FreeVertexMemory(data_, length_); }

ULONG SoftVertexBuffer::AddRef() { return ++refs_; }

ULONG SoftVertexBuffer::Release()
{
    const ULONG refs = --refs_;
    if (refs == 0) delete this;
    return refs;
}

HRESULT SoftVertexBuffer::Lock(UINT offset, UINT size, BYTE** data, DWORD flags)
{
    if (!data) return D3DERR_INVALIDCALL;
    *data = nullptr;
    if (locked_ || flags != 0 || offset > length_ || size > length_ - offset) return D3DERR_INVALIDCALL;
    FinishPendingDraws(pending);
    locked_ = true;
    contents_ = g_bufferContents.fetch_add(1, std::memory_order_relaxed);
    *data = data_ + offset;
    return D3D_OK;
}

HRESULT SoftVertexBuffer::Unlock()
{
    if (!locked_) return D3DERR_INVALIDCALL;
    locked_ = false;
    return D3D_OK;
}

SoftTexture* SoftTexture::Create(UINT width, UINT height, D3DFORMAT format)
{
    std::unique_ptr<uint32_t[]> texels(new (std::nothrow) uint32_t[static_cast<size_t>(width) * height]());
    if (!texels) return nullptr;
    return new (std::nothrow) SoftTexture(std::move(texels), width, height, format);
}

ULONG SoftTexture::AddRef() { return ++refs_; }

ULONG SoftTexture::Release()
{
    const ULONG refs = --refs_;
    if (refs == 0) delete this;
    return refs;
}

HRESULT SoftTexture::GetLevelDesc(UINT level, D3DSURFACE_DESC* desc)
{
    if (level != 0 || !desc) return D3DERR_INVALIDCALL;
    *desc = D3DSURFACE_DESC{format_, width_, height_};
    return D3D_OK;
}

HRESULT SoftTexture::LockRect(UINT level, D3DLOCKED_RECT* locked, const RECT* rect, DWORD flags)
{
    if (!locked) return D3DERR_INVALIDCALL;
    *locked = D3DLOCKED_RECT{0, nullptr};
    if (level != 0 || locked_ || flags != 0) return D3DERR_INVALIDCALL;
    size_t first = 0;
    if (rect) {
        const bool inside = rect->left >= 0 && rect->top >= 0 && rect->left < rect->right && rect->top < rect->bottom &&
                            static_cast<UINT>(rect->right) <= width_ && static_cast<UINT>(rect->bottom) <= height_;
        if (!inside) return D3DERR_INVALIDCALL;
        first = static_cast<size_t>(rect->top) * width_ + static_cast<size_t>(rect->left);
    }
    FinishPendingDraws(pending);
    locked_ = true;
    *locked = D3DLOCKED_RECT{static_cast<int>(width_ * 4), texels_.get() + first};
    return D3D_OK;
}

HRESULT SoftTexture::UnlockRect(UINT level)
{
    if (level != 0 || !locked_) return D3DERR_INVALIDCALL;
    locked_ = false;
    return D3D_OK;
}
