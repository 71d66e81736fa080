// What the modelled view costs on generated files: the posed-face budget, object
// boxes for bounds, batches and camera links made through indices, and opacity and
// mirrored maps through one cache inside the texture memory. Work is counted (faces,
// batches, decodes), never timed.
#include <gtest/gtest.h>

#include <cmath>
#include <set>
#include <string>
#include <vector>

#include "anim/AuthoredView.h"
#include "anim/Fit.h"
#include "app/App.h"
#include "model/Model3DS.h"
#include "scene/AuthoredObjects.h"
#include "scene/AuthoredTextures.h"
#include "scene/RenderObject.h"
#include "tests/support/AuthoredFiles.h"
#include "tests/support/DiagnosticsScope.h"
#include "tests/support/OffscreenModels.h"
#include "tests/support/SceneFiles.h"

using namespace authored3ds;
using b3ds::Bytes;

namespace {

constexpr uint16_t NONE = 0xFFFF;

Bytes Root(const std::vector<Bytes>& mesh, const std::vector<Bytes>& keyframer)
{
    return b3ds::Ck(0x4D4D,
                    {b3ds::Ck(0x3D3D, {scenefiles::Join(mesh)}), b3ds::Ck(0xB000, {scenefiles::Join(keyframer)})});
}

// A texture map of file with the given tiling flags.
Bytes TextureMap(const std::string& file, uint16_t tiling = 0)
{
    return b3ds::Ck(0xA200, {b3ds::Ck(0xA300, {b3ds::Str(file)}), b3ds::Ck(0xA351, {b3ds::U16(tiling)})});
}
Bytes OpacityMap(const std::string& file) { return b3ds::Ck(0xA210, {b3ds::Ck(0xA300, {b3ds::Str(file)})}); }

using AuthoredBounds = OffscreenModels;

TEST_F(AuthoredBounds, DrawingsPastTheFaceBudgetAreLeftOutWithOneLine)
{
    struct Case {
        int64_t budget;
        int nodes;
        size_t kept;
    };
    // a cube of 12 faces named by every node
    for (const Case& c : {Case{100, 3, 3}, Case{36, 3, 3}, Case{35, 3, 2}, Case{12, 3, 1}, Case{11, 3, 0},
                          Case{0, 1, 0}, Case{-5, 2, 0}}) {
        SCOPED_TRACE(testing::Message() << "budget " << c.budget << ", nodes " << c.nodes);
        std::vector<Bytes> nodes;
        for (int n = 0; n < c.nodes; ++n)
            nodes.push_back(Node(uint16_t(n), "C", NONE, {Position({{0, {float(3 * n), 0, 0}}})}));
        Model3DS model;
        Load(model, Root({MaterialBlock("M", 200, 200, 200), Object("C", CubeVertices(), CubeFaces(), "M")}, nodes));
        diagnostics.Clear();
        AuthoredView view(model, "model.3ds", c.budget);
        EXPECT_EQ(view.Instances(0).size(), c.kept);
        EXPECT_EQ(view.Instances(50).size(), c.kept);
        EXPECT_EQ(view.PosedFaces(0), int64_t(12 * c.kept));
        EXPECT_EQ(view.InstancesLeftOut(), size_t(c.nodes) - c.kept);
        EXPECT_EQ(LinesWith("--face-budget"), c.kept < size_t(c.nodes) ? 1u : 0u);
        EXPECT_EQ(diagnostics.Lines().size(), LinesWith("--face-budget"));
        // the fit's bounds see only what is drawn
        EXPECT_EQ(view.Bounds({0}).empty, c.kept == 0);
        if (c.kept > 0) {
            EXPECT_FLOAT_EQ(view.Bounds({0}).max.x, float(3 * (c.kept - 1) + 1));
        }
        model.Release();
    }
    Model3DS model;
    Load(model, Root({Object("C", CubeVertices(), CubeFaces())}, {}));
    EXPECT_EQ(AuthoredView(model, "model.3ds").FaceBudget(), DEFAULT_FACE_BUDGET);
    model.Release();
}

TEST(ObjectBoxes, HoldEveryPosedVertexAndTurnUpwardAsTheFacesDo)
{
    // a bumpy sheet, mostly facing one way
    std::vector<Vec3> vertices;
    std::vector<Face> faces;
    for (int y = 0; y < 5; ++y)
        for (int x = 0; x < 5; ++x) vertices.push_back(Vec3{float(x), 0.3f * float((x * 7 + y * 3) % 4), float(y)});
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 4; ++x) {
            const int32_t a = y * 5 + x;
            faces.push_back(Face{a, a + 1, a + 6, 0});
            faces.push_back(Face{a, a + 6, a + 5, 0});
        }
    faces.push_back(Face{0, 1, 99, 0});  // out of range: in neither
    ObjectRecord object{};
    object.vertices = vertices.data();
    object.numVertices = int32_t(vertices.size());
    object.faces = faces.data();
    object.numFaces = int32_t(faces.size());
    const ObjectBox box = BoxOf(object);

