// Scene loading and teardown through Model3DS::Create and Model3DS::Release on a
// recording device: the texture table, the render objects and the release order.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "scene/RenderObject.h"
#include "tests/support/BatchInfo.h"
#include "tests/support/Builder3ds.h"
#include "tests/support/DiagnosticsScope.h"
#include "tests/support/RecordingDevice.h"
#include "tests/support/SceneFiles.h"

namespace {

using namespace b3ds;
using namespace scenefiles;

// An image of one colour.
Bytes Solid(uint32_t width, uint32_t height, uint32_t rgb)
{
    return Bitmap(width, height, std::vector<uint32_t>(static_cast<size_t>(width) * height, rgb));
}

// An object of one triangle per material name, in order (vertices 0, 1, 2).
Bytes TriangleObject(const std::string& name, const std::vector<std::string>& faceMaterials)
{
    std::vector<Bytes> faces;
    std::vector<Bytes> groups;
    for (size_t f = 0; f < faceMaterials.size(); ++f) {
        faces.push_back(Cat({U16(0), U16(1), U16(2), U16(7)}));
        groups.push_back(Ck(0x4130, {Str(faceMaterials[f]), U16(1), U16(static_cast<uint16_t>(f))}));
    }
    return Ck(
        0x4000,
        {Str(name),
         Ck(0x4100, {Ck(0x4110, {U16(3), F32(0), F32(0), F32(0), F32(1), F32(0), F32(0), F32(0), F32(1), F32(0)}),
                     Ck(0x4120, {U16(static_cast<uint16_t>(faceMaterials.size())), Join(faces), Join(groups)})})});
}

// Each test runs in a folder of its own as the current directory, where the
// model and its textures are written by the names the model uses.
class SceneLoad : public ::testing::Test {
protected:
    DiagnosticsScope diagnostics_;

