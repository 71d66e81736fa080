// Where a model's texture name is found: order of the tries, case and separators,
// nothing opened outside the current and the model's folder, each folder listed once.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "scene/TexturePath.h"
#include "tests/support/TempFolder.h"

namespace fs = std::filesystem;

namespace {

// root/
//   outside.png   OUTSIDE.png is not found from work/ by case-insensitive search
//   work/         the current directory during each test
//     dup.png  top.png
//     models/     the model's folder ("models/scene.3ds")
//       dup.png  local.png  Top.png  Multi.png  MULTI.png  TEX (a file)
//       Tex/Brick.PNG
class ResolveTexturePathTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        fs::create_directories(root_ / "work" / "models" / "Tex");
        for (const char* file : {"outside.png", "work/dup.png", "work/top.png", "work/models/dup.png",
                                 "work/models/local.png", "work/models/Top.png", "work/models/Multi.png",
                                 "work/models/MULTI.png", "work/models/TEX", "work/models/Tex/Brick.PNG"}) {
            std::ofstream(root_ / file) << "x";
        }
        previous_ = fs::current_path();
        fs::current_path(root_ / "work");
    }
    void TearDown() override { fs::current_path(previous_); }
    TempFolder folder_;
    const fs::path root_ = folder_.Path();
    fs::path previous_;
};

TEST_F(ResolveTexturePathTest, FindsTheFileInOrder)
{
    struct Case {
        const char* name;
        const char* model;
        const char* expected;
    };
    const Case cases[] = {
        {"dup.png", "models/scene.3ds", "dup.png"},                       // current directory first
        {"local.png", "models/scene.3ds", "models/local.png"},            // then the model's folder
        {"TOP.PNG", "models/scene.3ds", "top.png"},                       // case-insensitive, current directory first
        {"LOCAL.PNG", "models/scene.3ds", "models/local.png"},            // then in the model's folder
        {"TEX\\BRICK.png", "models/scene.3ds", "models/Tex/Brick.PNG"},   // backslash separators
        {"tex/./brick.png", "models/scene.3ds", "models/Tex/Brick.PNG"},  // a folder, not the file TEX
        {"Tex//Brick.PNG", "models/scene.3ds", "models/Tex//Brick.PNG"},  // exact spelling as given
        {"Multi.png", "models/scene.3ds", "models/Multi.png"},            // exact spelling wins over variants
        {"mULTI.PNG", "models/scene.3ds", "models/MULTI.png"},            // else the first in byte order
        {"local.png", "scene.3ds", ""},                                   // a model here has no other folder
        {"tex", "models/scene.3ds", "models/TEX"},                        // a folder is never the texture
        {"", "models/scene.3ds", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.name) + " for " + c.model);
        std::vector<std::string> tried;
        EXPECT_EQ(ResolveTexturePath(c.name, c.model, &tried), c.expected);
    }
}

