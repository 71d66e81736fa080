// What the program writes, end to end: every file appears whole or not at all,
// on a full disk too, and runs into one folder at once never collide.
#include <gtest/gtest.h>
#include <stb_image.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/DemoRunTest.h"
#include "tests/support/Files.h"
#include "tests/support/ProgramRun.h"
#include "tests/support/TestPaths.h"

namespace fs = std::filesystem;

namespace {

std::vector<std::string> Lines(const std::string& text)
{
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

// The names in folder, sorted.
std::vector<std::string> Names(const fs::path& folder)
{
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename());
    std::sort(names.begin(), names.end());
    return names;
}

// A place where a write of more than a few kilobytes fails, and the reason it gives.
struct FullDisk {
    std::string what;
    fs::path folder;
    std::string wrapper;  // put before the program on its command line
    std::string reason;
};

class AppOutput : public DemoRunTest {
protected:
    fs::path mounted;  // a 64 KiB tmpfs, when the test may mount one

    void TearDown() override
    {
        if (!mounted.empty()) std::system(("umount " + Quote(mounted)).c_str());
    }

    RunResult Program(const std::string& arguments, const std::string& wrapper = "") const
    {
        return RunViewer(arguments, Assets(), work / "scratch", "", wrapper + " " + ViewerCommand());
    }
    static fs::path Assets() { return SourcePath("assets"); }

