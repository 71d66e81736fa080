// The interactive camera as pure functions: drags, the wheel and reset against the
// view and light they give; at rest the fixed ones bit for bit.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "app/App.h"
#include "app/CameraControl.h"
#include "scene/FixedView.h"
#include "tests/support/RecordingDevice.h"

namespace {

const Vec3 ORIGIN{0, 0, 0};
// A fitted model's centre: on the view's axis behind the look-at point, and one off it.
const Vec3 PIVOTS[] = {ORIGIN, {0.0f, -0.6f, 150.0f}, {12.5f, -40.0f, 60.0f}};

bool SameBits(const void* a, const void* b, size_t n) { return std::memcmp(a, b, n) == 0; }

Matrix4 FixedView()
{
    Matrix4 view;
    BuildLookAtView(&view, &FIXED_CAMERA.eye, &FIXED_CAMERA.at, &FIXED_CAMERA.up);
    return view;
}

Matrix4 Projection()
{
    Matrix4 projection;
    BuildPerspectiveProjection(&projection, FIXED_CAMERA.fieldOfView, FIXED_CAMERA.aspect, FIXED_CAMERA.nearPlane,
                               FIXED_CAMERA.farPlane);
    return projection;
}

Vec3 Minus(const Vec3& a, const Vec3& b) { return Vec3{a.x - b.x, a.y - b.y, a.z - b.z}; }
double Length(const Vec3& v) { return std::sqrt(double(v.x) * v.x + double(v.y) * v.y + double(v.z) * v.z); }

void ExpectNear(const Vec3& actual, const Vec3& expected, double tolerance)
{
    EXPECT_NEAR(actual.x, expected.x, tolerance);
    EXPECT_NEAR(actual.y, expected.y, tolerance);
    EXPECT_NEAR(actual.z, expected.z, tolerance);
}

// Where a world point lands in a client area of width x height, in pixels (y down).
void ScreenOf(const Vec3& p, const Matrix4& view, int width, int height, double* x, double* y)
{
    const Vec3 v = TransformPoint(p, view);
    const Matrix4 projection = Projection();
    const double ndcX = double(v.x) * projection.m[0][0] / v.z, ndcY = double(v.y) * projection.m[1][1] / v.z;
    *x = (ndcX + 1) / 2 * width;
    *y = (1 - ndcY) / 2 * height;
}

TEST(AppCamera, AtRestIsTheFixedCameraAndLightBitForBit)
{
    // Untouched, and every way of coming back to rest.
    const CameraControl rest{};
    const CameraControl cases[] = {
        rest,
        Turn(Turn(rest, 30.0f, -12.5f), -30.0f, 12.5f),
        Orbit(Orbit(rest, 123.0f, -45.0f), -123.0f, 45.0f),
        Orbit(rest, 720.0f, 0.0f),  // two whole turns
        Wheel(Wheel(Wheel(rest, ORIGIN, 360), ORIGIN, -240), ORIGIN, -120),
        ZoomBy(ZoomBy(rest, ORIGIN, 3.0f), ORIGIN, 1.0f / 3.0f),
        Turn(rest, -0.0f, -0.0f),
    };
    const Matrix4 fixedView = FixedView();
    for (const Vec3& pivot : PIVOTS) {
        for (const CameraControl& control : cases) {
            SCOPED_TRACE(testing::Message() << control.azimuth << " " << control.elevation << " " << control.zoom);
            ASSERT_TRUE(AtRest(control));
            const CameraPose pose = PoseOf(control, pivot);
            EXPECT_TRUE(SameBits(&pose.eye, &FIXED_CAMERA.eye, sizeof(Vec3)));
            EXPECT_TRUE(SameBits(&pose.at, &FIXED_CAMERA.at, sizeof(Vec3)));
            EXPECT_TRUE(SameBits(&pose.up, &FIXED_CAMERA.up, sizeof(Vec3)));
            EXPECT_TRUE(SameBits(&pose.light, &FIXED_LIGHT.position, sizeof(Vec3)));
            const Matrix4 view = ViewOf(pose);
            EXPECT_TRUE(SameBits(&view, &fixedView, sizeof(Matrix4)));
        }
    }
}

TEST(AppCamera, ResetGivesTheDeviceTheFixedMatricesAndLight)
{
    // What ApplyCamera and ApplyLighting hand over after a reset is what they gave untouched.
    const auto capture = [](const CameraControl& control, std::vector<std::pair<D3DTRANSFORMSTATETYPE, Matrix4>>* out,
                            D3DLIGHT8* light) {
        struct LightDevice : RecordingDevice {
            D3DLIGHT8 light{};
            HRESULT SetLight(DWORD index, const D3DLIGHT8* l) override
            {
                light = *l;
                return RecordingDevice::SetLight(index, l);
            }
        } device;
        g_device = &device;
        g_program.viewControl = control;
        g_program.viewPivot = PIVOTS[1];
        ApplyCamera();
        ApplyLighting();
        *out = device.transforms;
        *light = device.light;
        g_device = nullptr;
        g_program.viewControl = CameraControl{};
        g_program.viewPivot = ORIGIN;
    };
    std::vector<std::pair<D3DTRANSFORMSTATETYPE, Matrix4>> untouched, moved, reset;
    D3DLIGHT8 untouchedLight{}, movedLight{}, resetLight{};
    capture(CameraControl{}, &untouched, &untouchedLight);
    CameraControl control = Pan(Orbit(CameraControl{}, 40, 25), PIVOTS[1], 30, -10, 584, 561);
    capture(control, &moved, &movedLight);
    control = CameraControl{};  // R
    capture(control, &reset, &resetLight);
    ASSERT_EQ(untouched.size(), 2u);
    ASSERT_EQ(reset.size(), 2u);
    EXPECT_TRUE(SameBits(&untouched[0].second, &reset[0].second, sizeof(Matrix4)));
    EXPECT_TRUE(SameBits(&untouched[1].second, &reset[1].second, sizeof(Matrix4)));
    EXPECT_TRUE(SameBits(&untouchedLight, &resetLight, sizeof(D3DLIGHT8)));
    EXPECT_FALSE(SameBits(&untouched[0].second, &moved[0].second, sizeof(Matrix4)));
    EXPECT_FALSE(SameBits(&untouchedLight.Position, &movedLight.Position, sizeof(D3DVECTOR)));
    const Vec3 fixed = FIXED_LIGHT.position;
    EXPECT_TRUE(SameBits(&untouchedLight.Position, &fixed, sizeof(Vec3)));
}

TEST(AppCamera, DragsTurnTheEyeAboutThePivot)
{
    // Azimuth to the right moves the eye to the left (-x) round the pivot; elevation up.
    const struct {
        float dx, dy;
        Vec3 eye;  // about the origin
    } cases[] = {
        {180, 0, {-250.0f, 1.0f, 0.0f}},                                             // a quarter turn
        {360, 0, {0.0f, 1.0f, 250.0f}},                                              // half a turn: from behind
        {-180, 0, {250.0f, 1.0f, 0.0f}},      {0, 90, {0.0f, 177.48f, -176.07f}},    // 45 degrees up
        {0, -90, {0.0f, -176.07f, -177.48f}}, {0, 1000, {0.0f, 249.979f, -3.363f}},  // stops at 89 degrees
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.dx << ", " << c.dy);
        const CameraControl control = Orbit(CameraControl{}, c.dx, c.dy);
        EXPECT_LE(std::fabs(control.elevation), MAX_ELEVATION);
        ExpectNear(PoseOf(control, ORIGIN).eye, c.eye, 0.05);
    }
    // Whatever the drag, the eye and the light keep their distances from the pivot, the
    // light keeps its place in the view (the side looked at stays lit), and the pivot
    // stays where it was in the picture.
    const Matrix4 fixedView = FixedView();
    for (const Vec3& pivot : PIVOTS) {
        for (const auto& c : cases) {
            SCOPED_TRACE(testing::Message() << pivot.z << ": " << c.dx << ", " << c.dy);
            const CameraPose pose = PoseOf(Orbit(CameraControl{}, c.dx, c.dy), pivot);
            EXPECT_NEAR(Length(Minus(pose.eye, pivot)), Length(Minus(FIXED_CAMERA.eye, pivot)), 1e-3);
            EXPECT_NEAR(Length(Minus(pose.light, pivot)), Length(Minus(FIXED_LIGHT.position, pivot)), 1e-3);
            const Matrix4 view = ViewOf(pose);
            ExpectNear(TransformPoint(pose.light, view), TransformPoint(FIXED_LIGHT.position, fixedView), 2e-3);
            ExpectNear(TransformPoint(pivot, view), TransformPoint(pivot, fixedView), 2e-3);
        }
    }
}