    Matrix4 identity, turnX, turnZ, scaled, mirrored, moved, combined;
    BuildScaling(&identity, 1, 1, 1);
    BuildRotationX(&turnX, 1.2f);
    BuildRotationZ(&turnZ, 0.5f);
    BuildScaling(&scaled, 2, 0.5f, 3);
    BuildScaling(&mirrored, 1, -1, 1);
    BuildTranslation(&moved, 10, -4, 2);
    MultiplyMatrices(&combined, &turnX, &scaled);
    MultiplyMatrices(&combined, &combined, &moved);
    for (const Matrix4* world : {&identity, &turnX, &turnZ, &scaled, &mirrored, &moved, &combined}) {
        SceneBounds exact, boxed;
        IncludePosedObject(exact, object, *world);
        IncludePosedBox(boxed, box, *world);
        ASSERT_FALSE(boxed.empty);
        const float slack = 1e-4f;
        EXPECT_LE(boxed.min.x, exact.min.x + slack);
        EXPECT_LE(boxed.min.y, exact.min.y + slack);
        EXPECT_LE(boxed.min.z, exact.min.z + slack);
        EXPECT_GE(boxed.max.x, exact.max.x - slack);
        EXPECT_GE(boxed.max.y, exact.max.y - slack);
        EXPECT_GE(boxed.max.z, exact.max.z - slack);
        EXPECT_NEAR(boxed.upward, exact.upward, 1e-4 * std::fabs(exact.upward) + 1e-6);
    }
}

TEST_F(AuthoredBounds, ManyMaterialsOnManyObjectsMakeABatchOfTheirOwn)
{
    // every object one face of a material of its own, every other one transparent
    constexpr int N = 3000;
    std::vector<Bytes> mesh;
    for (int i = 0; i < N; ++i) {
        const std::string name = "M" + std::to_string(i);
        mesh.push_back(i % 2 ? MaterialBlock(name, uint8_t(i), 0, 0, {Percent(0xA050, 50)})
                             : MaterialBlock(name, uint8_t(i), 0, 0));
    }
    for (int i = 0; i < N; ++i)
        mesh.push_back(
            Object("O" + std::to_string(i), {{0, 0, 0}, {1, 0, 0}, {0, 0, 1}}, {{0, 1, 2}}, "M" + std::to_string(i)));
    Model3DS model;
    Load(model, Root(mesh, {}));
    AuthoredObjects objects;
    objects.Build(model, "model.3ds");
    ASSERT_EQ(objects.Objects().size(), size_t(N));
    for (int i = 0; i < N; ++i) {
        const AuthoredDrawable& drawable = objects.Objects()[size_t(i)];
        ASSERT_EQ(drawable.batches.size(), 1u) << i;
        EXPECT_EQ(drawable.batches[0].shading, i);
        EXPECT_EQ(drawable.transparent, i % 2 == 1);
    }
    objects.Release();
    model.Release();
}

TEST(FaceCountsByMaterial, CountsEveryIndexFacesUseAscending)
{
    std::vector<Vec3> vertices{{0, 0, 0}, {1, 0, 0}, {0, 1, 0}};
    std::vector<Face> faces;
    for (int32_t material : {5, 5, 2, -1, 70000, 5, 2, 2, -7, 70000}) faces.push_back(Face{0, 1, 2, material});
    ObjectRecord object{};
    object.vertices = vertices.data();
    object.numVertices = 3;
    object.faces = faces.data();
    object.numFaces = int32_t(faces.size());
    const std::vector<std::pair<int32_t, int64_t>> expected{{-7, 1}, {-1, 1}, {2, 3}, {5, 3}, {70000, 2}};
    EXPECT_EQ(FaceCountsByMaterial(object), expected);
    object.numFaces = 0;
    EXPECT_TRUE(FaceCountsByMaterial(object).empty());
}

