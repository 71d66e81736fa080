// What the reader keeps for the authored mode, beside the described records, and that
// reading it changes nothing of what a described load keeps or reports.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "anim/AuthoredPose.h"
#include "model/Model3DS.h"
#include "tests/support/AuthoredFiles.h"
#include "tests/support/DiagnosticsScope.h"

using namespace authored3ds;
using b3ds::Bytes;
using b3ds::Ck;

namespace {

constexpr uint16_t NONE = 0xFFFF;

TEST(AuthoredReader, KeepsTheAuthoredChunks)
{
    DiagnosticsScope diagnostics;
    const Bytes material = MaterialBlock(
        "Glass", 10, 20, 30,
        {Ck(0xA030, {Ck(0x0010, {b3ds::F32(1.0f), b3ds::F32(0.5f), b3ds::F32(0.0f)})}), Percent(0xA040, 40),
         Ck(0xA041, {Ck(0x0031, {b3ds::F32(25.0f)})}), Percent(0xA050, 50), Percent(0xA084, 10), Ck(0xA081),
         Ck(0xA200, {Ck(0xA300, {b3ds::Str("wood.png")}), Ck(0xA351, {b3ds::U16(0x12)}), Ck(0xA354, {b3ds::F32(2)}),
                     Ck(0xA356, {b3ds::F32(3)}), Ck(0xA358, {b3ds::F32(0.25f)}), Ck(0xA35A, {b3ds::F32(-0.5f)}),
                     Ck(0xA35C, {b3ds::F32(45)})}),
         Ck(0xA210, {Ck(0xA300, {b3ds::Str("mask.png")}), Ck(0xA354, {b3ds::F32(7)})})});
    const Bytes camera =
        Ck(0x4000, {b3ds::Str("Cam"), Ck(0x4700, {b3ds::F32(1), b3ds::F32(2), b3ds::F32(3), b3ds::F32(4), b3ds::F32(5),
                                                  b3ds::F32(6), b3ds::F32(7), b3ds::F32(50)})});
    const Bytes box = Object("Box", CubeVertices(), CubeFaces(), "Glass", std::vector<uint32_t>(12, 5),
                             {MeshMatrix({1, 0, 0}, {0, 2, 0}, {0, 0, 3}, {4, 5, 6})});
    const Bytes file = SceneFile(
        {material, box, camera},
        {Frames(10, 90), Ck(0xB009, {b3ds::U32(12800)}),
         Node(7, "Box", NONE,
              {Instance("Box.1"), Pivot({1, 2, 3}),
               Ck(0xB014, {b3ds::F32(-1), b3ds::F32(-2), b3ds::F32(-3), b3ds::F32(1), b3ds::F32(2), b3ds::F32(3)}),
               Position({{70000, {1, 2, 3}, 0.5f, 0, 0, 0, 0.25f}})}),
         Node(8, "Cam", NONE,
              {Position({{0, {1, 2, 3}}}), Track(0xB023, {{0, {45}}}), Track(0xB024, {{0, {0}}, {20, {30}}})}, 0xB003),
         Node(9, "Cam", NONE, {Position({{0, {4, 5, 6}}})}, 0xB004)});
    Model3DS model;
    ASSERT_TRUE(b3ds::LoadBytes(model, file));
    EXPECT_TRUE(diagnostics.Take().empty());

    // described: the texture map's file, not the opacity map's; one object node only
    EXPECT_STREQ(model.materials[0].textureFile, "wood.png");
    ASSERT_EQ(model.numNodes, 1);
    EXPECT_STREQ(model.nodes[0].name, "Box");
    EXPECT_EQ(model.nodes[0].positionKeys[0].frame, int32_t(int16_t(70000 & 0xFFFF)));

    const AuthoredScene& a = model.authored;
    ASSERT_EQ(a.materials.size(), 1u);
    const AuthoredMaterial& m = a.materials[0];
    EXPECT_TRUE(m.hasSpecular);
    EXPECT_EQ(m.specular[0], 255);
    EXPECT_EQ(m.specular[1], 128);
    EXPECT_FLOAT_EQ(m.shininess, 0.4f);
    EXPECT_FLOAT_EQ(m.shininessStrength, 0.25f);
    EXPECT_FLOAT_EQ(m.transparency, 0.5f);
    EXPECT_FLOAT_EQ(m.selfIllumination, 0.1f);
    EXPECT_TRUE(m.twoSided);
    EXPECT_EQ(m.texture.tiling, 0x12);
    EXPECT_FLOAT_EQ(m.texture.uScale, 2);
    EXPECT_FLOAT_EQ(m.texture.vOffset, -0.5f);
    EXPECT_FLOAT_EQ(m.texture.rotation, 45);
    EXPECT_TRUE(m.opacity.present);
    EXPECT_EQ(m.opacity.file, "mask.png");
    EXPECT_FLOAT_EQ(m.opacity.uScale, 7);

    ASSERT_EQ(a.objects.size(), 2u);
    EXPECT_TRUE(a.objects[0].hasMatrix);
    EXPECT_FLOAT_EQ(a.objects[0].matrix[1][1], 2);
    EXPECT_FLOAT_EQ(a.objects[0].matrix[3][2], 6);
    EXPECT_EQ(a.objects[0].smoothing, std::vector<uint32_t>(12, 5));
    EXPECT_TRUE(a.objects[1].hasCamera);
    EXPECT_FLOAT_EQ(a.objects[1].camera.target.y, 5);
    EXPECT_FLOAT_EQ(a.objects[1].camera.lens, 50);

    EXPECT_EQ(a.startFrame, 10);
    EXPECT_EQ(a.endFrame, 90);
    EXPECT_EQ(a.currentFrame, 12800);
    ASSERT_EQ(a.nodes.size(), 3u);
    const AuthoredNode& node = a.nodes[0];
    EXPECT_EQ(node.classicNode, 0);
    EXPECT_EQ(node.id, 7);
    EXPECT_EQ(node.parent, -1);
    EXPECT_EQ(node.instance, "Box.1");
    EXPECT_FLOAT_EQ(node.pivot.z, 3);
    EXPECT_TRUE(node.hasBounds);
    EXPECT_FLOAT_EQ(node.boundsMin.y, -2);
    ASSERT_EQ(node.position.keys.size(), 1u);
    EXPECT_EQ(node.position.keys[0].frame, 70000);
    EXPECT_FLOAT_EQ(node.position.keys[0].tension, 0.5f);
    EXPECT_FLOAT_EQ(node.position.keys[0].easeFrom, 0.25f);
    EXPECT_EQ(a.nodes[1].kind, AuthoredNodeKind::Camera);
    EXPECT_EQ(a.nodes[1].classicNode, -1);
    EXPECT_EQ(a.nodes[1].roll.keys.size(), 2u);
    EXPECT_FLOAT_EQ(a.nodes[1].fieldOfView.keys[0].value[0], 45);
    EXPECT_EQ(a.nodes[2].kind, AuthoredNodeKind::Target);

    // the current frame in ticks is the frame 80
    EXPECT_DOUBLE_EQ(AuthoredPose(model).CurrentFrame(), 80);
}

TEST(AuthoredReader, ChunksOnlyTheAuthoredModeReadsReportOnlyThere)
{
    // a mesh matrix too short and a camera node whose track is cut: a described load
    // reports nothing of them, as it never read them; the authored pose reports them
    DiagnosticsScope diagnostics;
    const Bytes file =
        SceneFile({Object("Box", CubeVertices(), CubeFaces(), "", {}, {Ck(0x4160, {b3ds::F32(1), b3ds::F32(0)})})},
                  {Frames(0, 10), Node(0, "Box", NONE, {}),
                   Ck(0xB003, {Ck(0xB010, {b3ds::Str("Cam"), b3ds::U16(0), b3ds::U16(0), b3ds::U16(NONE)}),
                               Ck(0xB020, {b3ds::TrackHeader(2), b3ds::KeyHeader(0), b3ds::F32(1)})})});
    Model3DS model;
    ASSERT_TRUE(b3ds::LoadBytes(model, file));
    EXPECT_TRUE(diagnostics.Take().empty());
    // the matrix too short, the track's count cut
    ASSERT_EQ(model.authored.quietReports.size(), 3u);
    EXPECT_NE(model.authored.quietReports[0].second.find("too few for its fields"), std::string::npos);
    const AuthoredPose pose(model);
    EXPECT_EQ(diagnostics.Take().size(), 3u);
}

TEST(AuthoredReader, WholeKeyCountForTheAuthoredModeAloneWithTheDescribedReport)
{
    // a count of 65539: the described reader keeps 3 keys and reports the rest as unread,
    // as it always did; the authored track has all 65539
    DiagnosticsScope diagnostics;
    Bytes track = b3ds::TrackHeader(3, 1);
    for (uint32_t k = 0; k < 65539; ++k) {
        const Bytes key = b3ds::Cat({b3ds::KeyHeader(k), b3ds::F32(float(k)), b3ds::F32(0), b3ds::F32(0)});
        track.insert(track.end(), key.begin(), key.end());
    }
    const Bytes file = SceneFile({}, {Node(0, "Box", NONE, {Ck(0xB020, {track})})});
    Model3DS model;
    ASSERT_TRUE(b3ds::LoadBytes(model, file));
    EXPECT_EQ(model.nodes[0].numPositionKeys, 3);
    const std::vector<std::string> lines = diagnostics.Take();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(lines[0].find("bytes after its fields are skipped"), std::string::npos) << lines[0];
    EXPECT_EQ(model.authored.nodes[0].position.keys.size(), 65539u);
    EXPECT_EQ(model.authored.nodes[0].position.keys.back().frame, 65538);
}

}  // namespace

