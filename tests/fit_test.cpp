// --fit: the scale and translation chosen from the first pose's bounds, and drawing
// through it without changing the render objects.
#include <gtest/gtest.h>
#include <stb_image.h>
#include <sys/wait.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "anim/Fit.h"
#include "app/Options.h"
#include "scene/RenderObject.h"
#include "tests/support/Builder3ds.h"
#include "tests/support/DiagnosticsScope.h"
#include "tests/support/RecordingDevice.h"
#include "tests/support/TestPaths.h"

using namespace b3ds;

namespace {

// Fitted points go through float matrices: a far model comes back within a little of its limits.
constexpr float FILL = 0.9f;
constexpr float REACH = 380.0f;  // 0.95 of the light's range
constexpr float CLEARANCE = 0.7f;

// How far a point lies beyond the light along the view's axis.
float Beyond(const Vec3& p)
{
    const Vec3 axis{FIXED_CAMERA.at.x - FIXED_CAMERA.eye.x, FIXED_CAMERA.at.y - FIXED_CAMERA.eye.y,
                    FIXED_CAMERA.at.z - FIXED_CAMERA.eye.z};
    const float length = std::sqrt(Dot(axis, axis));
    const Vec3 light = FIXED_LIGHT.position;
    return ((p.x - light.x) * axis.x + (p.y - light.y) * axis.y + (p.z - light.z) * axis.z) / length;
}

struct Projected {
    float ndcX, ndcY, depth, lightDistance;
};

// A world point through the program's fixed camera, and its distance from the fixed light.
Projected Project(const Vec3& world)
{
    const FixedCamera& camera = FIXED_CAMERA;
    Matrix4 view, projection, viewProjection;
    BuildLookAtView(&view, &camera.eye, &camera.at, &camera.up);
    BuildPerspectiveProjection(&projection, camera.fieldOfView, camera.aspect, camera.nearPlane, camera.farPlane);
    MultiplyMatrices(&viewProjection, &view, &projection);
    const float* r[4] = {viewProjection.m[0], viewProjection.m[1], viewProjection.m[2], viewProjection.m[3]};
    const float x = world.x * r[0][0] + world.y * r[1][0] + world.z * r[2][0] + r[3][0];
    const float y = world.x * r[0][1] + world.y * r[1][1] + world.z * r[2][1] + r[3][1];
    const float w = world.x * r[0][3] + world.y * r[1][3] + world.z * r[2][3] + r[3][3];
    const Vec3 d{world.x - FIXED_LIGHT.position.x, world.y - FIXED_LIGHT.position.y, world.z - FIXED_LIGHT.position.z};
    return {x / w, y / w, w, std::sqrt(Dot(d, d))};
}

std::vector<Vec3> Corners(const SceneBounds& b)
{
    std::vector<Vec3> corners;
    for (int c = 0; c < 8; ++c) {
        corners.push_back({(c & 1) ? b.max.x : b.min.x, (c & 2) ? b.max.y : b.min.y, (c & 4) ? b.max.z : b.min.z});
    }
    return corners;
}

SceneBounds Box(Vec3 min, Vec3 max)
{
    SceneBounds b;
    b.empty = false;
    b.min = min;
    b.max = max;
    return b;
}

TEST(Fit, EveryBoxFillsTheViewWithinTheLightsRange)
{
    struct Case {
        const char* what;
        SceneBounds bounds;
    };
    const Case cases[] = {
        {"unit cube at the origin", Box({-0.5f, -0.5f, -0.5f}, {0.5f, 0.5f, 0.5f})},
        {"small, far from the origin", Box({1e4f, -3e4f, 7e3f}, {1e4f + 1.0f, -3e4f + 2.0f, 7e3f + 1.0f})},
        {"tiny", Box({-1e-3f, -1e-3f, -1e-3f}, {1e-3f, 2e-3f, 1e-3f})},
        {"huge", Box({-4e6f, -1e6f, -2e6f}, {4e6f, 3e6f, 2e6f})},
        {"tall and thin", Box({-1, 0, -1}, {1, 500, 1})},
        {"deep and thin (seen end on)", Box({-1, -1, -300}, {1, 1, 300})},
        {"behind the camera, wide", Box({-50, 0, -900}, {50, 10, -700})},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const Matrix4 fit = ChooseFit(c.bounds);
        // One uniform scale, no rotation.
        EXPECT_GT(fit.m[0][0], 0.0f);
        EXPECT_EQ(fit.m[1][1], fit.m[0][0]);
        EXPECT_EQ(fit.m[2][2], fit.m[0][0]);
        EXPECT_EQ(fit.m[0][1], 0.0f);
        EXPECT_EQ(fit.m[1][2], 0.0f);
        EXPECT_EQ(fit.m[2][0], 0.0f);
        // The centre goes onto the view's axis, at or behind the look-at point.
        const Vec3 centre{(c.bounds.min.x + c.bounds.max.x) / 2, (c.bounds.min.y + c.bounds.max.y) / 2,
                          (c.bounds.min.z + c.bounds.max.z) / 2};
        const Vec3 moved = TransformPoint(centre, fit);
        const Projected middle = Project(moved);
        EXPECT_NEAR(middle.ndcX, 0.0f, 2e-3f);
        EXPECT_NEAR(middle.ndcY, 0.0f, 2e-3f);
        EXPECT_GE(moved.z, -0.01f);
        // Every corner in front, inside the fill and within reach of the light; one at a limit.
        float widest = 0.0f, farthest = 0.0f, nearest = 1e30f;
        for (const Vec3& corner : Corners(c.bounds)) {
            const Vec3 q = TransformPoint(corner, fit);
            nearest = std::fmin(nearest, Beyond(q));
            const Projected p = Project(q);
            EXPECT_GT(p.depth, 1.0f);
            EXPECT_LE(std::fabs(p.ndcX), FILL + 2e-3f);
            EXPECT_LE(std::fabs(p.ndcY), FILL + 2e-3f);
            EXPECT_LE(p.lightDistance, REACH * (1 + 1e-5f));
            widest = std::fmax(widest, std::fmax(std::fabs(p.ndcX), std::fabs(p.ndcY)));
            farthest = std::fmax(farthest, p.lightDistance);
        }
        // The near side far enough beyond the light for camera-facing faces to be lit.
        const float halfWidth =
            fit.m[0][0] * std::hypot(c.bounds.max.x - c.bounds.min.x, c.bounds.max.y - c.bounds.min.y) / 2;
        EXPECT_GE(nearest, CLEARANCE * halfWidth * (1 - 1e-4f) - 1e-3f);
        EXPECT_TRUE(widest > FILL - 1e-3f || farthest > REACH * (1 - 1e-4f) ||
                    nearest < CLEARANCE * halfWidth * (1 + 1e-3f))
            << widest << " " << farthest << " " << nearest;
    }
}

TEST(Fit, FlatLevelBoundsGoBelowTheViewsCentreOrAboveWhenTheirFacesTurnDown)
{
    for (const double upward : {-1.0, 1.0}) {
        SCOPED_TRACE(upward);
        SceneBounds plane = Box({-10, 3, -10}, {10, 3, 10});
        plane.upward = upward;
        const Matrix4 fit = ChooseFit(plane);
        // Under (or over) the view's axis, so that the camera looks down (or up) on it.
        const Vec3 centre = TransformPoint({0, 3, 0}, fit);
        EXPECT_EQ(centre.x, 0.0f);
        const Projected middle = Project(centre);
        EXPECT_LT(upward < 0 ? middle.ndcY : -middle.ndcY, -0.2f);
        float widest = 0.0f;
        for (const Vec3& corner : Corners(plane)) {
            const Projected p = Project(TransformPoint(corner, fit));
            EXPECT_LE(std::fabs(p.ndcX), FILL + 2e-3f);
            EXPECT_LE(std::fabs(p.ndcY), FILL + 2e-3f);
            EXPECT_LE(p.lightDistance, REACH * (1 + 1e-5f));
            widest = std::fmax(widest, std::fmax(std::fabs(p.ndcX), std::fabs(p.ndcY)));
        }
        EXPECT_GT(widest, FILL - 1e-3f);
    }
}

TEST(Fit, BoundsAtTheEndsOfTheFloatRangeGiveAFiniteFitThatFrames)
{
    const SceneBounds extreme = Box({-3e38f, -3e38f, -3e38f}, {3e38f, 3e38f, 3e38f});
    const Matrix4 fit = ChooseFit(extreme);
    for (int r = 0; r < 4; ++r) {
        for (int c = 0; c < 4; ++c) {
            EXPECT_TRUE(std::isfinite(fit.m[r][c])) << r << c;
        }
    }
    EXPECT_GT(fit.m[0][0], 0.0f);
    for (const Vec3& corner : Corners(extreme)) {
        const Projected p = Project(TransformPoint(corner, fit));
        EXPECT_GT(p.depth, 1.0f);
        EXPECT_LE(std::fabs(p.ndcX), FILL + 2e-3f);
        EXPECT_LE(std::fabs(p.ndcY), FILL + 2e-3f);
    }
}

TEST(Fit, NoBoundsIsTheIdentityAndAPointIsOnlyMoved)
{
    const Matrix4 none = ChooseFit(SceneBounds{});
    Matrix4 identity;
    BuildScaling(&identity, 1, 1, 1);
    for (int r = 0; r < 4; ++r) {
        for (int c = 0; c < 4; ++c) {
            EXPECT_EQ(none.m[r][c], identity.m[r][c]) << r << c;
        }
    }
    const Matrix4 point = ChooseFit(Box({7, -8, 9}, {7, -8, 9}));
    EXPECT_EQ(point.m[0][0], 1.0f);
    const Vec3 moved = TransformPoint({7, -8, 9}, point);
    // A single point is level and flat: it goes under the view's centre like a plane.
    EXPECT_EQ(moved.x, 0.0f);
    EXPECT_EQ(moved.z, 0.0f);
    EXPECT_LT(moved.y, 0.0f);
}

// Object "Box" (a triangle in the file's x-z plane, one face in range plus one out of range, and a vertex no
// face uses) with a node that scales it by 2 at key 0 and by 10 at key 1, and an
// object "Still" with no node.
Bytes PosedFile()
{
    auto scaleKey = [](uint32_t frame, float s) { return Cat({KeyHeader(frame), F32(s), F32(s), F32(s)}); };
    const Bytes box = Ck(
        0x4000, {Str("Box"),
                 Ck(0x4100, {Ck(0x4110, {U16(4), F32(0), F32(0), F32(0), F32(1), F32(0), F32(0), F32(0), F32(0), F32(1),
                                         F32(500), F32(500), F32(500)}),
                             Ck(0x4120, {U16(2), U16(0), U16(1), U16(2), U16(7), U16(0), U16(1), U16(9), U16(7)})})});
    const Bytes still = Ck(0x4000, {Str("Still"), Ck(0x4100, {Ck(0x4110, {U16(3), F32(-3), F32(0), F32(0), F32(0),
                                                                          F32(0), F32(0), F32(0), F32(0), F32(-1)}),
                                                              Ck(0x4120, {U16(1), U16(0), U16(1), U16(2), U16(7)})})});
    const Bytes node = Ck(0xB002, {Ck(0xB010, {Str("Box"), U16(0x4000), U16(0), U16(0xFFFF)}),
                                   Ck(0xB022, {TrackHeader(3), scaleKey(0, 2), scaleKey(10, 10), scaleKey(20, 10)})});
    return Ck(0x4D4D, {Ck(0x3D3D, {box, still}), Ck(0xB000, {node})});
}

class FitScene : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(model_.Create(&devicePointer_, WriteFile(PosedFile(), "fit-posed.3ds").c_str()));
        ASSERT_EQ(model_.numRenderObjects, 2);
    }
    void TearDown() override { model_.Release(); }

    DiagnosticsScope diagnostics_;
    RecordingDevice device_;
    IDirect3DDevice8* devicePointer_ = &device_;
    Model3DS model_;
};

