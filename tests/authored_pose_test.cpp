// The authored pose as matrices: hierarchy, pivots, mesh matrices, instances, the
// spline tracks against values worked out by hand, and the damaged cases with their
// one diagnostic each and their fallback.
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <string>
#include <vector>

#include "anim/AuthoredPose.h"
#include "base/Diagnostics.h"
#include "model/Model3DS.h"
#include "tests/support/AuthoredFiles.h"
#include "tests/support/DiagnosticsScope.h"

using namespace authored3ds;
using b3ds::Bytes;

namespace {

constexpr float PI = std::numbers::pi_v<float>;
constexpr uint16_t NONE = 0xFFFF;

DiagnosticsScope g_diagnostics;
std::vector<std::string> TakeLines() { return g_diagnostics.Take(); }

// A point of the file's axes moved by a viewer-axes world matrix, back in file axes.
P3 Moved(const Matrix4& world, P3 p)
{
    const Vec3 q = TransformPoint(Vec3{p.x, p.z, p.y}, world);
    return P3{q.x, q.z, q.y};
}

void ExpectNear(P3 got, P3 want, float tolerance = 1e-5f)
{
    EXPECT_NEAR(got.x, want.x, tolerance);
    EXPECT_NEAR(got.y, want.y, tolerance);
    EXPECT_NEAR(got.z, want.z, tolerance);
}

// A one-triangle object named name whose first vertex is at p (file axes).
Bytes Marker(const std::string& name, P3 p = {0, 0, 0})
{
    return Object(name, {p, {p.x + 1, p.y, p.z}, {p.x, p.y + 1, p.z}}, {{0, 1, 2}});
}

// The world of the drawing of object index (its first one).
Matrix4 WorldOf(const std::vector<DrawInstance>& instances, int32_t object)
{
    for (const DrawInstance& instance : instances)
        if (instance.object == object) return instance.world;
    ADD_FAILURE() << "object " << object << " is not drawn";
    return Matrix4{};
}

TEST(AuthoredPose, ParentChainOfThreeWithPivot)
{
    // A at (1, 0, 0); B under A at (0, 2, 0) turned +90 degrees about z (a key turns by
    // minus its angle); C under B at (0, 0, 3) with pivot (1, 1, 0); D under C at the origin.
    const Bytes file =
        SceneFile({Marker("A"), Marker("B"), Marker("C"), Marker("D")},
                  {Frames(0, 10), Node(0, "A", NONE, {Position({{0, {1, 0, 0}}})}),
                   Node(1, "B", 0, {Position({{0, {0, 2, 0}}}), Rotation({{0, {PI / 2, 0, 0, -1}}})}),
                   Node(2, "C", 1, {Pivot({1, 1, 0}), Position({{0, {0, 0, 3}}})}), Node(3, "D", 2, {})});
    Model3DS model;
    ASSERT_TRUE(b3ds::LoadBytes(model, file));
    const AuthoredPose pose(model);
    EXPECT_TRUE(TakeLines().empty());
    const std::vector<DrawInstance> instances = pose.Instances(0);
    ASSERT_EQ(instances.size(), 4u);
    // C: p - pivot, + (0, 0, 3), turned about z ((x, y) -> (-y, x)), + (0, 2, 0), + (1, 0, 0)
    ExpectNear(Moved(WorldOf(instances, 2), {1, 1, 0}), {1, 2, 3});
    ExpectNear(Moved(WorldOf(instances, 2), {2, 1, 0}), {1, 3, 3});
    // the pivot is C's mesh's alone: D stands where C's frame has its origin
    ExpectNear(Moved(WorldOf(instances, 3), {0, 0, 0}), {1, 2, 3});
    ExpectNear(Moved(WorldOf(instances, 3), {1, 0, 0}), {1, 3, 3});
    ExpectNear(Moved(WorldOf(instances, 0), {0, 0, 0}), {1, 0, 0});
}

TEST(AuthoredPose, FourInstancesOfOneCubeDrawItFourTimes)
{
    const Bytes file = SceneFile({Object("Cube", CubeVertices(), CubeFaces())},
                                 {Frames(0, 10), Node(0, "Cube", NONE, {Instance("a"), Position({{0, {0, 0, 0}}})}),
                                  Node(1, "Cube", NONE, {Instance("b"), Position({{0, {2, 0, 0}}})}),
                                  Node(2, "Cube", NONE, {Instance("c"), Position({{0, {2, 2, 0}}})}),
                                  Node(3, "Cube", NONE, {Instance("d"), Position({{0, {0, 2, 0}}})})});
    Model3DS model;
    ASSERT_TRUE(b3ds::LoadBytes(model, file));
    const AuthoredPose pose(model);
    const std::vector<DrawInstance> instances = pose.Instances(0);
    ASSERT_EQ(instances.size(), 4u);
    const P3 corners[4] = {{0, 0, 0}, {2, 0, 0}, {2, 2, 0}, {0, 2, 0}};
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(instances[size_t(i)].object, 0);
        ExpectNear(Moved(instances[size_t(i)].world, {0, 0, 0}), corners[i]);
    }
    EXPECT_EQ(pose.Nodes()[1].instance, "b");
}