namespace {

TEST(AuthoredReader, TheAuthoredChunksChangeNoDescribedRecord)
{
    // the same scene with and without what only the authored mode reads: the described
    // records and diagnostics are the same
    auto scene = [](bool authored) {
        const Bytes extra = authored ? b3ds::Cat({Percent(0xA050, 50), b3ds::Ck(0xA081),
                                                  b3ds::Ck(0xA210, {b3ds::Ck(0xA300, {b3ds::Str("mask.png")})})})
                                     : Bytes{};
        const Bytes matrix = authored ? MeshMatrix({1, 0, 0}, {0, 1, 0}, {0, 0, 1}, {0, 0, 0}) : Bytes{};
        return SceneFile({MaterialBlock("M", 1, 2, 3, {extra}),
                          Object("Box", CubeVertices(), CubeFaces(), "M",
                                 authored ? std::vector<uint32_t>(12, 1) : std::vector<uint32_t>{}, {matrix})},
                         {Frames(0, 20), authored ? b3ds::Ck(0xB009, {b3ds::U32(5)}) : Bytes{},
                          Node(0, "Box", NONE, {authored ? Instance("b") : Bytes{}, Position({{3, {1, 2, 3}}})}),
                          authored ? Node(1, "Cam", NONE, {Position({{0, {1, 2, 3}}})}, 0xB003) : Bytes{}});
    };
    DiagnosticsScope diagnostics;
    Model3DS plain, full;
    ASSERT_TRUE(b3ds::LoadBytes(plain, scene(false)));
    const std::vector<std::string> plainLines = diagnostics.Take();
    ASSERT_TRUE(b3ds::LoadBytes(full, scene(true)));
    EXPECT_EQ(diagnostics.Take(), plainLines);
    EXPECT_EQ(b3ds::Describe(full), b3ds::Describe(plain));
    EXPECT_STREQ(full.materials[0].textureFile, plain.materials[0].textureFile);
    EXPECT_EQ(full.nodes[0].positionKeys[0].x, plain.nodes[0].positionKeys[0].x);
}

}  // namespace