// A try is made only where the name, '\\' read as '/', stays inside the current
// directory or the model's folder; a name that is absolute or leads out from both
// is looked up by its base name beside the model alone.
TEST_F(ResolveTexturePathTest, NamesThatLeaveTheFoldersAreLookedUpByTheirBaseNameBesideTheModel)
{
    const std::string absolute = (root_ / "outside.png").string();
    struct Case {
        std::string name;
        std::string expected;
        std::vector<std::string> tried;
        bool byBaseName;
    };
    const Case cases[] = {
        // From the model's folder "../" lands in the current directory: that try is made.
        {"../outside.png", "", {"models/../outside.png"}, false},
        {"../top.png", "models/../top.png", {"models/../top.png"}, false},
        {"models/../TOP.PNG", "", {"models/../TOP.PNG", "models/models/../TOP.PNG"}, false},
        {"../../outside.png", "", {"models/outside.png"}, true},
        {"..\\..\\outside.png", "", {"models/outside.png"}, true},
        {"..\\..\\LOCAL.PNG", "models/local.png", {"models/LOCAL.PNG"}, true},
        {absolute, "", {"models/outside.png"}, true},
        {"/etc/passwd", "", {"models/passwd"}, true},
        {"C:\\MAPS\\LOCAL.PNG", "models/local.png", {"models/LOCAL.PNG"}, true},
        {"C:\\TEX\\BRICK.PNG", "", {"models/BRICK.PNG"}, true},
        {"/", "", {}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TextureFinder finder("models/scene.3ds");
        const TextureLookup& lookup = finder.Find(c.name);
        EXPECT_EQ(lookup.path, c.expected);
        EXPECT_EQ(lookup.tried, c.tried);
        EXPECT_EQ(lookup.byBaseName, c.byBaseName);
    }
}

// A model beside the current directory: its "../" names stay within its own folder.
TEST_F(ResolveTexturePathTest, AModelOutsideTheCurrentDirectoryKeepsItsOwnFolder)
{
    fs::create_directories(root_ / "elsewhere" / "deep");
    std::ofstream(root_ / "elsewhere" / "side.png") << "x";
    TextureFinder finder("../elsewhere/deep/m.3ds");
    EXPECT_EQ(finder.Find("../side.png").path, "");  // above the model's folder
    EXPECT_TRUE(finder.Find("../side.png").byBaseName);
    EXPECT_EQ(finder.Find("side.png").path, "");
    TextureFinder beside("../elsewhere/m.3ds");
    EXPECT_EQ(beside.Find("SIDE.PNG").path, "../elsewhere/side.png");
    EXPECT_EQ(beside.Find("deep/../side.png").path, "../elsewhere/deep/../side.png");
}

// One load lists a folder once: a file added after the first lookup is not seen by
// the case-insensitive search of that load, and is by the next load's.
TEST_F(ResolveTexturePathTest, EachFolderIsListedOncePerFinder)
{
    TextureFinder finder("models/scene.3ds");
    EXPECT_EQ(finder.Find("LOCAL.PNG").path, "models/local.png");
    std::ofstream(root_ / "work" / "models" / "late.png") << "x";
    EXPECT_EQ(finder.Find("LATE.PNG").path, "");
    EXPECT_EQ(finder.Find("late.png").path, "models/late.png");  // exact spellings are still opened
    TextureFinder next("models/scene.3ds");
    EXPECT_EQ(next.Find("LATE.PNG").path, "models/late.png");
}

TEST_F(ResolveTexturePathTest, ListsEveryPathTriedWhenNotFound)
{
    std::vector<std::string> tried{"left over"};
    EXPECT_EQ(ResolveTexturePath("Sub\\Missing.png", "models/scene.3ds", &tried), "");
    EXPECT_EQ(tried, (std::vector<std::string>{"Sub\\Missing.png", "models/Sub\\Missing.png", "Sub/Missing.png",
                                               "models/Sub/Missing.png"}));
    EXPECT_EQ(ResolveTexturePath("missing.png", "models/scene.3ds", &tried), "");
    EXPECT_EQ(tried, (std::vector<std::string>{"missing.png", "models/missing.png"}));
    EXPECT_EQ(ResolveTexturePath("missing.png", "models/scene.3ds", nullptr), "");
}

// A name not found as spelled is looked for under the other image extensions, in
// their fixed order, by the same rules: case-insensitive, in the same two folders.
TEST_F(ResolveTexturePathTest, ANameNotFoundIsLookedForUnderTheOtherExtensionsInOrder)
{
    // work/models/: noise.jpg, noise.dds (png before jpg before dds), grass.TGA, Sky
    // (no extension), far.bmp beside root/ only; work/: wall.jpeg
    for (const char* file : {"work/models/noise.jpg", "work/models/noise.dds", "work/models/grass.TGA",
                             "work/models/Sky.bmp", "work/wall.jpeg", "far.bmp"}) {
        std::ofstream(root_ / file) << "x";
    }
    struct Case {
        const char* name;
        const char* expected;
        bool otherExtension;
    };
    const Case cases[] = {
        {"NOISE.PNG", "models/noise.jpg", true},   // jpg comes before dds
        {"noise.dds", "models/noise.dds", false},  // found as named: kept
        {"noise.tga", "models/noise.jpg", true},
        {"Grass.png", "models/grass.TGA", true},  // any letter case
        {"SKY", "models/Sky.bmp", true},          // a name without extension gets one
        {"wall.png", "wall.jpeg", true},          // the current directory too
        {"Top.dds", "models/Top.png", true},      // as spelled beside the model before another letter case here
        {"TOP.dds", "top.png", true},             // in any case: the current directory first
        {"local.bmp", "models/local.png", true},
        {"../../far.png", "", false},  // outside both folders: not even under another extension
        {"../far.png", "", false},
        {"nothing.png", "", false},
        {"", "", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TextureFinder finder("models/scene.3ds");
        const std::vector<std::string> spelled = finder.Find(c.name).tried;
        const TextureLookup& lookup = finder.FindAnyExtension(c.name);
        EXPECT_EQ(lookup.path, c.expected);
        EXPECT_EQ(lookup.otherExtension, c.otherExtension);
        EXPECT_EQ(lookup.tried, spelled);
        EXPECT_EQ(&finder.FindAnyExtension(c.name), &lookup);  // looked up once
    }
}

TEST_F(ResolveTexturePathTest, ShellCharactersAreJustBytesOfTheName)
{
    std::ofstream(root_ / "work" / "models" / "a;b $(x).png") << "x";
    EXPECT_EQ(ResolveTexturePath("A;B $(X).PNG", "models/scene.3ds", nullptr), "models/a;b $(x).png");
}

}  // namespace
