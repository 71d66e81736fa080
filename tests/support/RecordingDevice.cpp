#include "tests/support/RecordingDevice.h"

#include "base/Diagnostics.h"

namespace {

constexpr UINT MAX_TEXTURE_SIDE = 4096;

}  // namespace

RecordingDevice::Buffer::Buffer(RecordingDevice* owner, std::string name, UINT length)
    : owner(owner), name(std::move(name)), bytes(length, 0)
{
}

ULONG RecordingDevice::Buffer::AddRef() { return static_cast<ULONG>(++references); }

ULONG RecordingDevice::Buffer::Release()
{
    --references;
    owner->calls.push_back("Release(" + name + (references < 0 ? ") below zero" : ")"));
    return static_cast<ULONG>(references < 0 ? 0 : references);
}

HRESULT RecordingDevice::Buffer::Lock(UINT offset, UINT size, BYTE** data, DWORD flags)
{
    owner->calls.push_back(Format("Lock(%s, %u, %u, %u)", name.c_str(), offset, size, static_cast<unsigned>(flags)));
    ++owner->lockCalls_;
    if (data == nullptr || owner->lockCalls_ == owner->failLockAt || locked || offset != 0 ||
        (size != 0 && size != bytes.size())) {
        if (data != nullptr) {
            *data = nullptr;
        }
        return D3DERR_INVALIDCALL;
    }
    locked = true;
    *data = bytes.data();
    return D3D_OK;
}

HRESULT RecordingDevice::Buffer::Unlock()
{
    owner->calls.push_back("Unlock(" + name + ")");
    if (!locked) {
        return D3DERR_INVALIDCALL;
    }
    locked = false;
    return D3D_OK;
}

RecordingDevice::Texture::Texture(RecordingDevice* owner, std::string name, UINT width, UINT height, D3DFORMAT format)
    : owner(owner), name(std::move(name)), width(width), height(height), format(format),
      pixels(static_cast<size_t>(width) * height, 0)
{
}

ULONG RecordingDevice::Texture::AddRef() { return static_cast<ULONG>(++references); }

ULONG RecordingDevice::Texture::Release()
{
    --references;
    owner->calls.push_back("Release(" + name + (references < 0 ? ") below zero" : ")"));
    return static_cast<ULONG>(references < 0 ? 0 : references);
}

HRESULT RecordingDevice::Texture::GetLevelDesc(UINT level, D3DSURFACE_DESC* desc)
{
    if (level != 0 || desc == nullptr) {
        return D3DERR_INVALIDCALL;
    }
    desc->Format = format;
    desc->Width = width;
    desc->Height = height;
    return D3D_OK;
}

HRESULT RecordingDevice::Texture::LockRect(UINT level, D3DLOCKED_RECT* locked, const RECT* rect, DWORD)
{
    owner->calls.push_back(Format("LockRect(%s, %u)", name.c_str(), level));
    if (level != 0 || locked == nullptr || rect != nullptr) {
        return D3DERR_INVALIDCALL;
    }
    locked->Pitch = static_cast<int>(width * 4);
    locked->pBits = pixels.data();
    return D3D_OK;
}

HRESULT RecordingDevice::Texture::UnlockRect(UINT level)
{
    owner->calls.push_back(Format("UnlockRect(%s, %u)", name.c_str(), level));
    return level == 0 ? D3D_OK : D3DERR_INVALIDCALL;
}

RecordingDevice::RecordingDevice() = default;
RecordingDevice::~RecordingDevice() = default;

RecordingDevice::Texture* RecordingDevice::MakeTexture(const std::string& label)
{
    textures_.push_back(std::make_unique<Texture>(this, label, 1, 1, D3DFMT_A8R8G8B8));
    return textures_.back().get();
}

RecordingDevice::Buffer* RecordingDevice::VertexBuffer(int n) const
{
    return n >= 1 && static_cast<size_t>(n) <= buffers_.size() ? buffers_[static_cast<size_t>(n) - 1].get() : nullptr;
}

RecordingDevice::Buffer* RecordingDevice::FindBuffer(const std::string& name) const
{
    for (const auto& buffer : buffers_) {
        if (buffer->name == name) {
            return buffer.get();
        }
    }
    return nullptr;
}

RecordingDevice::Texture* RecordingDevice::FindTexture(const std::string& name) const
{
    for (const auto& texture : textures_) {
        if (texture->name == name) {
            return texture.get();
        }
    }
    return nullptr;
}

bool RecordingDevice::AllReleased() const
{
    for (const auto& buffer : buffers_) {
        if (buffer->references != 0) {
            return false;
        }
    }
    for (const auto& texture : textures_) {
        if (texture->references != 0) {
            return false;
        }
    }
    return true;
}

std::vector<std::string> RecordingDevice::CallsStartingWith(const std::string& prefix) const
{
    std::vector<std::string> result;
    for (const std::string& call : calls) {
        if (call.compare(0, prefix.size(), prefix) == 0) {
            result.push_back(call);
        }
    }
    return result;
}

std::string RecordingDevice::NameOf(const void* object) const
{
    if (object == nullptr) {
        return "null";
    }
    for (const auto& buffer : buffers_) {
        if (static_cast<const IDirect3DVertexBuffer8*>(buffer.get()) == object) {
            return buffer->name;
        }
    }
    for (const auto& texture : textures_) {
        if (static_cast<const IDirect3DTexture8*>(texture.get()) == object) {
            return texture->name;
        }
    }
    return "foreign";
}

ULONG RecordingDevice::AddRef() { return static_cast<ULONG>(++references_); }

