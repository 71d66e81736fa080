#include "anim/Fit.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

#include "anim/Animation.h"
#include "d3d8/D3D8.h"
#include "scene/RenderObject.h"

namespace {

bool Finite(const Vec3& p) { return std::isfinite(p.x) && std::isfinite(p.y) && std::isfinite(p.z); }

void Include(SceneBounds& bounds, const Vec3& p)
{
    if (bounds.empty) {
        bounds.min = p;
        bounds.max = p;
        bounds.empty = false;
        return;
    }
    bounds.min = {std::fmin(bounds.min.x, p.x), std::fmin(bounds.min.y, p.y), std::fmin(bounds.min.z, p.z)};
    bounds.max = {std::fmax(bounds.max.x, p.x), std::fmax(bounds.max.y, p.y), std::fmax(bounds.max.z, p.z)};
}

struct Point {
    double x, y, z;
};

// Corner number corner (bits 0, 1, 2: the +x, +y, +z side) of the box +-half scaled by s about at.
Point Corner(const Point& half, double s, const Point& at, int corner)
{
    return {at.x + ((corner & 1) ? s : -s) * half.x, at.y + ((corner & 2) ? s : -s) * half.y,
            at.z + ((corner & 4) ? s : -s) * half.z};
}

// View space: q * view, row vectors.
Point ToView(const Point& q, const Matrix4& view)
{
    return {q.x * view.m[0][0] + q.y * view.m[1][0] + q.z * view.m[2][0] + view.m[3][0],
            q.x * view.m[0][1] + q.y * view.m[1][1] + q.z * view.m[2][1] + view.m[3][1],
            q.x * view.m[0][2] + q.y * view.m[1][2] + q.z * view.m[2][2] + view.m[3][2]};
}

// Whether the eight corners +-half, scaled by s about at, satisfy the target.
// axis is the unit viewing direction.
bool Fits(const Point& half, double s, const Point& at, const Matrix4& view, double focal, const Point& axis,
          const FitTarget& target)
{
    double nearest = std::numeric_limits<double>::infinity();
    for (int corner = 0; corner < 8; ++corner) {
        const Point q = Corner(half, s, at, corner);
        const auto [vx, vy, vz] = ToView(q, view);
        if (!(vz > target.nearPlane)) return false;
        // Normalised device coordinates: focal length over depth.
        const double ndcX = vx * focal / target.aspect / vz;
        const double ndcY = vy * focal / vz;
        if (std::fabs(ndcX) > target.fill || std::fabs(ndcY) > target.fill) return false;
        const double dx = q.x - target.light.x, dy = q.y - target.light.y, dz = q.z - target.light.z;
        const double reach = double(target.lightReach) * target.lightRange;
        if (dx * dx + dy * dy + dz * dz > reach * reach) return false;
        nearest = std::min(nearest, dx * axis.x + dy * axis.y + dz * axis.z);
    }
    // Faces turned to the camera are lit at a slant no steeper than the clearance allows:
    // the bounds' near side lies that many times its half width beyond the light.
    const double halfWidth = s * std::sqrt(half.x * half.x + half.y * half.y);
    return nearest >= double(target.lightClearance) * halfWidth;
}

// The largest scale about at for which the corners fit (0 when none does).
double LargestScale(const Point& half, const Point& at, const Matrix4& view, double focal, const Point& axis,
                    const FitTarget& target)
{
    // Double the scale while it fits, then halve the interval between the last fit and the first miss.
    double fits = 0, misses = 1;
    while (Fits(half, misses, at, view, focal, axis, target) && misses < 1e30) {
        fits = misses;
        misses *= 2;
    }
    if (fits == 0) {
        while (!Fits(half, misses, at, view, focal, axis, target) && misses > 1e-38) misses /= 2;
        if (!Fits(half, misses, at, view, focal, axis, target)) return 0;
        fits = misses;
        misses *= 2;
    }
    for (int step = 0; step < 80; ++step) {
        const double middle = fits + (misses - fits) / 2;
        if (Fits(half, middle, at, view, focal, axis, target)) {
            fits = middle;
        } else {
            misses = middle;
        }
    }
    return fits;
}

// How far from the view's centre the farthest corner lands, in device units.
double Extent(const Point& half, double s, const Point& at, const Matrix4& view, double focal, const FitTarget& target)
{
    double widest = 0;
    for (int corner = 0; corner < 8; ++corner) {
        const auto [vx, vy, vz] = ToView(Corner(half, s, at, corner), view);
        widest = std::max({widest, std::fabs(vx * focal / target.aspect / vz), std::fabs(vy * focal / vz)});
    }
    return widest;
}

}  // namespace

