// Every fuzz reproducer kept in fuzz/regressions/<target>/ is replayed through the
// entry that target fuzzes, in every build (the sanitizer build is what catches a
// return of the fault).
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "fuzz/FuzzEntries.h"
#include "image/Image.h"
#include "tests/support/Files.h"
#include "tests/support/TestPaths.h"

namespace fs = std::filesystem;

namespace {

using Bytes = std::vector<uint8_t>;
using Replay = void (*)(const Bytes&);

void ExpectSoundImage(bool ok, const Image& image, const std::string& error)
{
    if (ok) {
        EXPECT_GT(image.width, 0u);
        EXPECT_GT(image.height, 0u);
        EXPECT_EQ(image.pixels.size(), size_t(image.width) * image.height);
    } else {
        EXPECT_FALSE(error.empty());
        EXPECT_TRUE(image.pixels.empty());
    }
}

// fuzz/texture_fuzz.cpp: both decoders on the bytes.
void ReplayTexture(const Bytes& bytes)
{
    Image image;
    std::string error;
    ExpectSoundImage(DecodeDds(bytes.data(), bytes.size(), &image, &error), image, error);
    error.clear();
    ExpectSoundImage(DecodeImageFile(bytes.data(), bytes.size(), &image, &error), image, error);
}

// fuzz/reader_fuzz.cpp: the 3DS reader on the bytes, from memory.
void ReplayReader(const Bytes& bytes) { EXPECT_EQ(fuzzentry::Reader(bytes.data(), bytes.size()), ""); }

// fuzz/scene_fuzz.cpp: Create on a small software device, a few frames, Release.
void ReplayScene(const Bytes& bytes) { EXPECT_EQ(fuzzentry::Scene(bytes.data(), bytes.size()), ""); }

// One entry per fuzz target, named as its folder, doing what its
// LLVMFuzzerTestOneInput does.
const std::map<std::string, Replay>& Replays()
{
    static const std::map<std::string, Replay> replays = {
        {"reader", ReplayReader},
        {"scene", ReplayScene},
        {"texture", ReplayTexture},
    };
    return replays;
}

std::vector<fs::path> Sorted(const fs::path& folder, bool folders)
{
    std::vector<fs::path> paths;
    std::error_code ec;
    for (const fs::directory_entry& entry : fs::directory_iterator(folder, ec)) {
        if (folders ? entry.is_directory() : entry.is_regular_file()) paths.push_back(entry.path());
    }
    std::sort(paths.begin(), paths.end());
    return paths;
}

TEST(FuzzRegressions, EveryReproducerReplaysCleanly)
{
    const fs::path root = SourcePath("fuzz/regressions");
    for (const fs::path& target : Sorted(root, true)) {
        const std::vector<fs::path> files = Sorted(target, false);
        if (files.empty()) continue;
        const std::string name = target.filename().string();
        const auto replay = Replays().find(name);
        if (replay == Replays().end()) {
            ADD_FAILURE() << "fuzz/regressions/" << name << " has reproducers but no replay: add one to Replays()";
            continue;
        }
        for (const fs::path& file : files) {
            SCOPED_TRACE(file.string());
            replay->second(ReadFileBytes(file));
        }
    }
}

}  // namespace
