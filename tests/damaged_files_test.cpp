// Damaged copies of real models, loaded in-process: every truncation, and a fixed
// pseudo-random set of byte and chunk-length corruptions. Each load must finish
// with a consistent model and a bounded set of diagnostic lines; the sanitizer
// build adds crashes, undefined behaviour and leaks to what fails here.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "base/ByteOrder.h"
#include "model/Chunks.h"
#include "tests/support/Files.h"
#include "tests/support/ModelChecks.h"
#include "tests/support/TestPaths.h"

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;
using modelcheck::CheckLoads;
using modelcheck::Streams;

namespace {

// Files up to this size get every truncation length; larger ones a stride plus
// every length around each chunk boundary.
constexpr size_t EVERY_LENGTH_LIMIT = 16 * 1024;
constexpr size_t STRIDE_POINTS = 256;
constexpr size_t MAX_BOUNDARY_CHUNKS = 128;
constexpr size_t SMALL_FILE_LIMIT = 200 * 1024;
// Corruptions per file: as many as about this many bytes of loading allow, within
// the limits below, so that large files do not dominate the run time.
constexpr size_t CORRUPTION_BUDGET = size_t(2) << 20;
constexpr size_t MAX_BYTE_CORRUPTIONS = 200;
constexpr size_t MIN_BYTE_CORRUPTIONS = 16;
constexpr size_t MAX_LENGTH_CORRUPTED_CHUNKS = 64;
constexpr size_t MIN_LENGTH_CORRUPTED_CHUNKS = 4;

// Where each chunk header lies: the file walked as a tree, entering the chunks that
// hold children (others are not entered).
struct ChunkAt {
    size_t offset;
    uint32_t length;
};

void FindChunks(const Bytes& bytes, size_t begin, size_t end, int depth, std::vector<ChunkAt>& out)
{
    size_t at = begin;
    while (at + 6 <= end && depth < 16) {
        const uint16_t id = LoadLe16(&bytes[at]);
        const uint32_t length = LoadLe32(&bytes[at + 2]);
        if (length < 6 || length > end - at) return;
        out.push_back(ChunkAt{at, length});
        size_t childBegin = at + 6;
        if (id == CHUNK_OBJECT) {  // object block: its name comes first
            while (childBegin < at + length && bytes[childBegin] != 0) ++childBegin;
            ++childBegin;
        } else if (id == CHUNK_FACE_LIST && length >= 8) {  // face list: the faces come first
            const uint16_t count = LoadLe16(&bytes[at + 6]);
            childBegin = at + 8 + size_t(count) * 8;
        } else if (!IsContainerChunk(id)) {
            childBegin = at + length;
        }
        if (childBegin < at + length) FindChunks(bytes, childBegin, at + length, depth + 1, out);
        at += length;
    }
}

std::vector<ChunkAt> Chunks(const Bytes& bytes)
{
    std::vector<ChunkAt> chunks;
    FindChunks(bytes, 0, bytes.size(), 0, chunks);
    return chunks;
}

std::vector<size_t> TruncationLengths(const Bytes& bytes)
{
    std::set<size_t> lengths;
    if (bytes.size() <= EVERY_LENGTH_LIMIT) {
        for (size_t n = 0; n < bytes.size(); ++n) lengths.insert(n);
    } else {
        for (size_t i = 0; i < STRIDE_POINTS; ++i) lengths.insert(bytes.size() * i / STRIDE_POINTS);
        const std::vector<ChunkAt> chunks = Chunks(bytes);
        const size_t step = std::max<size_t>(1, chunks.size() / MAX_BOUNDARY_CHUNKS);
        for (size_t c = 0; c < chunks.size(); c += step) {
            for (size_t d = 0; d <= 8; ++d) lengths.insert(chunks[c].offset + d);
            for (size_t d = 1; d <= 2; ++d) lengths.insert(chunks[c].offset + chunks[c].length - d);
        }
    }
    std::vector<size_t> result;
    for (size_t n : lengths) {
        if (n < bytes.size()) result.push_back(n);
    }
    return result;
}

std::vector<fs::path> DamageSources()
{
    std::vector<fs::path> files{SourcePath("assets/demo.3ds")};
    if (CorpusPresent()) {
        std::vector<fs::path> corpus;
        for (const fs::directory_entry& entry : fs::recursive_directory_iterator(CorpusPath(""))) {
            std::string extension = entry.path().extension().string();
            std::transform(extension.begin(), extension.end(), extension.begin(), ::tolower);
            if (entry.is_regular_file() && extension == ".3ds" && entry.file_size() < SMALL_FILE_LIMIT) {
                corpus.push_back(entry.path());
            }
        }
        std::sort(corpus.begin(), corpus.end());
        files.insert(files.end(), corpus.begin(), corpus.end());
    }
    return files;
}

class DamagedFiles : public ::testing::TestWithParam<fs::path> {};

TEST_P(DamagedFiles, EveryTruncationLoadsAndSaysTheFileEnded)
{
    const Bytes whole = ReadFileBytes(GetParam());
    ASSERT_EQ(CheckLoads(whole, Streams::Seekable), "");
    const uint32_t rootLength = whole.size() >= 6 ? LoadLe32(&whole[2]) : 0;
    for (size_t n : TruncationLengths(whole)) {
        const Bytes cut(whole.begin(), whole.begin() + ptrdiff_t(n));
        bool reported = false;
        // A pipe gives what the file gives.
        ASSERT_EQ(CheckLoads(cut, Streams::Both, &reported), "") << "truncated to " << n << " bytes";
        // A file cut inside its root chunk, or to nothing, is never taken silently as whole.
        if (rootLength > n || n == 0) {
            ASSERT_TRUE(reported) << "truncated to " << n << " bytes, no diagnostic";
        }
    }
}

TEST_P(DamagedFiles, CorruptedBytesAndLengthsLoad)
{
    const Bytes whole = ReadFileBytes(GetParam());
    if (whole.empty()) GTEST_SKIP() << "nothing to corrupt";
    std::mt19937 random(20261222u ^ uint32_t(whole.size()));
    auto below = [&random](size_t n) { return size_t(random() % n); };

    const size_t byteCorruptions =
        std::clamp(CORRUPTION_BUDGET / whole.size(), MIN_BYTE_CORRUPTIONS, MAX_BYTE_CORRUPTIONS);
    for (size_t i = 0; i < byteCorruptions; ++i) {
        Bytes damaged = whole;
        const int changes = 1 + int(below(4));
        for (int c = 0; c < changes; ++c) damaged[below(damaged.size())] = uint8_t(random());
        ASSERT_EQ(CheckLoads(damaged, Streams::Seekable), "") << "byte corruption " << i;
    }

    const std::vector<ChunkAt> chunks = Chunks(whole);
    const size_t lengthChunks =
        std::clamp(CORRUPTION_BUDGET / (whole.size() * 11), MIN_LENGTH_CORRUPTED_CHUNKS, MAX_LENGTH_CORRUPTED_CHUNKS);
    const size_t step = std::max<size_t>(1, chunks.size() / lengthChunks);
    for (size_t c = 0; c < chunks.size(); c += step) {
        const ChunkAt& chunk = chunks[c];
        const uint32_t lengths[] = {0,
                                    5,
                                    6,
                                    7,
                                    chunk.length - 1,
                                    chunk.length + 1,
                                    chunk.length * 2,
                                    0x7FFFFFFFu,
                                    0x80000000u,
                                    0xFFFFFFFFu,
                                    uint32_t(random())};
        for (uint32_t length : lengths) {
            Bytes damaged = whole;
            std::memcpy(&damaged[chunk.offset + 2], &length, 4);
            // Lengths far beyond the file also through a stream that cannot seek,
            // where skipping means reading.
            ASSERT_EQ(CheckLoads(damaged, length < 0x7FFFFFFFu ? Streams::Seekable : Streams::Both), "")
                << "chunk at " << chunk.offset << " given length " << length;
        }
    }
}

std::string ParamName(const ::testing::TestParamInfo<fs::path>& info)
{
    std::string name = std::to_string(info.index) + "_" + info.param.stem().string();
    for (char& c : name) {
        if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
    }
    return name;
}

INSTANTIATE_TEST_SUITE_P(Models, DamagedFiles, ::testing::ValuesIn(DamageSources()), ParamName);

}  // namespace