void IncludePosedObject(SceneBounds& bounds, const ObjectRecord& object, const Matrix4& world)
{
    if (object.faces == nullptr || object.vertices == nullptr) return;
    for (int32_t f = 0; f < object.numFaces; ++f) {
        const Face& face = object.faces[f];
        if (!FaceInRange(&object, face)) continue;
        Vec3 corners[3];
        int k = 0;
        for (int32_t index : {face.vertexA, face.vertexB, face.vertexC}) {
            const Vec3 p = TransformPoint(object.vertices[index], world);
            corners[k++] = p;
            if (Finite(p)) Include(bounds, p);
        }
        const double ux = double(corners[1].x) - corners[0].x, uz = double(corners[1].z) - corners[0].z;
        const double vx = double(corners[2].x) - corners[0].x, vz = double(corners[2].z) - corners[0].z;
        const double up = uz * vx - ux * vz;
        if (std::isfinite(up)) bounds.upward += up;
    }
}

ObjectBox BoxOf(const ObjectRecord& object)
{
    ObjectBox box;
    if (object.faces == nullptr || object.vertices == nullptr) return box;
    SceneBounds bounds;
    for (int32_t f = 0; f < object.numFaces; ++f) {
        const Face& face = object.faces[f];
        if (!FaceInRange(&object, face)) continue;
        const Vec3& a = object.vertices[face.vertexA];
        const Vec3& b = object.vertices[face.vertexB];
        const Vec3& c = object.vertices[face.vertexC];
        for (const Vec3* p : {&a, &b, &c})
            if (Finite(*p)) Include(bounds, *p);
        const double u[3] = {double(b.x) - a.x, double(b.y) - a.y, double(b.z) - a.z};
        const double v[3] = {double(c.x) - a.x, double(c.y) - a.y, double(c.z) - a.z};
        const double cross[3] = {u[1] * v[2] - u[2] * v[1], u[2] * v[0] - u[0] * v[2], u[0] * v[1] - u[1] * v[0]};
        if (std::isfinite(cross[0] + cross[1] + cross[2]))
            for (int k = 0; k < 3; ++k) box.cross[k] += cross[k];
    }
    box.empty = bounds.empty;
    box.min = bounds.min;
    box.max = bounds.max;
    return box;
}

void IncludePosedBox(SceneBounds& bounds, const ObjectBox& box, const Matrix4& world)
{
    if (box.empty) return;
    for (int corner = 0; corner < 8; ++corner) {
        const Vec3 p{(corner & 1) ? box.max.x : box.min.x, (corner & 2) ? box.max.y : box.min.y,
                     (corner & 4) ? box.max.z : box.min.z};
        const Vec3 q = TransformPoint(p, world);
        if (Finite(q)) Include(bounds, q);
    }
    // (A u) x (A v) = cof(A) (u x v), A the linear part for column vectors (its
    // columns the matrix's rows): the y row of cof(A) is (a1 x a2, a2 x a0, a0 x a1)_y.
    const auto& m = world.m;
    auto crossY = [&](int i, int j) { return double(m[i][2]) * m[j][0] - double(m[i][0]) * m[j][2]; };
    const double up = crossY(1, 2) * box.cross[0] + crossY(2, 0) * box.cross[1] + crossY(0, 1) * box.cross[2];
    if (std::isfinite(up)) bounds.upward += up;
}

SceneBounds FirstPoseBounds(const Model3DS& model)
{
    SceneBounds bounds;
    if (model.renderObjects == nullptr) return bounds;
    const int32_t count = std::min(model.numRenderObjects, model.numObjects);
    // The first pose: key 0, fraction 0; an object without a node keeps its world.
    const std::vector<const ObjectRecord*> nodeOf = ObjectNodes(model);
    for (int32_t i = 0; i < count; ++i) {
        const ObjectRecord* node = nodeOf[static_cast<size_t>(i)];
        const Matrix4 world = node != nullptr ? NodeWorld(*node, 0, 0.0f) : model.renderObjects[i].world;
        IncludePosedObject(bounds, model.objects[static_cast<size_t>(i)], world);
    }
    return bounds;
}

