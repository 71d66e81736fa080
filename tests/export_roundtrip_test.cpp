// The export read back through a glTF reader that is not ours (tinygltf's loader)
// and posed by glTF's rules matches the modelled view: at the start frame (and for
// animated files at a frame between keys and the end frame) the triangles' bounds
// equal `--info --json --authored --keyframe F`'s posed bounds within 1e-4 of their
// diagonal, and the triangles are its posed faces. Over the hand-made fixtures and
// every corpus file.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include "anim/AuthoredPose.h"
#include "model/Model3DS.h"
#include "tests/support/DiagnosticsScope.h"
#include "tests/support/ExportFixtures.h"
#include "tests/support/GltfPose.h"
#include "tests/support/ProgramRun.h"
#include "tests/support/TempFolder.h"
#include "tests/support/TestPaths.h"

namespace {

struct Posed {
    bool hasBounds = false;
    double min[3] = {}, max[3] = {};
    int64_t faces = 0;
};

// posed.faces and posed.bounds of the program's --info --json --authored --keyframe.
Posed InfoPose(const std::filesystem::path& model, double frame, const std::filesystem::path& scratch)
{
    const RunResult run = RunViewer(
        "--info --json --authored --keyframe " + std::to_string(frame) + " " + Quote(model.string()), scratch, scratch);
    EXPECT_EQ(run.status, 0) << run.err;
    static const std::regex posed(
        R"re("posed": \{"frame": [^,]+, "faces": (\d+), "bounds": (null|\[\[([^\]]+)\], \[([^\]]+)\]\]))re");
    std::smatch match;
    Posed out;
    if (!std::regex_search(run.out, match, posed)) {
        ADD_FAILURE() << "no posed summary for " << model;
        return out;
    }
    out.faces = std::stoll(match[1]);
    if (match[2] == "null") return out;
    out.hasBounds = true;
    auto parse = [](const std::string& text, double* v) {
        std::sscanf(text.c_str(), "%lf, %lf, %lf", &v[0], &v[1], &v[2]);
    };
    parse(match[3], out.min);
    parse(match[4], out.max);
    return out;
}

// The frames to compare: the start frame, and for an animated file one between
// two keys and the end frame.
std::vector<double> FramesOf(const std::filesystem::path& path, bool animated)
{
    DiagnosticsScope quiet;
    Model3DS model;
    model.Load(path.string().c_str());
    const AuthoredPose pose(model);
    std::vector<double> frames{pose.StartFrame()};
    if (!animated) return frames;
    const std::vector<double> keys = pose.KeyFrames();
    double between = std::floor((pose.StartFrame() + pose.EndFrame()) / 2);
    for (size_t k = 0; k + 1 < keys.size(); ++k) {
        if (keys[k + 1] - keys[k] >= 2) {
            between = std::floor((keys[k] + keys[k + 1]) / 2);
            break;
        }
    }
    frames.push_back(between);
    frames.push_back(pose.EndFrame());
    return frames;
}

void ExpectRoundTrip(const std::filesystem::path& model, const std::filesystem::path& scratch)
{
    const std::filesystem::path out = scratch / "export.glb";
    std::filesystem::remove(out);
    const RunResult run = RunViewer("--export " + Quote(out.string()) + " " + Quote(model.string()), scratch, scratch);
    ASSERT_EQ(run.status, 0) << run.err;
    tinygltf::Model document;
    std::string error;
    ASSERT_TRUE(gltfpose::Load(out.string(), &document, &error)) << error;
    const bool animated = !document.animations.empty();
    const std::vector<double> frames = FramesOf(model, animated);
    for (double frame : frames) {
        SCOPED_TRACE("frame " + std::to_string(frame));
        const Posed expected = InfoPose(model, frame, scratch);
        const gltfpose::PosedScene posed = gltfpose::Pose(document, (frame - frames[0]) / 30.0);
        EXPECT_EQ(posed.triangles, expected.faces);
        if (!expected.hasBounds) continue;
        // glTF's y-up axes to the viewer's: (x, y, -z)
        const double min[3] = {posed.min[0], posed.min[1], -posed.max[2]};
        const double max[3] = {posed.max[0], posed.max[1], -posed.min[2]};
        double diagonal = 0;
        for (int c = 0; c < 3; ++c)
            diagonal += (expected.max[c] - expected.min[c]) * (expected.max[c] - expected.min[c]);
        const double tolerance = 1e-4 * std::sqrt(diagonal);
        for (int c = 0; c < 3; ++c) {
            EXPECT_NEAR(min[c], expected.min[c], tolerance) << "axis " << c;
            EXPECT_NEAR(max[c], expected.max[c], tolerance) << "axis " << c;
        }
    }
}

TEST(ExportRoundTrip, FixturesPoseAsTheView)
{
    TempFolder folder;
    for (const exportfixtures::Fixture& fixture : exportfixtures::Fixtures()) {
        SCOPED_TRACE(fixture.name);
        ExpectRoundTrip(exportfixtures::WriteFixture(fixture, folder.Path()), folder.Path());
    }
}

TEST(ExportRoundTrip, CorpusPosesAsTheView)
{
    if (!CorpusPresent()) GTEST_SKIP() << "no corpus at " << CORPUS_DIR;
    TempFolder folder;
    int compared = 0;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(CORPUS_DIR)) {
        std::string extension = entry.path().extension().string();
        std::transform(extension.begin(), extension.end(), extension.begin(), ::tolower);
        if (!entry.is_regular_file() || extension != ".3ds") continue;
        // files the program cannot load export nothing (the export test holds that)
        const RunResult info = RunViewer("--info " + Quote(entry.path().string()), folder.Path(), folder.Path());
        if (info.status != 0) continue;
        SCOPED_TRACE(entry.path().string());
        ExpectRoundTrip(entry.path(), folder.Path());
        ++compared;
    }
    EXPECT_GT(compared, 0);
}

}  // namespace
