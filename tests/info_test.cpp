// The model summary of `3dsview --info [--json]`: exact output for small files,
// valid JSON and UTF-8 for any names, floats that read back to the same value.
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "app/Info.h"
#include "tests/support/Builder3ds.h"
#include "tests/support/DiagnosticsScope.h"
#include "tests/support/InfoOutput.h"
#include "tests/support/TestPaths.h"

using namespace b3ds;

namespace {

// A strict JSON checker: one value, nothing after it, strings of well-formed UTF-8.
class JsonChecker {
public:
    explicit JsonChecker(const std::string& text) : text_(text) {}

    bool Valid()
    {
        Space();
        if (!Value()) {
            return false;
        }
        Space();
        return at_ == text_.size();
    }

private:
    bool Value()
    {
        if (at_ >= text_.size()) {
            return false;
        }
        switch (text_[at_]) {
        case '{': return Object();
        case '[': return Array();
        case '"': return String();
        case 't': return Word("true");
        case 'f': return Word("false");
        case 'n': return Word("null");
        default: return Number();
        }
    }
    bool Object()
    {
        ++at_;
        Space();
        if (Peek('}')) return ++at_, true;
        for (;;) {
            Space();
            if (!String()) return false;
            Space();
            if (!Peek(':')) return false;
            ++at_;
            Space();
            if (!Value()) return false;
            Space();
            if (Peek('}')) return ++at_, true;
            if (!Peek(',')) return false;
            ++at_;
        }
    }
    bool Array()
    {
        ++at_;
        Space();
        if (Peek(']')) return ++at_, true;
        for (;;) {
            Space();
            if (!Value()) return false;
            Space();
            if (Peek(']')) return ++at_, true;
            if (!Peek(',')) return false;
            ++at_;
        }
    }
    bool String()
    {
        if (!Peek('"')) return false;
        ++at_;
        while (at_ < text_.size()) {
            const uint8_t c = uint8_t(text_[at_]);
            if (c == '"') return ++at_, true;
            if (c < 0x20) return false;
            if (c == '\\') {
                ++at_;
                if (at_ >= text_.size()) return false;
                const char e = text_[at_];
                if (e == 'u') {
                    for (int i = 1; i <= 4; ++i) {
                        if (at_ + i >= text_.size() || !std::isxdigit(uint8_t(text_[at_ + i]))) return false;
                    }
                    at_ += 5;
                } else if (std::string("\"\\/bfnrt").find(e) != std::string::npos) {
                    ++at_;
                } else {
                    return false;
                }
            } else if (c < 0x80) {
                ++at_;
            } else {
                const size_t length = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC2 ? 2 : 0;
                if (length == 0 || c > 0xF4 || at_ + length > text_.size()) return false;
                for (size_t k = 1; k < length; ++k) {
                    if ((uint8_t(text_[at_ + k]) & 0xC0) != 0x80) return false;
                }
                at_ += length;
            }
        }
        return false;
    }
    bool Number()
    {
        const size_t start = at_;
        if (Peek('-')) ++at_;
        if (Peek('0')) {
            ++at_;
        } else if (!Digits()) {
            return false;
        }
        if (Peek('.')) {
            ++at_;
            if (!Digits()) return false;
        }
        if (Peek('e') || Peek('E')) {
            ++at_;
            if (Peek('+') || Peek('-')) ++at_;
            if (!Digits()) return false;
        }
        return at_ > start;
    }
    bool Digits()
    {
        const size_t start = at_;
        while (at_ < text_.size() && std::isdigit(uint8_t(text_[at_]))) ++at_;
        return at_ > start;
    }
    bool Word(const char* word)
    {
        const std::string w(word);
        if (text_.compare(at_, w.size(), w) != 0) return false;
        at_ += w.size();
        return true;
    }
    bool Peek(char c) const { return at_ < text_.size() && text_[at_] == c; }
    void Space()
    {
        while (at_ < text_.size() && std::string(" \t\r\n").find(text_[at_]) != std::string::npos) ++at_;
    }

