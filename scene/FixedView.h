// The program's fixed camera and point light, in world space: what every frame is
// drawn under and what --fit frames a model for.
#pragma once
#include <bit>
#include <cstdint>
#include <numbers>

#include "base/Math3D.h"

struct FixedCamera {
    Vec3 eye;
    Vec3 at;
    Vec3 up;
    float fieldOfView;  // vertical, radians
    float aspect;
    float nearPlane;
    float farPlane;
};

struct FixedLight {
    Vec3 position;
    float range;
    float attenuation0;
};

inline constexpr FixedCamera FIXED_CAMERA{
    .eye = {0.0f, 1.0f, -250.0f},
    .at = {0.0f, 0.0f, 0.0f},
    .up = {0.0f, 1.0f, 0.0f},
    .fieldOfView = static_cast<float>(std::numbers::pi / 3.0),
    .aspect = 1.0f,
    .nearPlane = 1.0f,
    .farPlane = 1000.0f,
};
static_assert(std::bit_cast<uint32_t>(FIXED_CAMERA.fieldOfView) == 0x3F860A92u);

inline constexpr FixedLight FIXED_LIGHT{.position = {0.0f, 0.0f, -100.0f}, .range = 400.0f, .attenuation0 = 1.0f};
// The authored mode's light is the fixed one (or one at a file camera's eye) with this
// specular level, so that specular materials show their highlights.
inline constexpr float AUTHORED_LIGHT_SPECULAR = 1.0f;
