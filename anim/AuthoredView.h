// The authored mode of a loaded scene: its pose (anim/AuthoredPose.h), its drawables
// (scene/AuthoredObjects.h) and what frames them.
#pragma once
#include <memory>
#include <vector>

#include "anim/AuthoredPose.h"
#include "anim/Fit.h"
#include "scene/AuthoredObjects.h"

// The posed faces a frame may draw: the drawings (in the pose's order) from the first
// whose faces would take the count beyond it are left out, with one line.
inline constexpr int64_t DEFAULT_FACE_BUDGET = int64_t(16) << 20;

class AuthoredView {
public:
    // Poses the model (which Model3DS::Create has loaded). The drawables are built on
    // the model's device at the first Render, so that a mode never shown costs nothing.
    // faceBudget: the posed faces a frame may draw (a negative budget counts as 0).
    AuthoredView(Model3DS& model, const char* modelPath, int64_t faceBudget = DEFAULT_FACE_BUDGET);

    const AuthoredPose& Pose() const { return pose_; }
    // Every drawing at frame within the face budget, with the object each draws.
    std::vector<DrawInstance> Instances(double frame) const;
    // Drawings the face budget leaves out (of every frame: their number and faces do
    // not change with the frame).
    size_t InstancesLeftOut() const { return leftOut_; }
    int64_t FaceBudget() const { return faceBudget_; }
    // Bounds of every drawn vertex over the frames (viewer axes). When the frames
    // would move more than FIT_BUDGET vertices, each drawing adds its object's box
    // moved instead (bounds that hold the vertices, at a cost per drawing).
    SceneBounds Bounds(const std::vector<double>& frames) const;
    // The frames the fit looks at: the start frame and every key's, at most so many
    // that they cost about as much as FIT_BUDGET vertices posed (and MAX_FIT_FRAMES).
    std::vector<double> FitFrames() const;
    // The fit of the whole animation for the fixed view.
    Matrix4 ChooseFit(const FitTarget& target = FitTarget()) const;
    // Faces drawn at frame (every drawing within the budget counted).
    int64_t PosedFaces(double frame) const;

    // Draws the scene posed at frame; fit, when not null, follows every world matrix.
    // ambientLit: the materials reflect the ambient light (AuthoredObjects::Draw).
    void Render(double frame, const Matrix4& view, const Matrix4* fit, bool ambientLit = false);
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
    int64_t faceBudget_;
    std::vector<int64_t> facesOf_;   // per object, its faces in range
    std::vector<ObjectBox> boxes_;   // per object
    size_t kept_ = 0, leftOut_ = 0;  // drawings within the budget and beyond it
    double posedVertices_ = 0;       // 3 x the faces of the drawings kept, a frame
};
