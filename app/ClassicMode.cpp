// The classic view: the fixed camera and light (or where the user moved them), the
// 40 ms step clock, every render object posed by its own node and drawn by its batches.
#include <algorithm>

#include "anim/Animation.h"
#include "anim/Fit.h"
#include "app/App.h"
#include "app/DisplayToggles.h"
#include "app/Viewer.h"
#include "scene/RenderObject.h"

namespace {

constexpr Matrix4 IDENTITY_FIT = {{{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}, {0, 0, 0, 1}}};

class ClassicView final : public ViewMode {
public:
    ViewKind Kind() const override { return ViewKind::Classic; }

    void Load() override
    {
        animated_ = Animated();
        if (g_program.fit) ChooseTheFit();
    }

    void Enter() override
    {
        animated_ = Animated();
        if (g_program.fit && !fitChosen_) ChooseTheFit();
    }

    // Memory that runs out inside the device is the device's to handle: see RenderFrame.
    void Render() override
    {
        ApplyCamera();
        ApplyLighting();
        const DWORD tick = AnimationTick(GetTickCount());
        g_scene.Animate(static_cast<float>(tick));
        if (g_program.fit) {
            RenderFitted(g_scene, fit_);
        } else {
            g_scene.Render();
        }
    }

    void Release() override { fitChosen_ = false; }

    // The next frame steps to key 0 at 0.4.
    void Restart() override
    {
        g_keyIndex = 0;
        g_keyFraction = 0.0f;
        g_lastStepTime = 0.0f;
    }

    void FitChanged(bool) override { Enter(); }

    void NextCamera() override {}

    // Stretched: the back buffer keeps its size, the projection the fixed camera's aspect.
    bool FollowsClientArea() const override { return false; }
    void Resized() override {}

    bool Still() const override { return g_program.viewer.paused || !animated_; }

    Vec3 Pivot() const override
    {
        if (!g_program.fit) return Vec3{0.0f, 0.0f, 0.0f};
        const SceneBounds bounds = FirstPoseBounds(g_scene);
        if (bounds.empty) return Vec3{0.0f, 0.0f, 0.0f};
        const Vec3 centre{(bounds.min.x + bounds.max.x) / 2.0f, (bounds.min.y + bounds.max.y) / 2.0f,
                          (bounds.min.z + bounds.max.z) / 2.0f};
        return TransformPoint(centre, fit_);
    }

    // The step clock: the next frame (the headless tick count has moved on to its
    // time) would show the first frame's key and fraction again.
    bool CycleEnds(int frameNumber, uint32_t) override
    {
        if (frameNumber == 1) cycleStart_ = CurrentClock();
        return ClockReturns(cycleStart_, CurrentClock(), static_cast<float>(GetTickCount()), g_scene.endFrame);
    }

    // The render objects' worlds as the last Animate left them, followed by the fit.
    void Extent(DrawnExtent* extent) const override
    {
        SceneBounds bounds;
        const int32_t count =
            g_scene.renderObjects != nullptr ? std::min(g_scene.numRenderObjects, g_scene.numObjects) : 0;
        for (int32_t i = 0; i < count; ++i)
            IncludePosedObject(bounds, g_scene.objects[size_t(i)], g_scene.renderObjects[i].world);
        extent->bounds = bounds;
        if (g_program.fit) extent->placement = fit_;
    }

    void Describe(OverlayState* state) const override
    {
        state->keyIndex = g_keyIndex;
        state->keyFraction = g_keyFraction;
    }

private:
    // Whether any render object has a node to pose it: else every frame is the same.
    static bool Animated()
    {
        for (const ObjectRecord* node : ObjectNodes(g_scene))
            if (node != nullptr) return true;
        return false;
    }

    void ChooseTheFit()
    {
        fit_ = ChooseSceneFit(g_scene);
        fitChosen_ = true;
    }

    Matrix4 fit_ = IDENTITY_FIT;
    bool fitChosen_ = false;  // fit_ belongs to the scene loaded
    bool animated_ = true;    // a node poses some render object
    ClockState cycleStart_;   // the clock at the first frame of a cycle's output
};

}  // namespace

std::unique_ptr<ViewMode> MakeClassicView() { return std::make_unique<ClassicView>(); }
