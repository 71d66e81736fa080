// The camera and the light, set anew every frame: the fixed ones until the user moves the view.
#include "app/App.h"
#include "scene/FixedView.h"

Matrix4 FixedViewMatrix()
{
    const FixedCamera& camera = FIXED_CAMERA;
    Matrix4 view;
    BuildLookAtView(&view, &camera.eye, &camera.at, &camera.up);
    return view;
}

Matrix4 ViewMatrix() { return ViewOf(PoseOf(g_program.viewControl, g_program.viewPivot)); }

Vec3 LightPosition() { return PoseOf(g_program.viewControl, g_program.viewPivot).light; }

void ApplyCamera() { ApplyCameraWithAspect(FIXED_CAMERA.aspect); }

void ApplyCameraWithAspect(float aspect)
{
    const FixedCamera& camera = FIXED_CAMERA;
    const Matrix4 view = ViewMatrix();
    g_device->SetTransform(D3DTS_VIEW, &view);

    Matrix4 projection;
    BuildPerspectiveProjection(&projection, camera.fieldOfView, aspect, camera.nearPlane, camera.farPlane);
    g_device->SetTransform(D3DTS_PROJECTION, &projection);
}

void ApplyFileCamera(const Vec3& eye, const Vec3& at, const Vec3& up, float fieldOfView, float aspect, float nearPlane,
                     float farPlane, Matrix4* view)
{
    BuildLookAtView(view, &eye, &at, &up);
    g_device->SetTransform(D3DTS_VIEW, view);
    Matrix4 projection;
    BuildPerspectiveProjection(&projection, fieldOfView, aspect, nearPlane, farPlane);
    g_device->SetTransform(D3DTS_PROJECTION, &projection);
}

void ApplyAuthoredLight(const Vec3& position, float range)
{
    D3DLIGHT8 light{};
    light.Type = D3DLIGHT_POINT;
    light.Diffuse = D3DCOLORVALUE{1.0f, 1.0f, 1.0f, 0.0f};
    light.Specular = D3DCOLORVALUE{AUTHORED_LIGHT_SPECULAR, AUTHORED_LIGHT_SPECULAR, AUTHORED_LIGHT_SPECULAR, 0.0f};
    light.Position = position;
    light.Range = range;
    light.Attenuation0 = FIXED_LIGHT.attenuation0;
    g_device->SetLight(0, &light);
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
    light.Position = LightPosition();
    light.Range = FIXED_LIGHT.range;
    light.Attenuation0 = FIXED_LIGHT.attenuation0;
    g_device->SetLight(0, &light);
    g_device->LightEnable(0, TRUE);

    g_device->SetRenderState(D3DRS_LIGHTING, TRUE);
    g_device->SetRenderState(D3DRS_AMBIENT, 0xFF0A0A0A);
}