    InTestFolder folder_;
    RecordingDevice device_;
    IDirect3DDevice8* devicePointer_ = &device_;
};

TEST_F(SceneLoad, TextureTableFollowsTheTexturedMaterialsInListOrder)
{
    Write("a.bmp", Solid(2, 3, 0x0A141E));
    Write("c.bmp", Solid(4, 1, 0x010203));
    Write("unused.bmp", Solid(1, 1, 0x010203));
    Write("model.3ds",
          Cat({MeshFile({MaterialBlock("A", 1, 2, 3, "a.bmp"), MaterialBlock("B", 4, 5, 6),
                         MaterialBlock("C", 7, 8, 9, "c.bmp"), MaterialBlock("D", 1, 1, 1, "a.bmp"),
                         MaterialBlock("E", 2, 2, 2, "unused.bmp"), MaterialBlock("F", 3, 3, 3, "missing.bmp"),
                         TriangleObject("first", {"C", "B", "D", "A", "F", "C"}), TriangleObject("plain", {"B"}),
                         TriangleObject("none", {})})}));
    Model3DS model;
    EXPECT_TRUE(model.Create(&devicePointer_, "model.3ds"));
    EXPECT_EQ(model.device, &device_);

    struct Entry {
        const char* fileName;
        const char* texture;
    };
    // Two materials naming one file share its one texture, each entry holding a reference.
    const Entry expected[] = {
        {"a.bmp", "tex1"}, {"c.bmp", "tex2"}, {"a.bmp", "tex1"}, {"unused.bmp", "tex3"}, {"missing.bmp", "null"}};
    ASSERT_EQ(model.numTextures, 5);
    for (int t = 0; t < 5; ++t) {
        EXPECT_STREQ(model.textures[t].fileName, expected[t].fileName) << t;
        EXPECT_EQ(device_.NameOf(model.textures[t].texture), expected[t].texture) << t;
    }
    EXPECT_EQ(device_.FindTexture("tex1")->width, 2u);
    EXPECT_EQ(device_.FindTexture("tex2")->width, 4u);

    ASSERT_EQ(model.numRenderObjects, 3);
    const std::vector<BatchInfo> batches[] = {
        {{0, 0, 3}, {1, 1, 6}, {1, 0, 3}, {1, 0, 3}, {1, 4, 3}},  // B; C, D, A, F by first use
        {{0, 0, 3}},
        {},
    };
    const char* names[] = {"first", "plain", "none"};
    for (int i = 0; i < 3; ++i) {
        const RenderObject& object = model.renderObjects[i];
        EXPECT_STREQ(object.name, names[i]);
        EXPECT_EQ(Batches(object), batches[i]) << names[i];
        EXPECT_EQ(object.textureTable, model.textures);
        EXPECT_EQ(object.numTextures, 5);
        EXPECT_EQ(object.device, &device_);
    }
    // The one load failure is the missing image.
    const std::vector<std::string> lines = diagnostics_.Lines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(lines[0].find("missing.bmp"), std::string::npos) << lines[0];

    device_.calls.clear();
    model.Render();
    EXPECT_EQ(device_.CallsStartingWith("SetTexture"),
              (std::vector<std::string>{"SetTexture(0, null)", "SetTexture(0, tex2)", "SetTexture(0, tex1)",
                                        "SetTexture(0, tex1)", "SetTexture(0, null)", "SetTexture(0, null)"}));

    device_.calls.clear();
    model.Release();
    EXPECT_EQ(device_.calls, (std::vector<std::string>{"Release(tex1)", "Release(tex2)", "Release(tex1)",
                                                       "Release(tex3)", "Release(vb1)", "Release(vb2)", "Release(vb3)",
                                                       "Release(vb4)", "Release(vb5)", "Release(vb6)"}));
    EXPECT_TRUE(device_.AllReleased());
}

// With batchesPlannedOnly the textures and render objects are made as before, with
// the same lines, but no vertex buffer: the scene draws nothing and releases the textures.
TEST_F(SceneLoad, PlannedOnlyBatchesMakeNoVertexBuffer)
{
    Write("a.bmp", Solid(1, 1, 0x010203));
    // "broken": one face of vertex indices 0, 1 and 5, past its three vertices
    const Bytes broken =
        Ck(0x4000,
           {Str("broken"),
            Ck(0x4100, {Ck(0x4110, {U16(3), F32(0), F32(0), F32(0), F32(1), F32(0), F32(0), F32(0), F32(1), F32(0)}),
                        Ck(0x4120, {U16(1), U16(0), U16(1), U16(5), U16(7)})})});
    Write("model.3ds", Cat({MeshFile({MaterialBlock("A", 1, 2, 3, "a.bmp"), MaterialBlock("B", 4, 5, 6),
                                      TriangleObject("first", {"A", "B"}), broken, TriangleObject("plain", {"B"})})}));
    Model3DS built;
    EXPECT_TRUE(built.Create(&devicePointer_, "model.3ds"));
    const std::vector<std::string> builtLines = diagnostics_.Lines();
    ASSERT_EQ(builtLines.size(), 1u);
    EXPECT_NE(builtLines[0].find("broken"), std::string::npos) << builtLines[0];
    built.Release();

    GlobalDiagnostics().Clear();
    RecordingDevice recording;
    IDirect3DDevice8* device = &recording;
    Model3DS model;
    model.batchesPlannedOnly = true;
    EXPECT_TRUE(model.Create(&device, "model.3ds"));
    EXPECT_EQ(diagnostics_.Lines(), builtLines);
    EXPECT_TRUE(recording.CallsStartingWith("CreateVertexBuffer").empty());
    EXPECT_EQ(model.numTextures, 1);
    ASSERT_EQ(model.numRenderObjects, 3);
    EXPECT_STREQ(model.renderObjects[2].name, "plain");
    for (int i = 0; i < 3; ++i) EXPECT_EQ(model.renderObjects[i].numBatches, 0) << i;
    recording.calls.clear();
    model.Render();
    EXPECT_TRUE(recording.calls.empty());
    model.Release();
    EXPECT_EQ(recording.calls, std::vector<std::string>{"Release(tex1)"});
    EXPECT_TRUE(recording.AllReleased());
}

TEST_F(SceneLoad, ModelWithoutObjectsDrawsNothingAndReleasesItsTextures)
{
    Write("a.bmp", Solid(1, 1, 0x010203));
    Write("model.3ds", MeshFile({MaterialBlock("A", 1, 2, 3, "a.bmp")}));
    Model3DS model;
    EXPECT_TRUE(model.Create(&devicePointer_, "model.3ds"));
    EXPECT_EQ(model.numRenderObjects, 0);
    EXPECT_EQ(model.numTextures, 1);
    device_.calls.clear();
    model.Render();
    EXPECT_TRUE(device_.calls.empty());
    model.Release();
    EXPECT_EQ(device_.calls, std::vector<std::string>{"Release(tex1)"});
    EXPECT_TRUE(device_.AllReleased());
}

TEST_F(SceneLoad, MissingModelGivesAnEmptySceneAndFalse)
{
    Model3DS model;
    EXPECT_FALSE(model.Create(&devicePointer_, "nothing-here.3ds"));
    EXPECT_EQ(model.numRenderObjects, 0);
    EXPECT_EQ(model.numTextures, 0);
    model.Render();
    model.Release();
    EXPECT_TRUE(device_.calls.empty());
    EXPECT_EQ(diagnostics_.Lines(),
              std::vector<std::string>{"cannot open 'nothing-here.3ds': No such file or directory"});
}

// Release without a Create before it: the model owns no device object, so the
// device sees no call and the scene stays empty.
TEST_F(SceneLoad, NeverLoadedSceneReleasesNothing)
{
    Model3DS model;
    model.device = &device_;
    model.Release();
    EXPECT_TRUE(device_.calls.empty());
    EXPECT_TRUE(device_.AllReleased());
    EXPECT_EQ(model.numTextures, 0);
    EXPECT_EQ(model.numRenderObjects, 0);
    EXPECT_EQ(model.numObjects, 0);
    EXPECT_TRUE(diagnostics_.Empty());
}

TEST_F(SceneLoad, TexturedMaterialsBeyondTheTableGetNoTexture)
{
    // 105 textured materials naming one image each; objects use materials 99 and 104.
    std::vector<Bytes> materials;
    for (int m = 0; m < 105; ++m) {
        const std::string file = "t" + std::to_string(m) + ".bmp";
        Write(file, Solid(1, 1, static_cast<uint32_t>(m) << 16));
        materials.push_back(MaterialBlock("m" + std::to_string(m), 1, 2, 3, file));
    }
    Write("model.3ds", Ck(0x4D4D, {Ck(0x3D3D, {Join(materials), TriangleObject("inside", {"m99"}),
                                               TriangleObject("beyond", {"m104", "m0"})})}));
    Model3DS model;
    EXPECT_TRUE(model.Create(&devicePointer_, "model.3ds"));
    EXPECT_EQ(model.numTextures, MAX_TEXTURES);
    EXPECT_STREQ(model.textures[99].fileName, "t99.bmp");
    EXPECT_EQ(Batches(model.renderObjects[0]), (std::vector<BatchInfo>{{1, 99, 3}}));
    EXPECT_EQ(Batches(model.renderObjects[1]), (std::vector<BatchInfo>{{1, NO_TEXTURE_ENTRY, 3}, {1, 0, 3}}));
    EXPECT_EQ(diagnostics_.Lines(),
              std::vector<std::string>{"5 textured materials beyond the 100 texture-table entries get no texture of "
                                       "their own"});
    device_.calls.clear();
    model.renderObjects[1].Draw();
    EXPECT_EQ(device_.CallsStartingWith("SetTexture"),
              (std::vector<std::string>{"SetTexture(0, null)", "SetTexture(0, tex1)"}));
    model.Release();
    EXPECT_TRUE(device_.AllReleased());
}

}  // namespace