TEST(AppCamera, PanMovesThePivotWithThePointer)
{
    const struct {
        float dx, dy;
        int width, height;
    } cases[] = {{40, 0, 584, 561}, {0, -25, 584, 561}, {-13, 71, 800, 300}, {300, 200, 320, 240}};
    for (const Vec3& pivot : PIVOTS) {
        for (const auto& c : cases) {
            SCOPED_TRACE(testing::Message() << pivot.z << ": " << c.dx << ", " << c.dy);
            const CameraControl turned = Orbit(CameraControl{}, 37, -21);
            const CameraControl panned = Pan(turned, pivot, c.dx, c.dy, c.width, c.height);
            double x0, y0, x1, y1;
            ScreenOf(pivot, ViewOf(PoseOf(turned, pivot)), c.width, c.height, &x0, &y0);
            ScreenOf(pivot, ViewOf(PoseOf(panned, pivot)), c.width, c.height, &x1, &y1);
            EXPECT_NEAR(x1 - x0, c.dx, 0.05);
            EXPECT_NEAR(y1 - y0, c.dy, 0.05);
            // The light travels with the camera.
            const CameraPose before = PoseOf(turned, pivot), after = PoseOf(panned, pivot);
            ExpectNear(TransformPoint(after.light, ViewOf(after)), TransformPoint(before.light, ViewOf(before)), 2e-3);
        }
    }
    // An empty client area pans nothing.
    const CameraControl still = Pan(CameraControl{}, ORIGIN, 10, 10, 0, 0);
    EXPECT_TRUE(AtRest(still));
}

