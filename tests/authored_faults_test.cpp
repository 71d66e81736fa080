// The modelled view where files say less than they seem to: a shininess of 0, a
// textured material on a mesh without texture coordinates, a keyframer without motion
// that scales a mesh against its mesh matrix. Small hand-made files.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "anim/AuthoredPose.h"
#include "app/App.h"
#include "model/Model3DS.h"
#include "scene/AuthoredObjects.h"
#include "tests/support/AuthoredFiles.h"
#include "tests/support/DiagnosticsScope.h"
#include "tests/support/OffscreenModels.h"
#include "tests/support/SceneFiles.h"

using namespace authored3ds;
using b3ds::Bytes;

namespace {

constexpr uint16_t NONE = 0xFFFF;

Bytes Specular(uint8_t r, uint8_t g, uint8_t b)
{
    return b3ds::Ck(0xA030, {b3ds::Ck(0x0011, {b3ds::U8(r), b3ds::U8(g), b3ds::U8(b)})});
}
Bytes Texture(const std::string& file) { return b3ds::Ck(0xA200, {b3ds::Ck(0xA300, {b3ds::Str(file)})}); }

// The object block of Object() without its texture coordinates or with them.
Bytes Quad(const std::string& name, const std::string& material, bool withCoordinates)
{
    const std::vector<P3> corners{{0, 0, 0}, {1, 0, 0}, {1, 0, 1}, {0, 0, 1}};
    Bytes points = b3ds::U16(4);
    for (const P3& p : corners) points = b3ds::Cat({points, b3ds::F32(p.x), b3ds::F32(p.y), b3ds::F32(p.z)});
    Bytes uv = b3ds::U16(4);
    for (const P3& p : corners) uv = b3ds::Cat({uv, b3ds::F32(p.x), b3ds::F32(p.z)});
    const Bytes faces = b3ds::Cat({b3ds::U16(2), b3ds::U16(0), b3ds::U16(1), b3ds::U16(2), b3ds::U16(0), b3ds::U16(0),
                                   b3ds::U16(2), b3ds::U16(3), b3ds::U16(0),
                                   b3ds::Ck(0x4130, {b3ds::Str(material), b3ds::U16(2), b3ds::U16(0), b3ds::U16(1)})});
    Bytes mesh = b3ds::Ck(0x4110, {points});
    if (withCoordinates) mesh = b3ds::Cat({mesh, b3ds::Ck(0x4140, {uv})});
    mesh = b3ds::Cat({mesh, b3ds::Ck(0x4120, {faces})});
    return b3ds::Ck(0x4000, {b3ds::Str(name), b3ds::Ck(0x4100, {mesh})});
}

using AuthoredFaults = OffscreenModels;

TEST_F(AuthoredFaults, AShininessOfZeroGivesNoHighlight)
{
    struct Case {
        int shininess, strength;
        bool specular;
    };
    for (const Case& c :
         {Case{0, 100, false}, Case{0, 0, false}, Case{1, 100, true}, Case{50, 100, true}, Case{50, 0, false}}) {
        SCOPED_TRACE(testing::Message() << "shininess " << c.shininess << ", strength " << c.strength);
        Model3DS model;
        Load(model, SceneFile({MaterialBlock("M", 200, 100, 50,
                                             {Specular(255, 255, 255), Percent(0xA040, c.shininess),
                                              Percent(0xA041, c.strength)}),
                               Quad("Q", "M", true)},
                              {}));
        AuthoredObjects objects;
        objects.Build(model, "model.3ds");
        const AuthoredShading& shading = objects.Shadings()[0];
        EXPECT_EQ(shading.specular, c.specular);
        const D3DCOLORVALUE none{0, 0, 0, 0};
        if (!c.specular) {
            EXPECT_EQ(std::memcmp(&shading.material.Specular, &none, sizeof(none)), 0);
        }
        objects.Release();
        model.Release();
    }
}

TEST_F(AuthoredFaults, AMeshWithoutTextureCoordinatesDrawsItsTexturedMaterialInItsColour)
{
    scenefiles::Write("tex.bmp", scenefiles::Bitmap(2, 2, {0x0000FF, 0x0000FF, 0x0000FF, 0x0000FF}));
    Model3DS model;
    Load(model, SceneFile({MaterialBlock("T", 200, 100, 50, {Texture("tex.bmp"), Percent(0xA050, 25)}),
                           Quad("Bare", "T", false), Quad("Mapped", "T", true), Quad("Bare2", "T", false)},
                          {}));
    ASSERT_NE(model.textures[0].texture, nullptr);
    AuthoredObjects objects;
    objects.Build(model, "model.3ds");
    const std::vector<AuthoredShading>& shadings = objects.Shadings();
    const AuthoredBatch& bare = objects.Objects()[0].batches.at(0);
    const AuthoredBatch& mapped = objects.Objects()[1].batches.at(0);
    const AuthoredBatch& bare2 = objects.Objects()[2].batches.at(0);
    EXPECT_EQ(shadings[size_t(mapped.shading)].texture, model.textures[0].texture);
    EXPECT_EQ(shadings[size_t(bare.shading)].texture, nullptr);
    EXPECT_EQ(bare2.shading, bare.shading);  // one untextured copy of the material
    // the material's colour, its transparency kept
    EXPECT_EQ(shadings[size_t(bare.shading)].colour, shadings[size_t(mapped.shading)].colour);
    EXPECT_EQ(shadings[size_t(bare.shading)].colour >> 24, 191u);
    EXPECT_TRUE(shadings[size_t(bare.shading)].transparent);
    EXPECT_EQ(diagnostics.Lines().size(), 1u);
    EXPECT_EQ(LinesWith("has no texture coordinates"), 1u);
    EXPECT_EQ(LinesWith("(2 times)"), 1u);
    objects.Release();
    model.Release();
}

// An object whose vertices are stored scaled by 74 about the origin, with that mesh
// matrix, and nodes that pose it.
Bytes ScaledMesh(const std::vector<Bytes>& nodes)
{
    std::vector<P3> cube = CubeVertices(74);
    Bytes keyframer;
    for (const Bytes& node : nodes) keyframer = b3ds::Cat({keyframer, node});
    return b3ds::Ck(0x4D4D, {b3ds::Ck(0x3D3D, {Object("Plane", cube, CubeFaces(), "", {},
                                                      {MeshMatrix({74, 0, 0}, {0, 74, 0}, {0, 0, 74}, {0, 0, 0})})}),
                             b3ds::Ck(0xB000, {Frames(0, 100), keyframer})});
}

TEST_F(AuthoredFaults, AStillKeyframerThatScalesAMeshAgainstItsMatrixDrawsItAsStored)
{
    struct Case {
        const char* what;
        std::vector<Bytes> nodes;
        float scale;  // of the drawing's world matrix
        bool line;
    };
    const std::vector<Case> cases{
        {"one key of scale 1", {Node(0, "Plane", NONE, {Scale({{0, {1, 1, 1}}})})}, 1.0f, true},
        {"no scale key", {Node(0, "Plane", NONE, {Position({{0, {0, 0, 0}}})})}, 1.0f, true},
        {"one key of scale 74: agrees", {Node(0, "Plane", NONE, {Scale({{0, {74, 74, 74}}})})}, 1.0f, false},
        {"within 1 %", {Node(0, "Plane", NONE, {Scale({{0, {74.5f, 74.5f, 74.5f}}})})}, 74.5f / 74, false},
        {"keys that move it", {Node(0, "Plane", NONE, {Scale({{0, {1, 1, 1}}, {50, {2, 2, 2}}})})}, 1.0f / 74, false},
        {"a parent that moves it",
         {Node(0, "$$$DUMMY", NONE, {Position({{0, {0, 0, 0}}, {50, {1, 0, 0}}})}),
          Node(1, "Plane", 0, {Scale({{0, {1, 1, 1}}})})},
         1.0f / 74,
         false},
        {"two drawings",
         {Node(0, "Plane", NONE, {Scale({{0, {1, 1, 1}}})}), Node(1, "Plane", NONE, {Scale({{0, {1, 1, 1}}})})},
         1.0f / 74,
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Model3DS model;
        scenefiles::Write("model.3ds", ScaledMesh(c.nodes));
        ASSERT_TRUE(model.Load("model.3ds"));
        diagnostics.Clear();
        const AuthoredPose pose(model);
        const std::vector<DrawInstance> instances = pose.Instances(0);
        ASSERT_FALSE(instances.empty());
        for (const DrawInstance& instance : instances) {
            for (int row = 0; row < 3; ++row) {
                const Matrix4& m = instance.world;
                const double length = std::sqrt(double(m.m[row][0]) * m.m[row][0] + double(m.m[row][1]) * m.m[row][1] +
                                                double(m.m[row][2]) * m.m[row][2]);
                EXPECT_NEAR(length, c.scale, 1e-5);
            }
        }
        EXPECT_EQ(LinesWith("drawn as stored"), c.line ? 1u : 0u);
        EXPECT_EQ(diagnostics.Lines().size(), c.line ? 1u : 0u);
        model.Release();
    }
}

}  // namespace
