// The file watcher on a temporary folder, on its own clock: a burst of writes is
// one change once it has settled; other files in the folder are no change; a save
// by rename over the file, a delete and rewrite, and a file made after the watch
// began are each one change.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "base/FileWatch.h"
#include "tests/support/TempFolder.h"

namespace {

void WriteText(const std::string& path, const std::string& text)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
}

// Polls at the times given (ms from 1000), counting the changes reported.
int ChangesAt(FileWatch& watch, const std::vector<uint64_t>& times)
{
    int changes = 0;
    for (uint64_t t : times) changes += watch.Poll(1000 + t) ? 1 : 0;
    return changes;
}

class FileWatchTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        model = folder.File("model.3ds");
        texture = folder.File("wood.png");
        WriteText(model, "first");
        WriteText(texture, "texels");
        std::string error;
        ASSERT_TRUE(watch.Watch({model, texture}, &error)) << error;
    }

    TempFolder folder;
    std::string model, texture;
    FileWatch watch{100};
};

TEST_F(FileWatchTest, BurstOfWritesIsOneChangeAfterSettling)
{
    EXPECT_EQ(watch.WaitMs(990), FileWatch::LOOK_MS);
    for (int i = 0; i < 5; ++i) WriteText(model, "version " + std::to_string(i));
    EXPECT_EQ(watch.Poll(1000), false);  // the events are read and stamped now
    EXPECT_TRUE(watch.Pending());
    EXPECT_EQ(watch.WaitMs(1030), FileWatch::LOOK_MS);
    EXPECT_EQ(watch.WaitMs(1095), 5u);   // a waiting loop wakes when it settles
    EXPECT_EQ(watch.Poll(1099), false);  // not settled yet
    EXPECT_EQ(watch.WaitMs(1150), 0u);
    EXPECT_EQ(watch.Poll(1100), true);
    EXPECT_EQ(watch.WaitMs(1100), FileWatch::LOOK_MS);
    EXPECT_EQ(ChangesAt(watch, {200, 300, 1000}), 0);
}

TEST_F(FileWatchTest, WritesDuringTheSettleTimeDelayTheChange)
{
    WriteText(model, "a");
    EXPECT_FALSE(watch.Poll(1000));
    WriteText(model, "b");
    EXPECT_FALSE(watch.Poll(1080));  // a new event: the settle time starts again
    EXPECT_FALSE(watch.Poll(1150));
    EXPECT_TRUE(watch.Poll(1180));
}

TEST_F(FileWatchTest, UnrelatedFilesAreNoChange)
{
    WriteText(folder.File("notes.txt"), "hello");
    WriteText(folder.File("model.3ds.bak"), "copy");
    std::filesystem::create_directory(folder.Path() / "sub");
    WriteText((folder.Path() / "sub" / "model.3ds").string(), "elsewhere");
    EXPECT_EQ(ChangesAt(watch, {0, 200, 400}), 0);
    EXPECT_FALSE(watch.Pending());
}

TEST_F(FileWatchTest, SavesThatReplaceTheFileAreOneChange)
{
    struct Save {
        const char* name;
        void (*run)(const std::string& path, const std::string& folder);
    };
    const Save saves[] = {
        {"rename over",
         [](const std::string& path, const std::string& dir) {
             WriteText(dir + "/.model.3ds.tmp", "new");
             std::filesystem::rename(dir + "/.model.3ds.tmp", path);
         }},
        {"delete and write anew",
         [](const std::string& path, const std::string&) {
             std::filesystem::remove(path);
             WriteText(path, "new");
         }},
        {"moved away, then written",
         [](const std::string& path, const std::string& dir) {
             std::filesystem::rename(path, dir + "/model.3ds~");
             WriteText(path, "new");
         }},
    };
    uint64_t t = 0;
    for (const Save& save : saves) {
        SCOPED_TRACE(save.name);
        save.run(model, folder.Path().string());
        EXPECT_EQ(ChangesAt(watch, {t, t + 50, t + 100, t + 150, t + 400}), 1);
        t += 1000;
    }
}

TEST_F(FileWatchTest, TextureAndLateFilesAreWatched)
{
    WriteText(texture, "new texels");
    EXPECT_EQ(ChangesAt(watch, {0, 100}), 1);
    // a texture missing at load appears later
    std::string error;
    const std::string missing = folder.File("bump.png");
    ASSERT_TRUE(watch.Watch({model, missing}, &error)) << error;
    WriteText(missing, "made");
    EXPECT_EQ(ChangesAt(watch, {1000, 1100}), 1);
}

TEST(FileWatch, AFileBehindASymbolicLinkIsWatchedWhereItIs)
{
    TempFolder folder;
    std::filesystem::create_directory(folder.Path() / "assets");
    const std::string real = (folder.Path() / "assets" / "model.3ds").string();
    WriteText(real, "first");
    std::filesystem::create_symlink(real, folder.File("model.3ds"));
    FileWatch watch(100);
    std::string error;
    ASSERT_TRUE(watch.Watch({folder.File("model.3ds")}, &error)) << error;
    WriteText(real, "second");
    EXPECT_EQ(ChangesAt(watch, {0, 100, 300}), 1);
}

TEST(FileWatch, FoldersThatCannotBeWatched)
{
    FileWatch watch;
    std::string error;
    EXPECT_FALSE(watch.Watch({"/no/such/folder/model.3ds"}, &error));
    EXPECT_NE(error.find("/no/such/folder"), std::string::npos) << error;
    EXPECT_FALSE(watch.Poll(5000));
    EXPECT_FALSE(watch.Watch({}, &error));
}

}  // namespace
