// The modelled view's direction: of a few three-quarter directions above and around
// the model's front (and, for faces that turn down, below it), the one from which
// the faces turned to the eye cover the largest area, front and above preferred.
#pragma once
#include <vector>

#include "base/Math3D.h"
#include "model/Model3DS.h"
#include "scene/AuthoredObjects.h"

// Where the eye looks from, as --orbit gives it: degrees about the vertical axis (to
// the right of the front) and up.
struct ViewDirection {
    float azimuth = 0.0f;
    float elevation = 0.0f;
};

struct ViewCandidate {
    ViewDirection direction;
    double preference;  // the area is weighed by this: front and above first
};

inline constexpr ViewCandidate VIEW_CANDIDATES[] = {
    {{40.0f, 25.0f}, 1.0},  {{-40.0f, 25.0f}, 0.99},  {{140.0f, 25.0f}, 0.85}, {{-140.0f, 25.0f}, 0.84},
    {{40.0f, -25.0f}, 0.8}, {{-40.0f, -25.0f}, 0.79}, {{140.0f, -25.0f}, 0.7}, {{-140.0f, -25.0f}, 0.69},
};
// Faces looked at for the choice: a larger model is sampled evenly.
inline constexpr int64_t VIEW_CHOICE_FACES = 1 << 20;

// The unit vector from the model towards an eye in direction (viewer axes: the fixed
// camera looks along +z, y up).
Vec3 EyeDirection(const ViewDirection& direction);
// The area, seen along eye (a unit vector to the eye, without perspective), of the
// faces drawn at instances that turn to the eye.
double FrontArea(const Model3DS& model, const std::vector<DrawInstance>& instances, const Vec3& eye);
// The candidate with the largest weighed front area; the first one for a model with no faces.
ViewDirection ChooseViewDirection(const Model3DS& model, const std::vector<DrawInstance>& instances);
// The turn that brings what an eye in direction sees before the fixed camera: the
// model turned about the origin (Ry then Rx).
Matrix4 TurnToFront(const ViewDirection& direction);
