// --fit: one uniform scale and translation after every pose, so that a model of any
// size and placement fills the fixed view and lies within the fixed light's range.
// Chosen once at load from the bounds of all objects at the first pose; the render
// objects' world matrices are never changed by it.
#pragma once
#include "base/Math3D.h"
#include "model/Model3DS.h"
#include "scene/FixedView.h"

// The view and light the fit is chosen for: the program's fixed camera and light.
struct FitTarget {
    Vec3 eye = FIXED_CAMERA.eye;
    Vec3 at = FIXED_CAMERA.at;
    Vec3 up = FIXED_CAMERA.up;
    float fieldOfView = FIXED_CAMERA.fieldOfView;
    float aspect = FIXED_CAMERA.aspect;
    float nearPlane = FIXED_CAMERA.nearPlane;
    Vec3 light = FIXED_LIGHT.position;
    float lightRange = FIXED_LIGHT.range;
    // Largest distance of the bounds' corners from the view's centre, in normalised
    // device units (1 is the edge of the picture).
    float fill = 0.9f;
    // Largest distance of the corners from the light, as a part of its range.
    float lightReach = 0.95f;
    // The near side of the bounds lies at least this many times its half width beyond
    // the light along the view's axis, so that faces turned to the camera are lit.
    float lightClearance = 0.7f;
    // The scene's centre may move up to maxDepth back along the view's axis, tried in
    // depthSteps even steps from the look-at point.
    float maxDepth = 300.0f;
    int depthSteps = 30;
    // Bounds whose height is at most this part of both their width and depth are flat: their
    // centre goes below the look-at point, seen lookDown radians under the view's axis
    // (above it when their faces turn down).
    float flatness = 0.01f;
    float lookDown = 0.2617994f;  // 15 degrees
};

struct SceneBounds {
    bool empty = true;
    Vec3 min{};
    Vec3 max{};
    // Sum of the faces' (b - a) x (c - a) along y: for a flat, level scene, which side
    // its drawn faces turn to (negative: up, as seen by the fixed camera).
    double upward = 0;
};

// Bounds of the vertices of every face drawn (indices in range), each moved by its
// object's world matrix at the first pose (key 0, fraction 0). Non-finite points are
// left out. The render objects' world matrices are left as they were.
SceneBounds FirstPoseBounds(const Model3DS& model);
// Adds the vertices of every face of object drawn (indices in range), moved by world.
void IncludePosedObject(SceneBounds& bounds, const ObjectRecord& object, const Matrix4& world);
// The box of an object's drawn vertices and the sum of its drawn faces' (b - a) x (c - a),
// for bounds at a cost per drawing that does not grow with its faces.
struct ObjectBox {
    bool empty = true;
    Vec3 min{}, max{};
    double cross[3] = {0, 0, 0};
};
ObjectBox BoxOf(const ObjectRecord& object);
// Adds the eight corners of box moved by world (they hold every vertex IncludePosedObject
// would add) and its faces' share of upward.
void IncludePosedBox(SceneBounds& bounds, const ObjectBox& box, const Matrix4& world);
// T(-centre) * S(s) * T(at): the bounds' centre goes onto the view's axis at or behind
// the look-at point (below or above it for flat bounds, see FitTarget), with the largest
// s for which every corner of the bounds is in front of the near plane, within fill of
// the view's centre, within lightReach of the light's range and lightClearance beyond
// the light; of the places tried, the nearest that shows the bounds largest. The
// identity for empty bounds; a translation alone when the bounds are a single point.
Matrix4 ChooseFit(const SceneBounds& bounds, const FitTarget& target = FitTarget());
// ChooseFit(FirstPoseBounds(model)).
Matrix4 ChooseSceneFit(const Model3DS& model, const FitTarget& target = FitTarget());
// Model3DS::Render with every render object's world followed by fit; each world is
// restored after its object is drawn. Normals are renormalised while it draws (the
// state is off again afterwards), so the fit's scale leaves the lit brightness alone.
void RenderFitted(Model3DS& model, const Matrix4& fit);