TEST_F(FitScene, BoundsAreTheDrawnVerticesAtTheFirstPoseAndLeaveTheWorldsAlone)
{
    Matrix4 marker;
    BuildTranslation(&marker, 4, 5, 6);
    model_.renderObjects[0].SetWorld(&marker);
    const SceneBounds bounds = FirstPoseBounds(model_);
    ASSERT_FALSE(bounds.empty);
    // Box scaled by 2 at key 0 (file y and z exchanged), Still as it is; the vertex at
    // 500 belongs to no face in range.
    EXPECT_EQ(bounds.min.x, -3.0f);
    EXPECT_EQ(bounds.max.x, 2.0f);
    EXPECT_EQ(bounds.min.y, -1.0f);
    EXPECT_EQ(bounds.max.y, 2.0f);
    EXPECT_EQ(bounds.min.z, 0.0f);
    EXPECT_EQ(bounds.max.z, 0.0f);
    EXPECT_EQ(model_.renderObjects[0].world.m[3][1], 5.0f);
    EXPECT_EQ(model_.renderObjects[1].world.m[0][0], 1.0f);
}

TEST_F(FitScene, DrawingFittedSetsEachPoseFollowedByTheFitAndRenormalisesOnlyMeanwhile)
{
    model_.Animate(1000.0f);
    const Matrix4 poses[2] = {model_.renderObjects[0].world, model_.renderObjects[1].world};
    Matrix4 fit;
    BuildScaling(&fit, 3, 3, 3);
    fit.m[3][0] = 7;
    device_.calls.clear();
    device_.transforms.clear();
    RenderFitted(model_, fit);

    ASSERT_EQ(device_.transforms.size(), 2u);
    for (int i = 0; i < 2; ++i) {
        Matrix4 expected;
        MultiplyMatrices(&expected, &poses[i], &fit);
        EXPECT_EQ(device_.transforms[i].first, D3DTS_WORLD);
        for (int r = 0; r < 4; ++r) {
            for (int c = 0; c < 4; ++c) {
                EXPECT_EQ(device_.transforms[i].second.m[r][c], expected.m[r][c]) << i << r << c;
            }
        }
        // The render objects keep their poses.
        EXPECT_EQ(model_.renderObjects[i].world.m[0][0], poses[i].m[0][0]);
        EXPECT_EQ(model_.renderObjects[i].world.m[3][0], poses[i].m[3][0]);
    }
    ASSERT_GE(device_.calls.size(), 2u);
    EXPECT_EQ(device_.calls.front(), "SetRenderState(143, 1)");
    EXPECT_EQ(device_.calls.back(), "SetRenderState(143, 0)");
}

