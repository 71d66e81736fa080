// No output goes over an input: --output, --thumbnail, --animation and --output-dir
// onto the model or a texture it reads, also through a symbolic or a hard link, are
// refused with exit status 1 and one line naming both, and nothing changes on disk.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "tests/support/DemoRunTest.h"
#include "tests/support/Files.h"
#include "tests/support/ProgramRun.h"
#include "tests/support/TestPaths.h"

namespace fs = std::filesystem;

namespace {

// Every file under folder (links as links) with its bytes.
std::map<std::string, std::vector<uint8_t>> Snapshot(const fs::path& folder)
{
    std::map<std::string, std::vector<uint8_t>> files;
    for (const auto& entry : fs::recursive_directory_iterator(folder)) {
        const std::string name = fs::relative(entry.path(), folder).string();
        if (entry.is_symlink()) {
            files[name + " -> " + fs::read_symlink(entry.path()).string()] = {};
        } else if (entry.is_regular_file()) {
            files[name] = ReadFileBytes(entry.path());
        } else {
            files[name + "/"] = {};
        }
    }
    return files;
}

class AppInputGuard : public DemoRunTest {
protected:
    fs::path set;

    void SetUp() override
    {
        DemoRunTest::SetUp();
        if (IsSkipped()) return;
        set = work / "set";
        fs::create_directories(set);
        fs::copy_file(SourcePath("assets/demo.3ds"), set / "demo.3ds");
        fs::copy_file(SourcePath("assets/globe.png"), set / "globe.png");
        fs::copy_file(SourcePath("assets/demo.3ds"), set / "model.png");  // a model under a picture's name
        fs::create_symlink("globe.png", set / "texture-link.png");
        fs::create_hard_link(set / "globe.png", set / "texture-hard.png");
        fs::create_symlink("model.png", set / "model-link.png");
        fs::create_directories(set / "frames");
        fs::create_hard_link(set / "globe.png", set / "frames" / "frame-00002.png");
    }
};

TEST_F(AppInputGuard, AnOutputOntoAnInputIsRefusedAndNothingChanges)
{
    const struct {
        const char* arguments;
        const char* line;
    } cases[] = {
        {"--headless --output globe.png demo.3ds", "--output 'globe.png' is the texture 'globe.png'"},
        {"--thumbnail 64 demo.3ds globe.png", "--thumbnail's OUTPUT 'globe.png' is the texture 'globe.png'"},
        {"--classic --thumbnail 64 demo.3ds globe.png", "is the texture 'globe.png'"},
        {"--animation globe.png --frames 2 demo.3ds", "--animation 'globe.png' is the texture 'globe.png'"},
        {"--headless --frames 3 --output-dir frames demo.3ds", "--output-dir 'frames/frame-00002.png' is the texture"},
        {"--headless --output texture-link.png demo.3ds", "--output 'texture-link.png' is the texture 'globe.png'"},
        {"--headless --output texture-hard.png demo.3ds", "--output 'texture-hard.png' is the texture 'globe.png'"},
        {"--headless --output model.png model.png", "--output 'model.png' is the model 'model.png'"},
        {"--headless --output model-link.png model.png", "--output 'model-link.png' is the model 'model.png'"},
        {"--classic --headless --output model-link.png model.png", "is the model 'model.png'"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.arguments);
        const auto before = Snapshot(set);
        const RunResult run = Program(c.arguments, set);
        EXPECT_EQ(run.status, 1);
        EXPECT_NE(run.err.find(c.line), std::string::npos) << run.err;
        EXPECT_NE(run.err.find("this run reads; nothing written\n"), std::string::npos) << run.err;
        EXPECT_EQ(Snapshot(set), before);
    }
    // Another name is written as ever.
    const RunResult run = Program("--headless --output other.png demo.3ds", set);
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_TRUE(fs::exists(set / "other.png"));
}

}  // namespace