    // Every full disk this test can make: a small tmpfs when run as root (and the
    // mount is allowed), and always a file size limit on the program.
    std::vector<FullDisk> FullDisks()
    {
        std::vector<FullDisk> disks;
        const fs::path tmpfs = work / "tmpfs";
        fs::create_directories(tmpfs);
        if (::geteuid() == 0 &&
            std::system(("mount -t tmpfs -o size=64k 3dsview-test " + Quote(tmpfs) + " 2>/dev/null").c_str()) == 0) {
            mounted = tmpfs;
            disks.push_back({"64 KiB tmpfs", tmpfs, "", "No space left on device"});
        }
        fs::create_directories(work / "limited");
        disks.push_back({"16 KiB file size limit", work / "limited", "prlimit --fsize=16384", "File too large"});
        return disks;
    }
};

// Old files of a few kilobytes, each with its own bytes.
void PutOldFile(const fs::path& path, char fill) { std::ofstream(path, std::ios::binary) << std::string(3000, fill); }

TEST_F(AppOutput, AFailedWriteLeavesTheOldFileAndNoTemporary)
{
    for (const FullDisk& disk : FullDisks()) {
        const fs::path folder = disk.folder;
        PutOldFile(folder / "old.png", 'o');
        fs::create_directories(folder / "frames");
        PutOldFile(folder / "frames" / "frame-00001.png", '1');
        const struct {
            std::string arguments;
            fs::path target;
        } cases[] = {
            {"--headless --output " + Quote(folder / "old.png") + " demo.3ds", folder / "old.png"},
            {"--frames 3 --animation " + Quote(folder / "old.png") + " demo.3ds", folder / "old.png"},
            {"--thumbnail 1024 demo.3ds " + Quote(folder / "old.png"), folder / "old.png"},
            // Stops at the first frame that fails: one line, not one per frame.
            {"--headless --frames 4 --output-dir " + Quote(folder / "frames") + " demo.3ds",
             folder / "frames" / "frame-00001.png"},
        };
        for (const auto& c : cases) {
            SCOPED_TRACE(disk.what + ": " + c.arguments);
            const std::vector<std::string> before = Names(folder), beforeFrames = Names(folder / "frames");
            const std::string old = ReadFileText(c.target);
            const RunResult run = Program(c.arguments, disk.wrapper);
            EXPECT_EQ(run.status, 1);
            const std::vector<std::string> lines = Lines(run.err);
            ASSERT_EQ(lines.size(), 1u) << run.err;
            EXPECT_NE(lines[0].find(c.target.string()), std::string::npos) << lines[0];
            EXPECT_NE(lines[0].find(disk.reason), std::string::npos) << lines[0];
            EXPECT_EQ(ReadFileText(c.target), old);
            EXPECT_EQ(Names(folder), before);
            EXPECT_EQ(Names(folder / "frames"), beforeFrames);
        }
    }
}

// Files that are no 3DS model fail every run that renders or reports without a
// window, with their one line, and nothing is written: no picture, no folder, and
// an old file keeps its bytes.
TEST_F(AppOutput, FilesThatAreNoModelFailAndWriteNothing)
{
    const fs::path folder = work / "models";
    fs::create_directories(folder / "old-frames");
    const struct {
        const char* name;
        std::string bytes;
        const char* linePart;
    } files[] = {
        {"empty.3ds", "", "the file is empty"},
        {"text.3ds", "hello\n", "does not look like a 3DS file"},
        {"short.3ds", "MM\x10", "too short for a chunk header"},
        {"editor.3ds", std::string("\x3D\x3D\x06\x00\x00\x00", 6), "does not look like a 3DS file"},
    };
    const std::vector<std::string> runs = {
        "--headless MODEL",
        "--headless --output keep.png MODEL",
        "--output keep.png MODEL",  // no display: headless, with its notice
        "--headless --frames 3 --output-dir new/frames MODEL",
        "--headless --output-dir old-frames MODEL",
        "--animation keep.png MODEL",
        "--animation new.png --frames 2 MODEL",
        "--thumbnail 64 MODEL keep.png",
        "--thumbnail 64 MODEL new.png",
        "--info MODEL",
        "--info --json MODEL",
    };
    PutOldFile(folder / "keep.png", 'k');
    PutOldFile(folder / "old-frames" / "frame-00001.png", 'f');
    for (const auto& file : files) {
        std::ofstream(folder / file.name, std::ios::binary) << file.bytes;
    }
    const std::vector<std::string> before = Names(folder);
    for (const auto& file : files) {
        for (const std::string& arguments : runs) {
            SCOPED_TRACE(std::string(file.name) + ": " + arguments);
            std::string line = arguments;
            line.replace(line.find("MODEL"), 5, file.name);
            const RunResult run = RunViewer(line, folder, work / "scratch");
            EXPECT_EQ(run.status, 1);
            EXPECT_EQ(run.out, "");
            std::vector<std::string> lines = Lines(run.err);
            if (!lines.empty() && lines[0].find("no display") != std::string::npos) lines.erase(lines.begin());
            ASSERT_EQ(lines.size(), 1u) << run.err;
            EXPECT_NE(lines[0].find(file.name), std::string::npos) << lines[0];
            EXPECT_NE(lines[0].find(file.linePart), std::string::npos) << lines[0];
            EXPECT_EQ(Names(folder), before);
            EXPECT_EQ(Names(folder / "old-frames"), std::vector<std::string>{"frame-00001.png"});
            EXPECT_EQ(ReadFileText(folder / "keep.png"), std::string(3000, 'k'));
            EXPECT_EQ(ReadFileText(folder / "old-frames" / "frame-00001.png"), std::string(3000, 'f'));
        }
    }
}

// Runs at once into one folder, as "xargs -P" starts them: every file is whole.
TEST_F(AppOutput, ConcurrentRunsIntoOneFolderNeverCollide)
{
    constexpr int RUNS = 6;
    const fs::path folder = work / "shared";
    fs::create_directories(folder);
    std::string command;
    for (int i = 0; i < RUNS; ++i) {
        command += "env -u DISPLAY -u WAYLAND_DISPLAY " + Quote(std::string(BINARY_DIR) + "/3dsview") +
                   " --headless --threads 1 --frames " + std::to_string(1 + i % 3) + " --size 96x80 --output " +
                   Quote(folder / "same.png") + " --output-dir " + Quote(folder) + " demo.3ds & ";
    }
    command = "cd " + Quote(Assets()) + " && { " + command + "wait; }";
    ASSERT_EQ(std::system(command.c_str()), 0);
    EXPECT_EQ(Names(folder),
              (std::vector<std::string>{"frame-00001.png", "frame-00002.png", "frame-00003.png", "same.png"}));
    for (const std::string& name : Names(folder)) {
        int width = 0, height = 0, channels = 0;
        stbi_uc* pixels = stbi_load((folder / name).c_str(), &width, &height, &channels, 3);
        EXPECT_NE(pixels, nullptr) << name;
        EXPECT_EQ(width, 96);
        EXPECT_EQ(height, 80);
        stbi_image_free(pixels);
    }
}

}  // namespace