    const std::string& text_;
    size_t at_ = 0;
};

class Info : public ::testing::Test {
protected:
    DiagnosticsScope diagnostics_;
};

Bytes SmallScene()
{
    return Ck(0x4D4D,
              {Ck(0x3D3D,
                  {Ck(0xAFFF, {Ck(0xA000, {Str("Red")}), Ck(0xA020, {Ck(0x0011, {U8(255), U8(0), U8(0)})}),
                               Ck(0xA200, {Ck(0xA300, {Str("red.bmp")})})}),
                   Ck(0xAFFF, {Ck(0xA000, {Str("Blue")}), Ck(0xA020, {Ck(0x0011, {U8(0), U8(0), U8(255)})})}),
                   Ck(0x4000, {Str("Box"),
                               Ck(0x4100, {Ck(0x4110, {U16(2), F32(1), F32(2), F32(3), F32(-1), F32(0.5f), F32(0.25f)}),
                                           Ck(0x4120, {U16(2), U16(0), U16(1), U16(0), U16(0), U16(1), U16(0), U16(1),
                                                       U16(0), Ck(0x4130, {Str("Blue"), U16(1), U16(1)})}),
                                           Ck(0x4140, {U16(2), F32(0), F32(0), F32(1), F32(0.25f)})})}),
                   Ck(0x4000, {Str("Lamp"), Ck(0x4600, {F32(0), F32(0), F32(0)})})}),
               Ck(0xB000, {Ck(0xB008, {U32(0), U32(50)}),
                           Ck(0xB002, {Ck(0xB010, {Str("Box"), U16(0), U16(0), U16(0xFFFF)}),
                                       Ck(0xB020, {TrackHeader(1), KeyHeader(0), F32(1), F32(2), F32(3)}),
                                       Ck(0xB021, {TrackHeader(1), KeyHeader(0), F32(1), F32(0), F32(0), F32(1)}),
                                       Ck(0xB022, {TrackHeader(2), KeyHeader(0), F32(1), F32(1), F32(1), KeyHeader(10),
                                                   F32(2), F32(0.5f), F32(1)})})})});
}

// Later fields are added after these, never in between: each record is checked
// from its start up to its last field here.
TEST_F(Info, JsonOfASmallScene)
{
    const std::string path = WriteFile(SmallScene(), "info-small.3ds");
    const InfoOutput result = RunInfoOn(path, true);
    EXPECT_EQ(result.status, 0);
    EXPECT_TRUE(JsonChecker(result.out).Valid()) << result.out;
    const std::string expected[] = {
        "{\"file\": \"" + path + "\", \"endFrame\": 50,\n \"objects\": [\n",
        "  {\"name\": \"Box\", \"numVertices\": 2, \"numFaces\": 2, \"hasTexCoords\": true, \"numTexCoords\": 2, "
        "\"bounds\": {\"min\": [-1, 0.25, 0.5], \"max\": [1, 3, 2]}, \"faceMaterialCounts\": [[0, 1], [1, 1]]",
        "  {\"name\": \"Lamp\", \"numVertices\": 0, \"numFaces\": 0, \"hasTexCoords\": false, \"numTexCoords\": 0, "
        "\"bounds\": null, \"faceMaterialCounts\": []",
        " \"materials\": [\n",
        "  {\"name\": \"Red\", \"r\": 255, \"g\": 0, \"b\": 0, \"hasTexture\": true, \"textureFile\": \"red.bmp\"",
        "  {\"name\": \"Blue\", \"r\": 0, \"g\": 0, \"b\": 255, \"hasTexture\": false, \"textureFile\": \"\"",
        " \"nodes\": [\n",
        "  {\"name\": \"Box\", \"positionKeys\": [[0, 1, 3, 2]], \"rotationKeys\": [[0, -0.57000005, 0, 1, 0]], "
        "\"scaleKeys\": [[0, 1, 1, 1], [10, 2, 0.5, 1]]",
        " \"warnings\": [",
    };
    size_t at = 0;
    for (const std::string& piece : expected) {
        const size_t found = result.out.find(piece, at);
        ASSERT_NE(found, std::string::npos) << "missing, or out of order:\n" << piece << "\nin\n" << result.out;
        at = found + piece.size();
    }
    EXPECT_EQ(result.out.rfind("{\"file\": ", 0), 0u);
    EXPECT_EQ(result.out.substr(result.out.size() - 3), "]}\n");
}

TEST_F(Info, PlainSummaryOfASmallScene)
{
    const std::string path = WriteFile(SmallScene(), "info-small-plain.3ds");
    const InfoOutput result = RunInfoOn(path, false);
    EXPECT_EQ(result.status, 0);
    const std::string expected =
        path + ": 2 objects, 2 materials, 1 node, end frame 50\n"
               "object 0 'Box': 2 vertices, 2 faces, 2 texture coordinates, bounds (-1 0.25 0.5) to (1 3 2), "
               "faces by material 0:1 1:1\n"
               "object 1 'Lamp': 0 vertices, 0 faces, no texture coordinates\n"
               "material 0 'Red': colour 255 0 0, texture 'red.bmp'\n"
               "material 1 'Blue': colour 0 0 255, no texture\n"
               "node 0 'Box': 1 position key, 1 rotation key, 2 scale keys\n";
    EXPECT_EQ(result.out.substr(0, expected.size()), expected);
}

TEST_F(Info, MissingFileExitsWithOne)
{
    for (bool json : {false, true}) {
        const InfoOutput result = RunInfoOn("no-such-file.3ds", json);
        EXPECT_EQ(result.status, 1);
        EXPECT_EQ(result.out, "");
    }
}

TEST_F(Info, WarningsAreListed)
{
    const Bytes lying = Ck(0xAFFF, {CkWithLength(0xA000, 100, {Str("M")})});
    const std::string path = WriteFile(Ck(0x4D4D, {lying, lying}), "info-warnings.3ds");
    const InfoOutput json = RunInfoOn(path, true);
    EXPECT_EQ(json.status, 0);
    EXPECT_TRUE(JsonChecker(json.out).Valid()) << json.out;
    const std::string line =
        path + ": chunk 0xA000 at offset 12: declares 100 bytes, beyond its parent's end; it is read up to 8 (2 times)";
    EXPECT_NE(json.out.find(" \"warnings\": [\"" + line + "\"]}"), std::string::npos) << json.out;
    const InfoOutput plain = RunInfoOn(path, false);
    EXPECT_NE(plain.out.find("\nwarning: " + line + "\n"), std::string::npos) << plain.out;
}

TEST_F(Info, NamesBecomeValidJsonStrings)
{
    struct Case {
        std::string name;
        std::string json;
    };
    const Case cases[] = {
        {"plain", "\"plain\""},
        {"Caf\xE9", "\"Caf\xC3\xA9\""},        // Latin-1 e-acute
        {"\xFF\x80", "\"\xC3\xBF\xC2\x80\""},  // bytes that are not UTF-8 on their own
        {"\xC3\xA9", "\"\xC3\x83\xC2\xA9\""},  // names are 8-bit text even when they look like UTF-8
        {"say \"hi\"\\", "\"say \\\"hi\\\"\\\\\""},
        {"tab\tnew\nline\x01", "\"tab\\u0009new\\u000aline\\u0001\""},
    };
    for (const Case& c : cases) {
        const std::string path = WriteFile(MeshFile({Ck(0xAFFF, {Ck(0xA000, {Str(c.name)})})}), "info-name.3ds");
        const InfoOutput result = RunInfoOn(path, true);
        EXPECT_TRUE(JsonChecker(result.out).Valid()) << result.out;
        EXPECT_NE(result.out.find("{\"name\": " + c.json + ", \"r\""), std::string::npos) << result.out;
    }
}

TEST_F(Info, FloatsReadBackToTheSameValue)
{
    const float values[] = {0.1f,  1.0f / 3.0f, 1e-45f,      1.17549435e-38f, 3.40282347e38f,
                            -0.0f, 16777217.0f, 123456.789f, -2.5e-7f};
    for (float value : values) {
        const std::string path = WriteFile(
            MeshFile({Ck(0x4000, {Str("V"), Ck(0x4100, {Ck(0x4110, {U16(1), F32(value), F32(0), F32(0)})})})}),
            "info-float.3ds");
        const InfoOutput result = RunInfoOn(path, true);
        ASSERT_TRUE(JsonChecker(result.out).Valid()) << result.out;
        const std::string key = "\"min\": [";
        const size_t at = result.out.find(key);
        ASSERT_NE(at, std::string::npos) << result.out;
        const float read = std::strtof(result.out.c_str() + at + key.size(), nullptr);
        EXPECT_EQ(std::bit_cast<uint32_t>(read), std::bit_cast<uint32_t>(value)) << value << " in " << result.out;
    }
}

TEST_F(Info, NonFiniteFloatsAreNull)
{
    const float inf = std::numeric_limits<float>::infinity();
    const std::string path = WriteFile(
        KeyframerFile(
            {Ck(0xB002, {Ck(0xB020, {TrackHeader(1), KeyHeader(0), F32(std::nanf("")), F32(inf), F32(-inf)})})}),
        "info-nan.3ds");
    const InfoOutput result = RunInfoOn(path, true);
    EXPECT_TRUE(JsonChecker(result.out).Valid()) << result.out;
    EXPECT_NE(result.out.find("\"positionKeys\": [[0, null, null, null]]"), std::string::npos) << result.out;
}

TEST_F(Info, RealFilesGiveValidJson)
{
    if (!CorpusPresent()) {
        GTEST_SKIP() << "no corpus folder beside the project";
    }
    for (const char* file :
         {"glscene/Examples/AdvDemos/Archipelago/Data/boat.3ds", "assimp/test/models/3DS/test1.3ds"}) {
        const InfoOutput result = RunInfoOn(CorpusPath(file), true);
        EXPECT_EQ(result.status, 0) << file;
        EXPECT_TRUE(JsonChecker(result.out).Valid()) << file;
    }
}

// A file that is no 3DS model (empty, or one whose first chunk is not 0x4D4D) has
// no summary: status 1, nothing on standard output, its one line on standard error.
TEST_F(Info, FilesThatAreNoModelFail)
{
    const struct {
        std::string path;
        const char* linePart;
    } cases[] = {
        {WriteFile(Bytes{}, "info-empty.3ds"), "the file is empty"},
        {WriteFile(Ck(0x3D3D, {Ck(0xAFFF, {Ck(0xA000, {Str("M")})})}), "info-no-main.3ds"),
         "it does not look like a 3DS file"},
        {WriteFile(Bytes{'h', 'e', 'l', 'l', 'o', '\n'}, "info-text.3ds"), "it does not look like a 3DS file"},
    };
    for (const auto& c : cases) {
        for (const bool json : {false, true}) {
            SCOPED_TRACE(c.path + (json ? " json" : ""));
            ::testing::internal::CaptureStderr();
            const InfoOutput result = RunInfoOn(c.path, json);
            const std::string err = ::testing::internal::GetCapturedStderr();
            EXPECT_EQ(result.status, 1);
            EXPECT_EQ(result.out, "");
            EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
            EXPECT_NE(err.find(c.linePart), std::string::npos) << err;
        }
    }
}

}  // namespace

