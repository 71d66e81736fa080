// The software device's state: transforms, material, lights, render states, the
// texture and the stream, and the resources it creates.
#include "d3d8/SoftDevice.h"

#include <cmath>
#include <cstring>
#include <numbers>

#include "d3d8/SoftDeviceShared.h"
#include "image/Image.h"

using softdevice::GrowTo;

namespace {

constexpr DWORD MAX_LIGHT_INDEX = 1023;
constexpr DWORD MAX_DEPTH_BIAS = 16;

bool Finite(const D3DCOLORVALUE& c)
{
    return std::isfinite(c.r) && std::isfinite(c.g) && std::isfinite(c.b) && std::isfinite(c.a);
}

bool Finite(const Vec3& v) { return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z); }

// Direct3D's light when LightEnable names a light never set.
D3DLIGHT8 DefaultLight()
{
    D3DLIGHT8 light{};
    light.Type = D3DLIGHT_DIRECTIONAL;
    light.Diffuse = D3DCOLORVALUE{1.0f, 1.0f, 1.0f, 0.0f};
    light.Direction = Vec3{0.0f, 0.0f, 1.0f};
    return light;
}

// A spot light's cone: a direction, 0 <= theta <= phi <= pi, and the falloff
// exponent 1, the only one this device draws.
bool SpotConeValid(const D3DLIGHT8& light)
{
    const Vec3& d = light.Direction;
    return Finite(d) && (d.x != 0.0f || d.y != 0.0f || d.z != 0.0f) && light.Theta >= 0.0f &&
           light.Theta <= light.Phi && light.Phi <= std::numbers::pi_v<float> && light.Falloff == 1.0f;
}

bool LightValid(const D3DLIGHT8& light)
{
    if (!Finite(light.Diffuse) || !Finite(light.Ambient) || !Finite(light.Specular)) return false;
    if (light.Type == D3DLIGHT_DIRECTIONAL) {
        const Vec3& d = light.Direction;
        return Finite(d) && (d.x != 0.0f || d.y != 0.0f || d.z != 0.0f);
    }
    const float a0 = light.Attenuation0, a1 = light.Attenuation1, a2 = light.Attenuation2;
    const bool pointValid = Finite(light.Position) && light.Range >= 0.0f && std::isfinite(light.Range) && a0 >= 0.0f &&
                            a1 >= 0.0f && a2 >= 0.0f && std::isfinite(a0) && std::isfinite(a1) && std::isfinite(a2) &&
                            (a0 > 0.0f || a1 > 0.0f || a2 > 0.0f);
    if (light.Type == D3DLIGHT_POINT) return pointValid;
    if (light.Type == D3DLIGHT_SPOT) return pointValid && SpotConeValid(light);
    return false;
}

}  // namespace

HRESULT SoftDevice::SetTransform(D3DTRANSFORMSTATETYPE state, const D3DMATRIX* matrix)
{
    if (!matrix) return D3DERR_INVALIDCALL;
    switch (state) {
    case D3DTS_WORLD: world_ = *matrix; return D3D_OK;
    case D3DTS_VIEW:
        view_ = *matrix;
        ++shadeChanges_;
        return D3D_OK;
    case D3DTS_PROJECTION:
        projection_ = *matrix;
        ++shadeChanges_;
        return D3D_OK;
    default: return D3DERR_INVALIDCALL;
    }
}

HRESULT SoftDevice::SetMaterial(const D3DMATERIAL8* material)
{
    if (!material || !Finite(material->Diffuse) || !Finite(material->Ambient) || !Finite(material->Specular) ||
        !Finite(material->Emissive))
        return D3DERR_INVALIDCALL;
    // the same material again keeps the shade block
    if (std::memcmp(&material_, material, sizeof(material_)) != 0) ++shadeChanges_;
    material_ = *material;
    return D3D_OK;
}

HRESULT SoftDevice::SetLight(DWORD index, const D3DLIGHT8* light)
{
    if (!light || index > MAX_LIGHT_INDEX || !LightValid(*light)) return D3DERR_INVALIDCALL;
    try {
        GrowTo(lights_, index + 1);
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    }
    lights_[index].light = *light;
    ++shadeChanges_;
    return D3D_OK;
}

HRESULT SoftDevice::LightEnable(DWORD index, BOOL enable)
{
    if (index > MAX_LIGHT_INDEX || (enable != FALSE && enable != TRUE)) return D3DERR_INVALIDCALL;
    const bool known = index < lights_.size() && lights_[index].light.Type != 0;
    if (enable && !(known && lights_[index].enabled)) {
        int active = 0;
        for (const LightSlot& slot : lights_) active += slot.enabled ? 1 : 0;
        if (active >= PIPELINE_MAX_LIGHTS) return D3DERR_INVALIDCALL;
    }
    try {
        GrowTo(lights_, index + 1);
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    }
    if (!known) lights_[index].light = DefaultLight();
    lights_[index].enabled = enable == TRUE;
    ++shadeChanges_;
    return D3D_OK;
}

