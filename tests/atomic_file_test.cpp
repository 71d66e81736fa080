// Files written whole or not at all: what the target and its folder hold after a
// write that succeeds, fails at each step, or races other writers, through an
// unnamed temporary and through a named one.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "base/AtomicFile.h"
#include "tests/support/Files.h"
#include "tests/support/TempFolder.h"

namespace fs = std::filesystem;

namespace {

// The parameter: true writes through named temporaries.
class AtomicFileTest : public ::testing::TestWithParam<bool> {
protected:
    TempFolder temp_;
    const fs::path folder = temp_.Path();

    void SetUp() override { AtomicFileUseNamedTemporaries(GetParam()); }
    void TearDown() override { AtomicFileUseNamedTemporaries(false); }

    // The names in folder, sorted.
    std::vector<std::string> Names() const
    {
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename());
        std::sort(names.begin(), names.end());
        return names;
    }
    void Put(const std::string& name, const std::string& text) const { std::ofstream(folder / name) << text; }
};

TEST_P(AtomicFileTest, WritesANewFileAndReplacesAnOldOneLeavingNoTemporary)
{
    const std::string target = folder / "out.png";
    std::string error;
    ASSERT_TRUE(WriteFileAtomically(target, "first", 5, &error)) << error;
    EXPECT_EQ(ReadFileText(target), "first");
    ASSERT_TRUE(WriteFileAtomically(target, "second!", 7, &error)) << error;
    EXPECT_EQ(ReadFileText(target), "second!");
    ASSERT_TRUE(WriteFileAtomically(target, "", 0, &error)) << error;
    EXPECT_EQ(ReadFileText(target), "");
    EXPECT_EQ(Names(), std::vector<std::string>{"out.png"});
}

TEST_P(AtomicFileTest, NothingAppearsUntilCommit)
{
    Put("out.png", "old");
    AtomicFile file;
    ASSERT_TRUE(file.Open(folder / "out.png"));
    ASSERT_TRUE(file.Write("new bytes", 9));
    // A named temporary sits beside the target, hidden; an unnamed one is in no folder
    // (ext4 and tmpfs offer them). The target is still the old file.
    if (GetParam()) {
        EXPECT_EQ(fs::path(file.TemporaryPath()).parent_path(), folder);
        EXPECT_EQ(fs::path(file.TemporaryPath()).filename().string().rfind(".out.png.", 0), 0u) << file.TemporaryPath();
    } else {
        EXPECT_EQ(file.TemporaryPath(), "");
        EXPECT_EQ(Names(), std::vector<std::string>{"out.png"});
    }
    EXPECT_EQ(ReadFileText(folder / "out.png"), "old");
    ASSERT_TRUE(file.WriteAt(0, "N", 1));
    ASSERT_TRUE(file.Commit());
    EXPECT_EQ(ReadFileText(folder / "out.png"), "New bytes");
    EXPECT_EQ(Names(), std::vector<std::string>{"out.png"});
}

// A file of many megabytes goes to the disk while it is written: the target keeps
// the old file until Commit, and a part rewritten after its write was started
// arrives as rewritten.
TEST_P(AtomicFileTest, ALargeFileArrivesWholeThoughItGoesToTheDiskAsItGrows)
{
    Put("out.glb", "old");
    std::string bytes(size_t(20) << 20, '\0');
    for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = char((i * 2654435761u) >> 24);
    AtomicFile file;
    ASSERT_TRUE(file.Open(folder / "out.glb"));
    constexpr size_t PIECE = (size_t(3) << 20) + 7;  // not a multiple of a page
    for (size_t at = 0; at < bytes.size(); at += PIECE)
        ASSERT_TRUE(file.Write(bytes.data() + at, std::min(PIECE, bytes.size() - at)));
    bytes.replace(5, 4, "glTF");
    ASSERT_TRUE(file.WriteAt(5, "glTF", 4));
    EXPECT_EQ(ReadFileText(folder / "out.glb"), "old");
    ASSERT_TRUE(file.Commit()) << file.Error();
    EXPECT_TRUE(ReadFileText(folder / "out.glb") == bytes);
    EXPECT_EQ(Names(), std::vector<std::string>{"out.glb"});
}

