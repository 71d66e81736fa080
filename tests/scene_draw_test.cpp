// Drawing and teardown: the device calls of RenderObject::Draw, Model3DS::Render
// and Model3DS::Release, in their order.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "base/Diagnostics.h"
#include "scene/RenderObject.h"
#include "tests/support/RecordingDevice.h"
#include "tests/support/SceneRecords.h"

namespace {

bool SameMatrix(const Matrix4& a, const Matrix4& b) { return std::memcmp(&a, &b, sizeof(Matrix4)) == 0; }

Matrix4 Identity()
{
    Matrix4 m;
    BuildTranslation(&m, 0, 0, 0);
    return m;
}

// The five calls that draw one batch.
std::vector<std::string> BatchCalls(const std::string& texture, const std::string& buffer, int triangles)
{
    return {"SetTransform(256)", "SetTexture(0, " + texture + ")", "SetStreamSource(0, " + buffer + ", 36)",
            "SetVertexShader(338)", "DrawPrimitive(4, 0, " + std::to_string(triangles) + ")"};
}

std::vector<std::string> Concat(std::initializer_list<std::vector<std::string>> parts)
{
    std::vector<std::string> all;
    for (const auto& part : parts) {
        all.insert(all.end(), part.begin(), part.end());
    }
    return all;
}

// A scene in memory with its render objects and texture table filled as the
// scene load fills them: materials plain, wood (wood.png), stone (stone.png);
// object "a" has 2 untextured, 1 wood and 3 stone faces, object "b" 2 wood
// faces and 1 untextured, object "c" no faces.
struct DrawnScene {
    RecordingDevice device;
    MemoryScene scene;
    IDirect3DDevice8* devicePointer = &device;

    DrawnScene()
    {
        scene.AddMaterial("plain", 1, 2, 3);
        scene.AddMaterial("wood", 1, 2, 3, "wood.png");
        scene.AddMaterial("stone", 1, 2, 3, "stone.png");
        std::vector<Vec3> vertices = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}};
        scene.AddObject("a", vertices,
                        {{0, 1, 2, 2}, {0, 1, 2, 0}, {0, 1, 2, 1}, {0, 1, 2, 2}, {0, 1, 2, 0}, {0, 1, 2, 2}});
        scene.AddObject("b", vertices, {{0, 1, 2, 1}, {0, 1, 2, 1}, {0, 1, 2, 0}});
        scene.AddObject("c", {}, {});
        Model3DS& model = scene.model;
        model.device = &device;
        const char* files[] = {"wood.png", "stone.png"};
        for (int t = 0; t < 2; ++t) {
            MemoryScene::SetName(model.textures[t].fileName, files[t]);
            model.textures[t].texture = device.MakeTexture(t == 0 ? "woodTex" : "stoneTex");
        }
        model.numTextures = 2;
        model.renderObjects = new RenderObject[3];
        model.numRenderObjects = 3;
        for (int i = 0; i < 3; ++i) {
            model.renderObjects[i].Init();
        }
        for (int i = 0; i < 3; ++i) {
            model.renderObjects[i].Create(&model.device, &model.objects[i], model.materials.data(), model.numTextures,
                                          model.textures, model.numMaterials);
        }
        device.calls.clear();
    }

    ~DrawnScene()
    {
        if (!scene.released) {
            scene.model.Release();
            scene.released = true;
        }
    }
};

TEST(SceneDraw, FreshRenderObjectIsIdentityWithNoBatches)
{
    RenderObject object;
    std::memset(&object, 0xAB, sizeof(object));
    object.Init();
    EXPECT_TRUE(SameMatrix(object.world, Identity()));
    EXPECT_EQ(object.fvf, 338u);
    EXPECT_EQ(object.numBatches, 0);
    RecordingDevice device;
    object.device = &device;
    object.Draw();
    EXPECT_TRUE(device.calls.empty());
}

