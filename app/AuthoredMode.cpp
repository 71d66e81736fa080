// The authored and the modelled view: the scene posed and shaded as it was modelled,
// on a clock of 30 keyframer frames a second, through the fixed camera or a file's.
// The modelled view turns the model so that the fixed camera sees it from the
// direction ViewChoice picks, and fits it (the whole animation) to the view.
#include <algorithm>
#include <cmath>
#include <limits>
#include <optional>

#include "anim/Animation.h"
#include "anim/AuthoredLights.h"
#include "anim/AuthoredView.h"
#include "anim/Fit.h"
#include "app/App.h"
#include "app/DisplayToggles.h"
#include "app/ViewChoice.h"
#include "app/Viewer.h"
#include "base/Diagnostics.h"
#include "scene/FixedView.h"

namespace {

constexpr double NOT_STARTED = std::numeric_limits<double>::quiet_NaN();

Vec3 Centre(const SceneBounds& bounds)
{
    return Vec3{(bounds.min.x + bounds.max.x) / 2.0f, (bounds.min.y + bounds.max.y) / 2.0f,
                (bounds.min.z + bounds.max.z) / 2.0f};
}

// Near and far planes for an eye that sees bounds: the far plane beyond the farthest
// corner, the near one a thousandth of it (the depth buffer has 16 bits).
void DepthRange(const SceneBounds& bounds, const Vec3& eye, float* nearPlane, float* farPlane)
{
    double farthest = 1.0;
    if (!bounds.empty) {
        for (int corner = 0; corner < 8; ++corner) {
            const double x = (corner & 1 ? bounds.max.x : bounds.min.x) - double(eye.x);
            const double y = (corner & 2 ? bounds.max.y : bounds.min.y) - double(eye.y);
            const double z = (corner & 4 ? bounds.max.z : bounds.min.z) - double(eye.z);
            farthest = std::max(farthest, std::sqrt(x * x + y * y + z * z));
        }
    }
    *farPlane = float(std::min(farthest * 1.05, 1e30));
    *nearPlane = *farPlane / 1000.0f;
}

class AuthoredMode final : public ViewMode {
public:
    explicit AuthoredMode(bool modelled) : modelled_(modelled) {}

    ViewKind Kind() const override { return modelled_ ? ViewKind::Modelled : ViewKind::Authored; }

    void Load() override
    {
        headlight_.reset();
        Prepare();
    }

    void Enter() override
    {
        clockStart_ = NOT_STARTED;
        if (scene_ == nullptr && g_program.modelLoaded) Prepare();
    }

    void Render() override
    {
        if (scene_ == nullptr) return;
        const double frame = CurrentFrame();
        shownFrame_ = frame;
        ApplyLighting();
        if (const PoseCamera* camera = FileCamera(frame)) {
            RenderThrough(*camera, frame);
            return;
        }
        // The fixed camera and light, or where the user moved them.
        ApplyCameraWithAspect(Aspect());
        const Matrix4 view = ViewMatrix();
        ApplyAuthoredLight(LightPosition(), FIXED_LIGHT.range);
        // the turntable turns the scene as a whole: its lights too
        const Matrix4 placed = Placement();
        const Matrix4* placement = g_program.fit || g_program.display.turntableFrames > 0 ? &placed : nullptr;
        const size_t fileLights = ApplyFileLights(frame, placement);
        scene_->Render(frame, view, placement, lights_->Any());
        EndFileLights(fileLights);
    }

    // Before the model goes: the next one starts with the headlight's default.
    void Release() override
    {
        ReleaseScene();
        headlight_.reset();
    }

    void Restart() override { Enter(); }

    // The fit (of the whole animation) is chosen as the pose is made.
    void FitChanged(bool shown) override
    {
        if (scene_ == nullptr) return;
        ReleaseScene();
        if (shown) Prepare();
    }

    void NextCamera() override
    {
        const AuthoredPose* pose = scene_ != nullptr ? &scene_->Pose() : nullptr;
        const size_t cameras = pose != nullptr ? pose->Cameras(pose->StartFrame()).size() : 0;
        int& camera = g_program.camera;
        camera = size_t(camera) >= cameras ? 0 : camera + 1;
    }

    // The modelled view fills whatever the window has; the authored one is stretched as the classic one.
    bool FollowsClientArea() const override { return modelled_; }

    // The fit depends on the aspect; the bounds do not.
    void Resized() override
    {
        if (scene_ == nullptr || !modelled_ || !g_program.fit) return;
        ChooseTurnedFit();
        g_program.viewPivot = Pivot();
    }

    bool Still() const override
    {
        if (g_program.viewer.paused || !std::isnan(g_program.keyframe) || scene_ == nullptr) return true;
        return scene_->Pose().StartFrame() >= scene_->Pose().EndFrame();
    }

    // The headlight's default: on without lights of the file's own, off with them.
    void ToggleHeadlight() override { headlight_ = !headlight_.value_or(true); }