TEST(AppCamera, ZoomDividesThePivotDepthAndNeverReachesIt)
{
    for (const Vec3& pivot : PIVOTS) {
        const double fixedDepth = TransformPoint(pivot, FixedView()).z;
        float minimum = 0, maximum = 0;
        ZoomLimits(pivot, &minimum, &maximum);
        EXPECT_LE(minimum, 1.0f);
        EXPECT_GE(maximum, 1.0f);
        // Factors in range divide the depth; beyond it they stop at the limits.
        for (float factor : {0.5f, 2.0f, 7.5f, 1e-6f, 1e6f, 1e30f}) {
            SCOPED_TRACE(testing::Message() << pivot.z << " x" << factor);
            const CameraControl control = ZoomBy(Orbit(CameraControl{}, 25, 10), pivot, factor);
            const double depth = TransformPoint(pivot, ViewOf(PoseOf(control, pivot))).z;
            const double expected = fixedDepth / std::clamp(double(factor), double(minimum), double(maximum));
            EXPECT_NEAR(depth, expected, 1e-3 * expected);
            EXPECT_GE(depth, MIN_PIVOT_DEPTH_IN_NEAR_PLANES * FIXED_CAMERA.nearPlane - 1e-3);
            EXPECT_LE(depth, FIXED_CAMERA.farPlane + 1e-3);
        }
        // However far the wheel turns, the eye stops short of the pivot.
        CameraControl control{};
        for (int turn = 0; turn < 500; ++turn) {
            control = Wheel(control, pivot, 10 * WHEEL_NOTCH);
            EXPECT_GT(TransformPoint(pivot, ViewOf(PoseOf(control, pivot))).z, 0.0);
        }
        EXPECT_EQ(control.zoom, maximum);
    }
    // A zoom out of reach (the pivot moved since, say by the fit) is drawn at the limit.
    CameraControl far{};
    far.zoom = 1e9f;
    EXPECT_NEAR(TransformPoint(ORIGIN, ViewOf(PoseOf(far, ORIGIN))).z, 2.0, 1e-3);
    // Senseless factors change nothing.
    for (float factor : {0.0f, -2.0f, NAN, INFINITY}) EXPECT_TRUE(AtRest(ZoomBy(CameraControl{}, ORIGIN, factor)));
    EXPECT_FLOAT_EQ(Wheel(CameraControl{}, ORIGIN, WHEEL_NOTCH).zoom, WHEEL_ZOOM_FACTOR);
}

}  // namespace
