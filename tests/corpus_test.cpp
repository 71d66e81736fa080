// Every real 3DS file of the shared corpus through the whole program, headless: it
// loads and renders with no diagnostic but those its missing textures earn, the two
// broken files give one clear line each, textures found on disk are drawn, and
// --fit frames every model. Skipped when the corpus is not beside the project.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <new>
#include <sstream>
#include <string>
#include <vector>

#include "anim/Animation.h"
#include "anim/Fit.h"
#include "app/App.h"
#include "base/Diagnostics.h"
#include "base/Picture.h"
#include "scene/RenderObject.h"
#include "scene/TexturePath.h"
#include "tests/support/DiagnosticsScope.h"
#include "tests/support/TestPaths.h"
#include "win32/Window.h"

namespace fs = std::filesystem;

namespace {

// The corpus's textures that are not there (or not under the name the model gives),
// by model file name.
const std::vector<std::pair<std::string, std::vector<std::string>>> MISSING_TEXTURES = {
    {"UVTransform_Cube.3DS", {"UVTRANSF.PNG"}},
    {"UVTransform_Normal.3DS", {"UVTRANSF.PNG"}},
    {"UVTransform_OffsetUV0.5-mirrorUV.3DS", {"UVTRANSF.PNG"}},
    {"UVTransform_ScaleUV2x_Rotate45.3DS", {"UVTRANSF.PNG"}},
    {"cubes_with_alpha.3DS", {"BERETTA_.JPG"}},
    {"Head256.3ds", {"Head256.tga"}},  // in a sibling folder, which is not searched
    {"ngdchair.3ds", {"CARPTGRY.JPG"}},
    {"plane.3ds", {"water05t.jpg"}},
};

// The two files that are not 3DS models, and a word their one line must hold.
const std::vector<std::pair<std::string, std::string>> BROKEN = {
    {"empty.3ds", "empty"},
    {"wrong.3ds", "does not look like a 3DS file"},
};

std::vector<std::string> CorpusModels()
{
    std::vector<std::string> models;
    std::error_code ec;
    for (fs::recursive_directory_iterator it(CORPUS_DIR, ec), end; !ec && it != end; it.increment(ec)) {
        std::string extension = it->path().extension().string();
        std::transform(extension.begin(), extension.end(), extension.begin(), ::tolower);
        if (it->is_regular_file() && extension == ".3ds") {
            models.push_back(fs::relative(it->path(), CORPUS_DIR).string());
        }
    }
    std::sort(models.begin(), models.end());
    return models;
}

std::vector<std::string> Lines(const std::string& text)
{
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        if (!line.empty()) lines.push_back(line);
    }
    return lines;
}

template <typename List> auto Find(const List& list, const std::string& key) -> decltype(&list.front().second)
{
    for (const auto& entry : list) {
        if (entry.first == key) return &entry.second;
    }
    return nullptr;
}

struct ProgramRun {
    int status = -1;
    std::vector<std::string> errors;  // standard error, line by line
    bool framed = false;              // a frame was presented
    // Box of the pixels that differ from the clear colour, in the last frame.
    uint32_t width = 0, height = 0;
    uint32_t left = 0, top = 0, right = 0, bottom = 0;
    bool drawn = false;
};

// The program as main runs it headless: WinMain on the software device, two frames.
ProgramRun RunProgram(const std::string& model, bool fit, bool authored = false)
{
    g_scene.~Model3DS();
    new (&g_scene) Model3DS();
    g_keyIndex = 0;
    g_keyFraction = 0.0f;
    g_lastStepTime = 0.0f;
    DiagnosticsScope diagnostics;
    WindowSettings settings;
    settings.headlessWidth = 96;
    settings.headlessHeight = 96;
    settings.closeAfterFrames = 2;
    ProgramRun run;
    if (!WindowInitialise(settings)) return run;
    g_program.modelPath = model;
    g_program.closeOnLoadFailure = true;
    g_program.fit = fit;
    g_program.startView = authored ? ViewKind::Authored : ViewKind::Classic;
    ::testing::internal::CaptureStderr();
    char commandLine[] = "";
    run.status = WinMain(GetModuleHandleA(nullptr), nullptr, commandLine, SW_SHOWNORMAL);
    PrintDiagnostics(PROGRAM_NAME);
    run.errors = Lines(::testing::internal::GetCapturedStderr());
    const PictureView frame = WindowLastPresentedFrame();
    run.framed = frame.bits != nullptr;
    if (run.framed) {
        run.width = frame.width;
        run.height = frame.height;
        const uint32_t clear = PicturePixel(frame, 0, 0);
        run.left = frame.width;
        run.top = frame.height;
        for (uint32_t y = 0; y < frame.height; ++y) {
            for (uint32_t x = 0; x < frame.width; ++x) {
                if (PicturePixel(frame, x, y) == clear) continue;
                run.drawn = true;
                run.left = std::min(run.left, x);
                run.top = std::min(run.top, y);
                run.right = std::max(run.right, x + 1);
                run.bottom = std::max(run.bottom, y + 1);
            }
        }
    }
    WindowShutdown();
    g_program.fit = false;
    g_program.startView = ViewKind::Classic;
    g_program.closeOnLoadFailure = false;
    g_program.modelPath = "demo.3ds";
    g_scene.~Model3DS();
    new (&g_scene) Model3DS();
    return run;
}

