#include "app/ViewChoice.h"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "scene/RenderObject.h"

namespace {

constexpr float RADIANS = static_cast<float>(std::numbers::pi / 180.0);

// The faces' area vectors (b - a) x (c - a) / 2, each turned to the side that is
// drawn, of every stride-th face.
void AreaVectors(const Model3DS& model, const std::vector<DrawInstance>& instances, std::vector<Vec3>* areas)
{
    int64_t faces = 0;
    for (const DrawInstance& instance : instances) faces += model.objects[size_t(instance.object)].numFaces;
    const int64_t stride = std::max<int64_t>(1, (faces + VIEW_CHOICE_FACES - 1) / VIEW_CHOICE_FACES);
    for (const DrawInstance& instance : instances) {
        const ObjectRecord& object = model.objects[size_t(instance.object)];
        if (object.faces == nullptr || object.vertices == nullptr) continue;
        // A mirrored drawing culls the other winding: its drawn side is the other one.
        const float side = instance.mirrored ? -0.5f : 0.5f;
        for (int64_t f = 0; f < object.numFaces; f += stride) {
            const Face& face = object.faces[f];
            if (!FaceInRange(&object, face)) continue;
            const Vec3 a = TransformPoint(object.vertices[face.vertexA], instance.world);
            const Vec3 b = TransformPoint(object.vertices[face.vertexB], instance.world);
            const Vec3 c = TransformPoint(object.vertices[face.vertexC], instance.world);
            const Vec3 n = Cross(Vec3{b.x - a.x, b.y - a.y, b.z - a.z}, Vec3{c.x - a.x, c.y - a.y, c.z - a.z});
            if (std::isfinite(n.x) && std::isfinite(n.y) && std::isfinite(n.z))
                areas->push_back(Vec3{n.x * side, n.y * side, n.z * side});
        }
    }
}

// A face is drawn towards the eye when its area vector points away from it (the
// device culls clockwise faces; seen from the eye, the drawn ones turn anticlockwise).
double SeenArea(const std::vector<Vec3>& areas, const Vec3& eye)
{
    double area = 0;
    for (const Vec3& n : areas)
        area += std::max(0.0, -(double(n.x) * eye.x + double(n.y) * eye.y + double(n.z) * eye.z));
    return area;
}

}  // namespace

Vec3 EyeDirection(const ViewDirection& direction)
{
    const float azimuth = direction.azimuth * RADIANS, elevation = direction.elevation * RADIANS;
    return Vec3{std::sin(azimuth) * std::cos(elevation), std::sin(elevation), -std::cos(azimuth) * std::cos(elevation)};
}

double FrontArea(const Model3DS& model, const std::vector<DrawInstance>& instances, const Vec3& eye)
{
    std::vector<Vec3> areas;
    AreaVectors(model, instances, &areas);
    return SeenArea(areas, eye);
}

ViewDirection ChooseViewDirection(const Model3DS& model, const std::vector<DrawInstance>& instances)
{
    std::vector<Vec3> areas;
    AreaVectors(model, instances, &areas);
    ViewDirection best = VIEW_CANDIDATES[0].direction;
    double bestScore = 0;
    for (const ViewCandidate& candidate : VIEW_CANDIDATES) {
        const double score = SeenArea(areas, EyeDirection(candidate.direction)) * candidate.preference;
        if (score > bestScore) {
            best = candidate.direction;
            bestScore = score;
        }
    }
    return best;
}

Matrix4 TurnToFront(const ViewDirection& direction)
{
    Matrix4 yaw, pitch, turn;
    BuildRotationY(&yaw, direction.azimuth * RADIANS);
    BuildRotationX(&pitch, -direction.elevation * RADIANS);
    return *MultiplyMatrices(&turn, &yaw, &pitch);
}