// A gathered write appends its pieces in order whatever their number and sizes:
// empty ones, more than one system call takes, one larger than a step.
TEST_P(AtomicFileTest, AGatheredWriteAppendsEveryPieceInOrder)
{
    const std::vector<std::vector<size_t>> cases = {
        {},
        {0, 0},
        {1, 0, 3, 0},
        std::vector<size_t>(3000, 1),                              // beyond IOV_MAX pieces
        {5, (size_t(9) << 20) + 3, 0, 2, (size_t(17) << 20) + 1},  // larger than a step
    };
    for (const std::vector<size_t>& sizes : cases) {
        std::string expected = "head";
        std::vector<std::string> texts;
        for (size_t size : sizes) {
            std::string text(size, '\0');
            for (size_t i = 0; i < size; ++i) text[i] = char('a' + (texts.size() * 7 + i) % 26);
            expected += text;
            texts.push_back(std::move(text));
        }
        std::vector<iovec> pieces;
        for (std::string& text : texts) pieces.push_back(iovec{text.data(), text.size()});
        AtomicFile file;
        ASSERT_TRUE(file.Open(folder / "out.bin"));
        ASSERT_TRUE(file.Write("head", 4));
        ASSERT_TRUE(file.Write(pieces.data(), pieces.size())) << file.Error();
        ASSERT_TRUE(file.Commit()) << file.Error();
        EXPECT_TRUE(ReadFileText(folder / "out.bin") == expected) << sizes.size() << " pieces";
    }
}

TEST_P(AtomicFileTest, AnAbandonedWriteLeavesTheOldFile)
{
    Put("out.png", "old");
    {
        AtomicFile file;
        ASSERT_TRUE(file.Open(folder / "out.png"));
        ASSERT_TRUE(file.Write("partial", 7));
    }  // destroyed without Commit
    EXPECT_EQ(ReadFileText(folder / "out.png"), "old");
    EXPECT_EQ(Names(), std::vector<std::string>{"out.png"});
}

TEST_P(AtomicFileTest, FailuresGiveTheReasonAndLeaveTheFolderAsItWas)
{
    Put("old.png", "old");
    fs::create_directory(folder / "a-folder");
    const struct {
        std::string target;
        const char* reason;
    } cases[] = {
        {folder / "missing" / "out.png", "No such file or directory"},  // the temporary cannot be made
        {folder / "old.png" / "out.png", "Not a directory"},
        {folder / "a-folder", "Is a directory"},  // the rename fails, after the whole write
        {folder.string() + "/", "Is a directory"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.target);
        std::string error;
        EXPECT_FALSE(WriteFileAtomically(c.target, "bytes", 5, &error));
        EXPECT_EQ(error, c.reason);
        EXPECT_EQ(Names(), (std::vector<std::string>{"a-folder", "old.png"}));
        EXPECT_TRUE(fs::is_empty(folder / "a-folder"));
        EXPECT_EQ(ReadFileText(folder / "old.png"), "old");
    }
}

TEST_P(AtomicFileTest, AfterAFailureEveryCallFailsAndTheReasonStays)
{
    Put("out.png", "old");
    AtomicFile file;
    ASSERT_TRUE(file.Open(folder / "out.png"));
    ASSERT_TRUE(file.Write("abc", 3));
    EXPECT_FALSE(file.WriteAt(2, "xy", 2));  // beyond what was written
    EXPECT_EQ(file.Error(), "Invalid argument");
    EXPECT_FALSE(file.IsOpen());
    EXPECT_FALSE(file.Write("d", 1));
    EXPECT_FALSE(file.Commit());
    EXPECT_EQ(file.Error(), "Invalid argument");
    EXPECT_EQ(ReadFileText(folder / "out.png"), "old");
    EXPECT_EQ(Names(), std::vector<std::string>{"out.png"});

    AtomicFile never;
    EXPECT_FALSE(never.Write("x", 1));
    EXPECT_FALSE(never.Error().empty());
}

