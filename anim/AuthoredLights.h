// The file's lights posed at a keyframer frame, as fixed-function lights in the
// viewer's axes (the same exchange of y and z as the authored pose).
//
// - An omni light stands at its light node's position track (with the node's parents)
//   when the node has position keys, else where its object block puts it; a spotlight
//   the same, aimed at its spot target node's position when that node has keys, else at
//   its stored target. Light and target nodes are found by the light's name, the first
//   node of each kind keeping it.
// - Colour: the node's colour track when it has keys, else the stored colour (white
//   without one), times the multiplier (negative: a light that darkens).
// - Range: an attenuated light reaches its outer range (the device's range, lit fully
//   up to it: the device has no fade between the inner and the outer range); one that
//   is not attenuated reaches UNLIMITED_LIGHT_RANGE, beyond any model the view frames.
// - Spotlights: hotspot and falloff (their tracks when they have keys, else the stored
//   values) are full cone angles in degrees: the inner and the outer cone (Theta,
//   Phi), falloff exponent 1. The falloff is held within (0, 180] and the hotspot
//   within [0, falloff]. A spotlight with overshoot lights outside its cone as well:
//   the device has it as a point light.
// - Ambient: the first ambient node's colour track when it has keys, else the editor
//   section's ambient colour (0x2100), else black; each part held within [0, 1].
//
// Damaged values give one line per kind and a safe value: a position or target that
// is not finite or beyond POSITION_LIMIT leaves the light out (a track of such keys
// is not used); a colour that is not finite is white; a multiplier that is not finite
// or beyond ±MULTIPLIER_LIMIT is 1; an attenuated light's outer range that is not
// finite, not above 0 or beyond POSITION_LIMIT is unlimited; a falloff that is not
// finite or not above 0 is 45 degrees, one beyond 180 is 180, a hotspot that is not
// finite is the falloff. Without a line: colour keys are held within
// ±MULTIPLIER_LIMIT, a place that a node's parents put beyond POSITION_LIMIT is the
// stored one, a spotlight aimed at its own position points down (the file's -z).
#pragma once
#include <string>
#include <vector>

#include "anim/AuthoredPose.h"
#include "d3d8/D3D8.h"

class Model3DS;

inline constexpr float UNLIMITED_LIGHT_RANGE = 1e18f;  // below sqrt(FLT_MAX): its square stays finite
inline constexpr float POSITION_LIMIT = 1e15f;
inline constexpr float MULTIPLIER_LIMIT = 1000.0f;
inline constexpr float DEFAULT_FALLOFF = 45.0f;  // degrees
// The lights the device draws at once.
inline constexpr size_t MAX_DEVICE_LIGHTS = 8;

// One light of the file at a frame.
struct PosedLight {
    std::string name;
    bool spot = false;
    bool on = true;
    bool overshoot = false;  // spotlights: lighting outside the cone as well
    Vec3 position{};
    Vec3 target{};                         // spotlights: the point it aims at
    float colour[3] = {1.0f, 1.0f, 1.0f};  // the light's colour, before the multiplier
    float multiplier = 1.0f;
    bool attenuated = false;
    float innerRange = 0.0f;  // as the file gives it (listed, not drawn)
    float outerRange = 0.0f;
    float range = UNLIMITED_LIGHT_RANGE;  // what the device is given
    float hotspot = 0.0f;                 // spotlights: full angles, degrees
    float falloff = 0.0f;
};

class AuthoredLights {
public:
    // Validates the lights of a loaded model and finds their nodes in pose (the lines
    // above, once).
    AuthoredLights(const Model3DS& model, const AuthoredPose& pose);

    // Whether the file has a light object block (on or off) that is kept.
    bool Any() const { return !lights_.empty(); }
    // Every kept light of the file at frame, in file order, off ones too.
    std::vector<PosedLight> Lights(double frame) const;
    // The ambient colour at frame.
    Vec3 Ambient(double frame) const;

private:
    struct Source {
        std::string name;
        AuthoredLight light;    // validated
        int32_t node = -1;      // its light node in the pose (colour and cone tracks), -1 for none
        int32_t position = -1;  // the node whose position track places it, -1 for the stored position
        int32_t target = -1;    // a spotlight's target node with a position track, -1 for the stored target
    };
    const AuthoredPose* pose_;
    std::vector<Source> lights_;
    Vec3 ambient_{};
    int32_t ambientNode_ = -1;
};

// The lights the device draws, as indices into lights: those switched on, the nearest
// to centre first (file order among equals), at most MAX_DEVICE_LIGHTS; one line names
// how many are left out.
std::vector<size_t> DeviceLightOrder(const std::vector<PosedLight>& lights, const Vec3& centre,
                                     const std::string& sourceName);

// The device's light for a posed light, moved by fit (a uniform scale and translation)
// when it is not null.
D3DLIGHT8 DeviceLight(const PosedLight& light, const Matrix4* fit);
// D3DRS_AMBIENT's value for an ambient colour.
D3DCOLOR AmbientColour(const Vec3& ambient);