TEST_F(FitScene, AnObjectWithoutANodeIsNotFittedTwiceOverFrames)
{
    Matrix4 fit;
    BuildScaling(&fit, 2, 2, 2);
    for (int frame = 0; frame < 3; ++frame) {
        model_.Animate(1000.0f + 41.0f * frame);
        device_.transforms.clear();
        RenderFitted(model_, fit);
        ASSERT_EQ(device_.transforms.size(), 2u);
        EXPECT_EQ(device_.transforms[1].second.m[0][0], 2.0f) << frame;
    }
}

TEST(FitBounds, NonFiniteVerticesAreLeftOut)
{
    DiagnosticsScope diagnostics;
    const float inf = std::numeric_limits<float>::infinity();
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const Bytes wild = Ck(
        0x4000, {Str("Wild"),
                 Ck(0x4100, {Ck(0x4110, {U16(4), F32(inf), F32(0), F32(0), F32(1), F32(2), F32(3), F32(nan), F32(0),
                                         F32(0), F32(-1), F32(-2), F32(-3)}),
                             Ck(0x4120, {U16(2), U16(0), U16(1), U16(2), U16(7), U16(1), U16(3), U16(1), U16(7)})})});
    RecordingDevice device;
    IDirect3DDevice8* pointer = &device;
    Model3DS model;
    ASSERT_TRUE(model.Create(&pointer, WriteFile(Ck(0x4D4D, {Ck(0x3D3D, {wild})}), "fit-wild.3ds").c_str()));
    const SceneBounds bounds = FirstPoseBounds(model);
    ASSERT_FALSE(bounds.empty);
    // (1, 2, 3) and (-1, -2, -3) in the file, y and z exchanged.
    EXPECT_EQ(bounds.min.x, -1.0f);
    EXPECT_EQ(bounds.max.x, 1.0f);
    EXPECT_EQ(bounds.min.y, -3.0f);
    EXPECT_EQ(bounds.max.y, 3.0f);
    EXPECT_EQ(bounds.min.z, -2.0f);
    EXPECT_EQ(bounds.max.z, 2.0f);
    model.Release();
}

