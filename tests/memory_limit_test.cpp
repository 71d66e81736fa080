// The program under an address-space limit (RLIMIT_AS, set in the child process by
// prlimit): from too little to start to enough for everything, memory runs out in
// the load, the textures, the batches and the frames in turn, and every run ends by
// itself, with status 0 or 1 and never a signal, in a few lines that say what could
// not be done. A run that fails writes no picture.
#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/ProgramRun.h"
#include "tests/support/TempFolder.h"
#include "tools/lib/BenchModel.h"

#if defined(__SANITIZE_ADDRESS__)
#define UNDER_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define UNDER_SANITIZER 1
#endif
#endif

namespace {

std::vector<std::string> Lines(const std::string& text)
{
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

// Runs the program on a 1M-face model with four textures under limits from 16 MB
// to 640 MB, finely where it starts to fit. Each run ends by itself with status 0
// (what could not be made is left out, with its line) or 1, in at most ten lines;
// returns the beginnings of the first lines: what ran out.
std::set<std::string> SweepLimits(const std::string& options, bool writesPicture)
{
    TempFolder folder;
    tools::BenchmarkModelOptions model;
    model.faces = 1000000;
    model.materials = 8;
    model.textured = 4;
    std::string error;
    EXPECT_TRUE(tools::WriteBenchmarkModel(folder.File("big.3ds"), model, &error)) << error;
    const std::filesystem::path picture = folder.Path() / "out.png";
    std::set<std::string> failures;
    int succeeded = 0;
    for (int megabytes = 16; megabytes <= 640; megabytes += megabytes >= 112 && megabytes < 400 ? 8 : 16) {
        SCOPED_TRACE(std::to_string(megabytes) + " MB");
        const std::string limited = "prlimit --as=" + std::to_string(uint64_t(megabytes) << 20) + " " + ViewerCommand();
        const RunResult run = RunViewer(options + " big.3ds", folder.Path(), folder.Path(), "", limited);
        const std::vector<std::string> lines = Lines(run.err);
        EXPECT_TRUE(run.status == 0 || run.status == 1) << "status " << run.status << "\n" << run.err;
        EXPECT_LE(lines.size(), 10u) << run.err;
        if (run.status == 0) {
            ++succeeded;
            EXPECT_EQ(std::filesystem::exists(picture), writesPicture);
        } else {
            EXPECT_FALSE(lines.empty());
            EXPECT_FALSE(std::filesystem::exists(picture));
        }
        // What ran out, without its counts and names.
        if (!lines.empty()) {
            const std::string line = lines.front().substr(lines.front().find(": ") + 2);
            failures.insert(line.substr(0, line.find_first_of("'0123456789")));
        }
        std::filesystem::remove(picture);
    }
    EXPECT_GT(succeeded, 0) << "no limit was enough";
    for (const std::string& line : failures) std::printf("  ran out: %s\n", line.c_str());
    return failures;
}

// Loading and building alone (--frames 0): the thread pool, the reader, the
// textures and the vertex buffers each meet the limit at some step.
TEST(MemoryLimit, LoadAndBuildEndWithAStatusAndAFewLinesAtEveryLimit)
{
#if defined(UNDER_SANITIZER)
    GTEST_SKIP() << "the sanitizers reserve more address space than any limit here";
#endif
    EXPECT_GE(SweepLimits("--headless --threads 2 --frames 0", false).size(), 2u);
}

// With frames drawn as well: the device drops a frame it cannot get memory for,
// on the caller or on a worker, and the program goes on or ends with status 1.
TEST(MemoryLimit, LoadBuildAndDrawEndWithAStatusAndAFewLinesAtEveryLimit)
{
#if defined(UNDER_SANITIZER)
    GTEST_SKIP() << "the sanitizers reserve more address space than any limit here";
#endif
    EXPECT_GE(SweepLimits("--headless --threads 2 --frames 2 --output out.png", true).size(), 3u);
}

}  // namespace