class Corpus : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!CorpusPresent()) GTEST_SKIP() << "no corpus at " << CORPUS_DIR;
        previous_ = fs::current_path();
        // Texture names are tried from the current directory first: the corpus's own.
        fs::current_path(CORPUS_DIR);
    }
    void TearDown() override
    {
        if (!previous_.empty()) fs::current_path(previous_);
    }

    fs::path previous_;
};

TEST_F(Corpus, EveryFileRendersWithNoDiagnosticButItsMissingTexturesAndTheBrokenOnesGiveOneLine)
{
    const std::vector<std::string> models = CorpusModels();
    ASSERT_FALSE(models.empty());
    for (const std::string& model : models) {
        SCOPED_TRACE(model);
        const std::string name = fs::path(model).filename().string();
        const ProgramRun run = RunProgram(model, false);
        if (const std::string* word = Find(BROKEN, name)) {
            // No 3DS model: the window closes before its first frame, and the one line says why.
            EXPECT_EQ(run.status, 0);
            EXPECT_FALSE(run.framed);
            ASSERT_EQ(run.errors.size(), 1u);
            EXPECT_NE(run.errors[0].find(model), std::string::npos) << run.errors[0];
            EXPECT_NE(run.errors[0].find(*word), std::string::npos) << run.errors[0];
            continue;
        }
        EXPECT_EQ(run.status, 0);
        EXPECT_TRUE(run.framed);
        std::vector<std::string> expected;
        if (const auto* missing = Find(MISSING_TEXTURES, name)) {
            for (const std::string& texture : *missing) {
                const std::string folder = fs::path(model).parent_path().string();
                expected.push_back("3dsview: texture '" + texture + "' not found (tried '" + texture + "', '" + folder +
                                   "/" + texture + "'); its material is drawn with its colour");
            }
        }
        EXPECT_EQ(run.errors, expected);
    }
}

TEST_F(Corpus, WithFitEveryModelFillsMuchOfThePicture)
{
    for (const std::string& model : CorpusModels()) {
        const std::string name = fs::path(model).filename().string();
        if (Find(BROKEN, name) != nullptr) continue;
        SCOPED_TRACE(model);
        const ProgramRun run = RunProgram(model, true);
        ASSERT_TRUE(run.framed);
        EXPECT_TRUE(run.drawn);
        // The model spans a good part of the picture one way (its box fills the view; a
        // model seen end on fills less of it), and stays off its edges.
        const uint32_t across = std::max(run.right - run.left, run.bottom - run.top);
        EXPECT_GE(across * 4, run.width) << run.left << " " << run.top << " " << run.right << " " << run.bottom;
        EXPECT_GT(run.left, 0u);
        EXPECT_GT(run.top, 0u);
        EXPECT_LT(run.right, run.width);
        EXPECT_LT(run.bottom, run.height);
    }
}

TEST_F(Corpus, WithAuthoredFitEveryModelIsDrawnInsideThePictureWithNoFurtherDiagnostic)
{
    for (const std::string& model : CorpusModels()) {
        const std::string name = fs::path(model).filename().string();
        if (Find(BROKEN, name) != nullptr) continue;
        SCOPED_TRACE(model);
        const ProgramRun run = RunProgram(model, true, true);
        EXPECT_EQ(run.status, 0);
        ASSERT_TRUE(run.framed);
        EXPECT_TRUE(run.drawn);
        EXPECT_GT(run.left, 0u);
        EXPECT_GT(run.top, 0u);
        EXPECT_LT(run.right, run.width);
        EXPECT_LT(run.bottom, run.height);
        EXPECT_EQ(run.errors.size(),
                  Find(MISSING_TEXTURES, name) != nullptr ? Find(MISSING_TEXTURES, name)->size() : 0u)
            << (run.errors.empty() ? "" : run.errors[0]);
    }
}