TEST_F(AuthoredBounds, EachCameraLooksAtTheFirstTargetOfItsName)
{
    constexpr int N = 400;
    std::vector<Bytes> mesh{MaterialBlock("M", 1, 2, 3), Object("T", {{0, 0, 0}, {1, 0, 0}, {0, 0, 1}}, {{0, 1, 2}})};
    std::vector<Bytes> nodes;
    for (int i = 0; i < N; ++i) {
        const std::string name = "C" + std::to_string(i);
        const Bytes camera = b3ds::Cat({b3ds::F32(0), b3ds::F32(0), b3ds::F32(0), b3ds::F32(0), b3ds::F32(1),
                                        b3ds::F32(0), b3ds::F32(0), b3ds::F32(35)});
        mesh.push_back(b3ds::Ck(0x4000, {b3ds::Str(name), b3ds::Ck(0x4700, {camera})}));
        nodes.push_back(Node(uint16_t(3 * i), name, NONE, {Position({{0, {float(i), 0, 0}}})}, 0xB003));
        nodes.push_back(Node(uint16_t(3 * i + 1), name, NONE, {Position({{0, {float(i), 10, 0}}})}, 0xB004));
        // a second target of the same name: the first keeps the camera
        nodes.push_back(Node(uint16_t(3 * i + 2), name, NONE, {Position({{0, {float(i), 0, 10}}})}, 0xB004));
    }
    Model3DS model;
    Load(model, Root(mesh, nodes));
    AuthoredPose pose(model);
    const std::vector<PoseCamera> cameras = pose.Cameras(0);
    ASSERT_EQ(cameras.size(), size_t(N));
    for (int i = 0; i < N; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(cameras[size_t(i)].name, "C" + std::to_string(i));
        // viewer axes: the file's y is the viewer's z
        EXPECT_NEAR(cameras[size_t(i)].eye.x, float(i), 1e-4);
        EXPECT_NEAR(cameras[size_t(i)].at.x, float(i), 1e-4);
        EXPECT_NEAR(cameras[size_t(i)].at.z, 1.0f, 1e-4);
        EXPECT_NEAR(cameras[size_t(i)].at.y, 0.0f, 1e-4);
    }
    model.Release();
}

// A 4 x 2 bitmap of distinct texels.
const std::vector<uint32_t> MAP_PIXELS{0x102030, 0x405060, 0x708090, 0xA0B0C0, 0xFFFFFF, 0x000000, 0x808080, 0x202020};

TEST_F(AuthoredBounds, OneMapNamedAsTextureOpacityAndMirroredMapIsDecodedOnce)
{
    scenefiles::Write("map.bmp", scenefiles::Bitmap(4, 2, MAP_PIXELS));
    std::vector<Bytes> mesh;
    constexpr int PER_KIND = 10;
    for (int i = 0; i < 3 * PER_KIND; ++i) {
        const std::string name = "M" + std::to_string(i);
        if (i < PER_KIND)
            mesh.push_back(MaterialBlock(name, 9, 9, 9, {TextureMap("map.bmp")}));
        else if (i < 2 * PER_KIND)
            mesh.push_back(MaterialBlock(name, 9, 9, 9, {TextureMap("map.bmp"), OpacityMap("MAP.BMP")}));
        else
            mesh.push_back(MaterialBlock(name, 9, 9, 9, {TextureMap("map.bmp", 0x2)}));
    }
    Model3DS model;
    const uint64_t before = TextureFilesDecoded();
    Load(model, Root(mesh, {}));
    AuthoredObjects objects;
    objects.Build(model, "model.3ds");
    EXPECT_EQ(TextureFilesDecoded() - before, 1u);
    const std::vector<AuthoredShading>& shadings = objects.Shadings();
    std::set<IDirect3DTexture8*> kinds[3];
    for (int i = 0; i < 3 * PER_KIND; ++i) kinds[i / PER_KIND].insert(shadings[size_t(i)].texture);
    for (const auto& kind : kinds) EXPECT_EQ(kind.size(), 1u);
    EXPECT_EQ(*kinds[0].begin(), model.textures[0].texture);
    EXPECT_TRUE(shadings[PER_KIND].transparent);
    EXPECT_EQ(shadings[2 * PER_KIND].mirrorDivisor, 2.0f);

    // the opacity map is its own brightness; the mirrored copy reads back as four
    for (int k = 1; k < 3; ++k) {
        IDirect3DTexture8* texture = *kinds[k].begin();
        D3DSURFACE_DESC desc{};
        ASSERT_EQ(texture->GetLevelDesc(0, &desc), D3D_OK);
        const uint32_t side = k == 2 ? 2 : 1;
        ASSERT_EQ(desc.Width, 4 * side);
        ASSERT_EQ(desc.Height, 2 * side);
        D3DLOCKED_RECT locked{};
        ASSERT_EQ(texture->LockRect(0, &locked, nullptr, 0), D3D_OK);
        for (uint32_t y = 0; y < desc.Height; ++y) {
            for (uint32_t x = 0; x < desc.Width; ++x) {
                const uint32_t texel =
                    reinterpret_cast<const uint32_t*>(static_cast<const uint8_t*>(locked.pBits) + y * locked.Pitch)[x];
                const uint32_t sx = x < 4 ? x : 7 - x, sy = y < 2 ? y : 3 - y;
                const uint32_t pixel = MAP_PIXELS[sy * 4 + sx];
                EXPECT_EQ(texel & 0xFFFFFF, pixel) << x << "," << y;
                if (k == 1) {
                    const uint32_t level =
                        (((pixel >> 16) & 0xFF) * 77 + ((pixel >> 8) & 0xFF) * 150 + (pixel & 0xFF) * 29 + 128) >> 8;
                    EXPECT_EQ(texel >> 24, level) << x << "," << y;
                }
            }
        }
        texture->UnlockRect(0);
    }
    objects.Release();
    model.Release();
}

