// What a hostile file may cost: memory in proportion to its size (for a texture,
// to its real pixels), reading in proportion to its bytes whatever its lengths
// declare, a capped nesting depth, and one diagnostic line per kind of problem.
//
// Memory is measured by counting every heap allocation of this program: through
// the sanitizer's allocation hooks in the sanitizer build (which see malloc as
// well as new), through a replaced operator new otherwise.
#include <gtest/gtest.h>
#include <malloc.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <new>
#include <string>
#include <vector>

#include "anim/Animation.h"
#include "anim/Fit.h"
#include "base/Diagnostics.h"
#include "d3d8/D3D8.h"
#include "image/Image.h"
#include "model/Model3DS.h"
#include "scene/RenderObject.h"
#include "tests/support/Builder3ds.h"
#include "tests/support/DiagnosticsScope.h"
#include "tests/support/Files.h"
#include "tests/support/ModelChecks.h"
#include "tests/support/Streams.h"
#include "tests/support/TestPaths.h"

using namespace b3ds;
using modelcheck::CheckInvariants;
namespace fs = std::filesystem;

namespace {

std::atomic<bool> g_counting{false};
std::atomic<int64_t> g_live{0};
std::atomic<int64_t> g_peak{0};

void Allocated(int64_t bytes)
{
    if (!g_counting.load(std::memory_order_relaxed)) return;
    const int64_t now = g_live.fetch_add(bytes) + bytes;
    int64_t peak = g_peak.load();
    while (now > peak && !g_peak.compare_exchange_weak(peak, now)) {}
}

void Freed(int64_t bytes)
{
    if (g_counting.load(std::memory_order_relaxed)) g_live.fetch_sub(bytes);
}

// Highest number of heap bytes held at once, above what was held before, while
// body runs.
template <class Body> int64_t PeakAllocation(Body body)
{
    g_live = 0;
    g_peak = 0;
    g_counting = true;
    body();
    g_counting = false;
    return g_peak.load();
}

}  // namespace

#if defined(__SANITIZE_ADDRESS__)
#define COUNT_WITH_SANITIZER_HOOKS 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define COUNT_WITH_SANITIZER_HOOKS 1
#endif
#endif

#if defined(COUNT_WITH_SANITIZER_HOOKS)
extern "C" int __sanitizer_install_malloc_and_free_hooks(void (*malloc_hook)(const volatile void*, size_t),
                                                         void (*free_hook)(const volatile void*));
extern "C" size_t __sanitizer_get_allocated_size(const volatile void* p);