ULONG RecordingDevice::Release()
{
    --references_;
    return static_cast<ULONG>(references_ < 0 ? 0 : references_);
}

HRESULT RecordingDevice::Clear(DWORD count, const D3DRECT*, DWORD flags, D3DCOLOR colour, float z, DWORD stencil)
{
    calls.push_back(Format("Clear(%u, %u, 0x%08X, %g, %u)", static_cast<unsigned>(count), static_cast<unsigned>(flags),
                           static_cast<unsigned>(colour), static_cast<double>(z), static_cast<unsigned>(stencil)));
    return D3D_OK;
}

HRESULT RecordingDevice::BeginScene()
{
    calls.push_back("BeginScene()");
    return D3D_OK;
}

HRESULT RecordingDevice::EndScene()
{
    calls.push_back("EndScene()");
    return D3D_OK;
}

HRESULT RecordingDevice::Present(const RECT*, const RECT*, HWND, const void*)
{
    calls.push_back("Present()");
    return D3D_OK;
}

HRESULT RecordingDevice::SetTransform(D3DTRANSFORMSTATETYPE state, const D3DMATRIX* matrix)
{
    calls.push_back(Format("SetTransform(%u)", static_cast<unsigned>(state)));
    if (matrix == nullptr) {
        return D3DERR_INVALIDCALL;
    }
    transforms.emplace_back(state, *matrix);
    return D3D_OK;
}

HRESULT RecordingDevice::SetMaterial(const D3DMATERIAL8*)
{
    calls.push_back("SetMaterial()");
    return D3D_OK;
}

HRESULT RecordingDevice::SetLight(DWORD index, const D3DLIGHT8*)
{
    calls.push_back(Format("SetLight(%u)", static_cast<unsigned>(index)));
    return D3D_OK;
}

HRESULT RecordingDevice::LightEnable(DWORD index, BOOL enable)
{
    calls.push_back(Format("LightEnable(%u, %d)", static_cast<unsigned>(index), static_cast<int>(enable)));
    return D3D_OK;
}

HRESULT RecordingDevice::SetRenderState(D3DRENDERSTATETYPE state, DWORD value)
{
    calls.push_back(Format("SetRenderState(%u, %u)", static_cast<unsigned>(state), static_cast<unsigned>(value)));
    return D3D_OK;
}

HRESULT RecordingDevice::SetTexture(DWORD stage, IDirect3DTexture8* texture)
{
    calls.push_back(Format("SetTexture(%u, %s)", static_cast<unsigned>(stage), NameOf(texture).c_str()));
    return D3D_OK;
}

HRESULT RecordingDevice::SetStreamSource(UINT stream, IDirect3DVertexBuffer8* buffer, UINT stride)
{
    calls.push_back(Format("SetStreamSource(%u, %s, %u)", stream, NameOf(buffer).c_str(), stride));
    return D3D_OK;
}

HRESULT RecordingDevice::SetVertexShader(DWORD handle)
{
    calls.push_back(Format("SetVertexShader(%u)", static_cast<unsigned>(handle)));
    return D3D_OK;
}

HRESULT RecordingDevice::DrawPrimitive(D3DPRIMITIVETYPE type, UINT startVertex, UINT primitiveCount)
{
    calls.push_back(Format("DrawPrimitive(%u, %u, %u)", static_cast<unsigned>(type), startVertex, primitiveCount));
    return D3D_OK;
}

HRESULT RecordingDevice::CreateVertexBuffer(UINT length, DWORD usage, DWORD fvf, D3DPOOL pool,
                                            IDirect3DVertexBuffer8** buffer)
{
    std::string line = Format("CreateVertexBuffer(%u, %u, %u, %u)", length, static_cast<unsigned>(usage),
                              static_cast<unsigned>(fvf), static_cast<unsigned>(pool));
    ++createVertexBufferCalls_;
    if (buffer == nullptr || createVertexBufferCalls_ == failCreateVertexBufferAt || length == 0) {
        if (buffer != nullptr) {
            *buffer = nullptr;
        }
        calls.push_back(line + " -> failed");
        return D3DERR_OUTOFVIDEOMEMORY;
    }
    const std::string name = "vb" + std::to_string(buffers_.size() + 1);
    buffers_.push_back(std::make_unique<Buffer>(this, name, length));
    *buffer = buffers_.back().get();
    calls.push_back(line + " -> " + name);
    return D3D_OK;
}

HRESULT RecordingDevice::CreateTexture(UINT width, UINT height, UINT levels, DWORD usage, D3DFORMAT format,
                                       D3DPOOL pool, IDirect3DTexture8** texture)
{
    std::string line = Format("CreateTexture(%u, %u, %u, %u, %u, %u)", width, height, levels,
                              static_cast<unsigned>(usage), static_cast<unsigned>(format), static_cast<unsigned>(pool));
    ++createTextureCalls_;
    if (texture == nullptr || createTextureCalls_ == failCreateTextureAt || width == 0 || height == 0 ||
        width > MAX_TEXTURE_SIDE || height > MAX_TEXTURE_SIDE) {
        if (texture != nullptr) {
            *texture = nullptr;
        }
        calls.push_back(line + " -> failed");
        return D3DERR_OUTOFVIDEOMEMORY;
    }
    const std::string name = "tex" + std::to_string(textures_.size() + 1);
    textures_.push_back(std::make_unique<Texture>(this, name, width, height, format));
    *texture = textures_.back().get();
    calls.push_back(line + " -> " + name);
    return D3D_OK;
}

HRESULT RecordingDevice::GetBackBufferView(PictureView*)
{
    calls.push_back("GetBackBufferView()");
    return D3DERR_NOTAVAILABLE;
}