TEST_F(AuthoredBounds, OpacityAndMirroredMapsStayInsideTheTextureMemory)
{
    // a 64 x 64 texture takes 16 KiB, as does its opacity map; the mirrored copy 64 KiB
    std::vector<uint32_t> pixels(64 * 64, 0x808080);
    scenefiles::Write("tex.bmp", scenefiles::Bitmap(64, 64, pixels));
    scenefiles::Write("mask.bmp", scenefiles::Bitmap(64, 64, pixels));
    struct Case {
        uint64_t memory;
        bool table, opacity, mirrored;
    };
    const uint64_t KiB = 1024;
    // the table's 16 KiB, then the opacity map (16 KiB decoded, 16 KiB made), then the mirrored copy
    for (const Case& c : {Case{0, false, false, false}, Case{16 * KiB, true, false, false},
                          Case{48 * KiB - 1, true, false, false}, Case{48 * KiB, true, true, false},
                          Case{112 * KiB - 1, true, true, false}, Case{112 * KiB, true, true, true}}) {
        SCOPED_TRACE(c.memory);
        Model3DS model;
        Load(model,
             Root({MaterialBlock("O", 9, 9, 9, {TextureMap("tex.bmp"), OpacityMap("mask.bmp")}),
                   MaterialBlock("R", 9, 9, 9, {TextureMap("tex.bmp", 0x2)})},
                  {}),
             c.memory);
        diagnostics.Clear();
        AuthoredObjects objects;
        objects.Build(model, "model.3ds");
        const std::vector<AuthoredShading>& shadings = objects.Shadings();
        IDirect3DTexture8* table = model.textures[0].texture;
        EXPECT_EQ(table != nullptr, c.table);
        EXPECT_EQ(shadings[0].transparent, c.opacity);
        EXPECT_EQ(shadings[0].texture != table, c.opacity);
        EXPECT_EQ(shadings[1].mirrorDivisor, c.mirrored ? 2.0f : 1.0f);
        EXPECT_EQ(shadings[1].texture != table, c.mirrored);
        EXPECT_EQ(LinesWith("opacity or mirrored map"), c.opacity && c.mirrored ? 0u : 1u);
        EXPECT_EQ(LinesWith("not found"), 0u);
        objects.Release();
        model.Release();
    }
}

TEST_F(AuthoredBounds, AMirroredCopyBeyondTheLargestTextureIsNotMade)
{
    // 4097 texels wide: the copy would be 8194, past the 8192 a texture may have
    std::vector<uint32_t> pixels(4097, 0x406080);
    scenefiles::Write("wide.bmp", scenefiles::Bitmap(4097, 1, pixels));
    Model3DS model;
    Load(model, Root({MaterialBlock("R", 9, 9, 9, {TextureMap("wide.bmp", 0x2)})}, {}));
    diagnostics.Clear();
    AuthoredObjects objects;
    objects.Build(model, "model.3ds");
    EXPECT_EQ(objects.Shadings()[0].texture, model.textures[0].texture);
    EXPECT_EQ(objects.Shadings()[0].mirrorDivisor, 1.0f);
    EXPECT_EQ(LinesWith("(8194x2) not made"), 1u);
    objects.Release();
    model.Release();
}

TEST_F(AuthoredBounds, AbsentOpacityMapsFoldIntoOneLine)
{
    std::vector<Bytes> mesh;
    for (int i = 0; i < 300; ++i)
        mesh.push_back(MaterialBlock("M" + std::to_string(i), 9, 9, 9, {OpacityMap("absent" + std::to_string(i % 7))}));
    Model3DS model;
    Load(model, Root(mesh, {}));
    diagnostics.Clear();
    AuthoredObjects objects;
    objects.Build(model, "model.3ds");
    EXPECT_EQ(diagnostics.Lines().size(), 1u);
    EXPECT_EQ(LinesWith("(300 times)"), 1u);
    for (const AuthoredShading& shading : objects.Shadings()) EXPECT_FALSE(shading.transparent);
    objects.Release();
    model.Release();
}

}  // namespace
