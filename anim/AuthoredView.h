// The authored mode of a loaded scene: its pose (anim/AuthoredPose.h), its drawables
// (scene/AuthoredObjects.h) and what frames them.
#pragma once
#include <memory>
#include <vector>

#include "anim/AuthoredPose.h"
#include "anim/Fit.h"
#include "scene/AuthoredObjects.h"

class AuthoredView {
public:
    // Poses the model (which Model3DS::Create has loaded). The drawables are built on
    // the model's device at the first Render, so that a mode never shown costs nothing.
    AuthoredView(Model3DS& model, const char* modelPath);

    const AuthoredPose& Pose() const { return pose_; }
    // Every drawing at frame, with the object each draws.
    std::vector<DrawInstance> Instances(double frame) const;
    // Bounds of every drawn vertex over the frames (viewer axes).
    SceneBounds Bounds(const std::vector<double>& frames) const;
    // The frames the fit looks at: the start frame and every key's, at most so many
    // that they cost about as much as FIT_BUDGET vertices posed (and MAX_FIT_FRAMES).
    std::vector<double> FitFrames() const;
    // The fit of the whole animation for the fixed view.
    Matrix4 ChooseFit(const FitTarget& target = FitTarget()) const;
    // Faces drawn at frame (every drawing counted).
    int64_t PosedFaces(double frame) const;

    // Draws the scene posed at frame; fit, when not null, follows every world matrix.
    void Render(double frame, const Matrix4& view, const Matrix4* fit);
    void Release() { objects_.Release(); }
    const AuthoredObjects& Objects() const { return objects_; }

    static constexpr double FIT_BUDGET = 3e7;
    static constexpr double NODE_COST = 50;  // a node posed, in vertices moved
    static constexpr size_t MAX_FIT_FRAMES = 4096;

private:
    Model3DS* model_;
    std::string modelPath_;
    AuthoredPose pose_;
    AuthoredObjects objects_;
};