TEST(AuthoredPose, MeshMatrixIsUndoneBeforeTheNode)
{
    // the stored mesh is its local shape through the mesh matrix: turned 30 degrees about z
    // and moved by (5, 0, 0); without keys the node leaves the local shape at the origin,
    // with keys that give the same turn and place the stored mesh comes back
    const float c = std::cos(PI / 6), s = std::sin(PI / 6);
    auto stored = [&](P3 p) { return P3{c * p.x - s * p.y + 5, s * p.x + c * p.y, p.z}; };
    const std::vector<P3> local = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}};
    const Bytes matrix = MeshMatrix({c, s, 0}, {-s, c, 0}, {0, 0, 1}, {5, 0, 0});
    auto object = [&](const std::string& name) {
        return Object(name, {stored(local[0]), stored(local[1]), stored(local[2])}, {{0, 1, 2}}, "", {}, {matrix});
    };
    const Bytes file =
        SceneFile({object("Bare"), object("Keyed")},
                  {Frames(0, 10), Node(0, "Bare", NONE, {}),
                   Node(1, "Keyed", NONE, {Position({{0, {5, 0, 0}}}), Rotation({{0, {-PI / 6, 0, 0, 1}}})})});
    Model3DS model;
    ASSERT_TRUE(b3ds::LoadBytes(model, file));
    const std::vector<DrawInstance> instances = AuthoredPose(model).Instances(0);
    for (const P3& p : local) {
        ExpectNear(Moved(WorldOf(instances, 0), stored(p)), p);
        ExpectNear(Moved(WorldOf(instances, 1), stored(p)), stored(p));
    }
    EXPECT_FALSE(instances[0].mirrored);
}

TEST(AuthoredPose, MirroringMeshMatrixTurnsTheWinding)
{
    // a mesh matrix with x reversed and a node without a reversing scale: the drawing is
    // mirrored and says so, so that culling can follow; a scale of -1 on x undoes it
    const Bytes matrix = MeshMatrix({-1, 0, 0}, {0, 1, 0}, {0, 0, 1}, {0, 0, 0});
    auto object = [&](const std::string& name) {
        return Object(name, {{0, 0, 0}, {-1, 0, 0}, {0, 1, 0}}, {{0, 2, 1}}, "", {}, {matrix});
    };
    const Bytes file =
        SceneFile({object("Plain"), object("Scaled")},
                  {Frames(0, 10), Node(0, "Plain", NONE, {}), Node(1, "Scaled", NONE, {Scale({{0, {-1, 1, 1}}})})});
    Model3DS model;
    ASSERT_TRUE(b3ds::LoadBytes(model, file));
    const std::vector<DrawInstance> instances = AuthoredPose(model).Instances(0);
    EXPECT_TRUE(instances[0].mirrored);
    ExpectNear(Moved(instances[0].world, {-1, 0, 0}), {1, 0, 0});
    EXPECT_FALSE(instances[1].mirrored);
    ExpectNear(Moved(instances[1].world, {-1, 0, 0}), {-1, 0, 0});
}

// The x of the marker's origin at frame, for a node with the given position track.
float PositionAt(const std::vector<Key>& keys, double frame)
{
    const Bytes file = SceneFile({Marker("M")}, {Frames(0, 100), Node(0, "M", NONE, {Position(keys)})});
    Model3DS model;
    EXPECT_TRUE(b3ds::LoadBytes(model, file));
    return Moved(AuthoredPose(model).Instances(frame)[0].world, {0, 0, 0}).x;
}

