#include "app/CameraControl.h"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "scene/FixedView.h"

namespace {

constexpr float RADIANS_PER_DEGREE = std::numbers::pi_v<float> / 180.0f;

Vec3 Add(const Vec3& a, const Vec3& b) { return Vec3{a.x + b.x, a.y + b.y, a.z + b.z}; }
Vec3 Subtract(const Vec3& a, const Vec3& b) { return Vec3{a.x - b.x, a.y - b.y, a.z - b.z}; }
Vec3 Scale(const Vec3& v, float s) { return Vec3{v.x * s, v.y * s, v.z * s}; }

Vec3 Normalized(const Vec3& v)
{
    Vec3 unit;
    NormalizeVec3(&unit, &v);
    return unit;
}

// The pivot's distance in front of the fixed eye, along the fixed view's axis.
float FixedPivotDepth(const Vec3& pivot)
{
    const FixedCamera& camera = FIXED_CAMERA;
    return Dot(Subtract(pivot, camera.eye), Normalized(Subtract(camera.at, camera.eye)));
}

// p turned by rotation r about centre.
Vec3 TurnAbout(const Vec3& p, const Vec3& centre, const Matrix4& r)
{
    return Add(centre, TransformPoint(Subtract(p, centre), r));
}

}  // namespace

bool AtRest(const CameraControl& control)
{
    return control.azimuth == 0.0f && control.elevation == 0.0f && control.zoom == 1.0f && control.pan.x == 0.0f &&
           control.pan.y == 0.0f && control.pan.z == 0.0f;
}

void ZoomLimits(const Vec3& pivot, float* minimum, float* maximum)
{
    const float depth = FixedPivotDepth(pivot);
    *minimum = 1.0f;
    *maximum = 1.0f;
    if (!(depth > 0.0f) || !std::isfinite(depth)) return;
    // The view at rest (zoom 1) stays within reach, wherever the pivot lies.
    *minimum = std::min(1.0f, depth / FIXED_CAMERA.farPlane);
    *maximum = std::max(1.0f, depth / (MIN_PIVOT_DEPTH_IN_NEAR_PLANES * FIXED_CAMERA.nearPlane));
}

CameraPose PoseOf(const CameraControl& control, const Vec3& pivot)
{
    const FixedCamera& camera = FIXED_CAMERA;
    if (AtRest(control)) return CameraPose{camera.eye, camera.at, camera.up, FIXED_LIGHT.position};

    // Pan moves the whole rig, the pivot with it; then elevation about the view's
    // horizontal axis and azimuth about the vertical one turn it about the pivot.
    const Vec3 centre = Add(pivot, control.pan);
    Matrix4 raise, turn, rotation;
    BuildRotationX(&raise, control.elevation * RADIANS_PER_DEGREE);
    BuildRotationY(&turn, control.azimuth * RADIANS_PER_DEGREE);
    MultiplyMatrices(&rotation, &raise, &turn);
    CameraPose pose;
    pose.eye = TurnAbout(Add(camera.eye, control.pan), centre, rotation);
    pose.at = TurnAbout(Add(camera.at, control.pan), centre, rotation);
    pose.up = TransformPoint(camera.up, rotation);
    pose.light = TurnAbout(Add(FIXED_LIGHT.position, control.pan), centre, rotation);

    // Zoom slides the eye and its look-at point along the axis until the pivot's
    // depth is divided by the zoom; the pivot stays in front of the eye.
    float minimum = 1.0f, maximum = 1.0f;
    ZoomLimits(pivot, &minimum, &maximum);
    const float zoom = std::clamp(control.zoom, minimum, maximum);
    const Vec3 forward = Normalized(Subtract(pose.at, pose.eye));
    const float depth = Dot(Subtract(centre, pose.eye), forward);
    if (zoom != 1.0f && depth > 0.0f) {
        const Vec3 slide = Scale(forward, depth - depth / zoom);
        pose.eye = Add(pose.eye, slide);
        pose.at = Add(pose.at, slide);
    }
    return pose;
}

Matrix4 ViewOf(const CameraPose& pose)
{
    Matrix4 view;
    BuildLookAtView(&view, &pose.eye, &pose.at, &pose.up);
    return view;
}

CameraControl Turn(CameraControl control, float azimuth, float elevation)
{
    const float turned = std::remainder(control.azimuth + azimuth, 360.0f);
    control.azimuth = turned == -180.0f ? 180.0f : turned;
    control.elevation = std::clamp(control.elevation + elevation, -MAX_ELEVATION, MAX_ELEVATION);
    return control;
}

CameraControl Orbit(CameraControl control, float dx, float dy)
{
    return Turn(control, dx * ORBIT_DEGREES_PER_PIXEL, dy * ORBIT_DEGREES_PER_PIXEL);
}

CameraControl Pan(CameraControl control, const Vec3& pivot, float dx, float dy, int width, int height)
{
    if (width <= 0 || height <= 0) return control;
    const FixedCamera& camera = FIXED_CAMERA;
    const CameraPose pose = PoseOf(control, pivot);
    const Vec3 forward = Normalized(Subtract(pose.at, pose.eye));
    const Vec3 right = Normalized(Cross(pose.up, forward));
    const Vec3 up = Cross(forward, right);
    const float depth = Dot(Subtract(Add(pivot, control.pan), pose.eye), forward);
    if (!(depth > 0.0f)) return control;
    // World units per pixel at the pivot's depth: the view spans 2 d tan(fov / 2)
    // vertically (times the aspect ratio across) over the client area.
    const float span = 2.0f * depth * std::tan(camera.fieldOfView / 2.0f);
    const float perPixelX = span * camera.aspect / static_cast<float>(width);
    const float perPixelY = span / static_cast<float>(height);
    // Moving the camera against the pointer moves the picture with it.
    control.pan = Add(control.pan, Add(Scale(right, -dx * perPixelX), Scale(up, dy * perPixelY)));
    return control;
}

CameraControl ZoomBy(CameraControl control, const Vec3& pivot, float factor)
{
    if (!(factor > 0.0f) || !std::isfinite(factor)) return control;
    float minimum = 1.0f, maximum = 1.0f;
    ZoomLimits(pivot, &minimum, &maximum);
    control.zoom = std::clamp(control.zoom * factor, minimum, maximum);
    // Back and forth by the same steps comes back to the fixed view, not a rounding away.
    if (std::fabs(control.zoom - 1.0f) < 1e-4f) control.zoom = 1.0f;
    return control;
}

CameraControl Wheel(CameraControl control, const Vec3& pivot, int delta)
{
    const float notches = static_cast<float>(delta) / static_cast<float>(WHEEL_NOTCH);
    return ZoomBy(control, pivot, std::pow(WHEEL_ZOOM_FACTOR, notches));
}
