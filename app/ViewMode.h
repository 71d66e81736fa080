// The views the program shows a model in, each one implementation of ViewMode:
// the classic view (the fixed camera and light, the 40 ms step clock, the plain
// posing and batches), the authored view (the scene posed and shaded as it was
// modelled, through the fixed camera or a file's) and the modelled view (the
// authored one fitted and seen from three quarters: what a named model opens in).
// One is chosen at load; the A key switches between the classic view and another.
// Nothing outside a view's own file asks which view is shown.
#pragma once
#include <cstdint>
#include <memory>

#include "base/Math3D.h"

struct DrawnExtent;
struct OverlayState;

enum class ViewKind { Classic, Authored, Modelled };

class ViewMode {
public:
    virtual ~ViewMode() = default;
    virtual ViewKind Kind() const = 0;

    // After g_scene has been loaded (whether or not it loaded): what the view needs
    // of the model (its fit, its pose).
    virtual void Load() = 0;
    // The view is shown again after another one (A): its clock from the start.
    virtual void Enter() = 0;
    // Between BeginScene and EndScene: camera, light, clock and the scene drawn.
    virtual void Render() = 0;
    // Frees what the view made of g_scene (before the scene is released).
    virtual void Release() = 0;

    // Home: the clock back to its state at start.
    virtual void Restart() = 0;
    // F has turned g_program.fit on or off; shown tells whether this view is the one shown.
    virtual void FitChanged(bool shown) = 0;
    // C: the next of the file's cameras, after the last the fixed one again.
    virtual void NextCamera() = 0;
    // L: the headlight on or off where the view has lights of the file's own.
    virtual void ToggleHeadlight() {}

    // Whether the back buffer follows the client area, and the projection its aspect
    // (else the back buffer keeps the size the device was made with, stretched over
    // the window); Resized tells the view its new size.
    virtual bool FollowsClientArea() const = 0;
    virtual void Resized() = 0;

    // Whether the next frame would show what the last one did when nothing else
    // changes: the clock paused, or nothing that moves.
    virtual bool Still() const = 0;

    // The point the camera turns about: the origin, or the fitted model's centre.
    virtual Vec3 Pivot() const = 0;
    // Whether the frame just presented (the frameNumber-th, each frameMs apart) is
    // the last of one cycle of the view's clock.
    virtual bool CycleEnds(int frameNumber, uint32_t frameMs) = 0;
    // After Render: the posed model's box as drawn and the file's axes in world space.
    virtual void Extent(DrawnExtent* extent) const = 0;
    // The overlay's clock and mode fields.
    virtual void Describe(OverlayState* state) const = 0;
};

std::unique_ptr<ViewMode> MakeClassicView();
std::unique_ptr<ViewMode> MakeAuthoredView();
std::unique_ptr<ViewMode> MakeModelledView();
