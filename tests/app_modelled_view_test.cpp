// The modelled view on hand-made models: its choice of direction (a plane facing up
// and one facing down, a long rod along each axis, a cube: never edge-on), how much of
// the picture the model fills, and a picture of any shape undistorted.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <new>
#include <string>
#include <utility>
#include <vector>

#include "anim/Animation.h"
#include "anim/AuthoredPose.h"
#include "app/App.h"
#include "app/ViewChoice.h"
#include "base/Diagnostics.h"
#include "tests/support/AuthoredFiles.h"
#include "tests/support/Builder3ds.h"
#include "tests/support/DiagnosticsScope.h"
#include "win32/Window.h"

namespace {

using namespace authored3ds;

// A box of sides (x, y, z) in the file's axes (z up), its faces wound outward.
std::vector<P3> BoxVertices(float x, float y, float z)
{
    std::vector<P3> v;
    for (int i = 0; i < 8; ++i) v.push_back(P3{x * float(i & 1), y * float((i >> 1) & 1), z * float((i >> 2) & 1)});
    return v;
}

// A square of side 10 in the file's ground plane, drawn on the side up (or down).
Bytes Plane(bool up)
{
    const std::vector<P3> corners{{0, 0, 0}, {10, 0, 0}, {10, 10, 0}, {0, 10, 0}};
    const std::vector<Triangle> faces =
        up ? std::vector<Triangle>{{0, 1, 2}, {0, 2, 3}} : std::vector<Triangle>{{0, 2, 1}, {0, 3, 2}};
    return b3ds::MeshFile({Object("Plane", corners, faces)});
}

Bytes Box(float x, float y, float z) { return b3ds::MeshFile({Object("Box", BoxVertices(x, y, z), CubeFaces())}); }

// A sphere of radius 10 in rings and segments, its faces wound outward.
Bytes Sphere()
{
    constexpr int RINGS = 48, SEGMENTS = 96;
    std::vector<P3> vertices;
    for (int r = 0; r <= RINGS; ++r) {
        const double polar = M_PI * r / RINGS;
        for (int s = 0; s < SEGMENTS; ++s) {
            const double around = 2 * M_PI * s / SEGMENTS;
            vertices.push_back(P3{float(10 * std::sin(polar) * std::cos(around)),
                                  float(10 * std::sin(polar) * std::sin(around)), float(10 * std::cos(polar))});
        }
    }
    std::vector<Triangle> faces;
    const auto at = [](int r, int s) { return uint16_t(r * SEGMENTS + (s % SEGMENTS)); };
    for (int r = 0; r < RINGS; ++r) {
        for (int s = 0; s < SEGMENTS; ++s) {
            faces.push_back(Triangle{at(r, s), at(r + 1, s), at(r + 1, s + 1)});
            faces.push_back(Triangle{at(r, s), at(r + 1, s + 1), at(r, s + 1)});
        }
    }
    return b3ds::MeshFile({Object("Sphere", vertices, faces)});
}

struct Shape {
    const char* name;
    Bytes file;
};

std::vector<Shape> Shapes()
{
    return {
        {"plane facing up", Plane(true)},     {"plane facing down", Plane(false)},
        {"rod along x", Box(20, 0.5f, 0.5f)}, {"rod along y", Box(0.5f, 20, 0.5f)},
        {"rod along z", Box(0.5f, 0.5f, 20)}, {"cube", Box(3, 3, 3)},
    };
}

// The sum of the faces' areas, however they turn.
double TotalArea(const Model3DS& model, const std::vector<DrawInstance>& instances)
{
    double sum = 0;
    for (const Vec3& eye :
         {Vec3{1, 0, 0}, Vec3{-1, 0, 0}, Vec3{0, 1, 0}, Vec3{0, -1, 0}, Vec3{0, 0, 1}, Vec3{0, 0, -1}})
        sum = std::max(sum, FrontArea(model, instances, eye));
    return sum;
}

TEST(ViewChoice, TheTurnBringsEachCandidateBeforeTheCamera)
{
    for (const ViewCandidate& candidate : VIEW_CANDIDATES) {
        const Vec3 eye = EyeDirection(candidate.direction);
        const Vec3 turned = TransformPoint(eye, TurnToFront(candidate.direction));
        EXPECT_NEAR(turned.x, 0.0f, 1e-6f) << candidate.direction.azimuth << "," << candidate.direction.elevation;
        EXPECT_NEAR(turned.y, 0.0f, 1e-6f);
        EXPECT_NEAR(turned.z, -1.0f, 1e-6f);
        // Above stays above: the turned model's up still points up on the screen.
        EXPECT_GT(TransformPoint(Vec3{0, 1, 0}, TurnToFront(candidate.direction)).y, 0.0f);
    }
}

TEST(ViewChoice, NeverEdgeOnAndFacesTurnedToTheEye)
{
    for (const Shape& shape : Shapes()) {
        SCOPED_TRACE(shape.name);
        DiagnosticsScope diagnostics;
        Model3DS model;
        ASSERT_TRUE(b3ds::LoadBytes(model, shape.file));
        const AuthoredPose pose(model);
        const std::vector<DrawInstance> instances = pose.Instances(pose.StartFrame());
        ASSERT_FALSE(instances.empty());
        const ViewDirection chosen = ChooseViewDirection(model, instances);
        const double seen = FrontArea(model, instances, EyeDirection(chosen));
        double best = 0;
        for (const ViewCandidate& candidate : VIEW_CANDIDATES)
            best = std::max(best, FrontArea(model, instances, EyeDirection(candidate.direction)));
        // Never edge-on: at least a third of what the best candidate sees, and of the
        // largest face-on area.
        EXPECT_GE(seen, best / 3);
        EXPECT_GE(seen, TotalArea(model, instances) / 3);
        const std::string name = shape.name;
        if (name == "plane facing up") {
            EXPECT_GT(chosen.elevation, 0.0f);
        }
        if (name == "plane facing down") {
            EXPECT_LT(chosen.elevation, 0.0f);
        }
        // A closed model is seen from the front, above and to the right.
        if (name == "cube" || name.starts_with("rod")) {
            EXPECT_EQ(chosen.azimuth, VIEW_CANDIDATES[0].direction.azimuth);
            EXPECT_EQ(chosen.elevation, VIEW_CANDIDATES[0].direction.elevation);
        }
    }
}

// The box of pixels a headless modelled-view run drew over the clear colour, and
// how many.
struct Drawn {
    uint32_t width = 0, height = 0, pixels = 0;
};

Drawn RunModelled(const std::string& path, int width, int height)
{
    WindowSettings settings;
    settings.headlessWidth = width;
    settings.headlessHeight = height;
    settings.closeAfterFrames = 1;
    Drawn drawn;
    if (!WindowInitialise(settings)) return drawn;
    ResetProgram();
    g_scene.~Model3DS();
    new (&g_scene) Model3DS();
    g_program.modelPath = path;
    g_program.startView = ViewKind::Modelled;
    g_program.fit = true;
    g_program.closeOnLoadFailure = true;
    char commandLine[] = "";
    EXPECT_EQ(WinMain(GetModuleHandleA(nullptr), nullptr, commandLine, SW_SHOWNORMAL), 0);
    const PictureView frame = WindowLastPresentedFrame();
    if (frame.bits != nullptr) {
        const uint32_t clear = PicturePixel(frame, 0, 0);
        uint32_t left = frame.width, top = frame.height, right = 0, bottom = 0;
        for (uint32_t y = 0; y < frame.height; ++y) {
            for (uint32_t x = 0; x < frame.width; ++x) {
                if (PicturePixel(frame, x, y) == clear) continue;
                ++drawn.pixels;
                left = std::min(left, x), top = std::min(top, y);
                right = std::max(right, x + 1), bottom = std::max(bottom, y + 1);
            }
        }
        drawn.width = right > left ? right - left : 0;
        drawn.height = bottom > top ? bottom - top : 0;
    }
    WindowShutdown();
    ResetProgram();
    g_scene.~Model3DS();
    new (&g_scene) Model3DS();
    return drawn;
}

TEST(ModelledView, TheModelFillsThePictureFlatOrSolid)
{
    for (const Shape& shape : Shapes()) {
        const std::string name = shape.name;
        if (name.starts_with("rod")) continue;  // a thin rod cannot fill a square both ways
        SCOPED_TRACE(name);
        DiagnosticsScope diagnostics;
        const std::string path = b3ds::WriteFile(shape.file, "view-choice.3ds");
        const Drawn drawn = RunModelled(path, 128, 128);
        EXPECT_GE(drawn.width, 128u / 4);
        EXPECT_GE(drawn.height, 128u / 4);
        EXPECT_GE(drawn.pixels, 128u * 128u * 3 / 100);
    }
}

// The modelled view follows the picture's shape: a sphere drawn at 600 x 300 and at
// 300 x 600 (and square) has a round silhouette, within 2 %.
TEST(ModelledView, ASphereStaysRoundInAPictureOfAnyShape)
{
    DiagnosticsScope diagnostics;
    const std::string path = b3ds::WriteFile(Sphere(), "modelled-sphere.3ds");
    for (const auto& [width, height] : {std::pair{600, 300}, std::pair{300, 600}, std::pair{300, 300}}) {
        SCOPED_TRACE(std::to_string(width) + "x" + std::to_string(height));
        const Drawn drawn = RunModelled(path, width, height);
        ASSERT_GT(drawn.height, 0u);
        EXPECT_NEAR(double(drawn.width) / double(drawn.height), 1.0, 0.02);
        // And fills the picture's shorter side.
        EXPECT_GE(std::max(drawn.width, drawn.height), uint32_t(std::min(width, height) / 2));
    }
}

}  // namespace