TEST(SceneDraw, RenderIssuesFiveCallsPerBatchInObjectAndBatchOrder)
{
    DrawnScene drawn;
    drawn.scene.model.Render();
    // a: coloured (vb1), stone first used before wood (vb2), wood (vb3); b: wood (vb5) after coloured (vb4).
    const std::vector<std::string> expected =
        Concat({BatchCalls("null", "vb1", 2), BatchCalls("stoneTex", "vb2", 3), BatchCalls("woodTex", "vb3", 1),
                BatchCalls("null", "vb4", 1), BatchCalls("woodTex", "vb5", 2)});
    EXPECT_EQ(drawn.device.calls, expected);
}

TEST(SceneDraw, EveryBatchGetsTheWorldMatrixAsItStandsAtTheCall)
{
    DrawnScene drawn;
    Model3DS& model = drawn.scene.model;
    Matrix4 moved, turned;
    BuildTranslation(&moved, 1, 2, 3);
    BuildRotationY(&turned, 0.5f);
    model.renderObjects[0].SetWorld(&moved);
    model.renderObjects[1].SetWorld(&turned);
    model.renderObjects[1].SetWorld(nullptr);
    model.Render();
    const Matrix4 expected[] = {moved, moved, moved, turned, turned};
    ASSERT_EQ(drawn.device.transforms.size(), 5u);
    for (size_t i = 0; i < 5; ++i) {
        EXPECT_EQ(drawn.device.transforms[i].first, D3DTS_WORLD);
        EXPECT_TRUE(SameMatrix(drawn.device.transforms[i].second, expected[i])) << i;
    }
}

TEST(SceneDraw, TextureIsLookedUpAtDrawTimeAndAMissingOneDrawsUntextured)
{
    DrawnScene drawn;
    Model3DS& model = drawn.scene.model;
    // The stone image failed to load; the wood entry changed after the build.
    model.textures[1].texture->Release();
    model.textures[1].texture = nullptr;
    RecordingDevice::Texture* other = drawn.device.MakeTexture("otherTex");
    model.textures[0].texture->Release();
    model.textures[0].texture = other;
    model.renderObjects[1].Draw();
    model.renderObjects[0].Draw();
    EXPECT_EQ(drawn.device.CallsStartingWith("SetTexture"),
              (std::vector<std::string>{"SetTexture(0, null)", "SetTexture(0, otherTex)", "SetTexture(0, null)",
                                        "SetTexture(0, null)", "SetTexture(0, otherTex)"}));
}

TEST(SceneDraw, BatchWithoutATableEntryDrawsWithNoTexture)
{
    MemoryScene scene;
    scene.AddMaterial("wood", 1, 2, 3, "wood.png");
    scene.AddObject("a", {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}, {{0, 1, 2, 0}});
    RecordingDevice device;
    IDirect3DDevice8* pointer = &device;
    TextureEntry table[1] = {};
    MemoryScene::SetName(table[0].fileName, "other.png");
    table[0].texture = device.MakeTexture("otherTex");
    RenderObject object;
    object.Init();
    object.Create(&pointer, &scene.model.objects[0], scene.model.materials.data(), 1, table, 1);
    ASSERT_EQ(object.textureIndex[0], NO_TEXTURE_ENTRY);
    device.calls.clear();
    object.Draw();
    EXPECT_EQ(device.calls, BatchCalls("null", "vb1", 1));
    object.Release();
    table[0].texture->Release();
    EXPECT_TRUE(device.AllReleased());
}

TEST(SceneDraw, EmptySceneDrawsNothing)
{
    RecordingDevice device;
    Model3DS model;
    model.device = &device;
    model.Render();
    EXPECT_TRUE(device.calls.empty());
    EXPECT_TRUE(device.transforms.empty());
    model.Release();
    EXPECT_TRUE(device.calls.empty());
}

TEST(SceneDraw, ReleaseGivesBackTexturesThenVertexBuffersOnce)
{
    DrawnScene drawn;
    drawn.scene.model.textures[1].texture->Release();
    drawn.scene.model.textures[1].texture = nullptr;  // an image that did not load
    drawn.device.calls.clear();
    drawn.scene.model.Release();
    drawn.scene.released = true;
    EXPECT_EQ(drawn.device.calls, (std::vector<std::string>{"Release(woodTex)", "Release(vb1)", "Release(vb2)",
                                                            "Release(vb3)", "Release(vb4)", "Release(vb5)"}));
    EXPECT_TRUE(drawn.device.AllReleased());
}

}  // namespace
