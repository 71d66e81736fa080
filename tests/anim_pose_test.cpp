// The node pose: key choice, interpolation, and the world matrix of each render
// object from its node's tracks.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "scene/RenderObject.h"
#include "tests/support/SceneRecords.h"

namespace {

// Float cannot hold pi exactly, so a quarter turn built from PI / 2 leaves tiny residues where an
// exact turn has zeros; the cases that use it compare with a tolerance.
constexpr float PI = 3.14159265358979f;

// A scene with render objects of the given names (no geometry) and whatever
// nodes the test adds.
struct PoseScene {
    MemoryScene scene;
    // Refers into this object's own scene, so scene is declared first. A copied PoseScene would
    // still refer to the original's model.
    Model3DS& model = scene.model;

    // names[i] becomes render object i, the index that AnimateObject and World take in the tests.
    explicit PoseScene(const std::vector<std::string>& names)
    {
        model.renderObjects = new RenderObject[names.size()];
        model.numRenderObjects = static_cast<int32_t>(names.size());
        for (size_t i = 0; i < names.size(); ++i) {
            model.renderObjects[i].Init();
            MemoryScene::SetName(model.renderObjects[i].name, names[i]);
        }
    }
    // This body runs before the scene member is destroyed, so the flag is already set when
    // MemoryScene's own destructor starts.
    ~PoseScene()
    {
        model.Release();
        scene.released = true;
    }
    const Matrix4& World(int i) const { return model.renderObjects[i].world; }
};

Matrix4 Translation(float x, float y, float z)
{
    Matrix4 m;
    BuildTranslation(&m, x, y, z);
    return m;
}

// Element by element (so that 0 and -0 are equal).
void ExpectMatrixEq(const Matrix4& actual, const Matrix4& expected, const std::string& what)
{
    for (int r = 0; r < 4; ++r) {
        for (int c = 0; c < 4; ++c) {
            // There is no tolerance, so an expected value must come from the same float operations
            // as the pose or be a number both reach exactly; rounding alone can fail a test.
            EXPECT_EQ(actual.m[r][c], expected.m[r][c]) << what << " [" << r << "][" << c << "]";
        }
    }
}

Vec3 Apply(const Matrix4& m, Vec3 p) { return TransformPoint(p, m); }

// S * T(-p0) * Rx * Ry * Rz * T(p0) * T(p - p0), product by product.
Matrix4 PoseMatrix(Vec3 p, Vec3 p0, Vec3 angles, Vec3 s)
{
    // Translations sit in row 3, so points are row vectors and the leftmost factor acts first:
    // scale about the origin, carry the pivot p0 to the origin, turn about X, Y and Z, carry it
    // back, then move by p - p0. The pivot is the first position key.
    Matrix4 S, Tr, Rx, Ry, Rz, Tp0, Tm;
    BuildScaling(&S, s.x, s.y, s.z);
    BuildTranslation(&Tr, p.x - p0.x, p.y - p0.y, p.z - p0.z);
    BuildRotationX(&Rx, angles.x);
    BuildRotationY(&Ry, angles.y);
    BuildRotationZ(&Rz, angles.z);
    BuildTranslation(&Tp0, p0.x, p0.y, p0.z);
    BuildTranslation(&Tm, -p0.x, -p0.y, -p0.z);
    Matrix4 w;
    MultiplyMatrices(&w, &Tm, &Rx);
    // The output is also an operand here and below, which relies on MultiplyMatrices reading both
    // inputs before it overwrites the result.
    MultiplyMatrices(&w, &w, &Ry);
    MultiplyMatrices(&w, &w, &Rz);
    MultiplyMatrices(&w, &w, &Tp0);
    // Scaling is multiplied in late but on the left, so it still acts on a point first. Float
    // products are not associative, so regrouping these calls can change the last bits that the
    // exact comparison sees.
    MultiplyMatrices(&w, &S, &w);
    MultiplyMatrices(&w, &w, &Tr);
    return w;
}

// Results are compared exactly, so the form matters: a * (1 - f) + b * f can round differently.
float Lerp(float a, float b, float f) { return a + f * (b - a); }

TEST(AnimPose, OneKeyPerTrackIgnoresIndexAndFraction)
{
    PoseScene pose({"box"});
    pose.scene.AddNode("box", {{0, 2, 3, 4}}, {{0, 0.7f, 0.25f, 0.5f, 0.25f}}, {{0, 2, 3, 4}});
    // A rotation key holds an angle and an axis, applied as three turns of angle times component:
    // 0.175 about X, 0.35 about Y, 0.175 about Z. With one position key p equals p0, so the final
    // move is zero.
    const Matrix4 expected = PoseMatrix({2, 3, 4}, {2, 3, 4}, {0.7f * 0.25f, 0.7f * 0.5f, 0.7f * 0.25f}, {2, 3, 4});
    const int32_t indices[] = {0, 1, 3, 1000};
    const float fractions[] = {0.0f, 0.4f, 0.8f};
    for (int32_t k : indices) {
        for (float f : fractions) {
            // Spoils the matrix before each call; otherwise the first correct result would let
            // later calls that write nothing pass.
            BuildTranslation(&pose.model.renderObjects[0].world, 9, 9, 9);
            pose.model.AnimateObject(k, f, 0);
            ExpectMatrixEq(pose.World(0), expected, "key " + std::to_string(k));
        }
    }
}

// Position keys x = 0, 10, 20, ... (n of them): the translation's x for an index
// and a fraction.
TEST(AnimPose, KeyChoiceStopsAtTheLastKeyFromNMinusTwo)
{
    struct Case {
        int n;
        int32_t k;
        float f;
        float x;
    };
    // From index n - 2 on, the last key is held and the fraction ignored. With n = 5 the limit is
    // 3: index 2 blends 20 and 30, index 3 gives 40. With n = 2 the limit is 0, so even index 0
    // gives the last key, 10.
    const Case cases[] = {
        {1, 0, 0.4f, 0},
        {2, 0, 0.4f, 10},
        {2, 5, 0.8f, 10},
        {4, 1, 0.4f, 14},
        {5, 2, 0.4f, Lerp(20, 30, 0.4f)},
        {5, 2, 0.8f, Lerp(20, 30, 0.8f)},
        {5, 3, 0.4f, 40},
        {5, 10, 0.8f, 40},
        {5, 0, 0.0f, 0},
        {5, -3, 0.4f, 4},  // a negative index is taken as 0
    };
    for (const Case& c : cases) {
        PoseScene pose({"box"});
        std::vector<PositionKey> keys;
        for (int i = 0; i < c.n; ++i) {
            keys.push_back({i, 10.0f * static_cast<float>(i), 0, 0});
        }
        // The first key is at x = 0, so p0 is the origin and the matrix holds the sampled position
        // itself.
        pose.scene.AddNode("box", keys);
        pose.model.AnimateObject(c.k, c.f, 0);
        ExpectMatrixEq(pose.World(0), Translation(c.x, 0, 0), "n " + std::to_string(c.n) + " k " + std::to_string(c.k));
    }
}

TEST(AnimPose, TracksOfDifferentLengthsAreSampledApart)
{
    // Five position keys and two rotation keys (about Y), index 1, fraction 0.4:
    // the position moves between keys 1 and 2 while the rotation holds key 1.
    PoseScene pose({"box"});
    pose.scene.AddNode("box", {{0, 0, 0, 0}, {1, 1, 0, 0}, {2, 3, 0, 0}, {3, 6, 0, 0}, {4, 10, 0, 0}},
                       {{0, 0.2f, 0, 1, 0}, {1, 0.9f, 0, 1, 0}});
    pose.model.AnimateObject(1, 0.4f, 0);
    // The limit n - 2 is taken per track: 3 for the positions, which blend to about 1.8, and 0 for
    // the rotations, which hold 0.9.
    ExpectMatrixEq(pose.World(0), PoseMatrix({Lerp(1, 3, 0.4f), 0, 0}, {0, 0, 0}, {0, 0.9f, 0}, {1, 1, 1}),
                   "mixed lengths");
}

// An empty position track counts as the origin, an empty rotation track as no turn, and an empty
// scale track as 1 on each axis, not 0, which would flatten the object.
TEST(AnimPose, EmptyTracksTakeTheirDefaults)
{
    struct Case {
        const char* what;
        std::vector<PositionKey> positions;
        std::vector<RotationKey> rotations;
        std::vector<ScaleKey> scales;
        Matrix4 expected;
    };
    Matrix4 rotationY;
    BuildRotationY(&rotationY, 0.5f);
    Matrix4 scaling;
    BuildScaling(&scaling, 2, 3, 4);
    Matrix4 identity = Translation(0, 0, 0);
    const Case cases[] = {
        {"no tracks", {}, {}, {}, identity},
        {"position only", {{0, 0, 0, 0}, {1, 10, 0, 0}, {2, 20, 0, 0}, {3, 30, 0, 0}}, {}, {}, Translation(14, 0, 0)},
        {"rotation about Y only, pivot at the origin", {}, {{0, 0.5f, 0, 1, 0}}, {}, rotationY},
        {"scale only", {}, {}, {{0, 2, 3, 4}}, scaling},
    };
    for (const Case& c : cases) {
        PoseScene pose({"box"});
        pose.scene.AddNode("box", c.positions, c.rotations, c.scales);
        pose.model.AnimateObject(1, 0.4f, 0);
        ExpectMatrixEq(pose.World(0), c.expected, c.what);
    }
}

TEST(AnimPose, PointsMoveAsTheWorkedCasesSay)
{
    struct Case {
        const char* what;
        std::vector<PositionKey> positions;
        std::vector<RotationKey> rotations;
        std::vector<ScaleKey> scales;
        int32_t keyIndex;
        Vec3 point;
        Vec3 expected;
        float tolerance;
    };
    // In the first case (6, 0, 0) lies 1 from the pivot at 5; a quarter turn about Z makes that
    // (0, 1, 0), giving (5, 1, 0). In the scale case 1 doubles to 2, then moves by 4 - 1 = 3 to 5;
    // scaling about p0 would give 4.
    const Case cases[] = {
        {"turn about p0", {{0, 5, 0, 0}}, {{0, PI / 2, 0, 0, 1}}, {}, 0, {6, 0, 0}, {5, 1, 0}, 1e-6f},
        {"turn about p0 at a later key", {{0, 5, 0, 0}}, {{0, PI / 2, 0, 0, 1}}, {}, 7, {5, 0, 0}, {5, 0, 0}, 1e-6f},
        {"scale about the origin, then move",
         {{0, 1, 0, 0}, {1, 4, 0, 0}},
         {},
         {{0, 2, 2, 2}},
         0,
         {1, 0, 0},
         {5, 0, 0},
         0},
        {"same at any key", {{0, 1, 0, 0}, {1, 4, 0, 0}}, {}, {{0, 2, 2, 2}}, 9, {1, 0, 0}, {5, 0, 0}, 0},
        {"unscaled vertex at p0 ends at p",
         {{0, 1, 2, 3}, {1, 4, 6, 8}},
         {{0, 1.1f, 0.2f, 0.3f, 0.5f}},
         {},
         1,
         {1, 2, 3},
         {4, 6, 8},
         1e-5f},
    };
    for (const Case& c : cases) {
        PoseScene pose({"box"});
        pose.scene.AddNode("box", c.positions, c.rotations, c.scales);
        // No track here has more than two keys, so the last key is held at each index and the 0.4
        // has no effect.
        pose.model.AnimateObject(c.keyIndex, 0.4f, 0);
        const Vec3 q = Apply(pose.World(0), c.point);
        EXPECT_NEAR(q.x, c.expected.x, c.tolerance) << c.what;
        EXPECT_NEAR(q.y, c.expected.y, c.tolerance) << c.what;
        EXPECT_NEAR(q.z, c.expected.z, c.tolerance) << c.what;
    }
}

// Nodes named so that only one matches each render object exactly; node i stands
// at x = i.
TEST(AnimPose, FirstNodeWithExactlyTheNameIsUsed)
{
    PoseScene pose({"box", "Lid", "lonely"});
    const char* nodeNames[] = {"Box", "boxes", "bo", "box", "lid", "Lid", "box", "Lid"};
    for (int i = 0; i < 8; ++i) {
        pose.scene.AddNode(nodeNames[i], {{0, static_cast<float>(i), 0, 0}, {1, 100.0f + static_cast<float>(i), 0, 0}});
    }
    for (int i = 0; i < 3; ++i) {
        pose.model.AnimateObject(0, 0.0f, i);
    }
    ExpectMatrixEq(pose.World(0), Translation(100, 0, 0), "box takes node 3");
    EXPECT_EQ(Apply(pose.World(0), {3, 0, 0}).x, 103.0f);
    ExpectMatrixEq(pose.World(1), Translation(100, 0, 0), "Lid takes node 5");
    EXPECT_EQ(Apply(pose.World(1), {5, 0, 0}).x, 105.0f);
    // Other nodes exist but none has this name, and the object ends at identity; with no nodes at
    // all, the next test expects the old matrix to stay.
    ExpectMatrixEq(pose.World(2), Translation(0, 0, 0), "no node: identity");
}

TEST(AnimPose, NothingChangesOutOfRangeOrWithoutNodes)
{
    PoseScene pose({"box"});
    const Matrix4 before = Translation(7, 8, 9);
    // A matrix other than identity, so that a reset would show as well as a pose.
    pose.model.renderObjects[0].SetWorld(&before);
    pose.model.AnimateObject(0, 0.4f, 0);  // no nodes at all
    ExpectMatrixEq(pose.World(0), before, "no nodes");
    // Now a node matches, so only the object index can prevent a pose, which would be a move by 2
    // - 1 = 1 along x. Index 1 is the first past the single object.
    pose.scene.AddNode("box", {{0, 1, 0, 0}, {1, 2, 0, 0}});
    const int32_t indices[] = {1, -1, 1000};
    for (int32_t i : indices) {
        pose.model.AnimateObject(0, 0.4f, i);
        ExpectMatrixEq(pose.World(0), before, "object index " + std::to_string(i));
    }
}

}  // namespace
