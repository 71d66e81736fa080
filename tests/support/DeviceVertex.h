// The vertex of format 0x152 as the device tests write it, a buffer of them, a draw
// of them and the picture it leaves, and a vertex placed by its screen position on a
// 32 x 32 target under identity transforms (screen x = (x + 1) * 16, y = (1 - y) * 16);
// and the point light of the lit device tests.
#pragma once
#include <cstdint>
#include <cstring>
#include <vector>

#include "d3d8/D3D8.h"

struct Vertex {
    float x, y, z;
    float nx, ny, nz;
    uint32_t diffuse;
    float u, v;
};
static_assert(sizeof(Vertex) == 36);

// A vertex buffer holding vertices, or null when the device refuses it.
inline IDirect3DVertexBuffer8* MakeVertexBuffer(IDirect3DDevice8* device, const std::vector<Vertex>& vertices)
{
    IDirect3DVertexBuffer8* buffer = nullptr;
    const UINT length = static_cast<UINT>(vertices.size() * sizeof(Vertex));
    if (FAILED(device->CreateVertexBuffer(length, 0, 0x152, D3DPOOL_DEFAULT, &buffer))) return nullptr;
    BYTE* data = nullptr;
    if (FAILED(buffer->Lock(0, length, &data, 0))) {
        buffer->Release();
        return nullptr;
    }
    std::memcpy(data, vertices.data(), length);
    buffer->Unlock();
    return buffer;
}

// Draws vertices (lists of triangles or segments) from a buffer of their own in
// one scene; what DrawPrimitive said, or E_FAIL when no buffer could be made.
inline HRESULT DrawVertices(IDirect3DDevice8* device, D3DPRIMITIVETYPE type, const std::vector<Vertex>& vertices)
{
    IDirect3DVertexBuffer8* buffer = MakeVertexBuffer(device, vertices);
    if (!buffer) return E_FAIL;
    device->SetStreamSource(0, buffer, sizeof(Vertex));
    device->BeginScene();
    const UINT count = static_cast<UINT>(vertices.size() / (type == D3DPT_LINELIST ? 2 : 3));
    const HRESULT hr = device->DrawPrimitive(type, 0, count);
    device->EndScene();
    device->SetStreamSource(0, nullptr, 0);
    buffer->Release();
    return hr;
}

// The back buffer's pixels as 0x00RRGGBB, rows top to bottom.
inline std::vector<uint32_t> FramePixels(IDirect3DDevice8* device)
{
    PictureView view;
    device->GetBackBufferView(&view);
    std::vector<uint32_t> pixels;
    for (uint32_t y = 0; y < view.height; ++y)
        for (uint32_t x = 0; x < view.width; ++x) pixels.push_back(PicturePixel(view, x, y));
    return pixels;
}

// A vertex at screen position (sx, sy) of a 32 x 32 target, depth z, facing -z.
inline Vertex At(float sx, float sy, float z, uint32_t diffuse, float u = 0, float v = 0)
{
    return Vertex{sx / 16.0f - 1.0f, 1.0f - sy / 16.0f, z, 0, 0, -1, diffuse, u, v};
}

// A white point light 100 in front of the origin, reaching 400.
inline D3DLIGHT8 PointLight()
{
    D3DLIGHT8 light{};
    light.Type = D3DLIGHT_POINT;
    light.Diffuse = D3DCOLORVALUE{1, 1, 1, 0};
    light.Position = Vec3{0, 0, -100};
    light.Range = 400.0f;
    light.Attenuation0 = 1.0f;
    return light;
}
