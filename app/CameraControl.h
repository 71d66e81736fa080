// The interactive camera: the fixed camera and light turned about a pivot (orbit),
// moved across the view (pan) and moved along the view's axis (zoom). Pure functions
// over a small state. The state's defaults are "at rest": the pose is then exactly
// the fixed camera and light, bit for bit, whatever the pivot.
#pragma once
#include "base/Math3D.h"

struct CameraControl {
    float azimuth = 0.0f;        // degrees about the vertical axis through the pivot, in (-180, 180]
    float elevation = 0.0f;      // degrees the eye is raised about the view's horizontal axis
    float zoom = 1.0f;           // the pivot's depth in front of the eye is divided by this
    Vec3 pan{0.0f, 0.0f, 0.0f};  // world units the camera, the light and the pivot are moved by
};

inline constexpr float MAX_ELEVATION = 89.0f;           // degrees either way
inline constexpr float ORBIT_DEGREES_PER_PIXEL = 0.5f;  // a drag across 360 pixels turns half a turn
inline constexpr float WHEEL_ZOOM_FACTOR = 1.125f;      // per wheel notch (120 units)
inline constexpr int WHEEL_NOTCH = 120;
// The zoomed pivot stays at least this many near-plane distances in front of the eye,
// and no farther than the far plane.
inline constexpr float MIN_PIVOT_DEPTH_IN_NEAR_PLANES = 2.0f;

struct CameraPose {
    Vec3 eye;
    Vec3 at;
    Vec3 up;
    Vec3 light;  // the point light's position
};

bool AtRest(const CameraControl& control);

// The camera and light for control about pivot (the origin, or the fitted model's
// centre). Orbit and pan carry the light with the camera, so the side looked at
// stays lit; zoom moves the eye alone. At rest: the fixed camera and light.
CameraPose PoseOf(const CameraControl& control, const Vec3& pivot);
// The view matrix of a pose (left-handed look-at).
Matrix4 ViewOf(const CameraPose& pose);

// The eye turned azimuth degrees about the vertical axis (positive: the model turns to
// the right) and raised elevation degrees (positive: its top tips towards the viewer);
// the azimuth wraps into (-180, 180], the elevation stops at MAX_ELEVATION.
CameraControl Turn(CameraControl control, float azimuth, float elevation);
// A drag of (dx, dy) pixels (right, down): Turn by ORBIT_DEGREES_PER_PIXEL a pixel.
CameraControl Orbit(CameraControl control, float dx, float dy);
// A drag of (dx, dy) pixels in a client area of width x height: the pivot's point on
// the screen follows the pointer.
CameraControl Pan(CameraControl control, const Vec3& pivot, float dx, float dy, int width, int height);
// Zoom multiplied by factor (> 1: closer), kept within the pivot's depth limits.
CameraControl ZoomBy(CameraControl control, const Vec3& pivot, float factor);
// A wheel turn of delta units (120 a notch; positive: away from the user, closer).
CameraControl Wheel(CameraControl control, const Vec3& pivot, int delta);
// The zoom range for pivot: its depth stays within [2 near planes, far plane].
void ZoomLimits(const Vec3& pivot, float* minimum, float* maximum);
