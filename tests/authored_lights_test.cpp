// The file's lights in the modelled view: posed at a frame (nodes, tracks, damaged
// values), handed to the device (cones, ranges, the fit), at most 8 of them, listed by
// --info --json --authored, and the pictures they light through the program.
#include <gtest/gtest.h>
#include <stb_image.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <limits>
#include <numbers>
#include <string>
#include <vector>

#include "anim/AuthoredLights.h"
#include "model/Model3DS.h"
#include "tests/support/AuthoredFiles.h"
#include "tests/support/DiagnosticsScope.h"
#include "tests/support/ProgramRun.h"
#include "tests/support/TempFolder.h"

using namespace authored3ds;
using b3ds::Bytes;
using b3ds::Ck;
using b3ds::ColourFloat;
using b3ds::F32;
using b3ds::Light;
using b3ds::MeshFile;
using b3ds::Spot;
using b3ds::Str;
namespace fs = std::filesystem;

namespace {

constexpr uint16_t NONE = 0xFFFF;
constexpr float NaN = std::numeric_limits<float>::quiet_NaN();

Bytes LightObject(const std::string& name, const Bytes& light) { return Ck(0x4000, {Str(name), light}); }

void WriteBytes(const Bytes& bytes, const fs::path& path)
{
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

// A camera object block at eye looking at target, with a 50 mm lens.
Bytes CameraObject(P3 eye, P3 target)
{
    return Ck(0x4000, {Str("Camera01"), Ck(0x4700, {F32(eye.x), F32(eye.y), F32(eye.z), F32(target.x), F32(target.y),
                                                    F32(target.z), F32(0), F32(50)})});
}

void ExpectNear(const Vec3& got, const Vec3& want, const char* what)
{
    EXPECT_NEAR(got.x, want.x, 1e-3f) << what;
    EXPECT_NEAR(got.y, want.y, 1e-3f) << what;
    EXPECT_NEAR(got.z, want.z, 1e-3f) << what;
}

struct Posed {
    std::vector<PosedLight> lights;
    Vec3 ambient{};
    std::vector<std::string> lines;
};

// The file's lights at frame, with the lines posing them gives.
Posed PoseAt(const Bytes& file, double frame)
{
    DiagnosticsScope diagnostics;
    Model3DS model;
    EXPECT_TRUE(b3ds::LoadBytes(model, file));
    const AuthoredPose pose(model);
    const AuthoredLights lights(model, pose);
    Posed posed{lights.Lights(frame), lights.Ambient(frame), {}};
    posed.lines = diagnostics.Take();
    return posed;
}

TEST(AuthoredLights, PosedFromTheirBlocksAndNodes)
{
    // file (x, y, z) is the viewer's (x, z, y)
    const Bytes file =
        SceneFile({Ck(0x2100, {ColourFloat(0.1f, 0.2f, 0.3f)}),
                   LightObject("Omni", Light(1, 2, 3, {ColourFloat(1, 0.5f, 0), Ck(0x465B, {F32(2)})})),
                   LightObject("Moved", Light(0, 0, 0, {Ck(0x4625), Ck(0x4659, {F32(5)}), Ck(0x465A, {F32(50)})})),
                   LightObject("Spot", Light(0, 0, 10, {Spot(0, 0, 0, 30, 50)})),
                   LightObject("Off", Light(0, 0, 0, {Ck(0x4620)}))},
                  {Frames(0, 10),
                   Node(1, "Moved", NONE,
                        {Position({{0, {-10, 0, 0}}, {10, {10, 0, 0}}}), Track(0xB025, {{10, {0, 1, 0}}})}, 0xB005),
                   Node(2, "Spot", NONE, {Track(0xB027, {{0, {10}}, {10, {20}}})}, 0xB007),
                   Node(3, "Spot", NONE, {Position({{0, {0, 4, 0}}})}, 0xB006),
                   Node(4, "$AMBIENT$", NONE, {Track(0xB025, {{10, {0.5f, 0.5f, 0.5f}}})}, 0xB001)});
    const Posed start = PoseAt(file, 0), middle = PoseAt(file, 5);
    EXPECT_TRUE(start.lines.empty()) << start.lines.front();
    ASSERT_EQ(start.lights.size(), 4u);
    ASSERT_EQ(middle.lights.size(), 4u);

    const PosedLight& omni = start.lights[0];
    EXPECT_EQ(omni.name, "Omni");
    EXPECT_FALSE(omni.spot);
    EXPECT_TRUE(omni.on);
    ExpectNear(omni.position, {1, 3, 2}, "stored position");
    const D3DLIGHT8 device = DeviceLight(omni, nullptr);
    EXPECT_EQ(device.Type, D3DLIGHT_POINT);
    EXPECT_FLOAT_EQ(device.Diffuse.r, 2);  // colour times multiplier
    EXPECT_FLOAT_EQ(device.Diffuse.g, 1);
    EXPECT_FLOAT_EQ(device.Diffuse.b, 0);
    EXPECT_EQ(device.Range, UNLIMITED_LIGHT_RANGE);  // not attenuated

    // the position track moves it; its colour key holds before it
    const PosedLight& moved = start.lights[1];
    ExpectNear(moved.position, {-10, 0, 0}, "frame 0");
    ExpectNear(middle.lights[1].position, {0, 0, 0}, "frame 5");
    EXPECT_FLOAT_EQ(moved.colour[1], 1);
    EXPECT_FLOAT_EQ(moved.colour[0], 0);
    EXPECT_FLOAT_EQ(moved.range, 50);

    // the spot: its stored place, its target node's, its hotspot track within the falloff
    const PosedLight& spot = start.lights[2];
    EXPECT_TRUE(spot.spot);
    ExpectNear(spot.position, {0, 10, 0}, "spot");
    ExpectNear(spot.target, {0, 0, 4}, "target node");
    EXPECT_FLOAT_EQ(spot.hotspot, 10);
    EXPECT_FLOAT_EQ(middle.lights[2].hotspot, 15);
    EXPECT_FLOAT_EQ(spot.falloff, 50);
    const D3DLIGHT8 cone = DeviceLight(spot, nullptr);
    EXPECT_EQ(cone.Type, D3DLIGHT_SPOT);
    EXPECT_FLOAT_EQ(cone.Theta, 10 * std::numbers::pi_v<float> / 180);
    EXPECT_FLOAT_EQ(cone.Phi, 50 * std::numbers::pi_v<float> / 180);
    EXPECT_EQ(cone.Falloff, 1);
    ExpectNear(cone.Direction, {0, -10, 4}, "direction");

    EXPECT_FALSE(start.lights[3].on);
    // a spotlight with overshoot lights outside its cone as well: a point light
    const Posed overshoot =
        PoseAt(MeshFile({LightObject("S", Light(0, 0, 0, {Spot(0, 0, -1, 10, 20, {Ck(0x4652)})}))}), 0);
    ASSERT_EQ(overshoot.lights.size(), 1u);
    EXPECT_TRUE(overshoot.lights[0].overshoot);
    EXPECT_EQ(DeviceLight(overshoot.lights[0], nullptr).Type, D3DLIGHT_POINT);
    // the ambient node's track (its one key holds from frame 0), else the editor's colour
    ExpectNear(start.ambient, {0.5f, 0.5f, 0.5f}, "ambient track");
    ExpectNear(
        PoseAt(MeshFile({Ck(0x2100, {ColourFloat(0.1f, 0.2f, 2)}), LightObject("L", Light(0, 0, 0))}), 0).ambient,
        {0.1f, 0.2f, 1}, "ambient colour, held within 1");
    EXPECT_EQ(AmbientColour({0.1f, 0.2f, 1}), 0xFF1A33FFu);
}

TEST(AuthoredLights, FitMovesAndScalesThem)
{
    PosedLight light;
    light.position = {1, 2, 3};
    light.range = 10;
    Matrix4 scale, move, fit;
    BuildScaling(&scale, 2, 2, 2);
    BuildTranslation(&move, 5, 0, 0);
    MultiplyMatrices(&fit, &scale, &move);
    const D3DLIGHT8 fitted = DeviceLight(light, &fit);
    ExpectNear(fitted.Position, {7, 4, 6}, "position");
    EXPECT_FLOAT_EQ(fitted.Range, 20);
    light.range = UNLIMITED_LIGHT_RANGE;
    EXPECT_EQ(DeviceLight(light, &fit).Range, UNLIMITED_LIGHT_RANGE);
}

TEST(AuthoredLights, DamagedValuesFallBackWithOneLineEach)
{
    struct Case {
        const char* name;
        Bytes light;
        bool kept;
        float multiplier, range, hotspot, falloff;
        const char* line;  // what the one line says, or null for none
    };
    const float unlimited = UNLIMITED_LIGHT_RANGE;
    const Case cases[] = {
        {"position not a number", Light(NaN, 0, 0), false, 0, 0, 0, 0, "it is left out"},
        {"position beyond any model", Light(0, 1e30f, 0), false, 0, 0, 0, 0, "it is left out"},
        {"target not a number", Light(0, 0, 0, {Spot(0, NaN, 0, 10, 20)}), false, 0, 0, 0, 0, "it is left out"},
        {"multiplier not a number", Light(0, 0, 0, {Ck(0x465B, {F32(NaN)})}), true, 1, unlimited, 0, 0,
         "its multiplier is not a number or beyond 1000; 1 is used"},
        {"huge multiplier", Light(0, 0, 0, {Ck(0x465B, {F32(1e20f)})}), true, 1, unlimited, 0, 0, "1 is used"},
        {"negative multiplier darkens", Light(0, 0, 0, {Ck(0x465B, {F32(-1)})}), true, -1, unlimited, 0, 0, nullptr},
        {"attenuated, no outer range", Light(0, 0, 0, {Ck(0x4625)}), true, 1, unlimited, 0, 0, "reaches everywhere"},
        {"attenuated, range not a number", Light(0, 0, 0, {Ck(0x4625), Ck(0x465A, {F32(NaN)})}), true, 1, unlimited, 0,
         0, "reaches everywhere"},
        {"falloff not a number", Light(0, 0, 0, {Spot(0, 0, -1, 10, NaN)}), true, 1, unlimited, 10, 45,
         "45 degrees is used"},
        {"falloff wider than a half turn", Light(0, 0, 0, {Spot(0, 0, -1, 10, 400)}), true, 1, unlimited, 10, 180,
         "180 is used"},
        {"hotspot not a number", Light(0, 0, 0, {Spot(0, 0, -1, NaN, 30)}), true, 1, unlimited, 30, 30,
         "the falloff is used"},
        {"hotspot wider than the falloff", Light(0, 0, 0, {Spot(0, 0, -1, 50, 30)}), true, 1, unlimited, 30, 30,
         nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // two lights alike: one line for both
        const Posed posed = PoseAt(MeshFile({LightObject("A", c.light), LightObject("B", c.light)}), 0);
        if (c.line == nullptr) {
            EXPECT_TRUE(posed.lines.empty()) << posed.lines.front();
        } else {
            ASSERT_EQ(posed.lines.size(), 1u);
            EXPECT_NE(posed.lines[0].find(c.line), std::string::npos) << posed.lines[0];
            EXPECT_NE(posed.lines[0].find("(2 times)"), std::string::npos) << posed.lines[0];
        }
        ASSERT_EQ(posed.lights.size(), c.kept ? 2u : 0u);
        if (!c.kept) continue;
        const PosedLight& light = posed.lights[0];
        EXPECT_FLOAT_EQ(light.multiplier, c.multiplier);
        EXPECT_EQ(light.range, c.range);
        EXPECT_FLOAT_EQ(light.hotspot, c.hotspot);
        EXPECT_FLOAT_EQ(light.falloff, c.falloff);
        const D3DLIGHT8 device = DeviceLight(light, nullptr);
        EXPECT_TRUE(std::isfinite(device.Diffuse.r) && std::isfinite(device.Position.x));
        EXPECT_LE(device.Theta, device.Phi);
        EXPECT_LE(device.Phi, std::numbers::pi_v<float>);
    }
    // a spotlight aimed at itself points down
    const Posed self = PoseAt(MeshFile({LightObject("S", Light(1, 1, 1, {Spot(1, 1, 1, 10, 20)}))}), 0);
    ASSERT_EQ(self.lights.size(), 1u);
    ExpectNear(DeviceLight(self.lights[0], nullptr).Direction, {0, -1, 0}, "down");
}

TEST(AuthoredLights, TheDeviceDrawsTheEightNearestLightsOn)
{
    std::vector<PosedLight> lights(11);
    for (size_t i = 0; i < lights.size(); ++i) lights[i].position = Vec3{0, 0, float(20 - i)};  // farthest first
    lights[10].on = false;
    DiagnosticsScope diagnostics;
    const std::vector<size_t> order = DeviceLightOrder(lights, Vec3{0, 0, 0}, "many.3ds");
    EXPECT_EQ(order, (std::vector<size_t>{9, 8, 7, 6, 5, 4, 3, 2}));
    const std::vector<std::string> lines = diagnostics.Take();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(lines[0].find("2 of the file's lights are left out"), std::string::npos) << lines[0];
    lights.resize(8);
    EXPECT_EQ(DeviceLightOrder(lights, Vec3{0, 0, 0}, "eight.3ds").size(), 8u);
    EXPECT_TRUE(diagnostics.Take().empty());
}

// ---- through the program ----

struct Picture {
    int width = 0, height = 0;
    std::vector<uint8_t> rgb;
    int Red(int x, int y) const { return rgb[size_t(y * width + x) * 3]; }
    int Green(int x, int y) const { return rgb[size_t(y * width + x) * 3 + 1]; }
    int Blue(int x, int y) const { return rgb[size_t(y * width + x) * 3 + 2]; }
    int Sum(int x, int y) const { return Red(x, y) + Green(x, y) + Blue(x, y); }
};

class AuthoredLightsProgram : public ::testing::Test {
protected:
    // Renders file through its camera at keyframe, size x size pixels.
    Picture Render(const Bytes& file, double keyframe = 0, int size = 96)
    {
        const fs::path model = folder_.Path() / "lit.3ds", picture = folder_.Path() / "lit.png";
        WriteBytes(file, model);
        run_ = RunViewer("--headless --authored --camera file --keyframe " + std::to_string(keyframe) + " --size " +
                             std::to_string(size) + "x" + std::to_string(size) + " " + Quote(model) + " --output " +
                             Quote(picture),
                         folder_.Path(), folder_.Path());
        EXPECT_EQ(run_.status, 0) << run_.err;
        Picture out;
        int channels = 0;
        stbi_uc* pixels = stbi_load(picture.c_str(), &out.width, &out.height, &channels, 3);
        if (pixels == nullptr) {
            ADD_FAILURE() << "no picture";
            return out;
        }
        out.rgb.assign(pixels, pixels + size_t(out.width) * size_t(out.height) * 3);
        stbi_image_free(pixels);
        return out;
    }

    TempFolder folder_;
    RunResult run_;
};

// A white sphere of radius 40 at the origin, seen by a camera on the file's -y axis
// (x to the right), with the given lights and light nodes.
Bytes LitSphere(std::initializer_list<Bytes> lights, std::initializer_list<Bytes> nodes = {})
{
    const Mesh sphere = SphereMesh(40, 16, 24);
    Bytes mesh = b3ds::Cat(
        {MaterialBlock("White", 255, 255, 255), CameraObject({0, -250, 0}, {0, 0, 0}),
         Object("Sphere", sphere.points, sphere.faces, "White", std::vector<uint32_t>(sphere.faces.size(), 1))});
    for (const Bytes& light : lights) mesh = b3ds::Cat({mesh, light});
    Bytes keyframer = Frames(0, 10);
    for (const Bytes& node : nodes) keyframer = b3ds::Cat({keyframer, node});
    return b3ds::Ck(0x4D4D, {Ck(0x3D3D, {mesh}), Ck(0xB000, {keyframer})});
}

TEST_F(AuthoredLightsProgram, LightsOfTheFileLightTheSphere)
{
    const Bytes red = ColourFloat(1, 0, 0);
    const Bytes moving = Node(1, "Red", NONE, {Position({{0, {-200, 0, 0}}, {10, {200, 0, 0}}})}, 0xB005);
    struct Case {
        const char* name;
        Bytes file;
        double keyframe;
        bool headlight;  // both sides lit white by the light at the eye
        bool redLeft;    // the left side red, the right dark
        bool redRight;   // the other way round
    };
    const Case cases[] = {
        {"no light of its own: the headlight", LitSphere({}), 0, true, false, false},
        {"a red light on the left", LitSphere({LightObject("Red", Light(-200, 0, 0, {red}))}), 0, false, true, false},
        {"an off light lights nothing", LitSphere({LightObject("Red", Light(-200, 0, 0, {red, Ck(0x4620)}))}), 0, false,
         false, false},
        {"a light node's track, first frame", LitSphere({LightObject("Red", Light(0, 0, 0, {red}))}, {moving}), 0,
         false, true, false},
        {"a light node's track, last frame", LitSphere({LightObject("Red", Light(0, 0, 0, {red}))}, {moving}), 10,
         false, false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Picture picture = Render(c.file, c.keyframe);
        ASSERT_EQ(picture.width, 96);
        // the sphere is 21 pixels across its radius about the centre
        const int left = 48 - 12, right = 48 + 12, row = 48;
        if (c.headlight) {
            EXPECT_GT(picture.Green(left, row), 60);
            EXPECT_GT(picture.Green(right, row), 60);
            continue;
        }
        EXPECT_GT(picture.Red(left, row), c.redLeft ? 50 : -1);
        EXPECT_GT(picture.Red(right, row), c.redRight ? 50 : -1);
        for (const int x : {left, right}) {
            EXPECT_EQ(picture.Green(x, row), 0) << x;
            EXPECT_EQ(picture.Blue(x, row), 0) << x;
            const bool lit = x == left ? c.redLeft : c.redRight;
            if (!lit) {
                EXPECT_EQ(picture.Red(x, row), 0) << x;
            }
        }
    }
}

TEST_F(AuthoredLightsProgram, ASpotlightsConeEdgeFallsBetweenItsHotspotAndFalloff)
{
    // a white plane 200 across facing the camera (1 pixel a unit at 180 pixels), a
    // spotlight 100 in front of it aimed at its centre: hotspot 40 and falloff 60
    // degrees reach 36.4 and 57.7 units out
    const int n = 40;
    std::vector<P3> points;
    std::vector<Triangle> faces;
    for (int i = 0; i <= n; ++i)
        for (int j = 0; j <= n; ++j)
            points.push_back(P3{-100 + 200.0f * float(j) / n, 0, -100 + 200.0f * float(i) / n});
    for (int i = 0; i < n; ++i)
        for (int j = 0; j < n; ++j) {
            const uint16_t p = uint16_t(i * (n + 1) + j), up = uint16_t(p + n + 1);
            faces.push_back({p, uint16_t(p + 1), uint16_t(up + 1)});
            faces.push_back({p, uint16_t(up + 1), up});
        }
    const Bytes file = SceneFile({MaterialBlock("White", 255, 255, 255), CameraObject({0, -250, 0}, {0, 0, 0}),
                                  Object("Plane", points, faces, "White"),
                                  LightObject("Spot", Light(0, -100, 0, {Spot(0, 0, 0, 40, 60)}))},
                                 {});
    const Picture picture = Render(file, 0, 180);
    ASSERT_EQ(picture.width, 180);
    const int centre = picture.Sum(90, 90);
    ASSERT_GT(centre, 600);
    for (const int direction : {-1, 1}) {
        SCOPED_TRACE(direction);
        int edge = 0;  // the first pixel out from the centre at under half the centre's light
        while (edge < 89 && picture.Sum(90 + direction * edge, 90) * 2 >= centre) ++edge;
        EXPECT_GT(edge, 36);
        EXPECT_LT(edge, 58);
        EXPECT_GE(picture.Sum(90 + direction * 30, 90), centre * 85 / 100);  // inside the hotspot
        EXPECT_EQ(picture.Sum(90 + direction * 62, 90), 0);                  // beyond the falloff
    }
}

TEST_F(AuthoredLightsProgram, NineLightsOnDrawEightWithOneLine)
{
    std::vector<Bytes> lights;
    for (int i = 0; i < 10; ++i)
        lights.push_back(
            LightObject("L" + std::to_string(i), Light(-200, 0, float(i * 10), {ColourFloat(0.1f, 0, 0)})));
    const Bytes file = LitSphere(
        {lights[0], lights[1], lights[2], lights[3], lights[4], lights[5], lights[6], lights[7], lights[8], lights[9]});
    const Picture picture = Render(file);
    EXPECT_GT(picture.Red(36, 48), 40);
    size_t lines = 0;
    for (size_t at = run_.err.find("left out"); at != std::string::npos; at = run_.err.find("left out", at + 1))
        ++lines;
    EXPECT_EQ(lines, 1u) << run_.err;
    EXPECT_NE(run_.err.find("2 of the file's lights are left out"), std::string::npos) << run_.err;
}

TEST_F(AuthoredLightsProgram, InfoListsTheLightsWithTheModelledPoseAlone)
{
    const fs::path model = folder_.Path() / "lamps.3ds";
    WriteBytes(MeshFile({LightObject("Omni", Light(1, 2, 3, {ColourFloat(1, 0, 0), Ck(0x465B, {F32(2)})})),
                         LightObject("Spot", Light(0, 0, 9, {Spot(0, 0, 0, 20, 40), Ck(0x4620)}))}),
               model);
    const RunResult authored = RunViewer("--info --json --authored " + Quote(model), folder_.Path(), folder_.Path());
    ASSERT_EQ(authored.status, 0) << authored.err;
    for (const char* part :
         {"\"lights\":", "\"name\": \"Omni\", \"type\": \"omni\", \"on\": true, \"position\": [1, 3, 2]",
          "\"colour\": [1, 0, 0], \"multiplier\": 2, \"attenuated\": false", "\"range\": null",
          "\"name\": \"Spot\", \"type\": \"spot\", \"on\": false",
          "\"target\": [0, 0, 0], \"hotspot\": 20, "
          "\"falloff\": 40",
          "\"ambient\": [0, 0, 0]"})
        EXPECT_NE(authored.out.find(part), std::string::npos) << part << "\n" << authored.out;
    EXPECT_EQ(authored.out.find("which the viewer does not show"), std::string::npos) << authored.out;
    const RunResult text = RunViewer("--info --authored " + Quote(model), folder_.Path(), folder_.Path());
    for (const char* line :
         {"light 0 'Omni': omni, on, at (1 3 2), colour 1 0 0 times 2, not attenuated, unlimited\n",
          "light 1 'Spot': spot, off, at (0 9 0), colour 1 1 1 times 1, not attenuated, unlimited, target (0 0 0), "
          "hotspot 20, falloff 40\n",
          "ambient light (0 0 0)\n"})
        EXPECT_NE(text.out.find(line), std::string::npos) << line << "\n" << text.out;
    const RunResult classic = RunViewer("--info --json " + Quote(model), folder_.Path(), folder_.Path());
    ASSERT_EQ(classic.status, 0) << classic.err;
    EXPECT_EQ(classic.out.find("\"lights\""), std::string::npos) << classic.out;
    EXPECT_NE(classic.out.find("the file has lights, which the viewer does not show"), std::string::npos);
}

}  // namespace