TEST_P(AtomicFileTest, ALongNameStillGetsATemporary)
{
    const std::string name = std::string(251, 'n') + ".png";  // 255 bytes, the most a name may have
    std::string error;
    ASSERT_TRUE(WriteFileAtomically(folder / name, "x", 1, &error)) << error;
    EXPECT_EQ(Names(), std::vector<std::string>{name});
}

TEST_P(AtomicFileTest, ThroughASymbolicLinkTheFileItNamesIsReplaced)
{
    fs::create_directory(folder / "real");
    Put("real/picture.png", "old");
    fs::create_symlink("real/picture.png", folder / "link.png");
    std::string error;
    ASSERT_TRUE(WriteFileAtomically(folder / "link.png", "new", 3, &error)) << error;
    EXPECT_TRUE(fs::is_symlink(folder / "link.png"));
    EXPECT_EQ(ReadFileText(folder / "real/picture.png"), "new");
    EXPECT_EQ(Names(), (std::vector<std::string>{"link.png", "real"}));
    EXPECT_EQ(fs::directory_iterator(folder / "real")->path().filename(), "picture.png");
}

// A pipe (or a device such as /dev/stdout) is written into, never replaced by a file.
TEST_P(AtomicFileTest, APipeIsWrittenStraightAndStaysAPipe)
{
    const fs::path pipe = folder / "pipe.png";
    ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
    std::string received;
    std::thread reader([&] { received = ReadFileText(pipe); });
    std::string error;
    EXPECT_TRUE(WriteFileAtomically(pipe, "through", 7, &error)) << error;
    reader.join();
    EXPECT_EQ(received, "through");
    EXPECT_TRUE(fs::is_fifo(pipe));
    EXPECT_EQ(Names(), std::vector<std::string>{"pipe.png"});
}

// Threads of one process writing one target at once: each write is whole, the
// last rename wins, and no temporary is left or shared.
TEST_P(AtomicFileTest, ConcurrentWritersNeverMix)
{
    constexpr int WRITERS = 8;
    constexpr int ROUNDS = 50;
    const std::string target = folder / "shared.png";
    std::vector<std::thread> threads;
    std::vector<int> failures(WRITERS, 0);
    for (int w = 0; w < WRITERS; ++w) {
        threads.emplace_back([&, w] {
            const std::string text(4096 + w * 1000, static_cast<char>('a' + w));
            for (int r = 0; r < ROUNDS; ++r) {
                std::string error;
                if (!WriteFileAtomically(target, text.data(), text.size(), &error)) ++failures[w];
            }
        });
    }
    for (std::thread& t : threads) t.join();
    EXPECT_EQ(failures, std::vector<int>(WRITERS, 0));
    const std::string last = ReadFileText(target);
    ASSERT_FALSE(last.empty());
    EXPECT_EQ(last.size(), 4096u + (last[0] - 'a') * 1000u);
    EXPECT_EQ(std::count(last.begin(), last.end(), last[0]), static_cast<long>(last.size()));
    EXPECT_EQ(Names(), std::vector<std::string>{"shared.png"});
}

// A new file gets the permissions a plain open would give it, either way.
TEST_P(AtomicFileTest, ANewFileHasTheUsualPermissions)
{
    const mode_t mask = ::umask(022);
    std::string error;
    ASSERT_TRUE(WriteFileAtomically(folder / "new.png", "x", 1, &error)) << error;
    ::umask(mask);
    struct stat status;
    ASSERT_EQ(::stat((folder / "new.png").c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 0777, 0644u);
}

INSTANTIATE_TEST_SUITE_P(Temporaries, AtomicFileTest, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& info) { return info.param ? "Named" : "Unnamed"; });

}  // namespace
