// The Khronos glTF validator (npm's gltf-validator, installed on first use into a
// cache folder of the build tree) finds no error and no warning in the export of the
// hand-made fixtures (.glb and .gltf) and of every corpus file the program loads.
// Skipped without Node.js, or when npm cannot fetch the validator.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/ExportFixtures.h"
#include "tests/support/ProgramRun.h"
#include "tests/support/TempFolder.h"
#include "tests/support/TestPaths.h"

namespace {

const std::string VALIDATOR_FOLDER = std::string(BINARY_DIR) + "/gltf-validator";

// The validator's folder, installed once (under a lock: the tests run in parallel);
// false when it cannot be had.
bool ValidatorReady(std::string* why)
{
    if (std::system("command -v node >/dev/null 2>&1") != 0) {
        *why = "Node.js is not installed (make test installs it)";
        return false;
    }
    if (std::filesystem::is_directory(VALIDATOR_FOLDER + "/node_modules/gltf-validator")) return true;
    const std::string have =
        "[ -d node_modules/gltf-validator ] || { [ -f package.json ] || echo '{\"private\": true}' "
        ">package.json; timeout 300 npm install --no-audit --no-fund --silent gltf-validator; }";
    const std::string install = "mkdir -p " + Quote(VALIDATOR_FOLDER) + " && cd " + Quote(VALIDATOR_FOLDER) +
                                " && flock .lock sh -c " + Quote(have) + " >/dev/null 2>&1";
    if (std::system(install.c_str()) != 0 ||
        !std::filesystem::is_directory(VALIDATOR_FOLDER + "/node_modules/gltf-validator")) {
        *why = "npm could not install gltf-validator (no network?)";
        return false;
    }
    return true;
}

// Runs the validator over files; its report (a line per error or warning, then a
// line per file) and whether it found none.
bool Validate(const std::vector<std::filesystem::path>& files, const std::filesystem::path& scratch,
              std::string* report)
{
    std::string arguments = Quote(SourcePath("tests/scripts/gltf_validate.js")) + " " + Quote(VALIDATOR_FOLDER);
    for (const auto& file : files) arguments += " " + Quote(file.string());
    const RunResult run = RunViewer(arguments, scratch, scratch, "", "node");
    *report = run.out + run.err;
    return run.status == 0;
}

TEST(ExportValidator, FixturesAreValid)
{
    std::string why;
    if (!ValidatorReady(&why)) GTEST_SKIP() << why;
    TempFolder folder;
    std::vector<std::filesystem::path> files;
    for (const exportfixtures::Fixture& fixture : exportfixtures::Fixtures()) {
        const std::filesystem::path model = exportfixtures::WriteFixture(fixture, folder.Path());
        for (const char* extension : {".glb", ".gltf"}) {
            const std::filesystem::path out = folder.Path() / (fixture.name + "-out" + extension);
            const RunResult run = RunViewer("--export " + Quote(out.string()) + " " + Quote(model.string()),
                                            folder.Path(), folder.Path());
            ASSERT_EQ(run.status, 0) << fixture.name << ": " << run.err;
            files.push_back(out);
        }
    }
    const std::filesystem::path demo = folder.Path() / "demo.glb";
    ASSERT_EQ(RunViewer("--export " + Quote(demo.string()) + " demo.3ds", SourcePath("assets"), folder.Path()).status,
              0);
    files.push_back(demo);
    std::string report;
    EXPECT_TRUE(Validate(files, folder.Path(), &report)) << report;
}

TEST(ExportValidator, CorpusExportsAreValid)
{
    if (!CorpusPresent()) GTEST_SKIP() << "no corpus at " << CORPUS_DIR;
    std::string why;
    if (!ValidatorReady(&why)) GTEST_SKIP() << why;
    TempFolder folder;
    std::vector<std::filesystem::path> files;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(CORPUS_DIR)) {
        std::string extension = entry.path().extension().string();
        std::transform(extension.begin(), extension.end(), extension.begin(), ::tolower);
        if (!entry.is_regular_file() || extension != ".3ds") continue;
        const std::filesystem::path out = folder.Path() / ("corpus-" + std::to_string(files.size()) + ".glb");
        const RunResult run = RunViewer("--export " + Quote(out.string()) + " " + Quote(entry.path().string()),
                                        folder.Path(), folder.Path());
        if (run.status == 1 && !std::filesystem::exists(out)) continue;  // a file the program cannot load
        ASSERT_EQ(run.status, 0) << entry.path() << ": " << run.err;
        files.push_back(out);
    }
    ASSERT_FALSE(files.empty());
    std::string report;
    EXPECT_TRUE(Validate(files, folder.Path(), &report)) << report;
}

}  // namespace
