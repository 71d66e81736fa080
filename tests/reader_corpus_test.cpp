// Real files written by other tools: they load without a warning, hold together,
// and read the same through a stream that cannot seek and gives one byte per read.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "model/Model3DS.h"
#include "tests/support/Builder3ds.h"
#include "tests/support/DiagnosticsScope.h"
#include "tests/support/Files.h"
#include "tests/support/ModelChecks.h"
#include "tests/support/TestPaths.h"

using namespace b3ds;
using modelcheck::CheckInvariants;
using modelcheck::CompareModels;

namespace {

// Loads a table of real files and compares the object, material and node counts and the end frame
// with known values, then loads the same bytes through two kinds of stream and compares the
// models. Further tests look at one textured cube in detail, overwrite its bytes one at a time,
// and load files that are damaged as a whole. The fixture skips each test when the corpus folder
// is absent. Its diagnostics are drained or cleared after each load or pair of loads, so a warning
// is charged to the file that caused it.
struct CorpusCase {
    const char* path;
    int32_t objects, materials, nodes, endFrame;
};

// Zeros are real expectations: RotatingCube.3DS has no materials, and basic-cube.3ds has neither
// nodes nor an end frame.
const CorpusCase CASES[] = {
    {"glscene/Assets/Model/teapot.3ds", 1, 1, 1, 100},
    {"assimp/test/models/3DS/cube_with_diffuse_texture.3DS", 1, 1, 1, 100},
    {"assimp/test/models/3DS/RotatingCube.3DS", 1, 0, 1, 300},
    {"assimp/test/models/3DS/test1.3ds", 9, 3, 9, 100},
    {"assimp/test/models-nonbsd/3DS/cart_wheel.3DS", 13, 2, 14, 100},
    {"glscene/Examples/AdvDemos/Archipelago/Data/boat.3ds", 125, 7, 161, 100},
    {"online3dviewer/test/testfiles/3ds/cube_hierarchy.3ds", 1, 3, 10, 100},
    {"qt3d-1.x/tests/auto/threed/load_model/models/basic-cube.3ds", 1, 2, 0, 0},
};

class ReaderCorpus : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A skip raised in SetUp keeps the test body from running, so the tests need no check of
        // their own.
        if (!CorpusPresent()) {
            GTEST_SKIP() << "no corpus folder beside the project";
        }
    }
    DiagnosticsScope diagnostics_;
};

TEST_F(ReaderCorpus, RealFilesLoadCleanly)
{
    for (const CorpusCase& c : CASES) {
        const std::string path = CorpusPath(c.path);
        Model3DS model;
        ASSERT_TRUE(model.Load(path.c_str())) << c.path;
        EXPECT_EQ(model.numObjects, c.objects) << c.path;
        EXPECT_EQ(model.numMaterials, c.materials) << c.path;
        EXPECT_EQ(model.numNodes, c.nodes) << c.path;
        EXPECT_EQ(model.endFrame, c.endFrame) << c.path;
        EXPECT_EQ(CheckInvariants(model), "") << c.path;
        for (const std::string& warning : diagnostics_.Take()) {
            ADD_FAILURE() << c.path << ": " << warning;
        }
    }
}

TEST_F(ReaderCorpus, OneByteReadsWithoutSeekingGiveTheSameModel)
{
    for (const CorpusCase& c : CASES) {
        const std::vector<uint8_t> bytes = ReadFileBytes(CorpusPath(c.path));
        ASSERT_FALSE(bytes.empty()) << c.path;
        Model3DS seekable;
        Model3DS trickled;
        ASSERT_TRUE(LoadBytes(seekable, bytes));
        ASSERT_TRUE(LoadBytesUnseekable(trickled, bytes));
        EXPECT_EQ(CompareModels(seekable, trickled), "") << c.path;
        // One check after both loads, so neither way of reading may warn.
        EXPECT_TRUE(diagnostics_.Take().empty()) << c.path;
    }
}

TEST_F(ReaderCorpus, TheTexturedCubeNamesItsTexture)
{
    Model3DS model;
    ASSERT_TRUE(model.Load(CorpusPath("assimp/test/models/3DS/cube_with_diffuse_texture.3DS").c_str()));
    ASSERT_EQ(model.numMaterials, 1);
    EXPECT_TRUE(model.materials[0].hasTexture);
    EXPECT_GT(std::strlen(model.materials[0].textureFile), 0u);
    ASSERT_EQ(model.numObjects, 1);
    EXPECT_TRUE(model.objects[0].hasTexCoords);
    // True of this file, not a rule of the reader, which keeps a texture coordinate count that
    // differs from the vertex count.
    EXPECT_EQ(model.objects[0].numTexCoords, model.objects[0].numVertices);
}

// Every single byte of a real file set to 0x00, 0x80 or 0xFF: no crash, invariants hold.
TEST_F(ReaderCorpus, EveryCorruptedByteIsSafe)
{
    const std::vector<uint8_t> bytes =
        ReadFileBytes(CorpusPath("assimp/test/models/3DS/cube_with_diffuse_texture.3DS"));
    ASSERT_FALSE(bytes.empty());
    // Each offset costs three copies and three full loads, so the running time grows roughly with
    // the square of the file size; a small file keeps this bearable.
    for (size_t offset = 0; offset < bytes.size(); ++offset) {
        for (uint8_t value : {0x00, 0x80, 0xFF}) {
            std::vector<uint8_t> corrupted = bytes;
            corrupted[offset] = value;
            Model3DS model;
            // Load must return true even when the damaged byte lies in the first chunk's header:
            // bad content is reported through diagnostics, not through the result.
            EXPECT_TRUE(LoadBytes(model, corrupted));
            EXPECT_EQ(CheckInvariants(model), "") << offset;
            // Warnings are allowed here, so they are dropped rather than checked.
            diagnostics_.Clear();
        }
    }
}

TEST_F(ReaderCorpus, DamagedFilesLoadWithAWarning)
{
    for (const char* path : {"assimp/test/models/invalid/empty.3ds", "online3dviewer/test/testfiles/3ds/wrong.3ds"}) {
        Model3DS model;
        EXPECT_TRUE(model.Load(CorpusPath(path).c_str())) << path;
        // Nothing usable is read, yet the load succeeds with an empty model, and only the warning
        // tells it from a file that is really empty of content.
        EXPECT_EQ(Describe(model), "objects[] materials[] nodes[] end 0") << path;
        EXPECT_FALSE(diagnostics_.Take().empty()) << path;
    }
}

}  // namespace
