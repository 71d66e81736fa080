// The scene's part of `3dsview --info --json`: each object's batches and the
// texture table, as Model3DS::Create builds them on a software device.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "app/Info.h"
#include "tests/support/DiagnosticsScope.h"
#include "tests/support/InfoOutput.h"
#include "tests/support/SceneFiles.h"

namespace {

using namespace b3ds;
using namespace scenefiles;

TEST(SceneInfo, JsonListsBatchesPerObjectAndTheTextureTable)
{
    DiagnosticsScope diagnostics;
    InTestFolder folder;
    Write("skin.bmp", Bitmap(2, 3, {1, 2, 3, 4, 5, 6}));
    // Faces: plain, skin, other, skin; an object without faces.
    const Bytes faces =
        Cat({U16(4), Repeat(Cat({U16(0), U16(1), U16(2), U16(0)}), 4), Ck(0x4130, {Str("plain"), U16(1), U16(0)}),
             Ck(0x4130, {Str("skin"), U16(2), U16(1), U16(3)}), Ck(0x4130, {Str("other"), U16(1), U16(2)})});
    const Bytes vertices = Cat({U16(3), Repeat(F32(0), 9)});
    Write("model.3ds", MeshFile({MaterialBlock("plain", 1, 2, 3), MaterialBlock("skin", 4, 5, 6, "skin.bmp"),
                                 MaterialBlock("other", 7, 8, 9, "gone.bmp"),
                                 Ck(0x4000, {Str("box"), Ck(0x4100, {Ck(0x4110, {vertices}), Ck(0x4120, {faces})})}),
                                 Ck(0x4000, {Str("empty")})}));
    const std::string json = InfoText("model.3ds", true);
    EXPECT_NE(json.find("\"faceMaterialCounts\": [[0, 1], [1, 2], [2, 1]], \"batches\": ["
                        "{\"textured\": false, \"textureIndex\": 0, \"vertexCount\": 3}, "
                        "{\"textured\": true, \"textureIndex\": 0, \"vertexCount\": 6}, "
                        "{\"textured\": true, \"textureIndex\": 1, \"vertexCount\": 3}]}"),
              std::string::npos)
        << json;
    EXPECT_NE(json.find("\"faceMaterialCounts\": [], \"batches\": []}"), std::string::npos) << json;
    EXPECT_NE(json.find("\"textures\": [\n"
                        "  {\"fileName\": \"skin.bmp\", \"loaded\": true, \"width\": 2, \"height\": 3},\n"
                        "  {\"fileName\": \"gone.bmp\", \"loaded\": false, \"width\": 0, \"height\": 0}],\n"
                        " \"warnings\": ["),
              std::string::npos)
        << json;
    EXPECT_NE(json.find("gone.bmp"), json.rfind("gone.bmp")) << "the failed load is among the warnings";
}

TEST(SceneInfo, ModelWithoutMaterialsHasAnEmptyTable)
{
    DiagnosticsScope diagnostics;
    InTestFolder folder;
    Write("model.3ds",
          MeshFile({Ck(0x4000, {Str("tri"), Ck(0x4100, {Ck(0x4110, {U16(3), Repeat(F32(1), 9)}),
                                                        Ck(0x4120, {U16(1), U16(0), U16(1), U16(2), U16(0)})})})}));
    const std::string json = InfoText("model.3ds", true);
    EXPECT_NE(json.find("\"batches\": [{\"textured\": false, \"textureIndex\": 0, \"vertexCount\": 3}]"),
              std::string::npos)
        << json;
    EXPECT_NE(json.find("\"textures\": [],"), std::string::npos) << json;
}

}  // namespace
