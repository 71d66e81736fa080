// Textures as users keep them: found beside the model in any letter case, reported
// once with the paths tried when missing, and named by --info; and the summary's one
// warning about what the viewer does not show.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "app/Info.h"
#include "scene/RenderObject.h"
#include "tests/support/DiagnosticsScope.h"
#include "tests/support/InfoOutput.h"
#include "tests/support/RecordingDevice.h"
#include "tests/support/SceneFiles.h"

using namespace b3ds;
using namespace scenefiles;
namespace fs = std::filesystem;

namespace {

// One triangle object "Tri" whose face uses material "M" naming texture.
Bytes TexturedModel(const std::string& texture, std::initializer_list<Bytes> extra = {})
{
    const Bytes object = Ck(
        0x4000,
        {Str("Tri"),
         Ck(0x4100, {Ck(0x4110, {U16(3), F32(0), F32(0), F32(0), F32(1), F32(0), F32(0), F32(0), F32(1), F32(0)}),
                     Ck(0x4120, {U16(1), U16(0), U16(1), U16(2), U16(7), Ck(0x4130, {Str("M"), U16(1), U16(0)})})})});
    return Ck(0x4D4D, {Ck(0x3D3D, {MaterialBlock("M", 10, 20, 30, texture), object}), Cat(extra)});
}

class TextureLookup : public ::testing::Test {
protected:
    void SetUp() override
    {
        fs::create_directories("models/Maps");
        fs::create_directories("other");
    }