TEST(AuthoredPose, SplineTrackMeetsValuesWorkedByHand)
{
    // keys x = 0, 10, 40 at frames 0, 10, 30; key 1 has tension 0.5, continuity 0.2, bias -0.4.
    // At key 1, g1 = 10 and g2 = 30:
    //   out = (1-t)(1+c)(1+b)/2 g1 + (1-t)(1-c)(1-b)/2 g2 = 1.8 + 8.4 = 10.2, times 2*20/30: 13.6
    //   in  = (1-t)(1-c)(1+b)/2 g1 + (1-t)(1+c)(1-b)/2 g2 = 1.2 + 12.6 = 13.8, times 2*10/30: 9.2
    // natural ends: out0 = 1.5 * 10 - 0.5 * 9.2 = 10.4, in2 = 1.5 * 30 - 0.5 * 13.6 = 38.2.
    // Hermite at u = 1/2 (h = 1/2, 1/2, 1/8, -1/8): frame 5 gives 5 + 10.4/8 - 9.2/8 = 5.15,
    // frame 20 gives 25 + 13.6/8 - 38.2/8 = 21.925.
    std::vector<Key> keys = {{0, {0, 0, 0}}, {10, {10, 0, 0}, 0.5f, 0.2f, -0.4f}, {30, {40, 0, 0}}};
    struct Case {
        double frame;
        float x;
    };
    for (const Case& c :
         {Case{0, 0}, Case{5, 5.15f}, Case{10, 10}, Case{20, 21.925f}, Case{30, 40}, Case{-5, 0}, Case{99, 40}}) {
        SCOPED_TRACE(c.frame);
        EXPECT_NEAR(PositionAt(keys, c.frame), c.x, 1e-4f);
    }
    // ease from key 1 of 0.5 holds the start of the segment back: u = 1/2 becomes
    // k (2u - a) with k = 1 / (2 - a) = 2/3, so u = 1/3, where the Hermite weights are
    // 20/27, 7/27, 4/27, -2/27: 200/27 + 280/27 + 54.4/27 - 76.4/27 = 16.963
    keys[1].easeFrom = 0.5f;
    EXPECT_NEAR(PositionAt(keys, 20), 458.0f / 27.0f, 1e-4f);
    // two keys run linearly, whatever their spline fields
    EXPECT_NEAR(PositionAt({{0, {0, 0, 0}, 0.9f}, {10, {10, 0, 0}, -0.5f}}, 2.5), 2.5f, 1e-5f);
}

TEST(AuthoredPose, KeysStandAtTheirFramesWithFullFrameNumbers)
{
    // a frame beyond 16 bits and frames at the ends of the 16-bit range
    EXPECT_NEAR(PositionAt({{0, {0, 0, 0}}, {70000, {70, 0, 0}}}, 35000), 35.0f, 1e-4f);
    EXPECT_NEAR(PositionAt({{uint32_t(-32767), {-1, 0, 0}}, {32767, {1, 0, 0}}}, 0), 0.0f, 1e-5f);
    EXPECT_NEAR(PositionAt({{uint32_t(-32767), {-1, 0, 0}}, {32767, {1, 0, 0}}}, 40000), 1.0f, 1e-5f);
}

// The file-axes direction of the marker's x axis at frame, for a rotation track.
P3 XAxisAt(const std::vector<Key>& keys, double frame)
{
    const Bytes file = SceneFile({Marker("M")}, {Frames(0, 100), Node(0, "M", NONE, {Rotation(keys)})});
    Model3DS model;
    EXPECT_TRUE(b3ds::LoadBytes(model, file));
    const Matrix4 world = AuthoredPose(model).Instances(frame)[0].world;
    const P3 origin = Moved(world, {0, 0, 0}), x = Moved(world, {1, 0, 0});
    return P3{x.x - origin.x, x.y - origin.y, x.z - origin.z};
}

TEST(AuthoredPose, RotationStepBeyondHalfATurnIsKeptAsStored)
{
    // three quarters of a turn about z from frame 0 to 10: at frame 5 the object has turned
    // 135 degrees, not 45 the other way
    const std::vector<Key> keys = {{0, {0, 0, 0, 1}}, {10, {-1.5f * PI, 0, 0, 1}}};
    ExpectNear(XAxisAt(keys, 5), {std::cos(0.75f * PI), std::sin(0.75f * PI), 0});
    ExpectNear(XAxisAt(keys, 10), {0, -1, 0});
    // and a whole turn comes back to where it began, through the half turn
    const std::vector<Key> whole = {{0, {0, 0, 0, 1}}, {10, {-2 * PI, 0, 0, 1}}};
    ExpectNear(XAxisAt(whole, 5), {-1, 0, 0});
    ExpectNear(XAxisAt(whole, 10), {1, 0, 0});
}