// --face-budget: --info --authored counts the drawings the modelled view would
// draw; they are kept in pose order up to the first that would pass the budget
// (the demo's first is the ring's 768 faces).
TEST_F(Info, AuthoredPoseCountsWithinTheFaceBudget)
{
    const std::pair<int64_t, const char*> cases[] = {
        {DEFAULT_FACE_BUDGET, "posed at frame 0: 2078 faces"},
        {2078, "posed at frame 0: 2078 faces"},
        {768, "posed at frame 0: 768 faces"},
        {767, "posed at frame 0: 0 faces"},
    };
    for (const auto& [budget, posed] : cases) {
        teststream::MemoryOutput out;
        InfoOptions options;
        options.modelPath = SourcePath("assets/demo.3ds");
        options.authored = true;
        options.faceBudget = budget;
        ASSERT_EQ(RunInfo(options, out.get()), 0);
        EXPECT_NE(out.Text().find(posed), std::string::npos) << budget << "\n" << out.Text();
    }
}

// A texture found only under another image extension is reported where the scene
// reads it from; the paths tried stay those of its own name.
TEST_F(Info, TextureUnderAnotherExtensionIsReportedWhereItIsRead)
{
    const Bytes scene =
        Ck(0x4D4D,
           {Ck(0x3D3D, {Ck(0xAFFF, {Ck(0xA000, {Str("M")}), Ck(0xA200, {Ck(0xA300, {Str("info-other-ext.bmp")})})})})});
    const std::string path = WriteFile(scene, "info-other-ext.3ds");
    const std::string found = WriteFile(Bytes{1, 2, 3}, "info-other-ext.png");
    const InfoOutput json = RunInfoOn(path, true);
    EXPECT_NE(json.out.find("\"texturePath\": \"" + found + "\""), std::string::npos) << json.out;
    const InfoOutput plain = RunInfoOn(path, false);
    EXPECT_NE(plain.out.find("read from '" + found + "'"), std::string::npos) << plain.out;
    std::filesystem::remove(found);
    const InfoOutput missing = RunInfoOn(path, false);
    EXPECT_NE(missing.out.find("not found (tried"), std::string::npos) << missing.out;
    EXPECT_EQ(missing.out.find("info-other-ext.png"), std::string::npos) << missing.out;
}