// Texture names resolved as users expect: every textured material whose image is on
// disk (in the model's folder, in any letter case) has its texture loaded, and every
// object's textured batches point at a loaded entry.
TEST_F(Corpus, TexturesOnDiskAreLoadedAndBound)
{
    for (const std::string& model : CorpusModels()) {
        if (Find(BROKEN, fs::path(model).filename().string()) != nullptr) continue;
        SCOPED_TRACE(model);
        DiagnosticsScope diagnostics;
        Model3DS scene;
        IDirect3DDevice8* device = nullptr;
        ASSERT_EQ(CreateOffscreenDevice(16, 16, D3DFMT_X8R8G8B8, &device), D3D_OK);
        EXPECT_TRUE(scene.Create(&device, model.c_str()));
        for (int32_t t = 0; t < scene.numTextures; ++t) {
            const std::string found = ResolveTexturePath(scene.textures[t].fileName, model, nullptr);
            EXPECT_EQ(scene.textures[t].texture != nullptr, !found.empty()) << scene.textures[t].fileName;
        }
        for (int32_t i = 0; i < scene.numRenderObjects; ++i) {
            const RenderObject& object = scene.renderObjects[i];
            for (int32_t b = 0; b < object.numBatches; ++b) {
                if (!object.textured[b]) continue;
                ASSERT_GE(object.textureIndex[b], 0);
                const TextureEntry& entry = scene.textures[object.textureIndex[b]];
                if (!ResolveTexturePath(entry.fileName, model, nullptr).empty()) {
                    EXPECT_NE(entry.texture, nullptr) << entry.fileName;
                }
            }
        }
        scene.Release();
        device->Release();
    }
}

TEST_F(Corpus, AFewFilesHoldWhatTheirToolsWrote)
{
    struct Pinned {
        const char* path;
        int32_t objects, faces, materials, texturedBatches;
        std::vector<const char*> textures;  // the table's names, each loaded
    };
    const Pinned cases[] = {
        {"assimp/test/models-nonbsd/3DS/jeep1.3ds", 7, 2032, 1, 7, {"jeep1.jpg"}},
        {"assimp/test/models-nonbsd/3DS/mp5_sil.3ds", 1, 366, 1, 1, {"MP5SIL.BMP"}},
        {"glscene/Assets/Model/fireplace.3DS",
         29,
         3476,
         8,
         29,
         {"PAT0089.JPG", "STUCCO4.JPG", "TUTASH.JPG", "TUTASH_S.JPG", "TUTASH_D.JPG", "STRETCH2.JPG", "BLACK.JPG",
          "STRETCH2.JPG"}},
        {"online3dviewer/test/testfiles/3ds/cube_hierarchy.3ds", 1, 12, 3, 1, {"cube.png"}},
        {"qt3d-1.x/demos/declarative/meshes/button3d.3ds", 3, 190, 3, 2, {"full-address", "face.png"}},
        {"glscene/Examples/AdvDemos/Archipelago/Data/boat.3ds", 125, 3792, 7, 0, {}},
        {"qt3d-1.x/demos/quick3d/lander/meshes/lintel.3ds", 4, 85156, 1, 0, {}},
    };
    for (const Pinned& c : cases) {
        SCOPED_TRACE(c.path);
        DiagnosticsScope diagnostics;
        Model3DS scene;
        IDirect3DDevice8* device = nullptr;
        ASSERT_EQ(CreateOffscreenDevice(16, 16, D3DFMT_X8R8G8B8, &device), D3D_OK);
        EXPECT_TRUE(scene.Create(&device, c.path));
        EXPECT_EQ(diagnostics.Lines(), std::vector<std::string>{});
        EXPECT_EQ(scene.numObjects, c.objects);
        EXPECT_EQ(scene.numMaterials, c.materials);
        int64_t faces = 0;
        for (int32_t i = 0; i < scene.numObjects; ++i) faces += scene.objects[i].numFaces;
        EXPECT_EQ(faces, c.faces);
        int32_t textured = 0;
        for (int32_t i = 0; i < scene.numRenderObjects; ++i) {
            for (int32_t b = 0; b < scene.renderObjects[i].numBatches; ++b)
                textured += scene.renderObjects[i].textured[b];
        }
        EXPECT_EQ(textured, c.texturedBatches);
        ASSERT_EQ(scene.numTextures, static_cast<int32_t>(c.textures.size()));
        for (int32_t t = 0; t < scene.numTextures; ++t) {
            // The table keeps the model's name; the file opened may be spelled otherwise.
            EXPECT_STREQ(scene.textures[t].fileName, c.textures[t]);
            EXPECT_NE(scene.textures[t].texture, nullptr) << c.textures[t];
        }
        scene.Release();
        device->Release();
    }
}

}  // namespace
