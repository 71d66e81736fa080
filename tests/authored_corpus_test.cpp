// The authored pose on the shared corpus. The strong check: a file saved at a key
// (or between keys) stores its meshes as posed at its current frame, so posing it
// there must give the stored vertices back.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <string>
#include <vector>

#include "anim/AuthoredPose.h"
#include "base/Diagnostics.h"
#include "model/Model3DS.h"
#include "tests/support/TestPaths.h"

namespace fs = std::filesystem;

namespace {

std::vector<fs::path> CorpusModels()
{
    std::vector<fs::path> files;
    if (!CorpusPresent()) return files;
    for (const fs::directory_entry& entry : fs::recursive_directory_iterator(CorpusPath(""))) {
        std::string extension = entry.path().extension().string();
        std::transform(extension.begin(), extension.end(), extension.begin(), ::tolower);
        if (entry.is_regular_file() && extension == ".3ds") files.push_back(entry.path());
    }
    std::sort(files.begin(), files.end());
    return files;
}

// Distance, relative to the object's size, between each stored vertex and the same
// vertex posed at frame: the largest over the vertices of an object, for the drawing
// that comes nearest (the stored mesh is one of an object's instances), and the
// largest of that over the objects.
double LargestPoseError(const Model3DS& model, const AuthoredPose& pose, double frame)
{
    std::vector<double> nearest(size_t(model.numObjects), INFINITY);
    for (const DrawInstance& instance : pose.Instances(frame)) {
        const ObjectRecord& object = model.objects[size_t(instance.object)];
        double size = 1e-3;
        for (int32_t v = 0; v < object.numVertices; ++v) {
            const Vec3& p = object.vertices[v];
            size = std::max({size, double(std::fabs(p.x)), double(std::fabs(p.y)), double(std::fabs(p.z))});
        }
        double worst = 0;
        for (int32_t v = 0; v < object.numVertices; ++v) {
            const Vec3 p = object.vertices[v];
            const Vec3 q = TransformPoint(p, instance.world);
            worst = std::max(worst, std::sqrt(double(p.x - q.x) * (p.x - q.x) + double(p.y - q.y) * (p.y - q.y) +
                                              double(p.z - q.z) * (p.z - q.z)) /
                                        size);
        }
        nearest[size_t(instance.object)] = std::min(nearest[size_t(instance.object)], worst);
    }
    double largest = 0;
    for (double error : nearest)
        if (std::isfinite(error)) largest = std::max(largest, error);
    return largest;
}

TEST(AuthoredCorpus, PosedAtTheCurrentFrameTheStoredMeshesComeBack)
{
    const std::vector<fs::path> files = CorpusModels();
    if (files.empty()) GTEST_SKIP() << "no corpus at " << CORPUS_DIR;
    int checked = 0;
    for (const fs::path& file : files) {
        Model3DS model;
        if (!model.Load(file.c_str())) continue;
        GlobalDiagnostics().Clear();
        // a file that names its meshes with nodes and matrices
        const bool applies = std::any_of(model.authored.objects.begin(), model.authored.objects.end(),
                                         [](const AuthoredObject& o) { return o.hasMatrix; }) &&
                             std::any_of(model.authored.nodes.begin(), model.authored.nodes.end(),
                                         [](const AuthoredNode& n) { return n.classicNode >= 0; });
        if (!applies) continue;
        const AuthoredPose pose(model);
        GlobalDiagnostics().Clear();
        const double error = LargestPoseError(model, pose, pose.CurrentFrame());
        // ngdchair.3ds keeps its node at the origin while its mesh matrix stands at 0.001
        const double allowed = file.filename() == "ngdchair.3ds" ? 2e-3 : 1e-5;
        EXPECT_LT(error, allowed) << file << " at frame " << pose.CurrentFrame();
        ++checked;
    }
    EXPECT_GE(checked, 20);
}

}  // namespace