HRESULT SoftDevice::SetRenderState(D3DRENDERSTATETYPE state, DWORD value)
{
    const bool boolean = value == FALSE || value == TRUE;
    // lighting, ambient, normalisation and specular go into the shade block: a new value makes a new one
    auto shaded = [&](DWORD& held) {
        if (held != value) ++shadeChanges_;
        held = value;
        return D3D_OK;
    };
    switch (state) {
    case D3DRS_ZENABLE:
        if (!boolean) return D3DERR_INVALIDCALL;  // no w-buffer
        zEnable_ = value;
        return D3D_OK;
    case D3DRS_ZWRITEENABLE:
        if (!boolean) return D3DERR_INVALIDCALL;
        zWriteEnable_ = value;
        return D3D_OK;
    case D3DRS_ZFUNC:
        if (value < D3DCMP_NEVER || value > D3DCMP_ALWAYS) return D3DERR_INVALIDCALL;
        zFunc_ = value;
        return D3D_OK;
    case D3DRS_CULLMODE:
        if (value < D3DCULL_NONE || value > D3DCULL_CCW) return D3DERR_INVALIDCALL;
        cullMode_ = value;
        return D3D_OK;
    case D3DRS_LIGHTING:
        if (!boolean) return D3DERR_INVALIDCALL;
        return shaded(lighting_);
    case D3DRS_AMBIENT: return shaded(ambient_);
    case D3DRS_NORMALIZENORMALS:
        if (!boolean) return D3DERR_INVALIDCALL;
        return shaded(normalizeNormals_);
    case D3DRS_ALPHABLENDENABLE:
        if (!boolean) return D3DERR_INVALIDCALL;
        alphaBlend_ = value;
        return D3D_OK;
    case D3DRS_SRCBLEND:
    case D3DRS_DESTBLEND:
        if (value != D3DBLEND_ZERO && value != D3DBLEND_ONE && value != D3DBLEND_SRCALPHA &&
            value != D3DBLEND_INVSRCALPHA)
            return D3DERR_INVALIDCALL;
        (state == D3DRS_SRCBLEND ? sourceBlend_ : destinationBlend_) = value;
        return D3D_OK;
    case D3DRS_SPECULARENABLE:
        if (!boolean) return D3DERR_INVALIDCALL;
        return shaded(specular_);
    case D3DRS_FILLMODE:
        if (value != D3DFILL_WIREFRAME && value != D3DFILL_SOLID) return D3DERR_INVALIDCALL;  // no point fill
        fillMode_ = value;
        return D3D_OK;
    case D3DRS_ZBIAS:
        if (value > MAX_DEPTH_BIAS) return D3DERR_INVALIDCALL;
        zBias_ = value;
        return D3D_OK;
    case D3DRS_FOGENABLE:
        // fog is not drawn: only its default, off, is accepted
        return value == FALSE ? D3D_OK : D3DERR_INVALIDCALL;
    default: return D3DERR_INVALIDCALL;
    }
}

HRESULT SoftDevice::SetTexture(DWORD stage, IDirect3DTexture8* texture)
{
    if (stage >= 8 || (stage != 0 && texture)) return D3DERR_INVALIDCALL;  // only stage 0 samples
    if (stage != 0) return D3D_OK;
    // every texture of this program is a SoftTexture: the only implementation there is
    SoftTexture* soft = static_cast<SoftTexture*>(texture);
    if (soft) soft->AddRef();
    if (texture_) texture_->Release();
    texture_ = soft;
    return D3D_OK;
}

HRESULT SoftDevice::SetStreamSource(UINT stream, IDirect3DVertexBuffer8* buffer, UINT stride)
{
    if (stream >= 16 || (stream != 0 && buffer)) return D3DERR_INVALIDCALL;  // only stream 0 is read
    if (buffer && (stride == 0 || stride > 1024)) return D3DERR_INVALIDCALL;
    if (stream != 0) return D3D_OK;
    SoftVertexBuffer* soft = static_cast<SoftVertexBuffer*>(buffer);
    if (soft) soft->AddRef();
    if (stream_) stream_->Release();
    stream_ = soft;
    streamStride_ = soft ? stride : 0;
    return D3D_OK;
}

HRESULT SoftDevice::SetVertexShader(DWORD handle)
{
    if (handle != PIPELINE_FVF) return D3DERR_INVALIDCALL;
    vertexShader_ = handle;
    return D3D_OK;
}

HRESULT SoftDevice::CreateVertexBuffer(UINT length, DWORD usage, DWORD fvf, D3DPOOL pool,
                                       IDirect3DVertexBuffer8** buffer)
{
    if (!buffer) return D3DERR_INVALIDCALL;
    *buffer = nullptr;
    if (length == 0 || usage != 0 || (fvf != 0 && fvf != PIPELINE_FVF) || pool > D3DPOOL_SYSTEMMEM)
        return D3DERR_INVALIDCALL;
    SoftVertexBuffer* created = DeviceAllocationAllowed() ? SoftVertexBuffer::Create(length) : nullptr;
    if (!created) return D3DERR_OUTOFVIDEOMEMORY;
    *buffer = created;
    return D3D_OK;
}

HRESULT SoftDevice::CreateTexture(UINT width, UINT height, UINT levels, DWORD usage, D3DFORMAT format, D3DPOOL pool,
                                  IDirect3DTexture8** texture)
{
    if (!texture) return D3DERR_INVALIDCALL;
    *texture = nullptr;
    // one level (levels 0 or 1): sampling never uses mipmaps
    if (width == 0 || height == 0 || width > MAX_TEXTURE_SIDE || height > MAX_TEXTURE_SIDE || levels > 1 ||
        usage != 0 || (format != D3DFMT_A8R8G8B8 && format != D3DFMT_X8R8G8B8) || pool > D3DPOOL_SYSTEMMEM)
        return D3DERR_INVALIDCALL;
    SoftTexture* created = DeviceAllocationAllowed() ? SoftTexture::Create(width, height, format) : nullptr;
    if (!created) return D3DERR_OUTOFVIDEOMEMORY;
    *texture = created;
    return D3D_OK;
}
