// What the authored view reads beside the classic records, in structures of its
// own, filled by the same walk. Values are kept as the file gives them: the file's
// z-up axes, angles in radians (keys) or degrees (roll, field of view, map rotation),
// percentages as fractions of 1. Nothing here is validated; the pose checks it.
//
// Chunks the classic reader skips are read for the authored view alone: their
// diagnostics are kept in quietReports and given only by the authored view, so that a
// classic run reports exactly what it always did.
#pragma once
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "base/Math3D.h"

// A key with its full frame number and the spline fields its flags announce (0 when absent).
struct AuthoredKey {
    int32_t frame = 0;
    uint16_t flags = 0;
    float tension = 0.0f;
    float continuity = 0.0f;
    float bias = 0.0f;
    float easeTo = 0.0f;
    float easeFrom = 0.0f;
    // position or scale: x y z; rotation: angle, axis x y z; roll or field of view: one value
    float value[4] = {};
};

struct AuthoredTrack {
    bool present = false;
    uint16_t flags = 0;
    std::vector<AuthoredKey> keys;
};

enum class AuthoredNodeKind : uint8_t { Object, Camera, Target, Light, SpotLight, SpotTarget, Ambient };

// One node of the keyframer, of any kind, in file order. A light node's header names
// its light's object block; a spot target node's names the spotlight whose target it
// moves, as a camera target node's names its camera.
struct AuthoredNode {
    AuthoredNodeKind kind = AuthoredNodeKind::Object;
    int32_t classicNode = -1;  // index of its classic record in Model3DS::nodes (object nodes), else -1
    int32_t id = -1;           // the node id chunk's value, -1 without one
    bool hasHeader = false;
    std::string name;     // from the node header
    uint16_t flags1 = 0;  // the node header's two flag words
    uint16_t flags2 = 0;
    int32_t parent = -1;   // the node id of the parent as the header gives it; -1 for none (0xFFFF)
    std::string instance;  // the instance name chunk (a dummy's name), "" without one
    bool hasPivot = false;
    Vec3 pivot{};
    bool hasBounds = false;
    Vec3 boundsMin{};
    Vec3 boundsMax{};
    AuthoredTrack position, rotation, scale, fieldOfView, roll;
    // Light and ambient nodes: colour keys (r g b, 0..1); spotlight nodes: hotspot and
    // falloff keys (full cone angles, degrees) and roll keys (above).
    AuthoredTrack colour, hotspot, falloff;
};

// A camera object block: where it stands and looks, its roll and lens.
struct AuthoredCamera {
    Vec3 position{};
    Vec3 target{};
    float roll = 0.0f;  // degrees
    float lens = 0.0f;  // millimetres
};

// A light object block (0x4600): an omni light, or a spotlight when it holds a spot
// chunk (0x4610). What the file does not give keeps the value below.
//
// Under the fixed-function model: the colour times the multiplier is the light's
// diffuse colour; an attenuated light lights fully up to innerRange and nothing beyond
// outerRange (the device's range), one that is not attenuated reaches everywhere; a
// spotlight points from position to target, and its hotspot and falloff, converted to
// radians, are the inner and outer cone angles (Theta, Phi), with falloff exponent 1.
struct AuthoredLight {
    Vec3 position{};
    bool hasColour = false;
    float colour[3] = {1.0f, 1.0f, 1.0f};  // the last colour chunk's (bytes as fractions of 255); white without one
    float multiplier = 1.0f;               // may be negative: a light that darkens
    bool off = false;                      // switched off: it lights nothing
    bool attenuated = false;               // attenuation on: the ranges below apply
    float innerRange = 0.0f;
    float outerRange = 0.0f;
    bool spot = false;
    Vec3 target{};           // spotlight: the point it aims at
    float hotspot = 0.0f;    // spotlight: full angle of the cone of full strength, degrees
    float falloff = 0.0f;    // spotlight: full angle of the cone beyond which nothing is lit, degrees
    float roll = 0.0f;       // spotlight: turn about its axis, degrees
    bool overshoot = false;  // spotlight: lights outside its cone as well
};

// Beside each object record, index for index.
struct AuthoredObject {
    bool hasMatrix = false;
    float matrix[4][3] = {};          // the mesh matrix: rows x, y, z axis and origin
    std::vector<uint32_t> smoothing;  // smoothing-group bits of each face; empty without the chunk
    bool hasCamera = false;
    AuthoredCamera camera;
    // Its light, unless the light's position or spot fields are cut short.
    bool hasLight = false;
    AuthoredLight light;
};

// The parameters of a texture or opacity map.
struct AuthoredMap {
    bool present = false;
    std::string file;     // the opacity map's file (a texture map's name is the material's textureFile)
    uint16_t tiling = 0;  // the tiling flags chunk, 0 without it
    float uScale = 1.0f;
    float vScale = 1.0f;
    float uOffset = 0.0f;
    float vOffset = 0.0f;
    float rotation = 0.0f;  // degrees
};

// Beside each material record, index for index.
struct AuthoredMaterial {
    bool hasSpecular = false;
    uint8_t specular[3] = {};
    float shininess = 0.0f;
    float shininessStrength = 0.0f;
    float transparency = 0.0f;
    float selfIllumination = 0.0f;
    bool twoSided = false;
    AuthoredMap texture;
    AuthoredMap opacity;
};

struct AuthoredScene {
    bool hasFrames = false;
    int32_t startFrame = 0;
    int32_t endFrame = 0;
    bool hasCurrentFrame = false;
    int32_t currentFrame = 0;
    // The editor section's ambient light (0x2100): its last colour chunk's colour.
    bool hasAmbient = false;
    float ambient[3] = {};
    std::vector<AuthoredObject> objects;
    std::vector<AuthoredMaterial> materials;
    std::vector<AuthoredNode> nodes;
    // Diagnostics of the chunks read for the authored view alone as (kind, line), at
    // most MAX_QUIET_REPORTS.
    std::vector<std::pair<std::string, std::string>> quietReports;
    static constexpr size_t MAX_QUIET_REPORTS = 1024;
};
