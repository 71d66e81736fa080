// The fixed camera and the fixed light, set anew every frame.
#include <bit>
#include <numbers>

#include "app/App.h"

namespace {

constexpr float FIELD_OF_VIEW = static_cast<float>(std::numbers::pi / 3.0);
static_assert(std::bit_cast<uint32_t>(FIELD_OF_VIEW) == 0x3F860A92u);

}  // namespace

void ApplyCamera()
{
    const Vec3 eye{0.0f, 1.0f, -250.0f};
    const Vec3 at{0.0f, 0.0f, 0.0f};
    const Vec3 up{0.0f, 1.0f, 0.0f};
    Matrix4 view;
    BuildLookAtView(&view, &eye, &at, &up);
    g_device->SetTransform(D3DTS_VIEW, &view);

    Matrix4 projection;
    BuildPerspectiveProjection(&projection, FIELD_OF_VIEW, 1.0f, 1.0f, 1000.0f);
    g_device->SetTransform(D3DTS_PROJECTION, &projection);
}

void ApplyLighting()
{
    D3DMATERIAL8 material;
    material.Diffuse = D3DCOLORVALUE{1.0f, 1.0f, 1.0f, 0.0f};
    material.Ambient = D3DCOLORVALUE{0.0f, 0.0f, 0.0f, 0.0f};
    material.Specular = D3DCOLORVALUE{0.0f, 0.0f, 0.0f, 0.0f};
    material.Emissive = D3DCOLORVALUE{0.0f, 0.0f, 0.0f, 0.0f};
    material.Power = 1000.0f;
    g_device->SetMaterial(&material);

    D3DLIGHT8 light{};
    light.Type = D3DLIGHT_POINT;
    light.Diffuse = D3DCOLORVALUE{1.0f, 1.0f, 1.0f, 0.0f};
    light.Position = Vec3{0.0f, 0.0f, -100.0f};
    light.Range = 400.0f;
    light.Attenuation0 = 1.0f;
    g_device->SetLight(0, &light);
    g_device->LightEnable(0, TRUE);

    g_device->SetRenderState(D3DRS_LIGHTING, TRUE);
    g_device->SetRenderState(D3DRS_AMBIENT, 0xFF0A0A0A);
}