    Vec3 Pivot() const override
    {
        if (!g_program.fit || scene_ == nullptr || bounds_.empty) return Vec3{0.0f, 0.0f, 0.0f};
        return TransformPoint(Centre(bounds_), fit_);
    }

    // A clock of 30 keyframer frames a second that started with the first frame;
    // --keyframe holds one frame.
    bool CycleEnds(int frameNumber, uint32_t frameMs) override
    {
        if (!std::isnan(g_program.keyframe) || scene_ == nullptr) return true;
        return double(frameNumber) * double(frameMs) >= scene_->Pose().ClockCycleMs();
    }

    void Describe(OverlayState* state) const override
    {
        // The keyframer frame shown, as a whole frame and a fraction.
        const double frame = std::max(shownFrame_, 0.0);
        state->keyIndex = int32_t(std::min(std::floor(frame), 2147483647.0));
        state->keyFraction = float(frame - std::floor(frame));
        state->authored = !modelled_;
        state->modelled = modelled_;
        state->camera = g_program.camera;
    }

private:
    // What the view made of g_scene, the headlight's state kept.
    void ReleaseScene()
    {
        if (scene_ != nullptr) scene_->Release();
        lights_.reset();
        scene_.reset();
    }

    // The pose and its bounds (over the whole animation, or with fitFirstFrame the
    // first frame alone), and the fit of those.
    void Prepare()
    {
        lights_.reset();
        scene_.reset();
        clockStart_ = NOT_STARTED;
        scene_ = std::make_unique<AuthoredView>(g_scene, g_program.modelPath.c_str(), g_program.faceBudget);
        const double first = std::isnan(g_program.keyframe) ? scene_->Pose().StartFrame() : g_program.keyframe;
        const std::vector<double> frames = g_program.fitFirstFrame ? std::vector<double>{first} : scene_->FitFrames();
        if (modelled_ && g_program.fit) {
            // Turned first: the fit is chosen for the bounds as the camera sees them.
            turn_ = TurnToFront(ChooseViewDirection(g_scene, scene_->Instances(first)));
            bounds_ = TurnedBounds(frames, turn_);
            ChooseTurnedFit();
        } else {
            bounds_ = scene_->Bounds(frames);
            if (g_program.fit) placement_ = fit_ = ChooseFit(bounds_);
        }
        lights_ = std::make_unique<AuthoredLights>(g_scene, scene_->Pose());
        lightOrder_.clear();
        if (lights_->Any()) {
            // the model's centre in the world the lights stand in, before any turn or fit
            const Vec3 centre = modelled_ && g_program.fit ? Centre(scene_->Bounds({first})) : Centre(bounds_);
            lightOrder_ = DeviceLightOrder(lights_->Lights(first), centre, g_scene.sourceName);
        }
        if (!headlight_) headlight_ = !lights_->Any();
        if (g_program.display.turntableFrames > 0) turntableCentre_ = Centre(scene_->Bounds(frames));
        ReportOptionsBeyondTheFile();
    }

    // --camera naming a camera the file does not have, --keyframe past its end frame.
    void ReportOptionsBeyondTheFile() const
    {
        const AuthoredPose& pose = scene_->Pose();
        const size_t cameras = pose.Cameras(pose.StartFrame()).size();
        const int camera = g_program.camera;
        if (g_program.modelLoaded && camera > 0 && cameras < size_t(camera)) {
            GlobalDiagnostics().Report(
                "no camera", cameras == 0 ? std::string("--camera: the file has no camera; the fixed camera is used")
                                          : Format("--camera %d: the file has %zu camera%s; the fixed camera is used",
                                                   camera, cameras, cameras == 1 ? "" : "s"));
        }
        const double keyframe = g_program.keyframe;
        if (g_program.modelLoaded && !std::isnan(keyframe) && keyframe > pose.EndFrame()) {
            GlobalDiagnostics().Report(
                "keyframe past the end",
                Format("--keyframe %g lies past the file's end frame %g", keyframe, pose.EndFrame()));
        }
    }

    // The keyframer frame to show: --keyframe's, or the clock's (standing still while paused).
    double CurrentFrame()
    {
        if (!std::isnan(g_program.keyframe)) return g_program.keyframe;
        const double tick = double(AnimationTick(GetTickCount()));
        if (std::isnan(clockStart_)) clockStart_ = tick;
        return scene_->Pose().ClockFrame(tick - clockStart_);
    }

    // The file's camera the view looks through at frame, or null for the fixed one.
    const PoseCamera* FileCamera(double frame) const
    {
        cameras_ = g_program.camera > 0 ? scene_->Pose().Cameras(frame) : std::vector<PoseCamera>();
        const size_t camera = size_t(g_program.camera);
        return camera > 0 && camera <= cameras_.size() ? &cameras_[camera - 1] : nullptr;
    }