TEST(FitOption, IsOffByDefaultAndTakesNoValue)
{
    Options plain;
    std::string error;
    const char* none[] = {"3dsview", "m.3ds"};
    ASSERT_TRUE(ParseOptions(2, none, &plain, &error));
    EXPECT_FALSE(plain.fit);
    Options fitted;
    const char* fit[] = {"3dsview", "--fit", "m.3ds"};
    ASSERT_TRUE(ParseOptions(3, fit, &fitted, &error));
    EXPECT_TRUE(fitted.fit);
    Options bad;
    const char* valued[] = {"3dsview", "--fit=2", "m.3ds"};
    EXPECT_FALSE(ParseOptions(3, valued, &bad, &error));
}

// Pixels of a PNG written by the program that are not the clear colour (-1: no picture).
long DrawnPixels(const std::string& path)
{
    int width = 0, height = 0, channels = 0;
    stbi_uc* pixels = stbi_load(path.c_str(), &width, &height, &channels, 3);
    if (pixels == nullptr) return -1;
    long drawn = 0;
    for (long i = 0; i < long(width) * height; ++i) {
        drawn += !(pixels[3 * i] == 0xC8 && pixels[3 * i + 1] == 0xC8 && pixels[3 * i + 2] == 0x00);
    }
    stbi_image_free(pixels);
    return drawn;
}