Matrix4 ChooseFit(const SceneBounds& bounds, const FitTarget& target)
{
    Matrix4 fit;
    BuildScaling(&fit, 1.0f, 1.0f, 1.0f);
    if (bounds.empty) return fit;

    // Halves first, so that the sum cannot overflow.
    const Vec3 centre{bounds.min.x * 0.5f + bounds.max.x * 0.5f, bounds.min.y * 0.5f + bounds.max.y * 0.5f,
                      bounds.min.z * 0.5f + bounds.max.z * 0.5f};
    const Point half{(double(bounds.max.x) - bounds.min.x) / 2, (double(bounds.max.y) - bounds.min.y) / 2,
                     (double(bounds.max.z) - bounds.min.z) / 2};

    // A flat, level scene (a ground plane, a sheet) would be seen edge on at the view's
    // centre: it goes below it instead, so that the camera looks down on it.
    Point at{target.at.x, target.at.y, target.at.z};
    const double across = std::min(half.x, half.z);
    if (half.y <= across * target.flatness) {
        const double dx = double(target.at.x) - target.eye.x, dy = double(target.at.y) - target.eye.y,
                     dz = double(target.at.z) - target.eye.z;
        const double drop = std::sqrt(dx * dx + dy * dy + dz * dz) * std::tan(double(target.lookDown));
        at.y += bounds.upward <= 0 ? -drop : drop;
    }

    float scale = 1.0f;
    if (half.x > 0 || half.y > 0 || half.z > 0) {
        Matrix4 view;
        BuildLookAtView(&view, &target.eye, &target.at, &target.up);
        const double focal = 1.0 / std::tan(double(target.fieldOfView) / 2);
        const double ax = double(target.at.x) - target.eye.x, ay = double(target.at.y) - target.eye.y,
                     az = double(target.at.z) - target.eye.z;
        const double length = std::sqrt(ax * ax + ay * ay + az * az);
        const Point axis{ax / length, ay / length, az / length};
        // Pushed back along the view's axis, the scene keeps its size on screen while its
        // near side moves away from the light: the nearest place that shows it largest wins.
        double best = 0, bestExtent = -1;
        Point bestAt = at;
        for (int step = 0; step <= target.depthSteps; ++step) {
            const double back = target.maxDepth * step / std::max(target.depthSteps, 1);
            const Point place{at.x + axis.x * back, at.y + axis.y * back, at.z + axis.z * back};
            const double largest = LargestScale(half, place, view, focal, axis, target);
            if (largest <= 0) continue;
            const double extent = Extent(half, largest, place, view, focal, target);
            if (extent > bestExtent + 1e-3) {
                best = largest;
                bestExtent = extent;
                bestAt = place;
            }
        }
        at = bestAt;
        scale = static_cast<float>(best);
        // The float nearest the last fit may lie just beyond it.
        for (int step = 0; step < 8 && scale > 0 && !Fits(half, scale, at, view, focal, axis, target); ++step) {
            scale = std::nextafter(scale, 0.0f);
        }
        if (!(scale > 0)) scale = 1.0f;
    }

    // q = (p - centre) * scale + at.
    Matrix4 toOrigin, scaling, toTarget, scaled;
    BuildTranslation(&toOrigin, -centre.x, -centre.y, -centre.z);
    BuildScaling(&scaling, scale, scale, scale);
    BuildTranslation(&toTarget, static_cast<float>(at.x), static_cast<float>(at.y), static_cast<float>(at.z));
    MultiplyMatrices(&scaled, &toOrigin, &scaling);
    MultiplyMatrices(&fit, &scaled, &toTarget);
    // Bounds far out (a pose can move a small object to 1e38) give a centre times scale
    // beyond float range: no fit then, rather than a matrix of infinities and NaNs.
    for (const auto& row : fit.m) {
        for (float value : row) {
            if (!std::isfinite(value)) {
                BuildScaling(&fit, 1.0f, 1.0f, 1.0f);
                return fit;
            }
        }
    }
    return fit;
}

Matrix4 ChooseSceneFit(const Model3DS& model, const FitTarget& target)
{
    return ChooseFit(FirstPoseBounds(model), target);
}

void RenderFitted(Model3DS& model, const Matrix4& fit)
{
    // Normals go through the inverse transpose of the world matrix, so the fit's scale
    // s would divide them by s and darken or brighten the model; renormalised, they light
    // it as an unscaled pose is lit without the fit.
    if (model.device != nullptr) model.device->SetRenderState(D3DRS_NORMALIZENORMALS, TRUE);
    for (int32_t i = 0; i < model.numRenderObjects; ++i) {
        RenderObject& renderObject = model.renderObjects[i];
        const Matrix4 pose = renderObject.world;
        MultiplyMatrices(&renderObject.world, &pose, &fit);
        renderObject.Draw();
        renderObject.world = pose;
    }
    if (model.device != nullptr) model.device->SetRenderState(D3DRS_NORMALIZENORMALS, FALSE);
}
