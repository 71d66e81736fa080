#include "anim/AuthoredView.h"

#include <algorithm>

#include "base/Diagnostics.h"
#include "model/Model3DS.h"
#include "scene/RenderObject.h"

AuthoredView::AuthoredView(Model3DS& model, const char* modelPath, int64_t faceBudget)
    : model_(&model), modelPath_(modelPath != nullptr ? modelPath : ""), pose_(model),
      faceBudget_(std::max<int64_t>(faceBudget, 0))
{
    const size_t numObjects = size_t(std::max(model.numObjects, 0));
    facesOf_.assign(numObjects, 0);
    boxes_.resize(numObjects);
    for (size_t i = 0; i < numObjects; ++i) {
        const ObjectRecord& object = model.objects[i];
        for (int32_t f = 0; object.faces != nullptr && f < object.numFaces; ++f)
            facesOf_[i] += FaceInRange(&object, object.faces[f]) ? 1 : 0;
        boxes_[i] = BoxOf(object);
    }
    // The drawings and their faces are the same at every frame.
    const std::vector<DrawInstance> all = pose_.Instances(pose_.StartFrame());
    int64_t faces = 0;
    for (kept_ = 0; kept_ < all.size(); ++kept_) {
        const int64_t more = facesOf_[size_t(all[kept_].object)];
        if (more > faceBudget_ - faces) break;
        faces += more;
        posedVertices_ += 3.0 * std::max(model.objects[size_t(all[kept_].object)].numFaces, 0);
    }
    leftOut_ = all.size() - kept_;
    if (leftOut_ == 0) return;
    int64_t beyond = 0;
    for (size_t i = kept_; i < all.size(); ++i) beyond += facesOf_[size_t(all[i].object)];
    GlobalDiagnostics().Report(
        "face budget",
        Format("%zu of %zu drawings of objects (%lld posed faces) beyond the budget of %lld posed "
               "faces a frame are not drawn (--face-budget N)",
               leftOut_, all.size(), static_cast<long long>(beyond), static_cast<long long>(faceBudget_)));
}

std::vector<DrawInstance> AuthoredView::Instances(double frame) const
{
    std::vector<DrawInstance> instances = pose_.Instances(frame);
    if (instances.size() > kept_) instances.resize(kept_);
    return instances;
}

SceneBounds AuthoredView::Bounds(const std::vector<double>& frames) const
{
    SceneBounds bounds;
    const bool byFaces = double(frames.size()) * posedVertices_ <= FIT_BUDGET;
    for (double frame : frames) {
        for (const DrawInstance& instance : Instances(frame)) {
            const size_t object = size_t(instance.object);
            if (byFaces) {
                IncludePosedObject(bounds, model_->objects[object], instance.world);
                continue;
            }
            IncludePosedBox(bounds, boxes_[object], instance.world);
        }
    }
    return bounds;
}

std::vector<double> AuthoredView::FitFrames() const
{
    const std::vector<double> keys = pose_.KeyFrames();
    // each frame poses every node and moves every drawn vertex
    const double cost = posedVertices_ + NODE_COST * double(pose_.Nodes().size());
    const size_t most =
        size_t(std::clamp(FIT_BUDGET / std::max(cost, 1.0), 1.0, double(std::min(keys.size(), MAX_FIT_FRAMES))));
    if (keys.size() <= most) return keys;
    // evenly chosen, the start frame first
    std::vector<double> frames;
    for (size_t i = 0; i < most; ++i) frames.push_back(keys[i * (keys.size() - 1) / std::max<size_t>(most - 1, 1)]);
    frames.erase(std::unique(frames.begin(), frames.end()), frames.end());
    return frames;
}

Matrix4 AuthoredView::ChooseFit(const FitTarget& target) const { return ::ChooseFit(Bounds(FitFrames()), target); }

int64_t AuthoredView::PosedFaces(double frame) const
{
    int64_t faces = 0;
    for (const DrawInstance& instance : Instances(frame)) faces += facesOf_[size_t(instance.object)];
    return faces;
}

void AuthoredView::Render(double frame, const Matrix4& view, const Matrix4* fit, bool ambientLit)
{
    if (!objects_.Built()) objects_.Build(*model_, modelPath_.c_str());
    objects_.Draw(model_->device, pose_.Instances(frame), view, fit, ambientLit);
}