// A triangle far off to the side: out of the fixed view, framed with --fit.
TEST(FitOption, TheProgramFramesAModelOutOfViewOnlyWithFit)
{
    const Bytes far = Ck(0x4000, {Str("Far"), Ck(0x4100, {Ck(0x4110, {U16(3), F32(5000), F32(0), F32(0), F32(5010),
                                                                      F32(0), F32(0), F32(5000), F32(0), F32(10)}),
                                                          Ck(0x4120, {U16(1), U16(0), U16(1), U16(2), U16(7)})})});
    const std::string model = WriteFile(Ck(0x4D4D, {Ck(0x3D3D, {far})}), "fit-far.3ds");
    const std::string program = std::string(BINARY_DIR) + "/3dsview";
    for (const bool fit : {false, true}) {
        SCOPED_TRACE(fit);
        const std::string picture = model + (fit ? ".fit.png" : ".png");
        const std::string command = "env -u DISPLAY -u WAYLAND_DISPLAY -u SDL_VIDEODRIVER '" + program +
                                    "' --classic --headless " + (fit ? "--fit " : "") + "--size 64x64 --output '" +
                                    picture + "' '" + model + "' 2>/dev/null";
        const int status = std::system(command.c_str());
        ASSERT_TRUE(WIFEXITED(status));
        ASSERT_EQ(WEXITSTATUS(status), 0);
        const long drawn = DrawnPixels(picture);
        if (fit) {
            EXPECT_GT(drawn, 64 * 64 / 8);
        } else {
            EXPECT_EQ(drawn, 0);
        }
    }
}

}  // namespace
