#include "anim/AuthoredView.h"

#include <algorithm>

#include "model/Model3DS.h"
#include "scene/RenderObject.h"

AuthoredView::AuthoredView(Model3DS& model, const char* modelPath)
    : model_(&model), modelPath_(modelPath != nullptr ? modelPath : ""), pose_(model)
{
}

std::vector<DrawInstance> AuthoredView::Instances(double frame) const { return pose_.Instances(frame); }

SceneBounds AuthoredView::Bounds(const std::vector<double>& frames) const
{
    SceneBounds bounds;
    for (double frame : frames)
        for (const DrawInstance& instance : pose_.Instances(frame))
            IncludePosedObject(bounds, model_->objects[size_t(instance.object)], instance.world);
    return bounds;
}

std::vector<double> AuthoredView::FitFrames() const
{
    const std::vector<double> keys = pose_.KeyFrames();
    double vertices = 0;
    for (const DrawInstance& instance : pose_.Instances(pose_.StartFrame()))
        vertices += 3.0 * std::max(model_->objects[size_t(instance.object)].numFaces, 0);
    // each frame poses every node and moves every drawn vertex
    const double cost = vertices + NODE_COST * double(pose_.Nodes().size());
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
    for (const DrawInstance& instance : pose_.Instances(frame)) {
        const ObjectRecord& object = model_->objects[size_t(instance.object)];
        for (int32_t f = 0; object.faces != nullptr && f < object.numFaces; ++f)
            faces += FaceInRange(&object, object.faces[f]) ? 1 : 0;
    }
    return faces;
}

void AuthoredView::Render(double frame, const Matrix4& view, const Matrix4* fit)
{
    if (!objects_.Built()) objects_.Build(*model_, modelPath_.c_str());
    objects_.Draw(model_->device, pose_.Instances(frame), view, fit);
}