TEST(AuthoredPose, RotationTrackThatChangesAxisComposesItsSteps)
{
    // +90 degrees about z, then +90 about x from there (applied after, in the parent's frame):
    // x goes to y, then y goes to z
    const std::vector<Key> keys = {{0, {-PI / 2, 0, 0, 1}}, {10, {-PI / 2, 1, 0, 0}}};
    ExpectNear(XAxisAt(keys, 0), {0, 1, 0});
    ExpectNear(XAxisAt(keys, 10), {0, 0, 1});
    // half way: a quarter turn about x from (0, 1, 0) taken half: (0, cos 45, sin 45)
    ExpectNear(XAxisAt(keys, 5), {0, std::cos(PI / 4), std::sin(PI / 4)});
    // three keys: the spline passes through every key
    const std::vector<Key> three = {{0, {0, 0, 0, 1}}, {10, {-PI / 2, 0, 0, 1}}, {20, {-PI / 2, 1, 0, 0}}};
    ExpectNear(XAxisAt(three, 10), {0, 1, 0});
    ExpectNear(XAxisAt(three, 20), {0, 0, 1});
}

TEST(AuthoredPose, ClockRunsThirtyFramesASecondFromTheStartAndLoops)
{
    const Bytes file = SceneFile({Marker("M")}, {Frames(10, 40), Node(0, "M", NONE, {})});
    Model3DS model;
    ASSERT_TRUE(b3ds::LoadBytes(model, file));
    const AuthoredPose pose(model);
    EXPECT_DOUBLE_EQ(pose.ClockFrame(0), 10);
    EXPECT_DOUBLE_EQ(pose.ClockFrame(500), 25);
    EXPECT_DOUBLE_EQ(pose.ClockFrame(1000), 10);  // 30 frames: the loop's length
    EXPECT_DOUBLE_EQ(pose.ClockFrame(1100), 13);
}

TEST(AuthoredPose, ObjectWithoutNodeIsDrawnAsStoredAndDummiesMoveTheirChildren)
{
    const Bytes file =
        SceneFile({Marker("Loose", {3, 4, 5}), Marker("Child")},
                  {Frames(0, 10), Node(0, "$$$DUMMY", NONE, {Instance("Holder"), Position({{0, {0, 0, 7}}})}),
                   Node(1, "Child", 0, {})});
    Model3DS model;
    ASSERT_TRUE(b3ds::LoadBytes(model, file));
    const AuthoredPose pose(model);
    EXPECT_TRUE(TakeLines().empty());
    const std::vector<DrawInstance> instances = pose.Instances(0);
    ASSERT_EQ(instances.size(), 2u);
    ExpectNear(Moved(WorldOf(instances, 0), {3, 4, 5}), {3, 4, 5});
    ExpectNear(Moved(WorldOf(instances, 1), {0, 0, 0}), {0, 0, 7});
    EXPECT_EQ(pose.Nodes()[0].kind, PoseNodeKind::Dummy);
}

// ---- damaged and hostile input ----

struct DamagedCase {
    const char* name;
    Bytes file;
    const char* diagnostic;  // a part of the one line expected
    P3 markerAt;             // where the marker's origin is drawn after the fallback
};