namespace {
void MallocHook(const volatile void*, size_t size) { Allocated(int64_t(size)); }
void FreeHook(const volatile void* p)
{
    if (p != nullptr && g_counting.load(std::memory_order_relaxed)) Freed(int64_t(__sanitizer_get_allocated_size(p)));
}
[[maybe_unused]] const int g_hooksInstalled = __sanitizer_install_malloc_and_free_hooks(MallocHook, FreeHook);
}  // namespace
#else
// Every new and delete of this program, counted by the block's usable size.
void* operator new(size_t size)
{
    void* p = std::malloc(size == 0 ? 1 : size);
    if (p == nullptr) throw std::bad_alloc();
    Allocated(int64_t(malloc_usable_size(p)));
    return p;
}
void* operator new[](size_t size) { return operator new(size); }
void* operator new(size_t size, const std::nothrow_t&) noexcept
{
    void* p = std::malloc(size == 0 ? 1 : size);
    if (p != nullptr) Allocated(int64_t(malloc_usable_size(p)));
    return p;
}
void* operator new[](size_t size, const std::nothrow_t& tag) noexcept { return operator new(size, tag); }
void operator delete(void* p) noexcept
{
    if (p == nullptr) return;
    Freed(int64_t(malloc_usable_size(p)));
    std::free(p);
}
void operator delete[](void* p) noexcept { operator delete(p); }
void operator delete(void* p, size_t) noexcept { operator delete(p); }
void operator delete[](void* p, size_t) noexcept { operator delete(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { operator delete(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { operator delete(p); }
#endif

namespace {

// Fixed costs of any load, whatever the file: the stream, the names, the empty lists.
constexpr int64_t LOAD_OVERHEAD = 8 * 1024;
// An honest model's arrays and records take a few times its bytes.
constexpr int64_t HONEST_FACTOR = 8;

int64_t PeakLoadFromPath(const Bytes& bytes, const std::string& fileName)
{
    const std::string path = WriteFile(bytes, fileName);
    DiagnosticsScope diagnostics;
    const int64_t peak = PeakAllocation([&] {
        Model3DS model;
        model.Load(path.c_str());
    });
    return peak;
}

// The lines the reader gave that contain part.
std::vector<std::string> LinesWith(const std::vector<std::string>& lines, const std::string& part)
{
    std::vector<std::string> found;
    for (const std::string& line : lines) {
        if (line.find(part) != std::string::npos) found.push_back(line);
    }
    return found;
}

TEST(HostileMemory, TheCountSeesAllocations)
{
    const int64_t peak = PeakAllocation([] {
        std::vector<char> block(size_t(1) << 20);
        block[0] = 1;
    });
    EXPECT_GE(peak, int64_t(1) << 20);
}

TEST(HostileMemory, ManyChunksDeclaringAllVerticesAllocateLittle)
{
    // Each vertex list declares 65535 vertices (786 kB of them) and holds none.
    std::vector<Bytes> lists(9, Ck(0x4110, {U16(65535)}));
    Bytes triangleMesh = Ck(0x4100);
    for (const Bytes& list : lists) triangleMesh.insert(triangleMesh.end(), list.begin(), list.end());
    const uint32_t meshLength = uint32_t(triangleMesh.size());
    std::memcpy(&triangleMesh[2], &meshLength, 4);
    const Bytes file = MeshFile({Ck(0x4000, {Str("V"), triangleMesh})});
    ASSERT_LE(file.size(), 100u);

    const int64_t peak = PeakLoadFromPath(file, "declared-vertices.3ds");
    EXPECT_LE(peak, LOAD_OVERHEAD) << "a " << file.size() << "-byte file";
    DiagnosticsScope diagnostics;
    Model3DS model;
    LoadBytes(model, file);
    ASSERT_EQ(model.numObjects, 1);
    EXPECT_EQ(model.objects[0].numVertices, 0);
    const std::vector<std::string> cut = LinesWith(diagnostics.Lines(), "vertex count 65535 cut to 0");
    ASSERT_EQ(cut.size(), 1u);
    EXPECT_NE(cut[0].find("(9 times)"), std::string::npos) << cut[0];
}

TEST(HostileMemory, DeclaredCountsOfEveryArrayAllocateWhatTheFileHolds)
{
    // Counts of 65535 (and a key count of 32767) over one real element each.
    const Bytes file = Cat(
        {MeshFile({Ck(0x4000, {Str("A"), Ck(0x4100, {Ck(0x4110, {U16(65535), F32(1), F32(2), F32(3)}),
                                                     Ck(0x4140, {U16(65535), F32(0), F32(1)}),
                                                     Ck(0x4120, {U16(65535), U16(0), U16(0), U16(0), U16(0),
                                                                 Ck(0x4130, {Str("m"), U16(65535), U16(0)})})})})})});
    const Bytes keys =
        KeyframerFile({Ck(0xB002, {Ck(0xB010, {Str("A"), U16(0), U16(0), U16(0)}),
                                   Ck(0xB020, {TrackHeader(32767), KeyHeader(0), F32(1), F32(2), F32(3)}),
                                   Ck(0xB021, {TrackHeader(32767), KeyHeader(0), F32(1), F32(0), F32(1), F32(0)}),
                                   Ck(0xB022, {TrackHeader(32767), KeyHeader(0), F32(1), F32(1), F32(1)})})});
    for (const Bytes& bytes : {file, keys}) {
        const int64_t peak = PeakLoadFromPath(bytes, "declared-counts.3ds");
        EXPECT_LE(peak, LOAD_OVERHEAD + HONEST_FACTOR * int64_t(bytes.size())) << "a " << bytes.size() << "-byte file";
    }
}

// The dearest file per byte is one of empty blocks: each 6-byte header adds a
// whole record. It costs those records (and their list's growth), nothing more.
TEST(HostileMemory, EmptyBlocksCostTheirRecordsOnly)
{
    constexpr int64_t BLOCKS = 4000;
    struct Case {
        uint16_t id;
        int64_t recordSize;
    };
    for (const Case c :
         {Case{0x4000, sizeof(ObjectRecord)}, Case{0xAFFF, sizeof(Material)}, Case{0xB002, sizeof(ObjectRecord)}}) {
        const Bytes file = Ck(0x4D4D, {Ck(0x3D3D, {Repeat(Ck(c.id), BLOCKS)})});
        const int64_t peak = PeakLoadFromPath(file, "records.3ds");
        // A growing list holds its old and new storage at once: three times what it keeps.
        EXPECT_LE(peak, LOAD_OVERHEAD + 3 * BLOCKS * c.recordSize) << std::hex << c.id;
    }
}

TEST(HostileMemory, RealModelsCostASmallMultipleOfTheirSize)
{
    std::vector<fs::path> files{SourcePath("assets/demo.3ds")};
    if (CorpusPresent()) {
        for (const char* name : {"glscene/Assets/Model/teapot.3ds", "assimp/test/models-nonbsd/3DS/jeep1.3ds",
                                 "glscene/Examples/AdvDemos/Archipelago/Data/boat.3ds"}) {
            files.push_back(CorpusPath(name));
        }
    }
    for (const fs::path& file : files) {
        if (!fs::exists(file)) continue;
        const Bytes bytes = ReadFileBytes(file);
        const int64_t peak = PeakLoadFromPath(bytes, "real.3ds");
        EXPECT_LE(peak, LOAD_OVERHEAD + HONEST_FACTOR * int64_t(bytes.size())) << file;
    }
}

// Loads through a stream that cannot seek, hands out as much as each read asks
// and counts the reads.
void LoadCounting(teststream::UnseekableStream& stream)
{
    ASSERT_NE(stream.get(), nullptr);
    Model3DS model;
    model.LoadStream(stream.get(), "counted.3ds");
    EXPECT_EQ(CheckInvariants(model), "");
}

TEST(HostileTime, TwoGibibyteLengthsEndWithTheFile)
{
    // Root, mesh section and an unknown chunk declare 2 GiB and more; the file has 60 bytes.
    const Bytes file =
        CkWithLength(0x4D4D, 0x80000000u,
                     {CkWithLength(0x3D3D, 0x7FFFFFF0u, {CkWithLength(0x1234, 0xFFFFFFF0u, {Repeat(U8(7), 30)})})});
    struct Case {
        const char* what;
        bool seekable;
    };
    for (const Case c : {Case{"through a seekable file", true}, Case{"through a stream that cannot seek", false}}) {
        SCOPED_TRACE(c.what);
        DiagnosticsScope diagnostics;
        if (c.seekable) {
            Model3DS model;
            LoadBytes(model, file);
            EXPECT_LE(model.reader.position, file.size());
        } else {
            teststream::UnseekableStream stream(file, {.step = SIZE_MAX});
            LoadCounting(stream);
            EXPECT_LE(stream.Delivered(), file.size());
            EXPECT_LE(stream.Reads(), 8u);
        }
        const std::vector<std::string> warnings = diagnostics.Lines();
        EXPECT_FALSE(LinesWith(warnings, "file ends").empty() && LinesWith(warnings, "ends inside").empty());
    }
}

TEST(HostileTime, EndlessZerosAfterAHugeRootStopAtTheFirstEmptyChunk)
{
    DiagnosticsScope diagnostics;
    const Bytes header = CkWithLength(0x4D4D, 0xFFFFFFFFu);
    teststream::UnseekableStream stream(header, {.step = SIZE_MAX, .endless = true});
    LoadCounting(stream);
    // stdio reads ahead one buffer at a time; the reader stops within the first.
    EXPECT_LE(stream.Reads(), 4u);
    EXPECT_EQ(LinesWith(diagnostics.Lines(), "below its 6-byte header").size(), 1u);
}

// A chunk of the given id around body.
Bytes Wrap(uint16_t id, const Bytes& body)
{
    Bytes chunk = Ck(id);
    chunk.insert(chunk.end(), body.begin(), body.end());
    const uint32_t length = uint32_t(chunk.size());
    std::memcpy(&chunk[2], &length, 4);
    return chunk;
}

// Chunks nested levels deep, each a mesh data section, around inner.
Bytes Nested(int levels, const Bytes& inner)
{
    Bytes chunk = inner;
    for (int i = 0; i < levels; ++i) {
        Bytes outer = Ck(0x3D3D);
        outer.insert(outer.end(), chunk.begin(), chunk.end());
        const uint32_t length = uint32_t(outer.size());
        std::memcpy(&outer[2], &length, 4);
        chunk = outer;
    }
    return chunk;
}

TEST(HostileNesting, DepthIsCappedWithOneLineNamingIt)
{
    DiagnosticsScope diagnostics;
    const Bytes object = Ck(0x4000, {Str("deep")});
    const Bytes shallow = Ck(0x4000, {Str("shallow")});
    // Two branches too deep and one object within the cap.
    const Bytes file = Cat({Ck(0x4D4D, {Nested(100, object), Nested(5000, object), Nested(3, shallow)})});
    Model3DS model;
    LoadBytes(model, file);
    ASSERT_EQ(model.numObjects, 1);
    EXPECT_STREQ(model.objects[0].name, "shallow");
    const std::vector<std::string> deep = LinesWith(diagnostics.Lines(), "deeper than 64 levels");
    ASSERT_EQ(deep.size(), 1u);
    EXPECT_NE(deep[0].find("(2 times)"), std::string::npos) << deep[0];
}

// Face lists nest (their children follow the faces), and each level of them holds
// the reader's largest stack frame: the cap keeps the deepest walk well within a stack.
TEST(HostileNesting, NestedFaceListsStopAtTheCap)
{
    DiagnosticsScope diagnostics;
    Bytes inner = Ck(0x4120, {U16(0)});
    for (int i = 0; i < 200; ++i) inner = Wrap(0x4120, Cat({U16(0), inner}));
    const Bytes file = MeshFile({Ck(0x4000, {Str("O"), Wrap(0x4100, inner)})});
    Model3DS model;
    LoadBytes(model, file);
    ASSERT_EQ(model.numObjects, 1);
    EXPECT_EQ(LinesWith(diagnostics.Lines(), "deeper than 64 levels").size(), 1u);
}

TEST(HostileDiagnostics, RepeatsFoldPerFileAndTheOutputEndsWithASummary)
{
    // 3000 face groups naming faces that do not exist, and 2000 stray records.
    Bytes groups;
    for (int i = 0; i < 3000; ++i) {
        const Bytes group = Ck(0x4130, {Str("m"), U16(1), U16(9)});
        groups.insert(groups.end(), group.begin(), group.end());
    }
    Bytes faceList = Ck(0x4120, {U16(1), U16(0), U16(0), U16(0), U16(0)});
    faceList.insert(faceList.end(), groups.begin(), groups.end());
    const uint32_t length = uint32_t(faceList.size());
    std::memcpy(&faceList[2], &length, 4);
    const Bytes file = MeshFile({Ck(0x4000, {Str("A"), Ck(0x4100, {faceList})}), Repeat(Ck(0xA000, {Str("x")}), 2000)});

    DiagnosticsScope diagnostics;
    Model3DS first;
    LoadBytes(first, file, "first.3ds");
    Model3DS second;
    LoadBytes(second, file, "second.3ds");
    EXPECT_EQ(GlobalDiagnostics().TotalReports(), 10000u);

    teststream::MemoryOutput out;
    ASSERT_NE(out.get(), nullptr);
    PrintDiagnostics("3dsview", out.get());
    const std::string printed = out.Text();

    std::vector<std::string> lines;
    for (size_t at = 0; at < printed.size();) {
        const size_t end = printed.find('\n', at);
        lines.push_back(printed.substr(at, end - at));
        at = end + 1;
    }
    const std::vector<std::string> expected = {
        "3dsview: first.3ds: chunk 0x4130 at offset 42: 1 face indices not below the face count 1 are ignored (3000 "
        "times)",
        "3dsview: first.3ds: chunk 0xA000 at offset 36042: no material block precedes it; it is skipped (2000 times)",
        "3dsview: second.3ds: chunk 0x4130 at offset 42: 1 face indices not below the face count 1 are ignored (3000 "
        "times)",
        "3dsview: second.3ds: chunk 0xA000 at offset 36042: no material block precedes it; it is skipped (2000 times)",
        "3dsview: 10000 problems in all, shown in 4 lines",
    };
    EXPECT_EQ(lines, expected);
    EXPECT_TRUE(GlobalDiagnostics().Empty());
}

// A frame of many objects and nodes finds each object's node through an index
// (the pose once cost objects times nodes: seconds a frame for a 2.5 MB file); the
// pose it gives is AnimateObject's, the first node of a name winning.
TEST(HostileTime, AFrameOfManyObjectsAndNodesPosesAsEachObjectAlone)
{
    constexpr int COUNT = 3000;
    DiagnosticsScope diagnostics;
    Bytes objects, nodes;
    for (int i = 0; i < COUNT; ++i) {
        // Every third object shares the name "dup"; every fifth has no node.
        const std::string name = i % 3 == 0 ? "dup" : "object" + std::to_string(i);
        const Bytes object = Ck(0x4000, {Str(name)});
        objects.insert(objects.end(), object.begin(), object.end());
        if (i % 5 == 0) continue;
        const Bytes node = Ck(0xB002, {Ck(0xB010, {Str(name), U16(0), U16(0), U16(0)}),
                                       Ck(0xB020, {TrackHeader(2), KeyHeader(0), F32(0), F32(0), F32(0), KeyHeader(10),
                                                   F32(float(i)), F32(1), F32(2)})});
        nodes.insert(nodes.end(), node.begin(), node.end());
    }
    const Bytes file = Wrap(0x4D4D, Cat({Wrap(0x3D3D, objects), Wrap(0xB000, nodes)}));
    const std::string path = WriteFile(file, "many-nodes.3ds");
    IDirect3DDevice8* device = nullptr;
    ASSERT_TRUE(SUCCEEDED(CreateOffscreenDevice(16, 16, D3DFMT_X8R8G8B8, &device)));
    Model3DS model;
    model.Create(&device, path.c_str());
    ASSERT_EQ(model.numRenderObjects, COUNT);
    g_keyIndex = 0;
    g_keyFraction = 0.0f;
    g_lastStepTime = 0.0f;
    model.Animate(100.0f);
    std::vector<Matrix4> framed(static_cast<size_t>(COUNT));
    for (int i = 0; i < COUNT; ++i) framed[size_t(i)] = model.renderObjects[i].world;
    for (int i = 0; i < COUNT; ++i) {
        SCOPED_TRACE(model.renderObjects[i].name);
        Matrix4 alone;
        BuildTranslation(&alone, 0.0f, 0.0f, 0.0f);
        model.renderObjects[i].SetWorld(&alone);
        model.AnimateObject(g_keyIndex, g_keyFraction, i);
        ASSERT_EQ(std::memcmp(&model.renderObjects[i].world, &framed[size_t(i)], sizeof(Matrix4)), 0);
    }
    // "dup" objects all take the first "dup" node's translation (object 3's, x = 3).
    EXPECT_EQ(framed[0].m[3][0], 3.0f);
    EXPECT_EQ(framed[3].m[3][0], 3.0f);
    EXPECT_EQ(framed[6].m[3][0], 3.0f);
    EXPECT_EQ(framed[1].m[3][0], 1.0f);
    model.Release();
    device->Release();
}

// A pose may carry a small object out to 1e38: the scene fit is then no fit at all
// (the identity), never a matrix of infinities and NaNs.
TEST(HostileFit, BoundsFarOutGiveAFiniteFit)
{
    struct Case {
        Vec3 min, max;
    };
    const Case cases[] = {
        {{0.0f, -2.0f, -1.7e38f}, {10.0f, -2.0f, -1.7e38f}},
        {{3e38f, 3e38f, 3e38f}, {3.4e38f, 3.4e38f, 3.4e38f}},
        {{-3.4e38f, 0.0f, 0.0f}, {3.4e38f, 1.0f, 1.0f}},
    };
    for (const Case& c : cases) {
        SceneBounds bounds;
        bounds.empty = false;
        bounds.min = c.min;
        bounds.max = c.max;
        const Matrix4 fit = ChooseFit(bounds);
        for (const auto& row : fit.m) {
            for (float value : row) EXPECT_TRUE(std::isfinite(value)) << c.min.x << " " << c.min.z;
        }
    }
}

TEST(HostileDiagnostics, FaultyObjectsOfOneKindGiveOneLine)
{
    // 1000 objects, each with a face naming vertex 7 of its one vertex.
    Bytes objects;
    for (int i = 0; i < 1000; ++i) {
        const Bytes object = Ck(
            0x4000, {Str("o" + std::to_string(i)), Ck(0x4100, {Ck(0x4110, {U16(1), F32(0), F32(0), F32(0)}),
                                                               Ck(0x4120, {U16(1), U16(0), U16(0), U16(7), U16(0)})})});
        objects.insert(objects.end(), object.begin(), object.end());
    }
    const std::string path = WriteFile(Wrap(0x4D4D, Wrap(0x3D3D, objects)), "faulty-objects.3ds");
    IDirect3DDevice8* device = nullptr;
    ASSERT_TRUE(SUCCEEDED(CreateOffscreenDevice(16, 16, D3DFMT_X8R8G8B8, &device)));
    DiagnosticsScope diagnostics;
    Model3DS model;
    model.Create(&device, path.c_str());
    EXPECT_EQ(diagnostics.Lines(),
              std::vector<std::string>{
                  "object 'o0': 1 faces with a vertex index not below its 1 vertices are not drawn (1000 times)"});
    model.Release();
    device->Release();
}

// Texture headers that declare the largest texture (256 MiB of pixels) over a few bytes,
// and a PNG whose data chunk declares 1 GiB.
Bytes DdsHeader(uint32_t width, uint32_t height)
{
    Bytes dds = Text("DDS ");
    const Bytes header =
        Cat({U32(124), U32(0x1007), U32(height), U32(width), U32(width * 4), U32(0), U32(1), Repeat(U32(0), 11),
             // pixel format: RGB with alpha, 32 bits, A8R8G8B8 masks
             U32(32), U32(0x41), U32(0), U32(32), U32(0x00FF0000), U32(0x0000FF00), U32(0x000000FF), U32(0xFF000000),
             U32(0x1000), U32(0), U32(0), U32(0), U32(0)});
    dds.insert(dds.end(), header.begin(), header.end());
    return dds;
}

Bytes Big32(uint32_t v) { return {uint8_t(v >> 24), uint8_t(v >> 16), uint8_t(v >> 8), uint8_t(v)}; }

TEST(HostileTextures, DeclaredDimensionsAloneNeverSizeAnAllocation)
{
    const uint32_t side = MAX_TEXTURE_SIDE;
    struct Case {
        const char* what;
        Bytes bytes;
    };
    const Case cases[] = {
        {"DDS", Cat({DdsHeader(side, side), Repeat(U8(0xAB), 256)})},
        {"DXT1 DDS",
         [&] {
             Bytes dds = DdsHeader(side, side);
             const Bytes dxt1 = Cat({U32(32), U32(0x4), Text("DXT1")});
             std::copy(dxt1.begin(), dxt1.end(), dds.begin() + 76);
             return Cat({dds, Repeat(U8(0x11), 256)});
         }()},
        {"BMP", Cat({Text("BM"), U32(0), U32(0), U32(54), U32(40), U32(side), U32(side), U16(1), U16(24), U32(0),
                     U32(0), U32(0), U32(0), U32(0), U32(0), Repeat(U8(1), 256)})},
        {"TGA", Cat({U8(0), U8(0), U8(2), Repeat(U8(0), 9), U16(side), U16(side), U8(32), U8(0), Repeat(U8(1), 256)})},
        {"run-length TGA", Cat({U8(0), U8(0), U8(10), Repeat(U8(0), 9), U16(side), U16(side), U8(32), U8(0),
                                Repeat(Cat({U8(0xFF), U32(0x11223344)}), 50)})},
        {"PNG", Cat({Text("\x89PNG\r\n\x1a\n"), Big32(13), Text("IHDR"), Big32(side), Big32(side), U8(8), U8(6), U8(0),
                     U8(0), U8(0), Big32(0), Big32(64), Text("IDAT"), Repeat(U8(0), 64), Big32(0), Big32(0),
                     Text("IEND"), Big32(0)})},
        // Small dimensions, but a data chunk declaring 1 GiB that the file does not hold.
        {"PNG with a long data chunk",
         Cat({Text("\x89PNG\r\n\x1a\n"), Big32(13), Text("IHDR"), Big32(64), Big32(64), U8(8), U8(6), U8(0), U8(0),
              U8(0), Big32(0), Big32(0x40000000u), Text("IDAT"), Repeat(U8(0), 2000)})},
        {"JPEG",
         Cat({U8(0xFF), U8(0xD8), U8(0xFF), U8(0xC0), U8(0), U8(11), U8(8), U8(side >> 8), U8(side & 0xFF),
              U8(side >> 8), U8(side & 0xFF), U8(1), U8(1), U8(0x11), U8(0), Repeat(U8(0), 200), U8(0xFF), U8(0xD9)})},
    };
    // Found by fuzzing: libpng gave an ancillary chunk its declared length before reading it.
    std::vector<Case> all(std::begin(cases), std::end(cases));
    all.push_back({"PNG with an ancillary chunk declaring 1 GiB",
                   ReadFileBytes(SourcePath("fuzz/regressions/texture/png-ancillary-chunk-declaring-1-gib"))});
    for (const Case& c : all) {
        SCOPED_TRACE(c.what);
        Image image;
        std::string error;
        bool ok = true;
        const int64_t peak =
            PeakAllocation([&] { ok = DecodeImageFile(c.bytes.data(), c.bytes.size(), &image, &error); });
        EXPECT_FALSE(ok);
        EXPECT_FALSE(error.empty());
        EXPECT_TRUE(image.pixels.empty());
        EXPECT_LE(peak, 64 * 1024);
    }
}

TEST(HostileTextures, ARealImageCostsAFewTimesItsPixels)
{
    for (const char* name : {"assets/die1.dds", "assets/die2.dds", "assets/die4.png", "assets/die5.tga",
                             "assets/crate.bmp", "assets/die3.jpg"}) {
        SCOPED_TRACE(name);
        const Bytes bytes = ReadFileBytes(SourcePath(name));
        Image image;
        std::string error;
        bool ok = false;
        const int64_t peak = PeakAllocation([&] { ok = DecodeImageFile(bytes.data(), bytes.size(), &image, &error); });
        ASSERT_TRUE(ok) << error;
        const int64_t pixelBytes = int64_t(image.width) * image.height * 4;
        // The RGBA pixels, a decoder's working copy and its tables.
        EXPECT_LE(peak, 3 * pixelBytes + int64_t(bytes.size()) + 64 * 1024);
    }
}

}  // namespace