    void RenderThrough(const PoseCamera& camera, double frame)
    {
        float nearPlane = 1, farPlane = 1000;
        DepthRange(bounds_, camera.eye, &nearPlane, &farPlane);
        Matrix4 view;
        ApplyFileCamera(camera.eye, camera.at, camera.up, camera.fieldOfView, Aspect(), nearPlane, farPlane, &view);
        ApplyAuthoredLight(camera.eye, farPlane * 2);
        const size_t fileLights = ApplyFileLights(frame, nullptr);
        scene_->Render(frame, view, nullptr, lights_->Any());
        EndFileLights(fileLights);
    }

    // Viewer axes are the file's with y and z exchanged: the file's z is up.
    void Extent(DrawnExtent* extent) const override
    {
        extent->axes[0] = Vec3{1, 0, 0};
        extent->axes[1] = Vec3{0, 0, 1};
        extent->axes[2] = Vec3{0, 1, 0};
        BuildScaling(&extent->placement, 1.0f, 1.0f, 1.0f);
        if (scene_ == nullptr) return;
        extent->bounds = scene_->Bounds({shownFrame_});
        if (FileCamera(shownFrame_) == nullptr) extent->placement = Placement();
    }

    // What follows every world with the fixed camera: the turntable's turn, then the fit.
    Matrix4 Placement() const
    {
        Matrix4 placement = TurntableSpin(turntableCentre_);
        if (g_program.fit) MultiplyMatrices(&placement, &placement, &placement_);
        return placement;
    }

    float Aspect() const { return modelled_ ? BackBufferAspect() : FIXED_CAMERA.aspect; }

    // The fit of the turned bounds for the back buffer's aspect, after the turn.
    void ChooseTurnedFit()
    {
        FitTarget target;
        target.aspect = Aspect();
        fit_ = ChooseFit(bounds_, target);
        MultiplyMatrices(&placement_, &turn_, &fit_);
    }

    // Bounds of every drawn vertex over frames, each drawing's world followed by turn.
    SceneBounds TurnedBounds(const std::vector<double>& frames, const Matrix4& turn) const
    {
        SceneBounds bounds;
        for (double frame : frames) {
            for (const DrawInstance& instance : scene_->Instances(frame)) {
                Matrix4 world;
                MultiplyMatrices(&world, &instance.world, &turn);
                IncludePosedObject(bounds, g_scene.objects[size_t(instance.object)], world);
            }
        }
        return bounds;
    }

    // With lights of the file's own they light the scene from slot 1 on (those
    // DeviceLightOrder keeps, the headlight taking the farthest one's place when L has
    // turned it on) with the file's ambient light; the headlight (slot 0) is off unless
    // L turned it on. The slots used after 0.
    size_t ApplyFileLights(double frame, const Matrix4* fit)
    {
        if (!lights_->Any()) return 0;
        g_device->LightEnable(0, *headlight_ ? TRUE : FALSE);
        const std::vector<PosedLight> posed = lights_->Lights(frame);
        const size_t slots = MAX_DEVICE_LIGHTS - (*headlight_ ? 1 : 0);
        size_t used = 0;
        for (size_t i = 0; i < lightOrder_.size() && used < slots; ++i) {
            const D3DLIGHT8 light = DeviceLight(posed[lightOrder_[i]], fit);
            if (FAILED(g_device->SetLight(DWORD(used + 1), &light))) continue;
            g_device->LightEnable(DWORD(used + 1), TRUE);
            ++used;
        }
        g_device->SetRenderState(D3DRS_AMBIENT, AmbientColour(lights_->Ambient(frame)));
        return used;
    }

    // Light slots as the other view expects them: 0 alone.
    void EndFileLights(size_t used)
    {
        if (!lights_->Any()) return;
        for (size_t slot = 1; slot <= used; ++slot) g_device->LightEnable(DWORD(slot), FALSE);
        g_device->LightEnable(0, TRUE);
    }

    const bool modelled_;
    std::unique_ptr<AuthoredView> scene_;      // made at load or at the first switch to the view
    double clockStart_ = NOT_STARTED;          // the tick of the first frame: the clock shows the start frame there
    Matrix4 fit_{};                            // the fit of bounds_
    double shownFrame_ = 0;                    // the keyframer frame of the last frame drawn
    Matrix4 turn_{};                           // the modelled view's turn to the chosen direction
    Vec3 turntableCentre_{};                   // the posed model's centre, with a turntable
    Matrix4 placement_{};                      // what follows every world: the fit, in the modelled view turn first
    SceneBounds bounds_;                       // what the fit and a file camera's depth range come from
    mutable std::vector<PoseCamera> cameras_;  // the file's cameras at the frame drawn
    std::unique_ptr<AuthoredLights> lights_;   // the file's lights, made with scene_
    std::vector<size_t> lightOrder_;           // the lights the device draws, chosen at the first frame
    std::optional<bool> headlight_;            // L's state, chosen at load
};

}  // namespace

std::unique_ptr<ViewMode> MakeAuthoredView() { return std::make_unique<AuthoredMode>(false); }
std::unique_ptr<ViewMode> MakeModelledView() { return std::make_unique<AuthoredMode>(true); }
