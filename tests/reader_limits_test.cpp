// What lying counts and lengths may cost: the reader allocates by what the file
// holds, never by what it declares.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <new>

#include "model/Model3DS.h"
#include "tests/support/Builder3ds.h"
#include "tests/support/DiagnosticsScope.h"

using namespace b3ds;

namespace {

std::atomic<bool> g_tracking{false};
std::atomic<size_t> g_largest{0};
std::atomic<size_t> g_total{0};

void* Allocate(size_t size)
{
    if (g_tracking.load(std::memory_order_relaxed)) {
        g_total += size;
        size_t largest = g_largest.load();
        while (size > largest && !g_largest.compare_exchange_weak(largest, size)) {}
    }
    void* memory = std::malloc(size == 0 ? 1 : size);
    if (memory == nullptr) {
        throw std::bad_alloc();
    }
    return memory;
}

}  // namespace

void* operator new(size_t size) { return Allocate(size); }
void* operator new[](size_t size) { return Allocate(size); }
void operator delete(void* memory) noexcept { std::free(memory); }
void operator delete[](void* memory) noexcept { std::free(memory); }
void operator delete(void* memory, size_t) noexcept { std::free(memory); }
void operator delete[](void* memory, size_t) noexcept { std::free(memory); }

namespace {

struct Usage {
    size_t largest;
    size_t total;
};

Usage MeasureLoad(const Bytes& file, bool seekable = true)
{
    DiagnosticsScope diagnostics;
    Model3DS model;
    g_largest = 0;
    g_total = 0;
    g_tracking = true;
    if (seekable) {
        LoadBytes(model, file);
    } else {
        LoadBytesUnseekable(model, file, {.step = 4096, .buffer = 1});
    }
    g_tracking = false;
    return Usage{g_largest.load(), g_total.load()};
}

TEST(ReaderLimits, LyingCountsInATinyFileAllocateLittle)
{
    // Every count claims the most its field can say; the chunks hold nothing.
    const Bytes lyingObject =
        Ck(0x4000, {Str("O"),
                    Ck(0x4100, {Ck(0x4110, {U16(65535)}), Ck(0x4120, {U16(65535), Ck(0x4130, {Str("M"), U16(65535)})}),
                                Ck(0x4140, {U16(65535)})})});
    const Bytes lyingNode = Ck(0xB002, {Ck(0xB020, {TrackHeader(0x7FFF)}), Ck(0xB021, {TrackHeader(0x7FFF)}),
                                        Ck(0xB022, {TrackHeader(0x7FFF)})});
    const Bytes file = Ck(0x4D4D, {Ck(0x3D3D, {Repeat(lyingObject, 8)}), Ck(0xB000, {Repeat(lyingNode, 8)})});
    ASSERT_LT(file.size(), 1000u);
    const Usage usage = MeasureLoad(file);
    // One honest vertex array of 65535 entries alone would take 786420 bytes.
    EXPECT_LT(usage.largest, 16u * 1024) << "largest single allocation";
    EXPECT_LT(usage.total, 64u * 1024) << "all allocations while loading";
}

TEST(ReaderLimits, HugeDeclaredLengthsAllocateLittle)
{
    // Lengths of 2 and 4 GiB over a few bytes: the walk ends at the file's end.
    const Bytes file = CkWithLength(
        0x4D4D, 0xFFFFFFFFu, {CkWithLength(0x3D3D, 0x80000000u, {CkWithLength(0x1234, 0x7FFFFFFFu, {Text("x")})})});
    const Usage usage = MeasureLoad(file);
    EXPECT_LT(usage.total, 16u * 1024);
}

// Without a known file size the lengths cannot be checked in advance: arrays grow
// with the bytes that arrive instead.
TEST(ReaderLimits, LyingLengthsInAPipeAllocateLittle)
{
    for (uint16_t id : {0x4110, 0x4120, 0x4140}) {
        const Bytes file =
            CkWithLength(0x4D4D, 0xFFFFFFFFu,
                         {CkWithLength(0x4000, 0xFFFFFFF0u,
                                       {Str("O"), CkWithLength(id, 0xFFFFFF00u, {U16(65535), Repeat(F32(1), 30)})})});
        const Usage usage = MeasureLoad(file, false);
        EXPECT_LT(usage.largest, 128u * 1024) << std::hex << id;
        EXPECT_LT(usage.total, 256u * 1024) << std::hex << id;
    }
}

TEST(ReaderLimits, HonestArraysAreAllocatedOnce)
{
    // 1000 vertices: the array is made at its size, with no growth or temporary copy.
    const Bytes file = MeshFile({Ck(0x4000, {Str("O"), Ck(0x4100, {Ck(0x4110, {U16(1000), Repeat(F32(1), 3000)})})})});
    const Usage usage = MeasureLoad(file);
    EXPECT_GE(usage.largest, 12000u);
    EXPECT_LT(usage.total, 12000u + 16u * 1024);
}

TEST(ReaderLimits, RecordsPerListAreCapped)
{
    // An empty object block is 7 bytes of file but a record and a render object of
    // kilobytes: past 65536 of one kind the blocks are skipped, with one line.
    constexpr size_t LIMIT = 65536;
    DiagnosticsScope diagnostics;
    const Bytes file =
        Ck(0x4D4D, {Ck(0x3D3D, {Repeat(Ck(0x4000, {Str("")}), LIMIT + 3), Repeat(Ck(0xAFFF, {}), LIMIT + 1)}),
                    Ck(0xB000, {Repeat(Ck(0xB002, {}), LIMIT + 2)})});
    Model3DS model;
    ASSERT_TRUE(LoadBytes(model, file));
    EXPECT_EQ(model.numObjects, int32_t(LIMIT));
    EXPECT_EQ(model.numMaterials, int32_t(LIMIT));
    EXPECT_EQ(model.numNodes, int32_t(LIMIT));
    EXPECT_EQ(model.objects.size(), LIMIT);
    const std::vector<std::string> lines = diagnostics.Take();
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_NE(lines[0].find("more than 65536 objects; this one and the rest are skipped (3 times)"), std::string::npos)
        << lines[0];
    EXPECT_NE(lines[1].find("more than 65536 materials"), std::string::npos) << lines[1];
    EXPECT_NE(lines[2].find("more than 65536 object nodes; this one and the rest are skipped (2 times)"),
              std::string::npos)
        << lines[2];
    model.FreeModelArrays();
}

}  // namespace
