// What textures a scene may cost: one texture per file however many materials name
// it, all texels within the texture memory (the textures beyond it left out with
// one line), missing textures named five at a time, and --info reading headers
// only.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "scene/RenderObject.h"
#include "tests/support/DiagnosticsScope.h"
#include "tests/support/InfoOutput.h"
#include "tests/support/RecordingDevice.h"
#include "tests/support/SceneFiles.h"

using namespace b3ds;
using namespace scenefiles;

namespace {

// One triangle object over materials M0, M1, ... each naming its texture, in order.
Bytes ModelNaming(const std::vector<std::string>& textures)
{
    std::vector<Bytes> blocks;
    for (size_t i = 0; i < textures.size(); ++i) {
        blocks.push_back(MaterialBlock("M" + std::to_string(i), 10, 20, 30, textures[i]));
    }
    const Bytes object = Ck(
        0x4000,
        {Str("Tri"),
         Ck(0x4100, {Ck(0x4110, {U16(3), F32(0), F32(0), F32(0), F32(1), F32(0), F32(0), F32(0), F32(1), F32(0)}),
                     Ck(0x4120, {U16(1), U16(0), U16(1), U16(2), U16(7), Ck(0x4130, {Str("M0"), U16(1), U16(0)})})})});
    blocks.push_back(object);
    return Ck(0x4D4D, {Ck(0x3D3D, {Join(blocks)})});
}

Bytes Square(uint32_t side) { return Bitmap(side, side, std::vector<uint32_t>(size_t(side) * side, 0x336699)); }

class TextureBudget : public ::testing::Test {
protected:
    void SetUp() override
    {
        Write("a.bmp", Square(16));  // 1 KiB of texels
        Write("b.bmp", Square(32));  // 4 KiB
        Write("c.bmp", Square(64));  // 16 KiB
    }

    DiagnosticsScope diagnostics_;
    InTestFolder folder_;
    RecordingDevice device_;
    IDirect3DDevice8* devicePointer_ = &device_;
};

TEST_F(TextureBudget, TexturesBeyondTheTextureMemoryAreLeftOutWithOneLine)
{
    // "a.bmp" twice and "./a.bmp": one file, one texture, its texels counted once.
    Write("m.3ds", ModelNaming({"a.bmp", "b.bmp", "a.bmp", "c.bmp", "./a.bmp"}));
    struct Case {
        uint64_t budget;
        std::vector<bool> loaded;  // per table entry
        int textures;              // made on the device
        const char* line;          // "" for none
    };
    const Case cases[] = {
        {uint64_t(512) << 20, {true, true, true, true, true}, 3, ""},
        {21 * 1024, {true, true, true, true, true}, 3, ""},
        {20 * 1024, {true, true, true, false, true}, 2, "texture 'c.bmp' (1 MB) not loaded"},
        {4 * 1024, {true, false, true, false, true}, 1, "texture 'b.bmp' (1 MB) and 1 more textures not loaded"},
        {0, {false, false, false, false, false}, 0, "texture 'a.bmp' (1 MB) and 2 more textures not loaded"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.budget);
        device_.calls.clear();
        Model3DS model;
        model.textureMemory = c.budget;
        ASSERT_TRUE(model.Create(&devicePointer_, "m.3ds"));
        ASSERT_EQ(model.numTextures, 5);
        for (int t = 0; t < 5; ++t) EXPECT_EQ(model.textures[t].texture != nullptr, c.loaded[t]) << t;
        EXPECT_EQ(int(device_.CallsStartingWith("CreateTexture").size()), c.textures);
        const std::vector<std::string> lines = diagnostics_.Take();
        if (*c.line == '\0') {
            EXPECT_TRUE(lines.empty()) << lines.front();
        } else {
            ASSERT_EQ(lines.size(), 1u);
            EXPECT_EQ(lines[0].rfind(c.line, 0), 0u) << lines[0];
            EXPECT_NE(lines[0].find("(--texture-memory MB)"), std::string::npos) << lines[0];
        }
        model.Release();
    }
    EXPECT_TRUE(device_.AllReleased());
}

TEST_F(TextureBudget, MissingTexturesAreNamedFiveAtATimeAndTheRestCounted)
{
    std::vector<std::string> names;
    for (int i = 0; i < 12; ++i) names.push_back("missing" + std::to_string(i) + ".png");
    names.push_back("missing0.png");  // named again: its own line counts it
    Write("m.3ds", ModelNaming(names));
    Model3DS model;
    ASSERT_TRUE(model.Create(&devicePointer_, "m.3ds"));
    const std::vector<std::string> lines = diagnostics_.Take();
    ASSERT_EQ(lines.size(), 6u);
    EXPECT_EQ(lines[0], "texture 'missing0.png' not found (tried 'missing0.png'); its material is drawn with its "
                        "colour (2 times)");
    for (int i = 1; i < 5; ++i) EXPECT_EQ(lines[i].rfind("texture 'missing" + std::to_string(i) + ".png'", 0), 0u);
    EXPECT_EQ(lines[5], "and 7 more textures not found");
    model.Release();
}

// A PNG whose header is sound and whose data is not.
Bytes PngWithDamagedData()
{
    auto crc = [](const Bytes& bytes) {
        uint32_t c = 0xFFFFFFFFu;
        for (uint8_t b : bytes) {
            c ^= b;
            for (int k = 0; k < 8; ++k) c = (c >> 1) ^ (0xEDB88320u & (0u - (c & 1)));
        }
        return c ^ 0xFFFFFFFFu;
    };
    auto big = [](uint32_t v) { return Bytes{uint8_t(v >> 24), uint8_t(v >> 16), uint8_t(v >> 8), uint8_t(v)}; };
    auto chunk = [&](const char* type, const Bytes& body) {
        const Bytes typed = Cat({Text(type), body});
        return Cat({big(uint32_t(body.size())), typed, big(crc(typed))});
    };
    const Bytes header = Cat({big(8), big(8), U8(8), U8(2), U8(0), U8(0), U8(0)});
    return Cat(
        {Text("\x89PNG\r\n\x1a\n"), chunk("IHDR", header), chunk("IDAT", Repeat(U8(0x5A), 40)), chunk("IEND", {})});
}

// The summary reads each texture's header and decodes none: a file damaged past its
// header shows with its size, and the program itself finds the damage.
TEST_F(TextureBudget, TheSummaryReadsHeadersOnly)
{
    Write("bad.png", PngWithDamagedData());
    Write("m.3ds", ModelNaming({"bad.png", "a.bmp"}));
    const std::string json = InfoText("m.3ds", true);
    EXPECT_NE(json.find("{\"fileName\": \"bad.png\", \"loaded\": true, \"width\": 8, \"height\": 8}"),
              std::string::npos)
        << json;
    EXPECT_NE(json.find("\"warnings\": []"), std::string::npos) << json;
    diagnostics_.Clear();

    Model3DS model;
    ASSERT_TRUE(model.Create(&devicePointer_, "m.3ds"));
    EXPECT_EQ(model.textures[0].texture, nullptr);
    const std::vector<std::string> lines = diagnostics_.Take();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].rfind("cannot load texture 'bad.png': damaged PNG data", 0), 0u) << lines[0];
    model.Release();
}

}  // namespace
