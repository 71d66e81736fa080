// The authored mode of the program: its switches, its clock and its frame.
#include <algorithm>
#include <cmath>
#include <limits>

#include "anim/Fit.h"
#include "app/App.h"
#include "app/Viewer.h"
#include "base/Diagnostics.h"
#include "scene/FixedView.h"

bool g_authored = false;
double g_keyframe = std::numeric_limits<double>::quiet_NaN();
int g_camera = 0;
bool g_fitFirstFrame = false;
std::unique_ptr<AuthoredView> g_authoredView;

namespace {

// The tick of the first authored frame: the clock shows the start frame there.
double g_clockStart = std::numeric_limits<double>::quiet_NaN();
// The fit of the whole animation, and the bounds a file camera's depth range comes from.
Matrix4 g_authoredFit{};
SceneBounds g_animationBounds;

// Near and far planes for an eye that sees bounds: the far plane beyond the farthest
// corner, the near one a thousandth of it (the depth buffer has 16 bits).
void DepthRange(const Vec3& eye, float* nearPlane, float* farPlane)
{
    double farthest = 1.0;
    if (!g_animationBounds.empty) {
        for (int corner = 0; corner < 8; ++corner) {
            const double x = (corner & 1 ? g_animationBounds.max.x : g_animationBounds.min.x) - double(eye.x);
            const double y = (corner & 2 ? g_animationBounds.max.y : g_animationBounds.min.y) - double(eye.y);
            const double z = (corner & 4 ? g_animationBounds.max.z : g_animationBounds.min.z) - double(eye.z);
            farthest = std::max(farthest, std::sqrt(x * x + y * y + z * z));
        }
    }
    *farPlane = float(std::min(farthest * 1.05, 1e30));
    *nearPlane = *farPlane / 1000.0f;
}

}  // namespace

void PrepareAuthoredView()
{
    g_authoredView.reset();
    g_clockStart = std::numeric_limits<double>::quiet_NaN();
    g_authoredView = std::make_unique<AuthoredView>(g_scene, g_modelPath);
    const double first = std::isnan(g_keyframe) ? g_authoredView->Pose().StartFrame() : g_keyframe;
    g_animationBounds =
        g_authoredView->Bounds(g_fitFirstFrame ? std::vector<double>{first} : g_authoredView->FitFrames());
    if (g_fitScene) g_authoredFit = ChooseFit(g_animationBounds);
    if (g_camera > 0 && g_authoredView->Pose().Cameras(g_authoredView->Pose().StartFrame()).size() < size_t(g_camera)) {
        GlobalDiagnostics().Report("no camera",
                                   Format("the file has no camera %d; the fixed camera is used", g_camera));
    }
}

void SetAuthoredMode(bool on)
{
    g_authored = on;
    g_clockStart = std::numeric_limits<double>::quiet_NaN();
    if (on && g_authoredView == nullptr && g_modelLoaded) PrepareAuthoredView();
}

void CycleCamera()
{
    const size_t cameras =
        g_authoredView != nullptr ? g_authoredView->Pose().Cameras(g_authoredView->Pose().StartFrame()).size() : 0;
    g_camera = size_t(g_camera) >= cameras ? 0 : g_camera + 1;
}

void RenderAuthoredFrame()
{
    if (g_authoredView == nullptr) return;
    const AuthoredPose& pose = g_authoredView->Pose();
    double frame = g_keyframe;
    if (std::isnan(frame)) {
        const double tick = double(AnimationTick(GetTickCount()));  // stands still while paused
        if (std::isnan(g_clockStart)) g_clockStart = tick;
        frame = pose.ClockFrame(tick - g_clockStart);
    }
    Matrix4 view;
    const std::vector<PoseCamera> cameras = g_camera > 0 ? pose.Cameras(frame) : std::vector<PoseCamera>();
    ApplyLighting();
    if (g_camera > 0 && size_t(g_camera) <= cameras.size()) {
        const PoseCamera& camera = cameras[size_t(g_camera) - 1];
        float nearPlane = 1, farPlane = 1000;
        DepthRange(camera.eye, &nearPlane, &farPlane);
        ApplyFileCamera(camera.eye, camera.at, camera.up, camera.fieldOfView, nearPlane, farPlane, &view);
        ApplyAuthoredLight(camera.eye, farPlane * 2);
        g_authoredView->Render(frame, view, nullptr);
        return;
    }
    // The fixed camera and light, or where the user moved them.
    ApplyCamera();
    view = ViewMatrix();
    ApplyAuthoredLight(LightPosition(), FIXED_LIGHT.range);
    g_authoredView->Render(frame, view, g_fitScene ? &g_authoredFit : nullptr);
}

Vec3 AuthoredViewCentre()
{
    if (!g_fitScene || g_authoredView == nullptr || g_animationBounds.empty) return Vec3{0.0f, 0.0f, 0.0f};
    const SceneBounds& bounds = g_animationBounds;
    const Vec3 centre{(bounds.min.x + bounds.max.x) / 2.0f, (bounds.min.y + bounds.max.y) / 2.0f,
                      (bounds.min.z + bounds.max.z) / 2.0f};
    return TransformPoint(centre, g_authoredFit);
}

void ReleaseAuthoredView()
{
    if (g_authoredView != nullptr) g_authoredView->Release();
    g_authoredView.reset();
}