    DiagnosticsScope diagnostics_;
    InTestFolder folder_;
    RecordingDevice device_;
    IDirect3DDevice8* devicePointer_ = &device_;
};

TEST_F(TextureLookup, ANameOfAnOldToolIsFoundBesideTheModelAndKeptAsGiven)
{
    Write("models/Maps/brick.bmp", Bitmap(3, 2, std::vector<uint32_t>(6, 0x804020)));
    Write("models/m.3ds", TexturedModel("MAPS\\BRICK.BMP"));
    Model3DS model;
    ASSERT_TRUE(model.Create(&devicePointer_, "models/m.3ds"));
    EXPECT_TRUE(diagnostics_.Empty());
    ASSERT_EQ(model.numTextures, 1);
    EXPECT_STREQ(model.textures[0].fileName, "MAPS\\BRICK.BMP");
    ASSERT_NE(model.textures[0].texture, nullptr);
    EXPECT_EQ(device_.FindTexture("tex1")->width, 3u);
    model.Release();

    EXPECT_NE(InfoText("models/m.3ds", false).find("texture of material 0 'M': read from 'models/Maps/brick.bmp'\n"),
              std::string::npos);
    EXPECT_NE(InfoText("models/m.3ds", true)
                  .find("\"textureFile\": \"MAPS\\\\BRICK.BMP\", \"texturePath\": "
                        "\"models/Maps/brick.bmp\", \"texturePathsTried\": []}"),
              std::string::npos);
}

TEST_F(TextureLookup, AMissingTextureGivesOneLineWithThePathsTriedAndItsColourIsDrawn)
{
    Write("models/m.3ds", TexturedModel("Maps/none.png"));
    Model3DS model;
    ASSERT_TRUE(model.Create(&devicePointer_, "models/m.3ds"));
    const std::string line =
        "texture 'Maps/none.png' not found (tried 'Maps/none.png', 'models/Maps/none.png'); its material is drawn "
        "with its colour";
    EXPECT_EQ(diagnostics_.Lines(), std::vector<std::string>{line});
    ASSERT_EQ(model.numTextures, 1);
    EXPECT_EQ(model.textures[0].texture, nullptr);
    EXPECT_EQ(device_.CallsStartingWith("CreateTexture"), std::vector<std::string>{});
    // The batch is textured but drawn with no texture bound, in the material's colour.
    ASSERT_EQ(model.renderObjects[0].numBatches, 1);
    EXPECT_EQ(device_.VertexBuffer(1)->Vertices()[0].diffuse, 0xFF0A141Eu);
    device_.calls.clear();
    model.Render();
    EXPECT_EQ(device_.CallsStartingWith("SetTexture"), std::vector<std::string>{"SetTexture(0, null)"});
    model.Release();
    diagnostics_.Clear();

    EXPECT_NE(InfoText("models/m.3ds", false)
                  .find("texture of material 0 'M': not found (tried 'Maps/none.png', 'models/Maps/none.png')\n"),
              std::string::npos);
    EXPECT_NE(InfoText("models/m.3ds", true)
                  .find("\"texturePath\": null, \"texturePathsTried\": [\"Maps/none.png\", \"models/Maps/none.png\"]}"),
              std::string::npos);
}

// A texture kept under another extension than its name's is read, with one line;
// one found as named is never replaced.
TEST_F(TextureLookup, ATextureUnderAnotherExtensionIsReadWhereItsOwnIsMissing)
{
    struct Case {
        const char* name;
        std::vector<const char*> files;
        uint32_t width;  // of the texture made, 0 for none
        bool line;
    };
    const std::vector<Case> cases{
        {"NOISE.JPG", {"models/noise.bmp"}, 3, true},
        {"Maps/wall.png", {"models/Maps/WALL.BMP"}, 3, true},
        {"brick.bmp", {"models/brick.bmp", "models/brick.png"}, 3, false},
        {"none.png", {}, 0, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        for (const char* file : c.files) Write(file, Bitmap(3, 2, std::vector<uint32_t>(6, 0x804020)));
        Write("models/m.3ds", TexturedModel(c.name));
        Model3DS model;
        ASSERT_TRUE(model.Create(&devicePointer_, "models/m.3ds"));
        ASSERT_EQ(model.numTextures, 1);
        EXPECT_EQ(model.textures[0].texture != nullptr, c.width != 0);
        size_t lines = 0;
        for (const std::string& line : diagnostics_.Lines())
            lines += line.find("not found under its own extension; '" + std::string(c.files.empty() ? "" : c.files[0]) +
                               "' is read in its place") != std::string::npos;
        EXPECT_EQ(lines, c.line ? 1u : 0u);
        model.Release();
        diagnostics_.Clear();
        for (const char* file : c.files) fs::remove(file);
    }
}

// Nothing outside the two folders is opened: a name leading out of both, or an
// absolute one, is looked up by its base name beside the model, with one line.
TEST_F(TextureLookup, NothingOutsideTheTwoFoldersIsOpened)
{
    Write("other/up.bmp", Bitmap(1, 1, {0}));
    Write("elsewhere.bmp", Bitmap(1, 1, {0}));
    Write("models/brick.bmp", Bitmap(1, 1, {0}));
    const std::string outside = "names a file outside the model's folder and the current directory";
    struct Case {
        const char* name;
        bool loaded;
        std::vector<std::string> lineParts;  // one per line, in order
    };
    const Case cases[] = {
        {"up.bmp", false, {"'up.bmp' not found"}},  // a folder beside the model's is not searched
        {"UP.BMP", false, {"'UP.BMP' not found"}},
        {"../other/up.bmp", true, {}},  // from the model's folder into the current directory
        {"/elsewhere.bmp", false, {outside, "not found (tried 'models/elsewhere.bmp')"}},
        {"C:\\elsewhere.bmp", false, {outside, "not found (tried 'models/elsewhere.bmp')"}},
        {"C:\\MAPS\\BRICK.BMP", true, {outside}},
        {"../../../etc/passwd", false, {outside, "not found (tried 'models/passwd')"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Write("models/m.3ds", TexturedModel(c.name));
        Model3DS model;
        ASSERT_TRUE(model.Create(&devicePointer_, "models/m.3ds"));
        EXPECT_EQ(model.textures[0].texture != nullptr, c.loaded);
        const std::vector<std::string> lines = diagnostics_.Lines();
        ASSERT_EQ(lines.size(), c.lineParts.size());
        for (size_t i = 0; i < lines.size(); ++i)
            EXPECT_NE(lines[i].find(c.lineParts[i]), std::string::npos) << lines[i];
        model.Release();
        diagnostics_.Clear();
    }
}

TEST_F(TextureLookup, TheSummaryWarnsOnceAboutWhatTheViewerDoesNotShow)
{
    const Bytes camera = Ck(0x4000, {Str("Cam"), Ck(0x4700, {Repeat(F32(0), 8)})});
    const Bytes light = Ck(0x4000, {Str("Lamp"), Ck(0x4600, {Repeat(F32(0), 3)})});
    const Bytes smoothing = Ck(0x4000, {Str("Soft"), Ck(0x4100, {Ck(0x4150, {U32(1)})})});
    auto node = [](const char* name, uint16_t parent) {
        return Ck(0xB002, {Ck(0xB010, {Str(name), U16(0), U16(0), U16(parent)})});
    };
    struct Case {
        const char* what;
        Bytes file;
        const char* warning;  // "" for none
    };
    const Case cases[] = {
        {"nothing unshown",
         Ck(0x4D4D, {Ck(0x3D3D, {Ck(0x4000, {Str("Plain"), Ck(0x4100, {})})}), Ck(0xB000, {node("Plain", 0xFFFF)})}),
         ""},
        {"all four",
         Ck(0x4D4D, {Ck(0x3D3D, {camera, light, smoothing, camera}),
                     Ck(0xB000, {node("Soft", 0xFFFF), node("Tri", 0), node("Tri", 0)})}),
         "warning: the file has cameras, lights, a node hierarchy (each object is posed by its own node alone) and "
         "smoothing groups (faces are drawn flat), which the viewer does not show\n"},
        {"a light only", Ck(0x4D4D, {Ck(0x3D3D, {light})}),
         "warning: the file has lights, which the viewer does not show\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Write("unshown.3ds", c.file);
        const std::string text = InfoText("unshown.3ds", false);
        const size_t at = text.find("warning: the file has");
        if (*c.warning == '\0') {
            EXPECT_EQ(at, std::string::npos) << text;
            continue;
        }
        ASSERT_NE(at, std::string::npos) << text;
        EXPECT_EQ(text.substr(at), c.warning);
        const std::string json = InfoText("unshown.3ds", true);
        std::string quoted = std::string(c.warning).substr(9);
        quoted.pop_back();
        EXPECT_NE(json.find("\"warnings\": [\"" + quoted + "\"]"), std::string::npos) << json;
    }
}

}  // namespace