TEST(AuthoredPose, DamagedInputGivesOneLineAndAFallback)
{
    const float nan = std::nanf("");
    Key nanKey{5, {50, 0, 0}};
    nanKey.tension = nan;
    const std::vector<DamagedCase> cases = {
        {"parent cycle",
         SceneFile({Marker("M")}, {Frames(0, 10), Node(0, "$$$DUMMY", 1, {Position({{0, {1, 0, 0}}})}),
                                   Node(1, "M", 0, {Position({{0, {0, 2, 0}}})})}),
         "cycle",
         {0, 2, 0}},
        {"parent out of range",
         SceneFile({Marker("M")}, {Frames(0, 10), Node(0, "M", 77, {Position({{0, {0, 2, 0}}})})}),
         "is no node",
         {0, 2, 0}},
        {"instance of a missing object",
         SceneFile({Marker("M")},
                   {Frames(0, 10), Node(0, "Ghost", NONE, {Position({{0, {9, 0, 0}}})}), Node(1, "M", 0, {})}),
         "names no object",
         {9, 0, 0}},
        {"singular mesh matrix",
         SceneFile({Object("M", {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}, {{0, 1, 2}}, "", {},
                           {MeshMatrix({0, 0, 0}, {0, 0, 0}, {0, 0, 0}, {4, 0, 0})})},
                   {Frames(0, 10), Node(0, "M", NONE, {})}),
         "singular or not finite",
         {0, 0, 0}},
        {"mesh matrix not finite",
         SceneFile({Object("M", {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}, {{0, 1, 2}}, "", {},
                           {MeshMatrix({nan, 0, 0}, {0, 1, 0}, {0, 0, 1}, {4, 0, 0})})},
                   {Frames(0, 10), Node(0, "M", NONE, {})}),
         "singular or not finite",
         {0, 0, 0}},
        {"spline parameter not a number",
         SceneFile({Marker("M")},
                   {Frames(0, 10), Node(0, "M", NONE, {Position({{0, {0, 0, 0}}, nanKey, {10, {10, 0, 0}}})})}),
         "not a number",
         {5, 0, 0}},
        {"keys out of order",
         SceneFile(
             {Marker("M")},
             {Frames(0, 10), Node(0, "M", NONE, {Position({{0, {0, 0, 0}}, {10, {10, 0, 0}}, {4, {99, 0, 0}}})})}),
         "not after",
         {5, 0, 0}},
    };
    for (const DamagedCase& c : cases) {
        SCOPED_TRACE(c.name);
        Model3DS model;
        ASSERT_TRUE(b3ds::LoadBytes(model, c.file));
        TakeLines();
        const AuthoredPose pose(model);
        const std::vector<std::string> lines = TakeLines();
        ASSERT_EQ(lines.size(), 1u) << (lines.empty() ? "" : lines[0]);
        EXPECT_NE(lines[0].find(c.diagnostic), std::string::npos) << lines[0];
        const std::vector<DrawInstance> instances = pose.Instances(5);
        ExpectNear(Moved(WorldOf(instances, 0), {0, 0, 0}), c.markerAt);
    }
}

TEST(AuthoredPose, AMillionKeysLoadAndPoseWithinTheirBytes)
{
    // a track that declares a million keys but holds three: three are read; one that holds
    // a million is read whole and sampled by search, not by walking it
    Bytes few = b3ds::Cat({b3ds::TrackHeader(uint16_t(1000000 & 0xFFFF), uint16_t(1000000 >> 16))});
    for (uint32_t k = 0; k < 3; ++k)
        few = b3ds::Cat({few, b3ds::KeyHeader(k), b3ds::F32(float(k)), b3ds::F32(0), b3ds::F32(0)});
    Bytes many = b3ds::TrackHeader(uint16_t(1000000 & 0xFFFF), uint16_t(1000000 >> 16));
    many.reserve(many.size() + 1000000 * 18);
    for (uint32_t k = 0; k < 1000000; ++k) {
        const Bytes key = b3ds::Cat({b3ds::KeyHeader(k), b3ds::F32(float(k) / 1000), b3ds::F32(0), b3ds::F32(0)});
        many.insert(many.end(), key.begin(), key.end());
    }
    struct Case {
        const char* name;
        const Bytes& track;
        size_t keys;
        double frame;
        float x;
    };
    for (const Case& c : {Case{"declared", few, 3, 1.5, 1.5f}, Case{"held", many, 1000000, 500000.5, 500.0005f}}) {
        SCOPED_TRACE(c.name);
        const Bytes file =
            SceneFile({Marker("M")}, {Frames(0, 2000000), Node(0, "M", NONE, {b3ds::Ck(0xB020, {c.track})})});
        Model3DS model;
        ASSERT_TRUE(b3ds::LoadBytes(model, file));
        ASSERT_EQ(model.authored.nodes.size(), 1u);
        EXPECT_EQ(model.authored.nodes[0].position.keys.size(), c.keys);
        TakeLines();
        const AuthoredPose pose(model);
        EXPECT_NEAR(Moved(pose.Instances(c.frame)[0].world, {0, 0, 0}).x, c.x, 1e-3f);
    }
}

}  // namespace
