// A graphics device that draws nothing and records every call as a line of text,
// for tests of exact call sequences. Vertex buffers keep their bytes and textures
// their pixels; both stay alive until the device is destroyed, so a test can look
// at them after they were released (and a second release is recorded as such).
//
// Lines, with objects named vb1, vb2, ... and tex1, tex2, ... in creation order
// (or by the label given to MakeTexture) and "null" for none:
//   CreateVertexBuffer(216, 0, 338, 0) -> vb1        (or -> failed)
//   Lock(vb1, 0, 216, 0)   Unlock(vb1)   Release(vb1)  (Release(vb1) below zero)
//   SetTransform(256)   SetTexture(0, tex1)   SetStreamSource(0, vb1, 36)
//   SetVertexShader(338)   DrawPrimitive(4, 0, 2)
//   CreateTexture(4, 4, 1, 0, 21, 1) -> tex1   LockRect(tex1, 0)   UnlockRect(tex1, 0)
//   Release(tex1)   Clear(...)   BeginScene()   EndScene()   Present()
//   SetRenderState(137, 0)   SetMaterial()   SetLight(0)   LightEnable(0, 1)
// SetTransform's matrices are kept in transforms, in call order.
#pragma once
#include <memory>
#include <string>
#include <vector>

#include "d3d8/D3D8.h"
#include "scene/RenderObject.h"

class RecordingDevice : public IDirect3DDevice8 {
public:
    class Buffer : public IDirect3DVertexBuffer8 {
    public:
        Buffer(RecordingDevice* owner, std::string name, UINT length);
        ~Buffer() override = default;
        ULONG AddRef() override;
        ULONG Release() override;
        HRESULT Lock(UINT offset, UINT size, BYTE** data, DWORD flags) override;
        HRESULT Unlock() override;

        const SceneVertex* Vertices() const { return reinterpret_cast<const SceneVertex*>(bytes.data()); }
        size_t NumVertices() const { return bytes.size() / sizeof(SceneVertex); }

        RecordingDevice* owner;
        std::string name;
        std::vector<uint8_t> bytes;
        long references = 1;
        bool locked = false;
    };

    class Texture : public IDirect3DTexture8 {
    public:
        Texture(RecordingDevice* owner, std::string name, UINT width, UINT height, D3DFORMAT format);
        ~Texture() override = default;
        ULONG AddRef() override;
        ULONG Release() override;
        HRESULT GetLevelDesc(UINT level, D3DSURFACE_DESC* desc) override;
        HRESULT LockRect(UINT level, D3DLOCKED_RECT* locked, const RECT* rect, DWORD flags) override;
        HRESULT UnlockRect(UINT level) override;

        RecordingDevice* owner;
        std::string name;
        UINT width;
        UINT height;
        D3DFORMAT format;
        std::vector<uint32_t> pixels;
        long references = 1;
    };

    RecordingDevice();
    ~RecordingDevice() override;

    // Every call in order, as described above.
    std::vector<std::string> calls;
    // The matrices of SetTransform, in call order, with their states.
    std::vector<std::pair<D3DTRANSFORMSTATETYPE, Matrix4>> transforms;

    // Make the n-th call (counted from 1 over the device's life) fail; 0: never.
    int failCreateVertexBufferAt = 0;
    int failLockAt = 0;
    int failCreateTextureAt = 0;

    // A texture of 1 x 1 pixel named label, with one reference that the caller holds.
    Texture* MakeTexture(const std::string& label);
    // Vertex buffer n (from 1) in creation order, or null.
    Buffer* VertexBuffer(int n) const;
    Buffer* FindBuffer(const std::string& name) const;
    Texture* FindTexture(const std::string& name) const;
    // True when every buffer and texture was released exactly as often as referenced.
    bool AllReleased() const;
    // The recorded lines that start with prefix, in order.
    std::vector<std::string> CallsStartingWith(const std::string& prefix) const;
    // Name of a device object made here, "null" for none, "foreign" otherwise.
    std::string NameOf(const void* object) const;

    ULONG AddRef() override;
    ULONG Release() override;
    HRESULT Clear(DWORD count, const D3DRECT* rects, DWORD flags, D3DCOLOR colour, float z, DWORD stencil) override;
    HRESULT BeginScene() override;
    HRESULT EndScene() override;
    HRESULT Present(const RECT* sourceRect, const RECT* destRect, HWND destWindowOverride,
                    const void* dirtyRegion) override;
    HRESULT SetTransform(D3DTRANSFORMSTATETYPE state, const D3DMATRIX* matrix) override;
    HRESULT SetMaterial(const D3DMATERIAL8* material) override;
    HRESULT SetLight(DWORD index, const D3DLIGHT8* light) override;
    HRESULT LightEnable(DWORD index, BOOL enable) override;
    HRESULT SetRenderState(D3DRENDERSTATETYPE state, DWORD value) override;
    HRESULT SetTexture(DWORD stage, IDirect3DTexture8* texture) override;
    HRESULT SetStreamSource(UINT stream, IDirect3DVertexBuffer8* buffer, UINT stride) override;
    HRESULT SetVertexShader(DWORD handle) override;
    HRESULT DrawPrimitive(D3DPRIMITIVETYPE type, UINT startVertex, UINT primitiveCount) override;
    HRESULT CreateVertexBuffer(UINT length, DWORD usage, DWORD fvf, D3DPOOL pool,
                               IDirect3DVertexBuffer8** buffer) override;
    HRESULT CreateTexture(UINT width, UINT height, UINT levels, DWORD usage, D3DFORMAT format, D3DPOOL pool,
                          IDirect3DTexture8** texture) override;
    HRESULT GetBackBufferView(PictureView* view) override;

private:
    std::vector<std::unique_ptr<Buffer>> buffers_;
    std::vector<std::unique_ptr<Texture>> textures_;
    int createVertexBufferCalls_ = 0;
    int lockCalls_ = 0;
    int createTextureCalls_ = 0;
    long references_ = 1;
};
